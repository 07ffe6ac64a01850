// The battle strip and the finish banner in the real client in the sample city: the test
// game server plays the "battle-strip" script, the battle player's events are fired as it
// fires them (at once, with its keys), the player's clicks and keys go in through the GUI
// context and the input manager, and the windows' areas, texts and pixels are read back.
#include "CityClient.h"
#include "NotingMouseListener.h"

#include "BattleBarContent.h"
#include "BattleFieldInfoCtrl.h"
#include "BattleFinishUI.h"
#include "BattleMessages.h"
#include "GUIManager.h"
#include "InputManager.h"
#include "MsgBox.h"
#include "RightClickMenu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace MainScreenTest;

namespace {

const char* const kAlliesList = "BattleFieldUI/PlayerList/lstAllies";
const char* const kEnemiesList = "BattleFieldUI/PlayerList/lstEnemies";

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

std::vector<std::string> rowTexts(const char* listName)
{
    auto* list = static_cast<CEGUI::Listbox*>(gui(listName));
    std::vector<std::string> rows;
    for (size_t i = 0; i < list->getItemCount(); ++i) {
        rows.push_back(str(list->getListboxItemFromIndex(i)->getText()));
    }
    return rows;
}

// A players' record as the battle player fires it: name and id of each player in turn.
DynamicProperty players(const std::vector<std::pair<std::string, double>>& list)
{
    DynamicProperty bag;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        bag.set("PlayerName" + n, PropertyValue(list[i].first));
        bag.set("PlayerID" + n, PropertyValue(list[i].second));
    }
    return bag;
}

// The screen point on the row of the list (found the way the list itself finds rows), or
// one below its last row when row is past them.
CEGUI::Vector2f pointOnRow(const char* listName, size_t row)
{
    auto* list = static_cast<CEGUI::Listbox*>(gui(listName));
    const CEGUI::Rectf area = list->getUnclippedOuterRect().get();
    const float x = area.left() + area.getWidth() / 2;
    CEGUI::ListboxItem* wanted = row < list->getItemCount() ? list->getListboxItemFromIndex(row) : nullptr;
    for (float y = area.top(); y < area.bottom(); y += 1.0f) {
        if (list->getItemAtPoint(CEGUI::Vector2f(x, y)) == wanted) {
            return CEGUI::Vector2f(x, y + 1.0f);
        }
    }
    return CEGUI::Vector2f(-1, -1);
}

void clickAt(const CEGUI::Vector2f& at, CEGUI::MouseButton button)
{
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    context.injectMousePosition(at.d_x, at.d_y);
    context.setMouseButtonMultiClickTimeout(1e-6f);
    context.injectMouseButtonDown(button);
    context.injectMouseButtonUp(button);
}

Ogre::ColourValue at(const Ogre::Image& picture, float x, float y)
{
    return picture.getColourAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
}

bool blueish(const Ogre::ColourValue& c)
{
    return c.b > c.r + 0.25f;
}

bool reddish(const Ogre::ColourValue& c)
{
    return c.r > c.b + 0.25f;
}

class BattleBarTest : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor battle bar test")); }

    void fire(const char* event, const DynamicProperty& args = DynamicProperty())
    {
        events->fireEvent(event, args, true);
    }
    void fireNumber(const char* event, const char* key, double value)
    {
        DynamicProperty args;
        args.set(key, PropertyValue(value));
        fire(event, args);
    }
    // How many requests of the number the server has, once everything the client sent so
    // far has arrived: a marker request goes last and is waited for.
    std::size_t sentSoFar(long long number)
    {
        DynamicProperty marker;
        marker.set("0", PropertyValue(kMarker));
        marker.set("1", PropertyValue(static_cast<double>(++markers)));
        processor->send(marker);
        EXPECT_TRUE(passUntil([&] { return sent(kMarker).size() == markers; }));
        return sent(number).size();
    }
    void advanceTimers(float seconds)
    {
        Ogre::FrameEvent evt{};
        evt.timeSinceLastFrame = seconds;
        timers->frameStarted(evt);
        timers->frameRenderingQueued(evt);
    }
    std::size_t logged(const std::string& line) const { return log->count(line); }
    // The game window's picture with the GUI drawn into it.
    Ogre::Image picture(const std::string& name)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        return screenshot(name);
    }

    static constexpr int kMarker = 30001;
    std::size_t markers = 0;
};

TEST_F(BattleBarTest, StripShowsTheBalanceOfForcesAndBothSidesPlayers)
{
    enterCity("battle-strip.txt");
    ASSERT_NE(BattleFieldInfoCtrl::instance, nullptr) << "the registry makes the strip's controller";
    BattleFieldInfoUI& ui = BattleFieldInfoCtrl::instance->getUI();

    // Before the battle player shows the strip, its events change nothing and load nothing.
    fireNumber("UI_BattleFieldInfoSetBattleFieldBar", "pos", 40.0);
    fire("UI_BattleFieldInfoAlliesData", players({{"Ann", 1.0}}));
    EXPECT_EQ(gui("BattleFieldUI"), nullptr);

    fire("UI_BattleFieldInfoUIShow");
    CEGUI::Window* strip = gui("BattleFieldUI");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->getParent(), gui("GameMainRoot"));
    EXPECT_TRUE(strip->isVisible());
    ASSERT_NE(ui.getLeftAnimation(), nullptr);
    ASSERT_NE(ui.getRightAnimation(), nullptr);
    EXPECT_TRUE(ui.getLeftAnimation()->isRunning());
    EXPECT_TRUE(ui.getRightAnimation()->isRunning());
    EXPECT_EQ(ui.getLeftAnimation()->getTarget(),
              static_cast<CEGUI::PropertySet*>(gui("BattleFieldUI/BattleFieldBarMiddleLeft")));
    EXPECT_EQ(ui.getRightAnimation()->getTarget(),
              static_cast<CEGUI::PropertySet*>(gui("BattleFieldUI/BattleFieldBarMiddleRight")));
    EXPECT_FALSE(gui(kAlliesList)->isMousePassThroughEnabled()) << "the lists take right clicks";
    EXPECT_TRUE(gui("BattleFieldUI/BattleBarInfo/labAlliesInfo")->isMousePassThroughEnabled());
    EXPECT_EQ(str(gui("BattleFieldUI/BattleBarInfo/labAlliesInfo")->getProperty("Font")), "QOR_Num10");

    using CEGUI::UDim;
    using CEGUI::URect;
    CEGUI::Window* left = gui("BattleFieldUI/BattleFieldBarMiddleLeft");
    CEGUI::Window* right = gui("BattleFieldUI/BattleFieldBarMiddleRight");
    CEGUI::Window* info = gui("BattleFieldUI/BattleBarInfo");
    const auto labels = [] {
        return str(gui("BattleFieldUI/BattleBarInfo/labAlliesInfo")->getText()) + "/" +
               str(gui("BattleFieldUI/BattleBarInfo/labEnemiesInfo")->getText());
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bar after each "pos"; the values that cannot be shown leave the one before and
    // one log line.
    const struct {
        double pos;
        float share;
        const char* labels;
        bool dropped;
    } cases[] = {
        {37.9, 0.37f, "37/63", false}, {100.0, 1.0f, "100/0", false}, {101.0, 1.0f, "100/0", true},
        {-1.0, 1.0f, "100/0", true},   {0.0, 0.0f, "0/100", false},   {-0.5, 0.0f, "0/100", false},
        {nan, 0.0f, "0/100", true},    {inf, 0.0f, "0/100", true},    {-1e300, 0.0f, "0/100", true},
        {63.0, 0.63f, "63/37", false},
    };
    for (const auto& c : cases) {
        const std::size_t before = logged(
            "dropped message UI_BattleFieldInfoSetBattleFieldBar: \"pos\" is not a share from 0 to 100");
        fireNumber("UI_BattleFieldInfoSetBattleFieldBar", "pos", c.pos);
        EXPECT_EQ(left->getArea(), URect(UDim(0, 0), UDim(0, 20), UDim(c.share, 0), UDim(0, 41))) << c.pos;
        EXPECT_EQ(right->getArea(), URect(UDim(0, 0), UDim(0, 20), UDim(1 - c.share, 0), UDim(0, 41)))
            << c.pos;
        EXPECT_EQ(info->getArea(), URect(UDim(c.share, -80), UDim(0, 0), UDim(c.share, 80), UDim(1, 0)))
            << c.pos;
        EXPECT_EQ(labels(), c.labels) << c.pos;
        EXPECT_EQ(
            logged(
                "dropped message UI_BattleFieldInfoSetBattleFieldBar: \"pos\" is not a share from 0 to 100"),
            before + (c.dropped ? 1 : 0))
            << c.pos;
    }
    // A "pos" that is text is dropped; none at all changes nothing.
    DynamicProperty textPos;
    textPos.set("pos", PropertyValue("50"));
    fire("UI_BattleFieldInfoSetBattleFieldBar", textPos);
    fire("UI_BattleFieldInfoSetBattleFieldBar");
    EXPECT_EQ(labels(), "63/37");
    EXPECT_EQ(
        logged("dropped message UI_BattleFieldInfoSetBattleFieldBar: field \"pos\" is str, not int or flt"),
        1u)
        << log->text();

    // On screen: the allies' colour from the left, the enemies' from the right, split at 37 %.
    fireNumber("UI_BattleFieldInfoSetBattleFieldBar", "pos", 37.0);
    const CEGUI::Rectf bar = left->getParent()->getUnclippedOuterRect().get();
    const float barY = bar.top() + 30.0f;
    const float leftX = bar.left() + bar.getWidth() * 0.2f;
    const float rightX = bar.left() + bar.getWidth() * 0.75f;
    Ogre::Image shot = picture("battle-bar-37.png");
    EXPECT_TRUE(blueish(at(shot, leftX, barY)));
    EXPECT_TRUE(reddish(at(shot, rightX, barY)));
    fireNumber("UI_BattleFieldInfoSetBattleFieldBar", "pos", 100.0);
    shot = picture("battle-bar-100.png");
    EXPECT_TRUE(blueish(at(shot, rightX, barY))) << "the allies hold the whole bar";

    // Two allies and four enemies: rows of 20 pixels and 5 more for each list, the
    // background as high as the longer list.
    fire("UI_BattleFieldInfoAlliesData", players({{"Ann", 11.0}, {"Bo", 12.0}}));
    fire("UI_BattleFieldInfoEnemiesData",
         players({{"Cyd", 21.0}, {"Dee", 22.0}, {"Eli", 23.0}, {"Fay", 24.0}}));
    EXPECT_EQ(rowTexts(kAlliesList), (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(rowTexts(kEnemiesList), (std::vector<std::string>{"Cyd", "Dee", "Eli", "Fay"}));
    EXPECT_EQ(gui(kAlliesList)->getHeight(), UDim(0, 45));
    EXPECT_EQ(gui(kEnemiesList)->getHeight(), UDim(0, 85));
    EXPECT_EQ(gui("BattleFieldUI/PlayerList/PlayerListBack")->getHeight(), UDim(0, 80));

    // Each message replaces its side's list. A player without an id ends it; a sixth player
    // is never shown.
    DynamicProperty halfSecond = players({{"Gus", 31.0}});
    halfSecond.set("PlayerName2", PropertyValue("Hal"));
    fire("UI_BattleFieldInfoAlliesData", halfSecond);
    EXPECT_EQ(rowTexts(kAlliesList), std::vector<std::string>{"Gus"});
    fire("UI_BattleFieldInfoEnemiesData",
         players({{"P1", 1.0}, {"P2", 2.0}, {"P3", 3.0}, {"P4", 4.0}, {"P5", 5.0}, {"P6", 6.0}}));
    EXPECT_EQ(rowTexts(kEnemiesList), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));
    EXPECT_EQ(gui(kAlliesList)->getHeight(), UDim(0, 25));
    EXPECT_EQ(gui("BattleFieldUI/PlayerList/PlayerListBack")->getHeight(), UDim(0, 100));

    // A record of the wrong type drops the whole message with one line; the list stays.
    const struct {
        const char* key;
        PropertyValue value;
        const char* line;
    } wrong[] = {
        {"PlayerID1", PropertyValue("11"),
         "dropped message UI_BattleFieldInfoAlliesData: field \"PlayerID1\" is str, not int or flt"},
        {"PlayerName2", PropertyValue(2.0),
         "dropped message UI_BattleFieldInfoAlliesData: field \"PlayerName2\" is flt, not str"},
    };
    for (const auto& c : wrong) {
        DynamicProperty bag = players({{"Ivy", 41.0}, {"Jo", 42.0}});
        bag.set(c.key, c.value);
        fire("UI_BattleFieldInfoAlliesData", bag);
        EXPECT_EQ(rowTexts(kAlliesList), std::vector<std::string>{"Gus"}) << c.key;
        EXPECT_EQ(logged(c.line), 1u) << c.key << "\n" << log->text();
    }

    // A map change hides the strip and stops the bars; the next show brings the same windows
    // back with what they held.
    fire("Logic_MapChanged");
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(ui.getLeftAnimation()->isRunning());
    EXPECT_FALSE(ui.getRightAnimation()->isRunning());
    fire("UI_BattleFieldInfoUIShow");
    EXPECT_EQ(gui("BattleFieldUI"), strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(ui.getLeftAnimation()->isRunning());
    EXPECT_EQ(labels(), "100/0");
    EXPECT_EQ(rowTexts(kAlliesList), std::vector<std::string>{"Gus"});
}

// The lists are as high as the rows they hold (20 pixels a row and 5 more): every row shows
// whole inside its list, without a scroll bar, whatever the number of players and the script
// of their names.
TEST_F(BattleBarTest, EveryPlayersNameShowsWholeInItsList)
{
    enterCity("battle-strip.txt");
    fire("UI_BattleFieldInfoUIShow");
    ASSERT_NE(gui("BattleFieldUI"), nullptr);
    const std::vector<std::string> names = {"Aster", "Bob", "阿斯特", "Gwendolyn", "Quill"};
    for (std::size_t count = 1; count <= names.size(); ++count) {
        std::vector<std::pair<std::string, double>> side;
        for (std::size_t i = 0; i < count; ++i) {
            side.emplace_back(names[i], static_cast<double>(i + 1));
        }
        fire("UI_BattleFieldInfoAlliesData", players(side));
        fire("UI_BattleFieldInfoEnemiesData", players(side));
        pass();
        for (const char* name : {kAlliesList, kEnemiesList}) {
            SCOPED_TRACE(std::string(name) + " with " + std::to_string(count));
            auto* list = static_cast<CEGUI::Listbox*>(gui(name));
            ASSERT_EQ(list->getItemCount(), count);
            EXPECT_EQ(list->getPixelSize().d_height, 20.0f * static_cast<float>(count) + 5.0f);
            EXPECT_FALSE(list->getVertScrollbar()->isVisible());
            const CEGUI::Rectf rows = list->getListRenderArea();
            EXPECT_GE(rows.getHeight(), list->getTotalItemsHeight());
            EXPECT_GE(rows.top(), 0.0f);
            EXPECT_LE(rows.bottom(), list->getPixelSize().d_height);
            // The first and the last row are found where they are drawn.
            EXPECT_GE(pointOnRow(name, 0).d_x, 0.0f);
            EXPECT_GE(pointOnRow(name, count - 1).d_x, 0.0f);
        }
    }
}

// Names far longer than a role may have, from whatever fires the lists: each row lays out
// the first 24 characters, never half of one, and neither the lists nor the next frame take
// long.
TEST_F(BattleBarTest, RowsShowNoMoreOfANameThanARoleMayHave)
{
    using Clock = std::chrono::steady_clock;
    enterCity("battle-strip.txt");
    fire("UI_BattleFieldInfoUIShow");
    ASSERT_NE(gui("BattleFieldUI"), nullptr);
    const std::string e = "\xC3\xA9";
    std::string huge = "Ann";
    std::string cut = "Ann";
    for (int n = 0; n < 450000; ++n) {
        huge += e;
        if (n < 21) {
            cut += e;
        }
    }
    std::vector<std::pair<std::string, double>> five;
    for (int n = 1; n <= 5; ++n) {
        five.emplace_back(huge, n);
    }
    const DynamicProperty record = players(five);
    const Clock::time_point start = Clock::now();
    fire("UI_BattleFieldInfoAlliesData", record);
    fire("UI_BattleFieldInfoEnemiesData", record);
    const double listSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Clock::time_point drawn = Clock::now();
    pass();
    const double frameSeconds = std::chrono::duration<double>(Clock::now() - drawn).count();
    EXPECT_EQ(rowTexts(kAlliesList), std::vector<std::string>(5, cut));
    EXPECT_EQ(rowTexts(kEnemiesList), std::vector<std::string>(5, cut));
    // Milliseconds once cut, even in the sanitizer build on a busy machine.
    EXPECT_LT(listSeconds, 3.0);
    EXPECT_LT(frameSeconds, 3.0);
    // A name that fits is shown whole.
    fire("UI_BattleFieldInfoAlliesData", players({{cut, 1.0}, {"Bo", 2.0}}));
    EXPECT_EQ(rowTexts(kAlliesList), (std::vector<std::string>{cut, "Bo"}));
}

TEST_F(BattleBarTest, RightClickOnAPlayerOpensThePlayerMenu)
{
    enterCity("battle-strip.txt");
    fire("UI_BattleFieldInfoUIShow");
    fire("UI_BattleFieldInfoAlliesData", players({{"Ann", 11.0}}));
    fire("UI_BattleFieldInfoEnemiesData",
         players({{"Cyd", 21.0}, {"Dee", 22.0}, {"[colour='FFFFFF00']GM", 23.0}}));
    // A player's name with markup shows as written: its row is as wide as all its characters.
    auto* enemies = static_cast<CEGUI::Listbox*>(gui(kEnemiesList));
    const CEGUI::ListboxItem* tagged = enemies->getListboxItemFromIndex(2);
    EXPECT_NEAR(tagged->getPixelSize().d_width, enemies->getFont()->getTextExtent("[colour='FFFFFF00']GM"),
                1.0f);
    RightClickMenu& menu = RightClickMenu::getSingleton();
    const auto menuShown = [&] { return menu.getPopupWindow() && menu.getPopupWindow()->isVisible(); };
    const auto menuRows = [&] {
        std::vector<std::string> rows;
        CEGUI::Window* popup = menu.getPopupWindow();
        for (size_t i = 0; popup && i < popup->getChildCount(); ++i) {
            rows.push_back(str(popup->getChildAtIdx(i)->getText()));
        }
        return rows;
    };
    const auto closeMenu = [&] {
        if (menu.getPopupWindow()) {
            menu.getPopupWindow()->hide();
        }
    };

    // A left click on a row and a right click below the rows open nothing.
    const CEGUI::Vector2f below = pointOnRow(kEnemiesList, 99);
    ASSERT_GE(below.d_y, 0.0f) << "the list has room below its rows";
    clickAt(pointOnRow(kEnemiesList, 1), CEGUI::LeftButton);
    EXPECT_FALSE(menuShown());
    clickAt(below, CEGUI::RightButton);
    EXPECT_FALSE(menuShown());

    // A right click on a row: the player's menu, with the rows of 0xe7 that this social mode
    // shows (whisper, friend, mail, invite, details; no duel, no trade), for that player.
    const std::vector<std::string> expectedRows = {text("UI_CHAR_MENU_WHISPER"), text("UI_CHAR_ADD_FRIEND"),
                                                   text("UI_CHAR_SEND_MAIL"), text("UI_CHAR_INVITE_PLAYER"),
                                                   text("UI_CHAR_VIEW_DETAILS")};
    const struct {
        const char* list;
        size_t row;
        const char* name;
        double id;
    } cases[] = {{kEnemiesList, 1, "Dee", 22.0},
                 {kAlliesList, 0, "Ann", 11.0},
                 {kEnemiesList, 2, "[colour='FFFFFF00']GM", 23.0}};
    for (const auto& c : cases) {
        closeMenu();
        clickAt(pointOnRow(c.list, c.row), CEGUI::RightButton);
        ASSERT_TRUE(menuShown()) << c.name;
        std::vector<std::string> rows = menuRows();
        ASSERT_FALSE(rows.empty());
        const std::string title = rows.front();
        EXPECT_EQ(title.substr(title.size() - std::strlen(c.name)), c.name) << "the title names the player";
        rows.erase(rows.begin());
        EXPECT_EQ(rows, expectedRows) << c.name;
        EXPECT_EQ(menu.context.get("PlayerID").getDouble(), c.id);
        EXPECT_EQ(menu.context.get("PlayerName").getString(), c.name);
    }
}

TEST_F(BattleBarTest, LiveBattlesReplaysAndTheSeriesButtonFollowTheServer)
{
    enterCity("battle-strip.txt");
    fire("UI_BattleFieldInfoUIShow");
    CEGUI::Window* cancel = gui("BattleFieldUI/btnCancelContinuousBattle");
    CEGUI::Window* exitReplay = gui("BattleFieldUI/btnExitReplay");
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(exitReplay, nullptr);
    EXPECT_EQ(str(cancel->getText()), text("UI_CANCEL_CONTINUOUSFIGHT"));
    EXPECT_EQ(str(exitReplay->getText()), text("UI_EXIT_REPLAY"));

    for (const char* id : {"UI_CANCEL_CONTINUOUSFIGHT", "UI_CANCEL_CONTINUOUSFIGHTCONFIRM", "UI_EXIT_REPLAY",
                           "UI_BATTLE_WIN", "UI_BATTLE_LOSE"}) {
        EXPECT_NE(text(id), "{ERROR_NO_TEXT}") << id;
    }

    // A replay: the button to leave it, which asks once to leave and goes.
    fireNumber("Logic_IS_BATTLE_LIVE", "live", 0.0);
    EXPECT_TRUE(exitReplay->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    click(exitReplay);
    EXPECT_FALSE(exitReplay->isVisible());
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 1u);

    // A live battle tells the server, whose answer (310) shows the series button.
    fireNumber("Logic_IS_BATTLE_LIVE", "live", 1.0);
    EXPECT_FALSE(exitReplay->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    ASSERT_TRUE(passUntil([&] { return cancel->isVisible(); }));
    EXPECT_EQ(sent(BattleMessages::kLiveBattleStarted).size(), 1u);
    // The next live battle: the series is over (310 with 0); a state that is no number is
    // dropped with one line and changes nothing.
    fireNumber("Logic_IS_BATTLE_LIVE", "live", 1.0);
    ASSERT_TRUE(passUntil([&] { return handled(BattleMessages::kContinuousBattleState) == 3; }));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(logged("dropped message 310: field \"1\" is str, not int or flt"), 1u) << log->text();
    // A live event without its key is dropped too.
    fire("Logic_IS_BATTLE_LIVE");
    EXPECT_EQ(logged("dropped message Logic_IS_BATTLE_LIVE: field \"live\" is missing"), 1u) << log->text();
    fireNumber("Logic_IS_BATTLE_LIVE", "live", 2.0);
    ASSERT_TRUE(passUntil([&] { return cancel->isVisible(); }));
    EXPECT_EQ(sent(BattleMessages::kLiveBattleStarted).size(), 3u);

    // Cancelling asks first; No keeps the series, Yes tells the server and hides the button.
    // The box is modal: its name's prefix finds its buttons.
    const auto openQuestion = [&]() -> std::string {
        click(cancel);
        CEGUI::Window* modal = Kest::GUICompat::context().getModalWindow();
        const std::string name = modal ? str(Kest::GUICompat::fullName(modal)) : std::string();
        return name.size() > 10 ? name.substr(0, name.size() - 10) : std::string();
    };
    std::string box = openQuestion();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(str(gui(box + "MessageBox")->getText()), text("UI_CANCEL_CONTINUOUSFIGHT"));
    EXPECT_EQ(str(gui(box + "MessageBox/txtMessage")->getText()), text("UI_CANCEL_CONTINUOUSFIGHTCONFIRM"));
    click(gui(box + "MessageBox/btnNo"));
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(sentSoFar(BattleMessages::kCancelContinuousBattle), 0u);
    box = openQuestion();
    ASSERT_FALSE(box.empty());
    click(gui(box + "MessageBox/btnOK"));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(sentSoFar(BattleMessages::kCancelContinuousBattle), 1u);
    EXPECT_TRUE(script->failures().empty()) << script->failures().front();
}

TEST_F(BattleBarTest, BannerShowsTheResultAndLeavesOnAPressAKeyOrEveryThirtySeconds)
{
    enterCity("battle-strip.txt");
    ASSERT_NE(BattleFinishUI::instance, nullptr) << "the registry makes the banner";
    BattleFinishUI& banner = *BattleFinishUI::instance;
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    // After "BattleFinishUI" in name order; it does not take handled events.
    EngineTest::NotingMouseListener later;
    input.addMouseListener(&later, "zz-later", false);
    OIS::MouseState state;
    const OIS::MouseEvent mouse(nullptr, state);
    const OIS::KeyEvent key(nullptr, OIS::KC_SPACE, ' ');

    // "win" other than 0 is a victory, 0 a defeat; the banner is over everything.
    fireNumber("Logic_Battle_Finish", "win", 2.0);
    CEGUI::Window* root = gui("BattleFinishUI");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getParent(), gui("GameMainRoot"));
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(root->isAlwaysOnTop());
    EXPECT_EQ(str(gui(BattleFinishUI::kResultName)->getText()), text("UI_BATTLE_WIN"));
    fireNumber("Logic_Battle_Finish", "win", 0.0);
    EXPECT_EQ(str(gui(BattleFinishUI::kResultName)->getText()), text("UI_BATTLE_LOSE"));
    const CEGUI::Rectf band = gui("BattleFinishUI/Background")->getUnclippedOuterRect().get();
    const Ogre::ColourValue drawn =
        at(picture("battle-finish.png"), band.left() + 12, band.top() + band.getHeight() * 0.3f);
    const QorContent::BattleRgba colour = QorContent::kFinishBannerColour;
    EXPECT_NEAR(drawn.r * 255, colour[0], 20) << "the banner's band";
    EXPECT_NEAR(drawn.g * 255, colour[1], 20);
    EXPECT_NEAR(drawn.b * 255, colour[2], 20);

    // Moving passes on and sends nothing; a key and a press each send 49 once and keep the
    // press from listeners that do not take handled events.
    input.mouseMoved(mouse);
    EXPECT_EQ(later.got, std::vector<std::string>{"moved"});
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 0u);
    input.keyPressed(key);
    input.keyReleased(key);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 1u);
    input.mousePressed(mouse, OIS::MB_Left);
    input.mouseReleased(mouse, OIS::MB_Left);
    EXPECT_EQ(later.got, std::vector<std::string>{"moved"});
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 2u);

    // The timer: 49 after 30 seconds and again every 30 seconds while the banner shows.
    advanceTimers(29.0f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 2u);
    advanceTimers(1.5f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 3u);
    advanceTimers(30.2f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 4u);

    // Hidden 20 seconds into a wait (the next battle begins), and shown again: the wait
    // starts over, so nothing goes until a full 30 seconds later.
    advanceTimers(20.0f);
    fire("Logic_BattleBegin");
    EXPECT_FALSE(root->isVisible());
    EXPECT_FALSE(banner.isListening());
    input.keyPressed(key);
    advanceTimers(15.0f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 4u) << "hidden, the banner neither listens nor counts";
    fireNumber("Logic_Battle_Finish", "win", 1.0);
    advanceTimers(0.0f);
    advanceTimers(29.0f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 4u);
    advanceTimers(1.5f);
    EXPECT_EQ(sentSoFar(BattleMessages::kLeaveBattle), 5u);

    // Over an open modal box the banner does not put itself on top: the box stays answerable.
    fire("Logic_MapChanged");
    auto* box = new MsgBox(Kest::AString("Title"), Kest::AString("Text"), 0);
    fireNumber("Logic_Battle_Finish", "win", 1.0);
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(root->isAlwaysOnTop());
    click(box->okButton);
    EXPECT_EQ(Kest::GUICompat::context().getModalWindow(), nullptr);

    // A map change hides it too; a finish without "win" is dropped with one line.
    fire("Logic_MapChanged");
    EXPECT_FALSE(root->isVisible());
    fire("Logic_Battle_Finish");
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(logged("dropped message Logic_Battle_Finish: field \"win\" is missing"), 1u) << log->text();
    input.removeMouseListener("zz-later");
}

} // namespace

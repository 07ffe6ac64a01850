// Around the main screen inside the real game under the display: the online gift's
// countdown and the login gift dialog, the activity dialog and the newbie guide, fed through
// the client's connection by the test game server's "around-main" script, with mouse input
// injected through the GUI context and the input manager.
#include "GameUnderTest.h"
#include "NotingMouseListener.h"

#include "Chromate.h"
#include "Director.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "GuideUI.h"
#include "InputManager.h"
#include "KeeperUI.h"
#include "KestUtil.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "LoginGift.h"
#include "MainScreenMessages.h"
#include "SceneNeighbours.h"
#include "ServerScript.h"
#include "TimerManager.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QorTools::clientMessages;
using QorTools::ServerScript;

std::string utf8(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

struct Rgb {
    float r, g, b;
};

class MainScreenGameTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor main screen test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        login = std::make_unique<LoginStandIn>();
    }
    void TearDown() override
    {
        Kest::GUICompat::context().setRootWindow(nullptr);
        delete Game::getSingletonPtr();
        sceneNeighbours() = SceneNeighbours();
        login.reset();
        stopClient();
    }

    // One frame (ClientUnderTest::pass) is a hundredth of a second of the game's clock,
    // whatever the machine's speed.
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            pass();
        }
    }

    // Connects to the server playing "around-main"; the server's 39 makes the game, whose
    // main HUD becomes the GUI sheet as the city would make it.
    Game& admit()
    {
        std::vector<std::string> lines;
        if (!ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/around-main.txt", lines)) {
            throw std::runtime_error("no script around-main.txt");
        }
        script = std::make_unique<ServerScript>(lines);
        script->playOn(server);
        Kest::Handler::useStartupScrambleKey();
        EXPECT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
        if (!passUntil([] { return Game::getSingletonPtr() != nullptr; })) {
            throw std::runtime_error("the server did not admit the player");
        }
        CEGUI::Window* hud = mainScreenRootWindow();
        if (!hud) {
            throw std::runtime_error("the game made no main HUD");
        }
        Kest::GUICompat::context().setRootWindow(hud);
        return *Game::getSingletonPtr();
    }
    std::vector<DynamicProperty> sent(int number) const { return clientMessages(server, number); }
    static CEGUI::Window* gui(const char* name) { return Kest::GUICompat::findWindow(name); }
    static std::string text(const char* name)
    {
        CEGUI::Window* window = gui(name);
        return window ? utf8(window->getText()) : std::string("<no window ") + name + ">";
    }
    static std::string image(const char* name)
    {
        CEGUI::Window* window = gui(name);
        return window ? utf8(window->getProperty("Image")) : std::string("<no window ") + name + ">";
    }
    static CEGUI::Vector2f centre(const CEGUI::Window* target)
    {
        const CEGUI::Rectf area = target->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2);
    }
    static void clickAt(const CEGUI::Vector2f& at, CEGUI::MouseButton button = CEGUI::LeftButton)
    {
        CEGUI::GUIContext& context = Kest::GUICompat::context();
        // Each click is a click of its own, however soon it follows the one before.
        context.setMouseButtonMultiClickTimeout(1e-6f);
        context.injectMousePosition(at.d_x, at.d_y);
        context.injectMouseButtonDown(button);
        context.injectMouseButtonUp(button);
    }
    static void click(const char* name) { clickAt(centre(Kest::GUICompat::getWindow(name))); }

    // The screen as the game window shows it, kept beside the build for a look at what the
    // test saw.
    Ogre::Image screenshot(const std::string& name)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        engine->Root().renderOneFrame(0.01f);
        engine->Root().renderOneFrame(0.01f);
        const std::string file = QOR_INSTALL_ROOT "/" + name + ".png";
        engine->GetWindow().writeContentsToFile(file);
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            throw std::runtime_error("no picture " + file);
        }
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
        Ogre::Image picture;
        picture.load(stream, "png");
        return picture;
    }
    static Rgb pixel(const Ogre::Image& picture, const CEGUI::Vector2f& at)
    {
        const Ogre::ColourValue c =
            picture.getColourAt(static_cast<std::uint32_t>(at.d_x), static_cast<std::uint32_t>(at.d_y), 0);
        return {c.r * 255, c.g * 255, c.b * 255};
    }
    static bool near(const Rgb& a, const Rgb& b, float tolerance)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance;
    }

    std::unique_ptr<LoginStandIn> login;
    std::unique_ptr<ServerScript> script;
};

TEST_F(MainScreenGameTest, OnlineGiftCountsDownAndLoginGiftMarksTheDays)
{
    Game& game = admit();
    ASSERT_NE(LoginGift::instance, nullptr);
    LoginGift& gift = *LoginGift::instance;

    // 193 {"1":3725.5}: the panel shows, and after a second's ticks 3724 whole seconds are left.
    ASSERT_TRUE(passUntil([] { return text("GameMainRoot/OnlineGift/labTime") == " 01:02:04 "; }))
        << text("GameMainRoot/OnlineGift/labTime");
    EXPECT_TRUE(gui("GameMainRoot/OnlineGift")->isVisible());
    ASSERT_TRUE(passUntil([] { return text("GameMainRoot/OnlineGift/labTime") == " 01:02:03 "; }));
    // A new time shows as it comes, not a second later: the claim's next countdown never
    // stands behind the old one's text.
    DynamicProperty next;
    next.set("1", PropertyValue(1800.4));
    events->fireEvent("_p_193", next);
    EXPECT_EQ(" 00:30:00 ", text("GameMainRoot/OnlineGift/labTime"));

    // 190 {"1":3,"2":2,"3":"5","4":"0"}: days 1 to 3 and VIP 2 carry the mark, the item count
    // "0" shows nothing, and the mark animations target the last day and the VIP mark.
    ASSERT_TRUE(passUntil([&] { return gift.getDialog() != nullptr; }));
    const std::string mark = "qorGuide/Maru";
    for (const char* day : {"LoginGift/Check1", "LoginGift/Check2", "LoginGift/Check3"}) {
        EXPECT_EQ(image(day), mark) << day;
    }
    for (const char* day : {"LoginGift/Check4", "LoginGift/Check10", "LoginGift/CheckVip1"}) {
        EXPECT_EQ(image(day), "") << day;
    }
    EXPECT_EQ(image("LoginGift/CheckVip2"), mark);
    EXPECT_EQ(text("LoginGift/ItemNum1"), "5");
    EXPECT_EQ(text("LoginGift/ItemNum2"), "");
    ASSERT_NE(gift.getDayMarkAnimation(), nullptr);
    EXPECT_EQ(gift.getDayMarkAnimation()->getTarget(), gui("LoginGift/Check3"));
    ASSERT_NE(gift.getVipMarkAnimation(), nullptr);
    EXPECT_EQ(gift.getVipMarkAnimation()->getTarget(), gui("LoginGift/CheckVip2"));

    // The screen: day 1's ring is drawn in the mark's red, day 4 has none.
    {
        const Ogre::Image shot = screenshot("LoginGiftTest");
        const CEGUI::Rectf day1 = gui("LoginGift/Check1")->getUnclippedOuterRect().get();
        const CEGUI::Rectf day4 = gui("LoginGift/Check4")->getUnclippedOuterRect().get();
        // The ring runs between 0.62 and 0.9 of the half width from the centre.
        const auto onRing = [](const CEGUI::Rectf& r) {
            return CEGUI::Vector2f(r.left() + r.getWidth() * 0.5f * (1 + 0.76f), r.top() + r.getHeight() / 2);
        };
        const Rgb red = {220, 40, 40};
        EXPECT_TRUE(near(pixel(shot, onRing(day1)), red, 40));
        EXPECT_FALSE(near(pixel(shot, onRing(day4)), red, 80));
    }

    // The VIP link: with the start field 2 set, a message box with the VIP text; without it,
    // the passport's VIP page in the game's browser, shown. The dialog stays.
    settings->args = {"", "", "partner site"};
    click("LoginGift/VIPInfoLink");
    std::string box;
    for (int n = 1; n < 64 && box.empty(); ++n) {
        if (CEGUI::Window* message = gui((std::to_string(n) + "_MessageBox/txtMessage").c_str())) {
            box = std::to_string(n) + "_MessageBox";
            EXPECT_EQ(utf8(message->getText()), getText("UI_VIP_INFOTEXT").getString());
        }
    }
    ASSERT_FALSE(box.empty());
    click((box + "/btnOK").c_str());
    settings->args.clear();
    settings->config.set("PassportScheme", PropertyValue("http"));
    settings->config.set("PassportServer", PropertyValue("127.0.0.1:9"));
    click("LoginGift/VIPInfoLink");
    ASSERT_NE(game.browser.window, nullptr);
    EXPECT_TRUE(game.browser.window->isVisible());
    ASSERT_NE(game.browser.getCurrentPage(), nullptr);
    EXPECT_EQ(game.browser.getCurrentPage()->getURL(), "http://127.0.0.1:9/vip");
    game.browser.window->hide();
    EXPECT_NE(gift.getDialog(), nullptr);

    // A press on the dialog closes it; the icon's click claims the gift (191 {"1":0.0}).
    click("LoginGift/labTitle");
    EXPECT_EQ(gift.getDialog(), nullptr);
    EXPECT_EQ(gui("LoginGift"), nullptr);
    click("GameMainRoot/OnlineGift/btIcon");
    ASSERT_TRUE(passUntil([&] { return !sent(MainScreenMessages::kRecvOnlineGift).empty(); }));
    const DynamicProperty claim = sent(MainScreenMessages::kRecvOnlineGift).front();
    EXPECT_EQ(claim.get("1").type(), 2); // flt
    EXPECT_EQ(claim.get("1").getDouble(), 0.0);

    // 193 {"1":2.5}: two ticks later the label invites to claim and the timer stops.
    const std::string claimNow = getText("UI_LOGIN_GIFT_RECV_NOW").getString();
    EXPECT_EQ(claimNow, "Claim now");
    // Two ticks of the wall clock's seconds, which a loaded machine may stretch a long way.
    ASSERT_TRUE(passUntil([&] { return text("GameMainRoot/OnlineGift/labTime") == claimNow; },
                          std::chrono::seconds(60)));
    EXPECT_FALSE(TimerManager::getSingleton().isRunning(LoginGift::kTimerName));
    const double left = gift.getTimeLeft();
    EXPECT_GT(left, -0.5);
    EXPECT_LT(left, 1.0);
    passFrames(150);
    EXPECT_EQ(gift.getTimeLeft(), left);

    // The second 190, after the dismissal, builds the dialog again with its own animations;
    // its day count of 12 marks the ten days there are.
    ASSERT_TRUE(passUntil([&] { return gift.getDialog() != nullptr; }));
    EXPECT_EQ(image("LoginGift/Check10"), mark);
    EXPECT_EQ(text("LoginGift/ItemNum1"), "9");
    ASSERT_NE(gift.getDayMarkAnimation(), nullptr);
    EXPECT_EQ(gift.getDayMarkAnimation()->getTarget(), gui("LoginGift/Check10"));
    passFrames(5);
}

TEST_F(MainScreenGameTest, ActivityDialogListsGoalsByStateAndClaimsRewards)
{
    Game& game = admit();
    // The gift part of the script first: dismiss the login gift, claim the online gift.
    ASSERT_TRUE(passUntil([] { return LoginGift::instance->getDialog() != nullptr; }));
    click("LoginGift/labTitle");
    click("GameMainRoot/OnlineGift/btIcon");
    ASSERT_TRUE(passUntil([] { return LoginGift::instance->getDialog() != nullptr; }));
    click("LoginGift/labTitle");

    View* view = game.director->getControllers().front()->getView("KeeperUI");
    ASSERT_NE(view, nullptr);
    KeeperUI& dialog = *static_cast<KeeperUI*>(view);
    CEGUI::Window* root = dialog.getRootWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getParent(), mainScreenRootWindow());
    EXPECT_FALSE(root->isVisible());
    // The 761 without its points was dropped: nothing listed.
    ASSERT_TRUE(passUntil([&] { return log->count("dropped message 761") > 0; }));
    EXPECT_EQ(dialog.getGoalList()->getItemCount(), 0u);

    // Opening asks the server (760), whose 761 fills the dialog.
    DynamicProperty none;
    events->fireEvent("UI_OpenActiveDialog", none);
    EXPECT_TRUE(root->isVisible());
    ASSERT_TRUE(passUntil([&] { return dialog.getGoalList()->getItemCount() == 5; }));
    EXPECT_EQ(sent(MainScreenMessages::kActiveRequest).size(), 1u);

    // States 1, 0, 1, 2, 0 list goals 3, 1, 5, 2, 4.
    std::vector<unsigned> order;
    for (size_t i = 0; i < dialog.getGoalList()->getItemCount(); ++i) {
        order.push_back(dialog.getGoalList()->getListboxItemFromIndex(i)->getID());
    }
    EXPECT_EQ(order, (std::vector<unsigned>{3, 1, 5, 2, 4}));
    const std::string ideo = "\xE3\x80\x80";
    std::string arena = "[colour='FF00FFD8']Arena";
    for (int i = 0; i < 7; ++i) {
        arena += ideo;
    }
    arena += "+[font='QOR_Num10']10[font='QOR_Num10']    1/3";
    EXPECT_EQ(utf8(dialog.getGoalList()->getListboxItemFromIndex(1)->getText()), arena);
    // The padding lines the columns up only for names of ideographs: the rows draw the points
    // and the progress in columns of their own, clear of the widest name and of each other.
    std::vector<const GoalRow*> rows;
    for (size_t i = 0; i < dialog.getGoalList()->getItemCount(); ++i) {
        const auto* row = dynamic_cast<const GoalRow*>(dialog.getGoalList()->getListboxItemFromIndex(i));
        ASSERT_NE(row, nullptr) << i;
        rows.push_back(row);
    }
    float widestName = 0.0f;
    for (const GoalRow* row : rows) {
        widestName = std::max(widestName, row->nameWidth());
        EXPECT_EQ(row->getPointsLeft(), rows[0]->getPointsLeft()) << utf8(row->getText());
        EXPECT_EQ(row->getProgressRight(), rows[0]->getProgressRight()) << utf8(row->getText());
        EXPECT_GE(row->getProgressRight() - row->progressWidth(), row->getPointsLeft() + row->pointsWidth())
            << utf8(row->getText());
        EXPECT_LE(row->getPixelSize().d_width, dialog.getGoalList()->getListRenderArea().getWidth())
            << utf8(row->getText());
    }
    EXPECT_GT(widestName, 0.0f);
    EXPECT_GT(rows[0]->getPointsLeft(), widestName);

    // Points 120 of 100: the label and a full bar; 350 of the week's 600.
    EXPECT_EQ(text("ActiveRoot/TodayActive/labTodayActiveNumber"), "120 / 100");
    EXPECT_EQ(gui("ActiveRoot/TodayActive/imgTodayActiveBar")->getWidth(), CEGUI::UDim(1, 0));
    EXPECT_EQ(text("ActiveRoot/FrameWeekActive/labWeekActiveNumber"), "350 / 600");
    EXPECT_FLOAT_EQ(gui("ActiveRoot/FrameWeekActive/imgWeekActiveBar")->getWidth().d_scale, 350.0f / 600.0f);

    // Daily rewards: the first reached, with its claim button; the second not, with its need.
    EXPECT_TRUE(gui("1Reward/Btn")->isVisible());
    EXPECT_FALSE(gui("1Reward/Btn")->isDisabled());
    EXPECT_EQ(text("1Reward/Btn"), getText("UI_ACTIVE_BUTTON_TRUE").getString());
    EXPECT_FALSE(gui("1Reward/Text")->isVisible());
    EXPECT_EQ(text("1Reward/Item1"), "Potion x2");
    EXPECT_FALSE(gui("2Reward/Btn")->isVisible());
    EXPECT_EQ(text("2Reward/Text"), getText("UI_ACTIVE_VALUE").getString() + "150");
    EXPECT_EQ(gui("2Reward")->getYPosition(), CEGUI::UDim(0.25f, 0));

    // Weekly rewards: 300 reachable (hover shown), 600 not (disabled, pushed look); the third
    // has no icon in the dialog and is left out with a log line.
    const char* bar = "ActiveRoot/FrameWeekActive/BarRoot/";
    const auto part = [&](const std::string& name) { return gui((bar + name).c_str()); };
    EXPECT_FALSE(part("imgReward1")->isDisabled());
    EXPECT_TRUE(part("imgHoverState1")->isVisible());
    EXPECT_FALSE(part("imgPushState1")->isVisible());
    EXPECT_TRUE(part("imgReward2")->isDisabled());
    EXPECT_FALSE(part("imgHoverState2")->isVisible());
    EXPECT_TRUE(part("imgPushState2")->isVisible());
    EXPECT_EQ(utf8(part("imgReward1")->getProperty("NormalImage")), "ItemIcons/Ring");
    EXPECT_EQ(utf8(part("imgReward1")->getTooltipText()), "A ring");
    EXPECT_EQ(log->count("no window for weekly reward 3"), 1u);

    // The screen: today's bar is drawn full in its strip's yellow; the week bar's blue ends
    // before the middle of its track.
    {
        const Ogre::Image shot = screenshot("ActivityDialogTest");
        const CEGUI::Rectf today =
            gui("ActiveRoot/TodayActive/imgTodayActiveBarBack")->getUnclippedInnerRect().get();
        const Rgb yellow = {255, 215, 62};
        for (const float at : {0.1f, 0.25f, 0.9f}) {
            EXPECT_TRUE(
                near(pixel(shot, {today.left() + today.getWidth() * at, today.top() + today.getHeight() / 2}),
                     yellow, 40))
                << at;
        }
        const CEGUI::Rectf week =
            gui("ActiveRoot/FrameWeekActive/imgWeekActiveBarBack")->getUnclippedInnerRect().get();
        const Rgb blue = {92, 205, 255};
        const float middle = week.top() + week.getHeight() / 2;
        EXPECT_TRUE(near(pixel(shot, {week.left() + week.getWidth() * 0.3f, middle}), blue, 40));
        EXPECT_FALSE(near(pixel(shot, {week.left() + week.getWidth() * 0.8f, middle}), blue, 80));
    }

    // A left click on a goal shows its detail; a right click on another changes nothing.
    // The list's render area is in the list's own pixels.
    const CEGUI::Rectf list = dialog.getGoalList()->getListRenderArea();
    const CEGUI::Rectf outer = dialog.getGoalList()->getUnclippedOuterRect().get();
    const float rowHeight = dialog.getGoalList()->getListboxItemFromIndex(0)->getPixelSize().d_height;
    const CEGUI::Vector2f firstRow(outer.left() + list.left() + 20, outer.top() + list.top() + rowHeight / 2);
    clickAt(firstRow);
    EXPECT_EQ(text("ActiveRoot/ActiveDetail/labActiveDetail"), "Forge two items.");
    clickAt(CEGUI::Vector2f(firstRow.d_x, firstRow.d_y + rowHeight), CEGUI::RightButton);
    EXPECT_EQ(text("ActiveRoot/ActiveDetail/labActiveDetail"), "Forge two items.");

    // Claims: the daily button and the first weekly icon are disabled at once and ask the
    // server with 762 {"1":1} and {"2":1}.
    click("1Reward/Btn");
    EXPECT_TRUE(gui("1Reward/Btn")->isDisabled());
    EXPECT_EQ(text("1Reward/Btn"), getText("UI_ACTIVE_BUTTON_FALSE").getString());
    click("ActiveRoot/FrameWeekActive/BarRoot/imgReward1");
    EXPECT_TRUE(part("imgReward1")->isDisabled());
    EXPECT_FALSE(part("imgHoverState1")->isVisible());
    EXPECT_TRUE(part("imgPushState1")->isVisible());
    ASSERT_TRUE(passUntil([&] { return sent(MainScreenMessages::kActiveReward).size() == 2; }));
    const std::vector<DynamicProperty> claims = sent(MainScreenMessages::kActiveReward);
    EXPECT_EQ(claims[0].get("1").getDouble(), 1.0);
    EXPECT_FALSE(claims[0].isExist("2"));
    EXPECT_EQ(claims[1].get("2").getDouble(), 1.0);
    EXPECT_FALSE(claims[1].isExist("1"));

    // The event without keys closes the shown dialog and asks nothing; "ForceClose" keeps a
    // hidden one hidden; "ForceOpen" opens and asks again.
    events->fireEvent("UI_OpenActiveDialog", none);
    EXPECT_FALSE(root->isVisible());
    DynamicProperty forceClose;
    forceClose.set("ForceClose", PropertyValue(1));
    events->fireEvent("UI_OpenActiveDialog", forceClose);
    EXPECT_FALSE(root->isVisible());
    DynamicProperty forceOpen;
    forceOpen.set("ForceOpen", PropertyValue("yes"));
    events->fireEvent("UI_OpenActiveDialog", forceOpen);
    EXPECT_TRUE(root->isVisible());
    ASSERT_TRUE(passUntil([&] { return sent(MainScreenMessages::kActiveRequest).size() == 2; }));
}

TEST_F(MainScreenGameTest, GuideShowsForFiveBattlesAndItsPressReachesOnlyPassThroughListeners)
{
    settings->loadAccountConfig(Kest::AString("Realm"), Kest::AString("Hero"));
    admit();
    ASSERT_NE(GuideUI::instance, nullptr);
    GuideUI& guide = *GuideUI::instance;
    EXPECT_EQ(guide.getGuideWindow(), nullptr);
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    // Both after "GuideMouse" in name order.
    EngineTest::NotingMouseListener passThrough;
    EngineTest::NotingMouseListener plain;
    input.addMouseListener(&passThrough, "zz-pass", true);
    input.addMouseListener(&plain, "zz-plain", false);
    OIS::MouseState state;
    const OIS::MouseEvent at(nullptr, state);

    const auto check = [&](const char* type) {
        DynamicProperty args;
        args.set("Type", PropertyValue(type));
        events->fireEvent("UI_checkGuideShow", args);
    };
    const auto shown = [&] { return guide.getGuideWindow() && guide.getGuideWindow()->isVisible(); };
    const auto seen = [&] { return settings->roleConfig.get("Guide").getInteger(); };

    // The city guide does not count; it shows on top of the HUD.
    check("City");
    ASSERT_TRUE(shown());
    EXPECT_EQ(guide.getGuideWindow()->getParent(), mainScreenRootWindow());
    EXPECT_TRUE(gui("Guide/CityGuide")->isVisible());
    EXPECT_FALSE(gui("Guide/BattleGuide")->isVisible());
    EXPECT_EQ(seen(), 0);

    // Movement and releases pass the guide on; the press hides it and is handled, so it
    // reaches only the listener that takes handled events.
    input.mouseMoved(at);
    input.mouseReleased(at, OIS::MB_Left);
    EXPECT_TRUE(shown());
    EXPECT_EQ(passThrough.got, (std::vector<std::string>{"moved", "released"}));
    plain.got.clear();
    input.mousePressed(at, OIS::MB_Left);
    EXPECT_FALSE(shown());
    EXPECT_EQ(passThrough.got.back(), "pressed");
    EXPECT_TRUE(plain.got.empty());
    // With the guide hidden its listener is gone: the next press reaches both.
    // (The input manager takes it for the second press of a double click.)
    input.mousePressed(at, OIS::MB_Left);
    EXPECT_EQ(plain.got, std::vector<std::string>{"double"});

    // Five battles show the battle guide five times; two checks without a press between them
    // need one press.
    for (int battle = 1; battle <= 5; ++battle) {
        check("Battle");
        ASSERT_TRUE(shown()) << battle;
        EXPECT_FALSE(gui("Guide/CityGuide")->isVisible());
        EXPECT_TRUE(gui("Guide/BattleGuide")->isVisible());
        EXPECT_EQ(seen(), battle);
        if (battle == 4) {
            // A type of neither kind shows the page that was visible before.
            check("Arena");
            EXPECT_TRUE(gui("Guide/BattleGuide")->isVisible());
            EXPECT_EQ(seen(), 4);
        }
        plain.got.clear();
        input.mousePressed(at, OIS::MB_Left);
        EXPECT_FALSE(shown());
        EXPECT_TRUE(plain.got.empty()) << battle;
    }
    // The sixth battle and the city show nothing any more.
    check("Battle");
    check("City");
    EXPECT_FALSE(shown());
    EXPECT_EQ(seen(), 5);
    // A check without its type is dropped with a log line.
    DynamicProperty untyped;
    untyped.set("Type", PropertyValue(2.0));
    events->fireEvent("UI_checkGuideShow", untyped);
    EXPECT_EQ(log->count("dropped message UI_checkGuideShow: field \"Type\""), 1u);
    EXPECT_FALSE(shown());

    // The count reaches the account's file with the other per-account settings.
    settings->saveConfig();
    DynamicProperty saved;
    readSettingsFile(
        Kest::joinPath(Kest::AString(root + "/"),
                       Kest::AString(settings->roleConfigFolder.getString() + GlobalDefine::kConfigFileName)),
        saved);
    ASSERT_TRUE(saved.isExist("Guide"));
    EXPECT_EQ(saved.get("Guide").getInteger(), 5);

    input.removeMouseListener(&passThrough);
    input.removeMouseListener(&plain);
}

// The battle guide in the smallest window the game allows, over a battle as it stands at its
// end: five allies and five enemies listed under the strip, the HUD in its battle places and
// the result banner across the middle. The guide leaves in view the middle square where the
// camera keeps the followed fighter, the banner, the strip and the HUD, and holds its text.
TEST_F(MainScreenGameTest, TheBattleGuideLeavesTheFightTheStripAndTheResultInView)
{
    settings->loadAccountConfig(Kest::AString("Realm"), Kest::AString("Hero"));
    admit();
    DynamicProperty battlePlaces;
    battlePlaces.set("Type", PropertyValue("Battle"));
    events->fireEvent("UI_ChangeExpBarUIPos", battlePlaces);
    events->fireEvent("UI_BattleFieldInfoUIShow", DynamicProperty());
    for (const char* side : {"UI_BattleFieldInfoAlliesData", "UI_BattleFieldInfoEnemiesData"}) {
        DynamicProperty players;
        for (int i = 1; i <= 5; ++i) {
            players.set("PlayerName" + std::to_string(i), PropertyValue("Fighter " + std::to_string(i)));
            players.set("PlayerID" + std::to_string(i), PropertyValue(static_cast<double>(i)));
        }
        events->fireEvent(side, players);
    }
    DynamicProperty won;
    won.set("win", PropertyValue(1.0));
    events->fireEvent("Logic_Battle_Finish", won);
    DynamicProperty battle;
    battle.set("Type", PropertyValue("Battle"));
    events->fireEvent("UI_checkGuideShow", battle);
    pass();

    CEGUI::Window* guide = gui("Guide/BattleGuide");
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(guide->isEffectiveVisible());
    const CEGUI::Rectf page = guide->getUnclippedOuterRect().get();
    const CEGUI::Sizef screen = mainScreenRootWindow()->getPixelSize();
    ASSERT_EQ(screen.d_width, 1000.0f);
    ASSERT_EQ(screen.d_height, 700.0f);
    const auto apart = [&](const CEGUI::Rectf& other) {
        return page.right() <= other.left() || other.right() <= page.left() || page.bottom() <= other.top() ||
               other.bottom() <= page.top();
    };
    const float middleX = screen.d_width / 2;
    const float middleY = screen.d_height / 2;
    EXPECT_TRUE(apart(CEGUI::Rectf(middleX - 60, middleY - 60, middleX + 60, middleY + 60)))
        << "the guide covers the followed fighter";
    // What must stay in view; the banner and the strip's lists stand by now.
    struct Kept {
        const char* name;
        bool required;
    };
    const Kept kept[] = {
        {"BattleFinishUI/Background", true},
        {"BattleFieldUI/PlayerList/lstAllies", true},
        {"BattleFieldUI/PlayerList/lstEnemies", true},
        {"BattleFieldUI/BattleFieldBarFrame", true},
        {"GameMainRoot/Title", true},
        {"GameMainRoot/ExpBar", true},
        {"GameMainRoot/OnlineGift", true},
        {"GameMainRoot/SystemControlBar", true},
        {"ChatRoot", false},
        {"ChatInputRoot", false},
    };
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.name);
        CEGUI::Window* window = gui(k.name);
        if (!k.required && !window) {
            continue;
        }
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isEffectiveVisible());
        EXPECT_TRUE(apart(window->getUnclippedOuterRect().get()));
    }
    // The online gift stands clear of the team's portraits, of the bar and of the strip.
    CEGUI::Window* team = loadLayout("Team.layout");
    mainScreenRootWindow()->addChild(team);
    const CEGUI::Rectf gift = gui("GameMainRoot/OnlineGift")->getUnclippedOuterRect().get();
    const auto clear = [&](const CEGUI::Rectf& other) {
        return gift.right() <= other.left() || other.right() <= gift.left() || gift.bottom() <= other.top() ||
               other.bottom() <= gift.top();
    };
    for (const char* name : {"TeamRoot/Slot1", "TeamRoot/Slot2", "TeamRoot/Slot3", "TeamRoot/Slot4",
                                   "TeamRoot/Slot5", "GameMainRoot/ExpBar", "BattleFieldUI/BattleFieldUILeft",
                                   "BattleFieldUI/PlayerList"}) {
        ASSERT_NE(gui(name), nullptr) << name;
        EXPECT_TRUE(clear(gui(name)->getUnclippedOuterRect().get())) << name;
    }
    CEGUI::WindowManager::getSingleton().destroyWindow(team);
    // The whole text is drawn inside the page, in English and in Chinese.
    LanguageTable& languages = LanguageTable::getSingleton();
    for (const char* language : {"ENG", "CHS"}) {
        SCOPED_TRACE(language);
        languages.setLanguage(language);
        ASSERT_EQ(languages.getLanguage(), language);
        guide->setText(toCEGUIString(getText("UI_GUIDE_BATTLE")));
        const float extent = CEGUI::PropertyHelper<float>::fromString(guide->getProperty("VertExtent"));
        EXPECT_GT(extent, 40.0f);
        EXPECT_LE(extent, page.getHeight() - 8.0f);
    }
    languages.setLanguage("ENG");
}

} // namespace

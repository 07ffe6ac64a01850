// The tactics cards in the real client in the sample city under the display: the test game
// server plays the tactics script (the card catalogue, the owned cards, the battle skills),
// the game keeps them, and the card choice list shows them; the player's presses and keys go
// in through the GUI context and the window's pixels are read back.
// Then the tactics rows of a character (five, two in use), the card setting dialog and the
// tactics sets: the requests the server received are read back.
#include "CityClient.h"

#include "CardData.h"
#include "CardSelectCtrl.h"
#include "CharactersCtrl.h"
#include "Director.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "RightClickMenu.h"
#include "TacticsEditMessages.h"
#include "TacticsSetUI.h"
#include "TextFit.h"

#include <CEGUI/falagard/WidgetLookManager.h>
#include <CEGUI/widgets/TabButton.h>
#include <CEGUI/widgets/TabControl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace MainScreenTest;

namespace {

std::string vec(const std::vector<std::string>& values)
{
    std::vector<PropertyValue> items(values.begin(), values.end());
    std::string text;
    marshal(items, text);
    return text;
}

CEGUI::Window* cardButton(int n, int k)
{
    return gui("CardSelectTacticsTab/Tab" + std::to_string(n) + "/ScrollablePane/CardContainer/Card_" +
               std::to_string(n) + "_" + std::to_string(k));
}

CEGUI::Window* tabButton(CEGUI::Window* parent, const std::string& caption)
{
    for (std::size_t i = 0; i < parent->getChildCount(); ++i) {
        CEGUI::Window* child = parent->getChildAtIdx(i);
        if (dynamic_cast<CEGUI::TabButton*>(child) && str(child->getText()) == caption) {
            return child;
        }
        if (CEGUI::Window* found = tabButton(child, caption)) {
            return found;
        }
    }
    return nullptr;
}

// Where a static text draws its text (the named area its frame setting chooses) and how wide
// its widest line is in the window's own font: what the layouts' text-fit check measures.
struct DrawnText {
    float widest = 0.0f;
    float room = 0.0f;
};

DrawnText drawnText(CEGUI::Window* w)
{
    const CEGUI::WidgetLookFeel& look =
        CEGUI::WidgetLookManager::getSingleton().getWidgetLook(w->getLookNFeel());
    const CEGUI::String name =
        w->getProperty("FrameEnabled") == "true" ? "WithFrameTextRenderArea" : "NoFrameTextRenderArea";
    DrawnText drawn;
    drawn.room = look.getNamedArea(look.isNamedAreaDefined(name) ? name : "WithFrameTextRenderArea")
                     .getArea()
                     .getPixelRect(*w)
                     .getWidth();
    const CEGUI::RenderedString& shown = w->getRenderedString();
    for (size_t line = 0; line < shown.getLineCount(); ++line) {
        drawn.widest = std::max(drawn.widest, shown.getPixelSize(w, line).d_width);
    }
    return drawn;
}

class TacticsGame : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor tactics test", 1024, 768)); }

    void openList(const std::string& type, double x, double y)
    {
        DynamicProperty args;
        args.set("Type", PropertyValue(type));
        args.set("X", PropertyValue(x));
        args.set("Y", PropertyValue(y));
        events->fireEvent("UI_Show_Card_Select", args);
    }
    CEGUI::Window* list() { return gui("CardSelectTacticsTab"); }
};

TEST_F(TacticsGame, TheServersCardsAreKeptAndChosenFromTheList)
{
    Game& game = enterCity("tactics.txt");
    ASSERT_TRUE(passUntil([this] { return handled(216) > 0; }));
    ASSERT_NE(CardSelectCtrl::getSingletonPtr(), nullptr) << "the registry makes the card controller";

    // The catalogue, the owned cards and the skills as the game keeps them.
    const CardData& cards = game.cardData;
    EXPECT_EQ(cards.mSkillCardID, "A_Skill");
    EXPECT_EQ(cards.mCards.size(), 10u);
    // The skills are the shown character's battle skills, which the character dialog names.
    CardData::CardGroups actions = game.cardData.getOwnedCards("Action");
    actions.erase("Skill");
    EXPECT_EQ(actions, (CardData::CardGroups{{"Attack", {"A_Shoot", "A_Strike"}}, {"Buff", {"A_Guard", "A_Rally"}}}));
    EXPECT_EQ(game.cardData.getOwnedCards("Condition"), (CardData::CardGroups{{"State", {"C_Always", "C_HP"}},
                                                                               {"Range", {"C_Range"}}}));
    ASSERT_EQ(game.skillData.mSkills.count("S_Heal"), 1u);
    EXPECT_EQ(game.skillData.mSkills.at("S_Heal").Level, 2);
    EXPECT_EQ(game.skillData.mSkills.at("S_Fireball").Level, 3);
    const struct {
        const char* connector;
        const char* card;
        std::string params;
        std::string text;
    } descriptions[] = {
        {"A_Strike", "C_Range", vec({"Far"}), "When an enemy is far, "},
        {"And", "C_HP", vec({"35"}), "and when my health is below 35%, "},
        {"", "S_Heal", vec({"S_Heal|0"}), "use Heal"},
        {"", "A_Guard", "", "guard an ally"},
    };
    for (const auto& d : descriptions) {
        EXPECT_EQ(cards.getCardDesc(d.connector, d.card, d.params), d.text) << d.card;
    }
    EXPECT_EQ(cards.getCardSetting("S_Fireball"), "Use Fireball");

    // The character dialog names the shown character's battle skills.
    DynamicProperty battleSkills;
    battleSkills.set("CharID", PropertyValue(9001.0));
    battleSkills.set("S_Fireball", PropertyValue("3"));
    battleSkills.set("S_Heal", PropertyValue("2"));
    events->fireEvent("LOGIC_NowCharBattleSkill", battleSkills);

    // Opened for the actions at y 500 of the 768 pixels: it cannot stand 50 below.
    Heard setting({"UI_ShowCardSetting"});
    openList("Action", 300, 500);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->getParent(), gui("GameMainRoot"));
    ASSERT_TRUE(list()->isVisible());
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().top(), 472.0f);
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().left(), 300.0f);
    auto* tabs = static_cast<CEGUI::TabControl*>(list());
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < tabs->getTabCount(); ++i) {
        captions.push_back(str(tabs->getTabContentsAtIndex(i)->getText()));
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Skills", "Attack", "Support"}));
    ASSERT_NE(cardButton(1, 0), nullptr);
    ASSERT_NE(cardButton(1, 1), nullptr);
    EXPECT_EQ(cardButton(1, 2), nullptr);
    EXPECT_EQ(str(cardButton(1, 0)->getUserString("ID")), "S_Fireball");
    EXPECT_EQ(str(cardButton(1, 1)->getUserString("ID")), "S_Heal");

    // The skills' icons on screen: the fire's orange and the cross's green in the middle of
    // their buttons, tinted a little darker than the image while the mouse is elsewhere.
    Kest::GUICompat::context().injectMousePosition(5, 5);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    const Ogre::Image shot = screenshot("tactics-card-list.png");
    const struct {
        CEGUI::Window* button;
        Ogre::ColourValue colour;
    } icons[] = {{cardButton(1, 0), Ogre::ColourValue(255 / 255.f, 90 / 255.f, 30 / 255.f)},
                 {cardButton(1, 1), Ogre::ColourValue(80 / 255.f, 220 / 255.f, 110 / 255.f)}};
    for (const auto& icon : icons) {
        const CEGUI::Vector2f at = centre(icon.button);
        const Ogre::ColourValue seen =
            shot.getColourAt(static_cast<std::uint32_t>(at.d_x), static_cast<std::uint32_t>(at.d_y), 0);
        const float tint = 0xDF / 255.f;
        EXPECT_NEAR(seen.r, icon.colour.r * tint, 0.03f) << str(icon.button->getUserString("ID"));
        EXPECT_NEAR(seen.g, icon.colour.g * tint, 0.03f) << str(icon.button->getUserString("ID"));
        EXPECT_NEAR(seen.b, icon.colour.b * tint, 0.03f) << str(icon.button->getUserString("ID"));
    }

    // The attack tab, then its second card: the card goes to the card setting and the list away.
    click(tabButton(tabs, "Attack"));
    EXPECT_TRUE(list()->isVisible());
    EXPECT_EQ(tabs->getSelectedTabIndex(), 1u);
    ASSERT_NE(cardButton(2, 1), nullptr);
    click(cardButton(2, 1));
    ASSERT_EQ(setting.events.size(), 1u);
    EXPECT_EQ(setting.events[0].second.get("CardName").getString(), "A_Strike");
    EXPECT_EQ(setting.events[0].second.get("Type").getString(), "Action");
    EXPECT_FALSE(list()->isVisible());

    // The conditions from higher up stand 50 pixels below the point; Escape puts them away.
    openList("Condition", 120, 300);
    ASSERT_TRUE(list()->isVisible());
    EXPECT_FLOAT_EQ(list()->getUnclippedOuterRect().get().top(), 350.0f);
    captions.clear();
    for (std::size_t i = 0; i < tabs->getTabCount(); ++i) {
        captions.push_back(str(tabs->getTabContentsAtIndex(i)->getText()));
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Range", "State"}));
    Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Escape);
    Kest::GUICompat::context().injectKeyUp(CEGUI::Key::Escape);
    EXPECT_FALSE(list()->isVisible());
    EXPECT_EQ(setting.events.size(), 1u);
}

} // namespace

namespace {

using namespace TacticsEditMessages;

const double kTara = 301.0;

std::string text(const char* id)
{
    return getText(id).getString();
}

CEGUI::Window* row(int i, const std::string& part)
{
    return gui("Tactics" + std::to_string(i) + "TacticsItem" + (part.empty() ? "" : "/" + part));
}

std::string shownText(CEGUI::Window* window)
{
    return window ? str(window->getText()) : std::string("<no window>");
}

// The visible window of the tree whose full name ends so (the boxes count their names).
CEGUI::Window* visibleEndingWith(CEGUI::Window* from, const std::string& tail)
{
    if (!from || !from->isEffectiveVisible()) {
        return nullptr;
    }
    const std::string name = str(Kest::GUICompat::fullName(from));
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
        return from;
    }
    for (std::size_t i = 0; i < from->getChildCount(); ++i) {
        if (CEGUI::Window* found = visibleEndingWith(from->getChildAtIdx(i), tail)) {
            return found;
        }
    }
    return nullptr;
}

CEGUI::Window* visibleBox(const std::string& tail)
{
    return visibleEndingWith(Kest::GUICompat::context().getRootWindow(), tail);
}

DynamicProperty setsBag(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty bag;
    for (const auto& [key, value] : entries) {
        bag.set(key, value);
    }
    return bag;
}

// The sets window the main screen made.
TacticsSetUI* TacticsSetUIOf()
{
    Game* game = Game::getSingletonPtr();
    View* view = game ? game->director->getControllers().front()->getView("TacticsSetUI") : nullptr;
    return dynamic_cast<TacticsSetUI*>(view);
}

class TacticsGameTest : public CityClient {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInCity("Qor tactics test")); }

    // In the city with the catalogue and Tara's rows, the tactics tab open.
    void enterWithTactics()
    {
        enterCity("tactics.txt");
        ASSERT_TRUE(passUntil([this] { return handled(202) > 0 && handled(232) > 0; }));
        ASSERT_NE(CharactersCtrl::instance, nullptr);
        ASSERT_NE(CardSelectCtrl::getSingletonPtr(), nullptr);
        DynamicProperty open;
        open.set("Tab", PropertyValue("tabAI"));
        open.set("ForceOpen", PropertyValue(1));
        events->fireEvent("UI_OpenCharactersDlg", open);
        ASSERT_NE(row(1, ""), nullptr) << "the tab shows the rows";
        pass();
    }

    static void clickWith(CEGUI::Window* target, CEGUI::MouseButton button)
    {
        const CEGUI::Vector2f at = centre(target);
        CEGUI::GUIContext& context = Kest::GUICompat::context();
        context.injectMousePosition(at.d_x, at.d_y);
        context.setMouseButtonMultiClickTimeout(1e-6f);
        context.injectMouseButtonDown(button);
        context.injectMouseButtonUp(button);
    }
    // The setting text places its boxes where it draws them: a frame goes first.
    void type(CEGUI::Window* box, const std::string& keys)
    {
        engine->Root().renderOneFrame(0.01f);
        click(box);
        auto* edit = static_cast<CEGUI::Editbox*>(box);
        edit->setSelection(0, edit->getText().length());
        for (char key : keys) {
            Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(key));
        }
    }
    static void press(CEGUI::Key::Scan key)
    {
        Kest::GUICompat::context().injectKeyDown(key);
        Kest::GUICompat::context().injectKeyUp(key);
    }
    // Sends a ping-like round trip's worth of frames so that the server has what the client
    // sent before the last click.
    bool waitSent(int number, std::size_t count)
    {
        return passUntil([&] { return sent(number).size() >= count; });
    }
    CEGUI::Window* menuItem(const std::string& label)
    {
        CEGUI::Window* popup = RightClickMenu::getSingleton().getPopupWindow();
        for (std::size_t i = 0; i < popup->getChildCount(); ++i) {
            if (str(popup->getChildAtIdx(i)->getText()) == label) {
                return popup->getChildAtIdx(i);
            }
        }
        return nullptr;
    }
    static CEGUI::Window* settingWidget(int k)
    {
        return gui("CardEdit/RightFrame/Info/Set/" + std::to_string(k));
    }
};

} // namespace

TEST_F(TacticsGameTest, TheTabShowsTheRowsAndItsMenuMovesThemOnTheServer)
{
    ASSERT_NO_FATAL_FAILURE(enterWithTactics());
    const std::string empty = text("UI_ADD_NEW_TACTICS");
    ASSERT_NE(empty, "{ERROR_NO_TEXT}");

    // Five rows, one under the other; the rows past the two in use show the empty card on
    // both sides though the bag names cards for them.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_NE(row(i, ""), nullptr) << i;
        EXPECT_EQ(shownText(row(i, "btID")), std::to_string(i));
        EXPECT_FLOAT_EQ(row(i, "")->getYPosition().d_offset, (i - 1) * 44.0f) << i;
        EXPECT_EQ(str(row(i, "")->getUserString("CharID")), "301") << i;
    }
    EXPECT_EQ(row(6, ""), nullptr);
    for (int i = 3; i <= 5; ++i) {
        EXPECT_EQ(shownText(row(i, "btCondition/Text")), empty) << i;
        EXPECT_EQ(shownText(row(i, "btAction/Text")), empty) << i;
        EXPECT_FALSE(row(i, "btCondition")->isUserStringDefined("CardName")) << i;
    }
    // Row 1 reads its own card words and its battle skill's card; row 2's condition follows
    // row 1's action (no "And"), its "%p1" the text of UI_CARD_DESC_Far.
    EXPECT_EQ(shownText(row(1, "btCondition/Text")), "When my health is below 35%, ");
    EXPECT_EQ(shownText(row(1, "btAction/Text")), "use Fireball");
    EXPECT_EQ(str(row(1, "btAction")->getUserString("CardName")), "S_Fireball");
    EXPECT_EQ(str(row(1, "btAction")->getUserString("Param")), "VEC:");
    EXPECT_EQ(shownText(row(2, "btCondition/Text")), "When an enemy is " + text("UI_CARD_DESC_Far") + ", ");
    EXPECT_EQ(shownText(row(2, "btAction/Text")), "guard an ally");
    EXPECT_EQ(str(row(1, "btCondition")->getUserString("CardName")), "C_HP");
    EXPECT_EQ(str(row(1, "btCondition/Icon")->getProperty("Image")), "CardIcons/Heart");
    EXPECT_EQ(str(row(1, "btAction/Icon")->getProperty("Image")), "CardIcons/Fire");

    // The invalid action is red with the server's reason as its tooltip; the rest are not.
    const std::string red = "tl:FFFA4040 tr:FFFA4040 bl:FFFA4040 br:FFFA4040";
    const std::string white = "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF";
    EXPECT_EQ(str(row(2, "btAction")->getProperty("NormalImageColour")), red);
    EXPECT_EQ(str(row(2, "btAction")->getProperty("HoverImageColour")), red);
    EXPECT_EQ(str(row(2, "btAction")->getTooltipText()), "The ally is too far away");
    EXPECT_EQ(str(row(2, "btCondition")->getProperty("NormalImageColour")), white);
    EXPECT_EQ(str(row(1, "btAction")->getProperty("NormalImageColour")), white);
    EXPECT_EQ(str(row(1, "btAction")->getTooltipText()), "");

    // On screen: the invalid card's background is red where a valid one's is blue.
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    const Ogre::Image screen = screenshot("TacticsTabTest.png");
    const auto colourAt = [&screen](CEGUI::Window* button) {
        const CEGUI::Rectf area = button->getUnclippedOuterRect().get();
        // Right of the text's first line, near the bottom edge: the button's own image.
        return screen.getColourAt(static_cast<std::uint32_t>(area.right() - 6),
                                  static_cast<std::uint32_t>(area.bottom() - 4), 0);
    };
    const Ogre::ColourValue invalid = colourAt(row(2, "btAction"));
    const Ogre::ColourValue valid = colourAt(row(1, "btAction"));
    EXPECT_GT(invalid.r, invalid.b) << invalid.r << " " << invalid.g << " " << invalid.b;
    EXPECT_GT(invalid.r, invalid.g) << invalid.r << " " << invalid.g << " " << invalid.b;
    EXPECT_GT(valid.b, valid.r + 0.1f) << valid.r << " " << valid.g << " " << valid.b;

    // A right click on a condition opens the row menu instead of the card dialog; its second
    // item asks the server to move that row down.
    clickWith(row(1, "btCondition"), CEGUI::RightButton);
    EXPECT_FALSE(gui("CardEdit") && gui("CardEdit")->isVisible());
    ASSERT_TRUE(RightClickMenu::getSingleton().getPopupWindow()->isVisible());
    ASSERT_NE(menuItem(text("UI_TACTICS_UP")), nullptr);
    ASSERT_NE(menuItem(text("UI_TACTICS_CLEAR")), nullptr);
    click(menuItem(text("UI_TACTICS_DOWN")));
    ASSERT_TRUE(waitSent(kRowDown, 1));
    EXPECT_EQ(sent(kRowDown)[0].get("1").getDouble(), kTara);
    EXPECT_EQ(sent(kRowDown)[0].get("2").getDouble(), 1.0);

    // Any click on a row's number opens the menu for that row: clear row 2.
    clickWith(row(2, "btID"), CEGUI::LeftButton);
    ASSERT_TRUE(RightClickMenu::getSingleton().getPopupWindow()->isVisible());
    click(menuItem(text("UI_TACTICS_CLEAR")));
    ASSERT_TRUE(waitSent(kRowClear, 1));
    EXPECT_EQ(sent(kRowClear)[0].get("2").getDouble(), 2.0);
    pass();
    EXPECT_EQ(sent(kRowDown).size(), 1u);
    EXPECT_EQ(sent(kRowClear).size(), 1u);
    EXPECT_TRUE(sent(kRowUp).empty());
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(TacticsGameTest, TheCardSettingEditsWithinRangeAndSendsOnlyChanges)
{
    ASSERT_NO_FATAL_FAILURE(enterWithTactics());
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    CEGUI::Window* condition = row(1, "btCondition");

    // A left click shows the dialog beside the button with the row's value.
    click(condition);
    CEGUI::Window* dialog = gui("CardEdit");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    const CEGUI::Rectf button = condition->getUnclippedOuterRect().get();
    const CEGUI::Rectf placed = dialog->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(placed.left(), button.left());
    EXPECT_FLOAT_EQ(placed.getWidth(), std::max(button.getWidth(), 300.0f));
    EXPECT_NEAR(placed.top() + placed.getHeight() / 2, button.top() + button.getHeight() / 2, 1.0f);
    ASSERT_NE(settingWidget(1), nullptr);
    EXPECT_EQ(shownText(settingWidget(1)), "35");
    // The number box is as tall as its font's line: no digit is cut at its top or bottom.
    EXPECT_EQ(TextFit::overrun(*settingWidget(1)), "");
    EXPECT_EQ(str(settingWidget(1)->getUserString("Max")), "100");
    EXPECT_EQ(settingWidget(2), nullptr);
    const std::string changeCard = text("UI_TACTICS_CHANGE_CARD");
    EXPECT_NE(shownText(gui("CardEdit/LeftFrame/Info")).find(changeCard), std::string::npos);

    // The card's words fit under it in the dialog's own font, and the setting text stays
    // right of them, clear of the close button.
    const DrawnText caption = drawnText(gui("CardEdit/LeftFrame/Info"));
    EXPECT_GT(caption.widest, 36.0f) << "the words are measured, not only the card";
    EXPECT_LE(caption.widest, caption.room + 0.5f) << changeCard;
    const CEGUI::Rectf left = gui("CardEdit/LeftFrame")->getUnclippedOuterRect().get();
    const CEGUI::Rectf right = gui("CardEdit/RightFrame")->getUnclippedOuterRect().get();
    EXPECT_GT(right.left(), left.right());
    EXPECT_LT(right.right(), gui("CardEdit/btnClose")->getUnclippedOuterRect().get().left() + 0.5f);
    screenshot("CardSettingTest.png");
    // 150 is above the range: the box names 100 and 150, the dialog goes, nothing is sent.
    type(settingWidget(1), "150");
    press(CEGUI::Key::Return);
    EXPECT_FALSE(dialog->isVisible());
    CEGUI::Window* box = visibleBox("MessageBox");
    ASSERT_NE(box, nullptr);
    const std::string refusal = shownText(gui(str(Kest::GUICompat::fullName(box)) + "/txtMessage"));
    EXPECT_NE(refusal.find("100"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("150"), std::string::npos) << refusal;
    click(gui(str(Kest::GUICompat::fullName(box)) + "/btnOK"));
    EXPECT_EQ(visibleBox("MessageBox"), nullptr);

    // Opened again the row's 35 is back; 50 and Enter set the row.
    click(condition);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(shownText(settingWidget(1)), "35");
    type(settingWidget(1), "50");
    press(CEGUI::Key::Return);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitSent(kSetCard, 1));
    const DynamicProperty set = sent(kSetCard)[0];
    EXPECT_EQ(set.get("1").getDouble(), kTara);
    EXPECT_EQ(set.get("2").getDouble(), 1.0);
    EXPECT_EQ(set.get("3").getString(), "C_HP");
    EXPECT_EQ(set.get("4").type(), 2);
    EXPECT_EQ(set.get("4").getDouble(), 50.0);
    EXPECT_FALSE(set.isExist("5"));

    // The server keeps the row's 50 and sends the row back; the dialog starts from it.
    ASSERT_TRUE(passUntil([] { return shownText(row(1, "btCondition/Text")) == "When my health is below 50%, "; }));
    click(row(1, "btCondition"));
    EXPECT_EQ(shownText(settingWidget(1)), "50");
    // Text that is no number counts as 0 and shows 0; 0 is in range, so it goes out.
    type(settingWidget(1), "abc");
    // A click outside the dialog commits it.
    click(gui("CharacterDialog/tabAI/btHelp"));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitSent(kSetCard, 2));
    EXPECT_EQ(sent(kSetCard)[1].get("4").getDouble(), 0.0);
    EXPECT_EQ(shownText(settingWidget(1)), "0");

    // Row 2's condition: the input first, then the list showing the row's "Far".
    click(row(2, "btCondition"));
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(shownText(settingWidget(1)), "4");
    ASSERT_NE(settingWidget(2), nullptr);
    CEGUI::Window* combo = gui("CardEdit/RightFrame/Info/Set/Combo2");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(shownText(combo), text("UI_CARD_DESC_Far"));
    EXPECT_EQ(static_cast<CEGUI::Combobox*>(combo)->getItemCount(), 2u);
    // Unchanged: Enter sends nothing; Escape closes without committing either.
    press(CEGUI::Key::Return);
    EXPECT_FALSE(dialog->isVisible());
    click(row(2, "btCondition"));
    type(settingWidget(1), "7");
    press(CEGUI::Key::Escape);
    EXPECT_FALSE(dialog->isVisible());

    // The close button commits a change: the list's position of "Far" goes as 2.0.
    click(row(2, "btCondition"));
    type(settingWidget(1), "5");
    click(gui("CardEdit/btnClose"));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitSent(kSetCard, 3));
    const DynamicProperty second = sent(kSetCard)[2];
    EXPECT_EQ(second.get("2").getDouble(), 2.0);
    EXPECT_EQ(second.get("3").getString(), "C_EnemyAt");
    EXPECT_EQ(second.get("4").getDouble(), 5.0);
    EXPECT_EQ(second.get("5").getDouble(), 2.0);

    // Row 1's battle skill: its card area opens the choice list, whose other skill replaces
    // it; the row gets the skill template card with the skill's id and "|0".
    click(row(1, "btAction"));
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(settingWidget(1), nullptr);
    EXPECT_EQ(str(gui("CardEdit/LeftFrame/Info")->getUserString("ID")), "S_Fireball");
    engine->Root().renderOneFrame(0.01f);
    click(gui("CardEdit/LeftFrame/Info"));
    ASSERT_NE(gui("CardSelectTacticsTab"), nullptr);
    ASSERT_TRUE(gui("CardSelectTacticsTab")->isVisible());
    // The list lies under the dialog, over none of its value boxes.
    EXPECT_GE(gui("CardSelectTacticsTab")->getUnclippedOuterRect().get().top(),
              dialog->getUnclippedOuterRect().get().bottom());
    ASSERT_NE(cardButton(1, 1), nullptr);
    EXPECT_EQ(str(cardButton(1, 1)->getUserString("ID")), "S_Heal");
    click(cardButton(1, 1));
    EXPECT_FALSE(gui("CardSelectTacticsTab")->isVisible());
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(str(gui("CardEdit/LeftFrame/Info")->getUserString("ID")), "S_Heal");
    press(CEGUI::Key::Return);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitSent(kSetCard, 4));
    const DynamicProperty skill = sent(kSetCard)[3];
    EXPECT_EQ(skill.get("2").getDouble(), 1.0);
    EXPECT_EQ(skill.get("3").getString(), "A_Skill");
    EXPECT_EQ(skill.get("4").getString(), "S_Heal|0");
    EXPECT_FALSE(skill.isExist("5"));

    // Placed beside the button, at least 300 wide, kept on the 1000 x 700 screen; a call
    // without a rectangle (from the choice list) keeps the place. The dialog is 112 high.
    const struct {
        float x, y, width, height;
        float left, top, shownWidth;
    } places[] = {{900, 300, 120, 40, 700, 264, 300},
                  {100, 680, 320, 40, 100, 568, 320},
                  {0, 0, 0, 0, 100, 568, 320}};
    for (const auto& p : places) {
        DynamicProperty at;
        at.set("CardName", PropertyValue("C_HP"));
        at.set("Param", PropertyValue(""));
        at.set("Type", PropertyValue("Condition"));
        at.set("X", PropertyValue(static_cast<double>(p.x)));
        at.set("Y", PropertyValue(static_cast<double>(p.y)));
        at.set("Width", PropertyValue(static_cast<double>(p.width)));
        at.set("Height", PropertyValue(static_cast<double>(p.height)));
        events->fireEvent("UI_ShowCardSetting", at);
        const CEGUI::Rectf area = dialog->getUnclippedOuterRect().get();
        EXPECT_FLOAT_EQ(area.left(), p.left) << p.x << "," << p.y;
        EXPECT_FLOAT_EQ(area.top(), p.top) << p.x << "," << p.y;
        EXPECT_FLOAT_EQ(area.getWidth(), p.shownWidth) << p.x << "," << p.y;
        // Without the row's values the card's own default shows.
        EXPECT_EQ(shownText(settingWidget(1)), "35");
        press(CEGUI::Key::Escape);
    }

    // A card whose setting elements are malformed shows them as text and makes no widget.
    DynamicProperty odd;
    odd.set("CardName", PropertyValue("C_Odd"));
    odd.set("Param", PropertyValue(""));
    odd.set("Type", PropertyValue("Condition"));
    for (const char* key : {"X", "Y", "Width", "Height"}) {
        odd.set(key, PropertyValue(0.0));
    }
    events->fireEvent("UI_ShowCardSetting", odd);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(settingWidget(1), nullptr);
    const std::string oddText = shownText(gui("CardEdit/RightFrame/Info"));
    for (const char* kept : {"<input>1|0|5</input>", "<select>2|Near</select>", "<input>x|0|5|1</input>"}) {
        EXPECT_NE(oddText.find(kept), std::string::npos) << oddText;
    }
    press(CEGUI::Key::Escape);

    // Every 210 the server got is one of the four above.
    pass();
    EXPECT_EQ(sent(kSetCard).size(), 4u);
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(TacticsGameTest, TheSetsWindowSavesLoadsAndDeletesThroughItsBoxes)
{
    ASSERT_NO_FATAL_FAILURE(enterWithTactics());
    click(gui("CharacterDialog/tabAI/btSaveLoad"));
    CEGUI::Window* frame = gui("TacticsSave");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isVisible());
    auto* list = static_cast<CEGUI::Listbox*>(gui("TacticsSave/lstNames"));

    // Sets "1" and "3" but no "2": one set, then the new-set entry with id 2, selected.
    ASSERT_EQ(list->getItemCount(), 2u);
    EXPECT_EQ(str(list->getListboxItemFromIndex(0)->getText()), "Opening   3 rows");
    EXPECT_EQ(list->getListboxItemFromIndex(0)->getID(), 1u);
    EXPECT_EQ(str(list->getListboxItemFromIndex(1)->getText()), text("UI_NEW_TACTICS_SET"));
    EXPECT_EQ(list->getListboxItemFromIndex(1)->getID(), 2u);
    EXPECT_TRUE(list->getListboxItemFromIndex(1)->isSelected());

    // Save on the new entry offers "New TacticsSet"; OK saves Tara's tactics as set 2.
    click(gui("TacticsSave/btSave"));
    CEGUI::Window* input = visibleBox("InputBox/txtInput");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(shownText(input), "New TacticsSet");
    click(gui(str(Kest::GUICompat::fullName(input->getParent())) + "/btnOK"));
    ASSERT_TRUE(waitSent(kSaveSet, 1));
    EXPECT_EQ(sent(kSaveSet)[0].get("1").getString(), "New TacticsSet");
    EXPECT_EQ(sent(kSaveSet)[0].get("2").getDouble(), 2.0);
    EXPECT_EQ(sent(kSaveSet)[0].get("3").getDouble(), kTara);

    // Delete on the new entry asks nothing and sends nothing; Load asks and sends its number.
    click(gui("TacticsSave/btDelete"));
    EXPECT_EQ(visibleBox("MessageBox"), nullptr);
    click(gui("TacticsSave/btLoad"));
    CEGUI::Window* ask = visibleBox("MessageBox");
    ASSERT_NE(ask, nullptr);
    click(gui(str(Kest::GUICompat::fullName(ask)) + "/btnOK"));
    ASSERT_TRUE(waitSent(kLoadSet, 1));
    EXPECT_EQ(sent(kLoadSet)[0].get("1").getDouble(), 2.0);
    EXPECT_EQ(sent(kLoadSet)[0].get("2").getDouble(), kTara);

    // Deleting "Opening" asks first; No sends nothing, Yes sends set 1.
    const CEGUI::Rectf outer = list->getUnclippedOuterRect().get();
    const CEGUI::Rectf items = list->getListRenderArea();
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    context.injectMousePosition(outer.left() + items.left() + 10, outer.top() + items.top() + 4);
    context.injectMouseButtonDown(CEGUI::LeftButton);
    context.injectMouseButtonUp(CEGUI::LeftButton);
    ASSERT_TRUE(list->getListboxItemFromIndex(0)->isSelected());
    click(gui("TacticsSave/btDelete"));
    ask = visibleBox("MessageBox");
    ASSERT_NE(ask, nullptr);
    click(gui(str(Kest::GUICompat::fullName(ask)) + "/btnNo"));
    click(gui("TacticsSave/btDelete"));
    ask = visibleBox("MessageBox");
    ASSERT_NE(ask, nullptr);
    click(gui(str(Kest::GUICompat::fullName(ask)) + "/btnOK"));
    ASSERT_TRUE(waitSent(kDeleteSet, 1));
    EXPECT_EQ(sent(kDeleteSet)[0].get("1").getDouble(), 1.0);

    // The character dialog hiding closes the window; the list stays as the server sent it.
    events->fireEvent("UI_Tactics_Close", DynamicProperty());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(list->getItemCount(), 2u);
    pass();
    EXPECT_EQ(sent(kDeleteSet).size(), 1u);
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(TacticsGameTest, TheSetListTakesTheSetsInOrderUntilOneIsUnreadable)
{
    ASSERT_NO_FATAL_FAILURE(enterWithTactics());
    click(gui("CharacterDialog/tabAI/btSaveLoad"));
    auto* list = static_cast<CEGUI::Listbox*>(gui("TacticsSave/lstNames"));
    ASSERT_NE(list, nullptr);
    const std::string newEntry = text("UI_NEW_TACTICS_SET");
    const struct {
        const char* what;
        DynamicProperty message;
        std::vector<std::string> shown;
        std::vector<std::string> names;
    } cases[] = {
        {"no sets", {}, {newEntry}, {"", "New TacticsSet"}},
        {"a third field is not shown",
         setsBag({{"1", PropertyValue("Attack,5 rows,kept")}}),
         {"Attack   5 rows", newEntry},
         {"", "Attack", "New TacticsSet"}},
        {"a set of one field ends the list without the new entry",
         setsBag({{"1", PropertyValue("Attack,5 rows")}, {"2", PropertyValue("Broken")},
                           {"3", PropertyValue("Late,1 row")}}),
         {"Attack   5 rows"},
         {"", "Attack"}},
        {"a set that is no text is no set",
         setsBag({{"1", PropertyValue(3.0)}, {"2", PropertyValue("Late,1 row")}}),
         {newEntry},
         {"", "New TacticsSet"}},
        {"empty fields are kept", setsBag({{"1", PropertyValue(",")}}), {"   ", newEntry},
         {"", "", "New TacticsSet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DynamicProperty message = c.message;
        message.set("0", PropertyValue(kSetList));
        events->fireEvent("_p_" + std::to_string(kSetList), message);
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < list->getItemCount(); ++i) {
            shown.push_back(str(list->getListboxItemFromIndex(i)->getText()));
            EXPECT_EQ(list->getListboxItemFromIndex(i)->getID(), i + 1);
        }
        EXPECT_EQ(shown, c.shown);
        ASSERT_NE(TacticsSetUIOf(), nullptr);
        EXPECT_EQ(TacticsSetUIOf()->getNames(), c.names);
    }

    // With no sets the new entry is set 1, selected: Save offers its name and sends set 1.
    DynamicProperty none;
    none.set("0", PropertyValue(kSetList));
    events->fireEvent("_p_" + std::to_string(kSetList), none);
    ASSERT_TRUE(list->getListboxItemFromIndex(0)->isSelected());
    click(gui("TacticsSave/btSave"));
    CEGUI::Window* input = visibleBox("InputBox/txtInput");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(shownText(input), "New TacticsSet");
    type(input, "Mine");
    click(gui(str(Kest::GUICompat::fullName(input->getParent())) + "/btnOK"));
    ASSERT_TRUE(waitSent(kSaveSet, 1));
    EXPECT_EQ(sent(kSaveSet)[0].get("1").getString(), "Mine");
    EXPECT_EQ(sent(kSaveSet)[0].get("2").getDouble(), 1.0);
}

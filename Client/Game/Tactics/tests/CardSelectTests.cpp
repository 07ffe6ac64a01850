// The card choice list on the real engine and GUI under the display, with the game's skin
// and the built texts: the card data is fed the server's card messages through the event
// manager, the list is opened as the card setting dialog opens it, and the player's
// presses and keys go in through the GUI context.
#include "CardData.h"
#include "CardSelectDlg.h"
#include "UITestSupport.h"

#include <CEGUI/widgets/GridLayoutContainer.h>
#include <CEGUI/widgets/ScrollablePane.h>
#include <CEGUI/widgets/TabButton.h>
#include <CEGUI/widgets/TabControl.h>

#include <string>
#include <utility>
#include <vector>

using namespace UITest;

namespace {

// Marshals a bag to its byte form and carries it in a string. The string is built from the byte
// range, so its length is kept even when a zero byte occurs inside.
std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Builds one card's record as a server message carries it: a bag marshaled to bytes. The name is
// the id again, so a card needs only an id, type and class, and the four text keys are present but
// empty.
std::string cardBag(const std::string& id, const std::string& type, const std::string& cardClass,
                    const std::string& icon = "CardIcons/Sword")
{
    DynamicProperty bag;
    for (const char* key : {"Setting", "LogicDescPre", "LogicDescMid", "LogicDescEnd"}) {
        bag.set(key, PropertyValue(""));
    }
    bag.set("ID", PropertyValue(id));
    bag.set("Name", PropertyValue(id));
    bag.set("Icon", PropertyValue(icon));
    bag.set("Type", PropertyValue(type));
    bag.set("Class", PropertyValue(cardClass));
    return binary(bag);
}

// Lays out a numbered message: key "0" holds the message number and the entries follow from "1".
// list(215, {"A1", "A2"}) gives 0 = 215, 1 = "A1", 2 = "A2".
DynamicProperty list(int number, const std::vector<std::string>& entries)
{
    DynamicProperty message;
    message.set("0", PropertyValue(number));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        message.set(std::to_string(i + 1), PropertyValue(entries[i]));
    }
    return message;
}

// Keeps a copy of the arguments of each firing of one event, in order, so a test can count the
// firings and read them later. It hears only what is fired after it is made.
struct Heard : SafeSubscriber {
    explicit Heard(const char* name) { subscribeEvent(name, &Heard::on); }
    int on(const std::string&, const DynamicProperty& args)
    {
        events.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> events;
};

class CardList : public UIFixture {
protected:
    // The list stands under a main screen's root, as in the game, not on the sheet.
    CardList() : UIFixture("ENG", 1024, 768)
    {
        mainRoot = Kest::GUICompat::createWindow("DefaultWindow", "GameMainRoot", sheet);
        // Presses that hit no child of this root go through it to the windows of the sheet,
        // although it lies over them.
        mainRoot->setMousePassThroughEnabled(true);
        // The source is a function that reads mainRoot when asked, so the dialog, built before
        // this body runs, still gets the window made here.
        setMainScreenRootWindowSource([this] { return mainRoot; });
    }

    // Describes and gives the player the cards: (id, type, class).
    void own(const std::vector<std::vector<std::string>>& cards)
    {
        std::vector<std::string> bags;
        std::vector<std::string> ids;
        for (const auto& c : cards) {
            bags.push_back(cardBag(c[0], c[1], c[2], c.size() > 3 ? c[3] : "CardIcons/Sword"));
            ids.push_back(c[0]);
        }
        // The records go first, so the ids in 215 name cards already described. A later call adds
        // to the cards the player owns and does not replace them, which the reopening checks rely
        // on.
        events->fireEvent("_p_214", list(214, bags));
        events->fireEvent("_p_215", list(215, ids));
    }
    // n cards of one type and class, ids "<prefix>00" up.
    void ownMany(const std::string& prefix, const std::string& type, int n)
    {
        std::vector<std::vector<std::string>> cards;
        for (int i = 0; i < n; ++i) {
            // The zero keeps the ids' text order equal to their number order up to 99; without it
            // "T10" would sort before "T2".
            cards.push_back({prefix + (i < 10 ? "0" : "") + std::to_string(i), type, "Attack"});
        }
        own(cards);
    }
    // X and Y are sent as doubles and must both be there: an opening without them is ignored.
    void open(const std::string& type, double x = 100.0, double y = 200.0)
    {
        DynamicProperty args;
        args.set("Type", PropertyValue(type));
        args.set("X", PropertyValue(x));
        args.set("Y", PropertyValue(y));
        events->fireEvent("UI_Show_Card_Select", args);
    }
    // Use this after open() has made the list: captions() goes through the pointer without a
    // check.
    CEGUI::TabControl* tabs() { return static_cast<CEGUI::TabControl*>(window("CardSelectTacticsTab")); }
    std::vector<std::string> captions()
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < tabs()->getTabCount(); ++i) {
            out.push_back(str(tabs()->getTabContentsAtIndex(i)->getText()));
        }
        return out;
    }
    // Pages count from 1 and buttons from 0, so page n is the tab at index n - 1. The result is
    // null when the page has no such button, and buttonIds() uses that to find the end.
    CEGUI::Window* button(int n, int k)
    {
        return window(CardSelectDlg::pageName(n) + "/ScrollablePane/CardContainer/Card_" + std::to_string(n) + "_" +
                      std::to_string(k));
    }
    // A cell is found by its own name, without the page's path, for example
    // "Card_1_3ItemSlotTactics". Cells exist with or without a card in them.
    CEGUI::Window* cell(int n, int i)
    {
        return window("Card_" + std::to_string(n) + "_" + std::to_string(i) + "ItemSlotTactics");
    }
    CEGUI::GridLayoutContainer* grid(int n)
    {
        return static_cast<CEGUI::GridLayoutContainer*>(
            window(CardSelectDlg::pageName(n) + "/ScrollablePane/CardContainer"));
    }
    // The ids on the buttons of a page, in button order.
    std::vector<std::string> buttonIds(int n)
    {
        std::vector<std::string> ids;
        // Stops at the first missing number, so a gap in the numbering would show as a shorter
        // list.
        for (int k = 0; button(n, k); ++k) {
            ids.push_back(str(button(n, k)->getUserString("ID")));
        }
        return ids;
    }
    // The dialog has no root window until its first valid opening, so a null root counts as not
    // shown.
    bool shown() { return dialog.getRootWindow() && dialog.getRootWindow()->isVisible(); }
    static CEGUI::Window* tabButton(CEGUI::Window* parent, const std::string& caption)
    {
        for (std::size_t i = 0; i < parent->getChildCount(); ++i) {
            CEGUI::Window* child = parent->getChildAtIdx(i);
            // The type is tested as well as the text, because a tab's page carries the same
            // caption as its button.
            if (dynamic_cast<CEGUI::TabButton*>(child) && str(child->getText()) == caption) {
                return child;
            }
            if (CEGUI::Window* found = tabButton(child, caption)) {
                return found;
            }
        }
        return nullptr;
    }
    // Presses and releases at a point in screen pixels. The position goes in first, because the
    // GUI sends a button press to the window under the mouse.
    static void press(float x, float y)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(x, y);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }

    CEGUI::Window* mainRoot = nullptr;
    CardData cards;
    CardSelectDlg dialog;
};

TEST_F(CardList, OneTabPerClassWithTheSkillsFirst)
{
    // The Buff card is given first, yet its tab comes last: the tabs do not follow the order in
    // which cards were received.
    own({{"A1", "Action", "Buff"}, {"A2", "Action", "Attack"}, {"A3", "Action", "Attack"}, {"C1", "Condition", "State"}});
    DynamicProperty skills;
    skills.set("CharID", PropertyValue(7.0));
    skills.set("S1", PropertyValue("1"));
    events->fireEvent("LOGIC_NowCharBattleSkill", skills);
    open("Action");
    ASSERT_TRUE(shown());
    EXPECT_EQ(captions(), (std::vector<std::string>{"Skills", "Attack", "Support"}));
    EXPECT_EQ(tabs()->getSelectedTabIndex(), 0u);
    // A skill without a record has an empty id, and with no template card known that is the
    // template's id: it takes no cell.
    EXPECT_TRUE(buttonIds(1).empty());
    EXPECT_EQ(buttonIds(2), (std::vector<std::string>{"A2", "A3"}));
    EXPECT_EQ(buttonIds(3), std::vector<std::string>{"A1"});

    // Reopened, a button of the same card in the same cell stays; one whose card moved on
    // is made anew, and the one past the cards goes.
    CEGUI::Window* a2 = button(2, 0);
    open("Action");
    EXPECT_EQ(button(2, 0), a2);
    // A0 sorts before the others, so it takes cell 0, A2 moves to cell 1 and A3 to cell 2.
    own({{"A0", "Action", "Attack"}});
    open("Action");
    EXPECT_EQ(buttonIds(2), (std::vector<std::string>{"A0", "A2", "A3"}));
    // This button stood for A3 before and was made anew for A2, so its icon must have been set
    // again.
    EXPECT_EQ(str(button(2, 1)->getProperty("NormalImage")), "CardIcons/Sword");

    // Another type reuses the first page under its own class; the pages beyond stay apart.
    open("Condition");
    EXPECT_EQ(captions(), std::vector<std::string>{"State"});
    EXPECT_EQ(buttonIds(1), std::vector<std::string>{"C1"});
    // A type without cards gives a list without tabs.
    open("Nothing");
    EXPECT_TRUE(captions().empty());
    EXPECT_TRUE(shown());
    // A class without a text is named by itself.
    own({{"X1", "Other", "Odd"}});
    open("Other");
    EXPECT_EQ(captions(), std::vector<std::string>{"Odd"});
}

TEST_F(CardList, GridsAreKeptAndOnlyGrown)
{
    ownMany("T", "Twelve", 12);
    ownMany("F", "Four", 4);
    ownMany("M", "Many", 31);
    struct Step {
        const char* type;
        int buttons;
        int rows;
        bool sameGrid; // the grid of the step before
    };
    // A grid is five wide and at least five rows high. 12 cards need 3 rows and get 5; 4 cards
    // reuse that grid; 31 cards need 7 rows, so a new one is made; 4 cards then keep the 7.
    const Step steps[] = {{"Twelve", 12, 5, false}, {"Four", 4, 5, true}, {"Many", 31, 7, false}, {"Four", 4, 7, true}};
    CEGUI::Window* before = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.type);
        open(step.type);
        CEGUI::GridLayoutContainer* g = grid(1);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getGridWidth(), 5u);
        EXPECT_EQ(g->getGridHeight(), static_cast<std::size_t>(step.rows));
        EXPECT_EQ(dialog.pageRows().at(1), step.rows);
        // Every place of the grid has a cell, also beyond the cards: 25 children for 5 rows, 35
        // for 7.
        EXPECT_EQ(g->getChildCount(), static_cast<std::size_t>(5 * step.rows));
        // The first step has no grid before it, so its sameGrid value is not looked at.
        if (before) {
            EXPECT_EQ(g == before, step.sameGrid);
        }
        before = g;
        EXPECT_EQ(static_cast<int>(buttonIds(1).size()), step.buttons);
        for (int k = 0; k < step.buttons; ++k) {
            ASSERT_NE(button(1, k), nullptr);
            EXPECT_EQ(button(1, k)->getParent(), cell(1, k)) << k;
        }
        // Cells go left to right, five a row, a pixel of margin around each.
        const CEGUI::Rectf first = cell(1, 0)->getUnclippedOuterRect().get();
        // Index 5 is the first cell of the second row, straight below cell 0.
        const CEGUI::Rectf sixth = cell(1, 5)->getUnclippedOuterRect().get();
        EXPECT_FLOAT_EQ(cell(1, 1)->getUnclippedOuterRect().get().left() - first.left(), 52.0f);
        EXPECT_FLOAT_EQ(sixth.top() - first.top(), 52.0f);
        EXPECT_FLOAT_EQ(sixth.left(), first.left());
    }
    // The button stands in its cell less two pixels each side, with the card's icon.
    render();
    // The list still shows the last step's four cards here.
    const CEGUI::Rectf c = cell(1, 0)->getUnclippedOuterRect().get();
    const CEGUI::Rectf b = button(1, 0)->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(b.left() - c.left(), 2.0f);
    EXPECT_FLOAT_EQ(c.bottom() - b.bottom(), 2.0f);
    EXPECT_EQ(str(button(1, 0)->getProperty("NormalImage")), "CardIcons/Sword");
    EXPECT_EQ(str(button(1, 0)->getProperty("MouseCursorImage")), "qorDefault/MouseHandCursor");
}

TEST_F(CardList, TheSkillTemplateTakesNoCell)
{
    own({{"S_Cast", "Action", "Skill"}, {"A1", "Action", "Attack"}});
    // The card of class "Skill" becomes the template; the rest of the test means nothing unless
    // that happened.
    ASSERT_EQ(cards.mSkillCardID, "S_Cast");
    events->fireEvent("_p_216", list(216, {cardBag("S_A", "", ""), cardBag("S_Z", "", "")}));
    DynamicProperty skills;
    skills.set("CharID", PropertyValue(7.0));
    // The template's id stands between the two real skills, so a cell left empty for it would push
    // S_Z to cell 2 instead of 1.
    for (const char* id : {"S_A", "S_Cast", "S_Z"}) {
        skills.set(id, PropertyValue("1"));
    }
    events->fireEvent("LOGIC_NowCharBattleSkill", skills);
    open("Action");
    EXPECT_EQ(buttonIds(1), (std::vector<std::string>{"S_A", "S_Z"}));
    EXPECT_EQ(button(1, 1)->getParent(), cell(1, 1));
}

TEST_F(CardList, PlacedBelowThePointAndNeverPastTheScreen)
{
    own({{"A1", "Action", "Attack"}});
    // The top is y + 50, but at most 768 - 296 = 472, where the list's bottom meets the screen's.
    // So 300 gives 350, 421 gives 471, 422 just reaches 472, and 500 and 900 are held at 472. The
    // left edge is x unchanged.
    const struct {
        double x, y;
        float left, top;
    } cases[] = {{300, 500, 300, 472}, {300, 300, 300, 350}, {10, 422, 10, 472}, {10, 421, 10, 471}, {0, 900, 0, 472}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        open("Action", c.x, c.y);
        const CEGUI::Rectf area = dialog.getRootWindow()->getUnclippedOuterRect().get();
        EXPECT_FLOAT_EQ(area.left(), c.left);
        EXPECT_FLOAT_EQ(area.top(), c.top);
        EXPECT_FLOAT_EQ(area.getHeight(), 296.0f);
    }
}

TEST_F(CardList, ACardClickShowsTheCardAndHidesTheList)
{
    own({{"A1", "Action", "Attack"}, {"A2", "Action", "Attack"}});
    Heard setting("UI_ShowCardSetting");
    open("Action");
    render();
    // The button's Param must reach the card setting exactly as it stands, separators included.
    button(1, 1)->setUserString("Param", "VEC:1|3|str:Far|");
    click(button(1, 1));
    ASSERT_EQ(setting.events.size(), 1u);
    // This refers into the vector of heard events, so it must not be used after the next event is
    // heard, when the vector may move its elements.
    const DynamicProperty& shownCard = setting.events[0];
    EXPECT_EQ(shownCard.get("CardName").getString(), "A2");
    EXPECT_EQ(shownCard.get("Param").getString(), "VEC:1|3|str:Far|");
    EXPECT_EQ(shownCard.get("Type").getString(), "Action");
    // The rectangle is sent as zeros, with which the card setting dialog keeps the place it has.
    for (const char* key : {"X", "Y", "Height", "Width"}) {
        EXPECT_EQ(shownCard.get(key).getDouble(), 0.0) << key;
    }
    EXPECT_FALSE(shown());

    open("Action");
    render();
    click(button(1, 0));
    ASSERT_EQ(setting.events.size(), 2u);
    EXPECT_EQ(setting.events[1].get("CardName").getString(), "A1");
    // This button was never given a Param, and the event then carries an empty text.
    EXPECT_EQ(setting.events[1].get("Param").getString(), "");
}

TEST_F(CardList, HiddenByAPressOutsideOrEscape)
{
    own({{"A1", "Action", "Attack"}, {"B1", "Action", "Buff"}, {"C1", "Condition", "State"}});
    CEGUI::Window* outside = Kest::GUICompat::createWindow("DefaultWindow", "Outside", sheet);
    // The click lands at its centre, (750, 50). The list opened at y 50 has its top at 100, so the
    // point is above it whatever the list's width.
    outside->setArea(CEGUI::URect(CEGUI::UDim(0, 700), CEGUI::UDim(0, 0), CEGUI::UDim(0, 800), CEGUI::UDim(0, 100)));
    Heard setting("UI_ShowCardSetting");

    // The act is a function because the windows it looks up are only sure to be there once the
    // case has opened the list.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool staysShown;
    };
    // No skills were announced, so page 1 is the Attack page with A1 alone and its cell 3 is
    // empty. A press on an empty cell hides the list although it lies inside, while one on the
    // page around the cells does not.
    const std::vector<Case> cases = {
        {"a press on another tab's button", [this] { click(tabButton(tabs(), "Support")); }, true},
        {"a press on the page", [this] {
             const CEGUI::Rectf page = tabs()->getTabContentsAtIndex(0)->getUnclippedOuterRect().get();
             press(page.left() + 2, page.bottom() - 2);
         }, true},
        {"a press on an empty cell", [this] { click(cell(1, 3)); }, false},
        {"a press outside the list", [&] { click(outside); }, false},
        {"Escape", [] { Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Escape); }, false},
        {"another key", [] { Kest::GUICompat::context().injectKeyDown(CEGUI::Key::A); }, true},
    };
    // Each case opens the list anew, so one that hid it does not affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("Action", 50, 50);
        render();
        ASSERT_TRUE(shown());
        c.act();
        EXPECT_EQ(shown(), c.staysShown);
    }
    // Whether or not the list was hidden, none of these presses and keys may count as choosing a
    // card.
    EXPECT_TRUE(setting.events.empty());
    // The tab button's press chose its page.
    EXPECT_EQ(CardSelectDlg::pressedName(tabButton(tabs(), "Support")).rfind("CardSelectTacticsTab/", 0), 0u);
}

TEST_F(CardList, ABrokenOpeningIsIgnored)
{
    own({{"A1", "Action", "Attack"}});
    DynamicProperty noPlace;
    noPlace.set("Type", PropertyValue("Action"));
    events->fireEvent("UI_Show_Card_Select", noPlace);
    // The opening is dropped before any window is made, and the valid one after it still works.
    EXPECT_EQ(dialog.getRootWindow(), nullptr);
    open("Action");
    EXPECT_TRUE(shown());
}

} // namespace

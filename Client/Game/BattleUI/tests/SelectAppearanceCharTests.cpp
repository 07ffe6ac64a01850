// The choice of the characters that appear in battle: candidates from the characters
// controller, the slot grid with its empty slots, the five-character and commander rules,
// the count and icons, message 64, and the ways the window closes.
#include "BattleSelectTestSupport.h"

#include "CharactersCtrl.h"
#include "LocalizedText.h"

#include <CEGUI/widgets/GridLayoutContainer.h>
#include <CEGUI/widgets/ScrollablePane.h>

using namespace BattleSelectTest;

namespace {

// The tests drive the window from outside: events supply the candidates, the chosen ids and the
// commander, and mouse input does the choosing. Results are read back from the grid, the named
// windows, the selection and the recorded events. Nothing is drawn by itself, so a test that needs
// fresh positions or colours has to render first.
class SelectAppearanceCharTest : public BattleSelectFixture {
protected:
    // A candidate as the characters controller describes it.
    void candidate(double id, const std::string& avatar = "")
    {
        DynamicProperty info;
        info.set("CharId", PropertyValue(id));
        // The id is cut to an integer for the texts, so candidate 3 becomes "Hero3" at level 13.
        // The detail carries a select link, which the hover test later expects to be hidden.
        info.set("Name", PropertyValue("Hero" + std::to_string(static_cast<int>(id))));
        info.set("Level", PropertyValue(10.0 + id));
        info.set("Avatar", PropertyValue(avatar));
        info.set("Detail", PropertyValue("Hero " + std::to_string(static_cast<int>(id)) +
                                         " <select>More|UI_CharMoreDetail</select>"));
        events->fireEvent("LOGIC_UpdateAppearanceCharInfo", info);
    }
    // The list is given in its text form: "VEC:5|flt:4|5|flt:1|" yields the selection 4, 1 in that
    // order, and "VEC:" chooses nobody. A commander of 0 stands for none among the test ids, which
    // start at 1.
    void serverList(const std::string& vec, double commander)
    {
        DynamicProperty list;
        list.set("AppearanceChars", PropertyValue(vec));
        events->fireEvent("LOGIC_SetAppearanceCharID", list);
        DynamicProperty self;
        self.set("SelfCharID", PropertyValue(commander));
        events->fireEvent("LOGIC_SetSelfCharID", self);
    }
    // Shows the window and draws it once: the grid places its slots when it is drawn.
    void show()
    {
        events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
        render(1);
    }
    // The slots' ids in the grid's order (left to right, top to bottom).
    std::vector<double> slotIds() const
    {
        std::vector<double> ids;
        CEGUI::GridLayoutContainer* grid = appearance->getView().getGrid();
        for (size_t y = 0; y < grid->getGridHeight(); ++y) {
            for (size_t x = 0; x < grid->getGridWidth(); ++x) {
                // A grid cell can hold something other than a character slot, or nothing, so the
                // hover part is looked for before its id is read. Without this check getChild
                // would throw on such a cell.
                CEGUI::Window* slot = grid->getChildAtPosition(x, y);
                if (!slot || !slot->isChild("CharacterHover")) {
                    continue;
                }
                // Empty slots carry ids too, counted down from -1, so a result such as 2, 1, -1
                // tells the order and the number of empty places at once.
                ids.push_back(std::stod(str(slot->getChild("CharacterHover")->getUserString("Id"))));
            }
        }
        return ids;
    }
    // Slots are found by name, not by position: id 7 leads to "Char7CharacterSlot/..." and the
    // first empty slot to "Char-1CharacterSlot/...". A slot therefore stays reachable after the
    // grid is reordered.
    static CEGUI::Window* slotPart(double id, const char* part)
    {
        return window(SelectAppearanceCharUI::slotPrefix(id) + "CharacterSlot/" + part);
    }
    static bool checked(double id) { return slotPart(id, "CheckMark")->isVisible(); }
    void clickSlot(double id) { press(slotPart(id, "CharacterHover")); }
    static std::string count()
    {
        return text("SelectAppearanceCharRoot/SelectAppearanceChar/labAppearanceCharNum");
    }
    // Returns the whole record, not just the latest text. Comparing it with a one-element list
    // thus also proves that no other announcement was made earlier in the test.
    std::vector<std::string> announcements() const
    {
        std::vector<std::string> out;
        for (const DynamicProperty& bag : fired.of("UI_Announce")) {
            out.push_back(bag.get("message").getString());
        }
        return out;
    }
};

TEST_F(SelectAppearanceCharTest, TheCharactersControllersCandidatesChooseAndSend64)
{
    // The controller has to exist before the connection delivers its messages, since here it
    // replaces the candidate() and serverList() helpers as the source of the data.
    CharactersCtrl characters(CharacterDialogServices(), nullptr);
    ASSERT_NO_FATAL_FAILURE(connect("battle-screens.txt"));
    // Candidates, server list and commander are three separate pieces of state. Waiting for all of
    // them keeps the window from being shown with, say, both candidates but no commander yet.
    ASSERT_TRUE(passUntil([&] {
        return appearance->getCandidates().size() == 2 && appearance->getServerList().size() == 1 &&
               appearance->getCommanderId() == 7.0;
    }));
    EXPECT_EQ(appearance->getCandidates().at(3.0).name, "Cyra");
    EXPECT_EQ(appearance->getCandidates().at(7.0).level, 28.0);
    show();
    render(3);
    // The picture is taken before any click, so the colour checks below see 7 as chosen and 3 as
    // not chosen.
    const Ogre::Image before = screenshot("appearance.png");

    // The commander first (chosen), then the other candidate, then four empty slots.
    EXPECT_EQ(slotIds(), (std::vector<double>{7, 3, -1, -2, -3, -4}));
    EXPECT_EQ(appearance->getView().getGrid()->getGridWidth(), 3u);
    EXPECT_EQ(appearance->getView().getGrid()->getGridHeight(), 2u);
    EXPECT_TRUE(checked(7));
    EXPECT_FALSE(checked(3));
    EXPECT_EQ(text("Char7CharacterSlot/labName"), "Gale");
    EXPECT_EQ(text("Char7CharacterSlot/labLevel"), "LV 28");
    EXPECT_EQ(text("Char-1CharacterSlot/labName"), "");
    EXPECT_TRUE(slotPart(-1, "CharacterHover")->isDisabled());
    // Without a portrait generator the faces are empty: the slots' backs show through.
    EXPECT_TRUE(hasColour(before, centre(slotPart(7, "Character")), "CharacterSlotBackSelect"));
    EXPECT_TRUE(hasColour(before, centre(slotPart(3, "Character")), "CharacterSlotBackNotSelect"));
    EXPECT_TRUE(window("SelectAppearanceCharRoot")->getModalState());
    // Titled; a shade over the whole screen, under the window's own parts, says why nothing
    // else answers while it is open.
    EXPECT_EQ(text("SelectAppearanceCharRoot/labTitle"), getText("UI_CHARACTER_APPEARANCE").toUtf8());
    CEGUI::Window* shade = window("SelectAppearanceCharRoot/Shade");
    ASSERT_TRUE(shade->isEffectiveVisible());
    const CEGUI::Sizef screen = Kest::GUICompat::activeSheet()->getPixelSize();
    const CEGUI::Rectf shaded = shade->getUnclippedOuterRect().get();
    EXPECT_TRUE(shaded.left() <= 0 && shaded.top() <= 0 && shaded.right() >= screen.d_width &&
                shaded.bottom() >= screen.d_height);
    EXPECT_EQ(window("SelectAppearanceCharRoot")->getChildAtIdx(0), shade);

    // The commander stays; the other one joins.
    clickSlot(7);
    // The refused click leaves the mark in place and announces that the commander must take part
    // in the battle.
    EXPECT_EQ(announcements(), (std::vector<std::string>{"指挥官必须参战"}));
    EXPECT_TRUE(checked(7));
    clickSlot(3);
    EXPECT_TRUE(checked(3));
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{7, 3}));
    // Below the limit the number has a colour of its own, and the row's colour is restored before
    // the "/5".
    EXPECT_EQ(count(), "[colour='FFFFDF92']In battle: [colour='FFFFFFFF']2[colour='FFFFDF92']/5");

    press(window("SelectAppearanceCharRoot/SelectAppearanceChar/btnOK"));
    ASSERT_TRUE(passUntil([&] { return sent(64).size() == 1; }));
    const DynamicProperty message = sent(64)[0];
    EXPECT_EQ(message.size(), 3u);
    // The ids are sent as doubles under keys counted from 1, in selection order, which puts the
    // commander first. The size of 3 above means there is one entry besides these two.
    ASSERT_EQ(message.get("1").type(), 2);
    EXPECT_EQ(message.get("1").getDouble(), 7.0);
    ASSERT_EQ(message.get("2").type(), 2);
    EXPECT_EQ(message.get("2").getDouble(), 3.0);
    EXPECT_FALSE(shown("SelectAppearanceCharRoot"));
    EXPECT_EQ(fired.of("UI_OnSelectAppearanceCharUIHide").size(), 1u);
}

TEST_F(SelectAppearanceCharTest, TheGridHasRoomForEveryCandidateInRowsOfThree)
{
    struct Case {
        int candidates;
        unsigned rows;
        std::vector<double> empty;
    };
    // The rows are the candidates divided by three, rounded up, but at least two. Seven candidates
    // need 3 rows, which is 9 cells, so -1 and -2 fill the rest; six fill 2 rows exactly; none
    // still gives 2 rows with six empty slots. The cases share one window, so the grid has to
    // shrink as well as grow.
    const Case cases[] = {
        {2, 2, {-1, -2, -3, -4}}, {7, 3, {-1, -2}}, {9, 3, {}}, {0, 2, {-1, -2, -3, -4, -5, -6}}, {6, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.candidates) + " candidates");
        // The loop walks a copy of the map, because each removal event changes the candidates and
        // would invalidate an iterator into the original.
        for (const auto& entry : std::map<double, AppearanceChar>(appearance->getCandidates())) {
            DynamicProperty removed;
            removed.set("CharId", PropertyValue(entry.first));
            events->fireEvent("LOGIC_RemoveAppearanceCharInfo", removed);
        }
        // Added in reverse: the grid shows them by id.
        for (int id = c.candidates; id >= 1; --id) {
            candidate(id);
        }
        // With nobody chosen and no commander, no slot moves to the front, so the order expected
        // below is purely by id.
        serverList("VEC:", 0);
        show();
        std::vector<double> expected;
        for (int id = 1; id <= c.candidates; ++id) {
            expected.push_back(id);
        }
        expected.insert(expected.end(), c.empty.begin(), c.empty.end());
        EXPECT_EQ(slotIds(), expected);
        EXPECT_EQ(appearance->getView().getGrid()->getGridHeight(), c.rows);
        // The height limit follows the rows at 166 pixels each: 3 rows make 498.
        EXPECT_FLOAT_EQ(appearance->getView().getGrid()->getMaxSize().d_height.d_offset, c.rows * 166.0f);
    }
}

TEST_F(SelectAppearanceCharTest, ShowingAgainKeepsTheSlotsOfTheSameIdsAndDropsTheRest)
{
    for (int id = 1; id <= 4; ++id) {
        candidate(id);
    }
    serverList("VEC:5|flt:2|", 0);
    show();
    // The chosen 2 goes first, the others follow by id, and two empty slots complete the second
    // row.
    ASSERT_EQ(slotIds(), (std::vector<double>{2, 1, 3, 4, -1, -2}));
    // The window pointers are kept so that the test can tell a slot that was reused from one that
    // was rebuilt under the same name.
    std::map<double, CEGUI::Window*> before;
    for (double id : {1.0, 2.0, 3.0, 4.0, -1.0, -2.0}) {
        before[id] = slotPart(id, "CharacterHover")->getParent();
    }

    // The third leaves, the first gets a new name and a face, the second is no longer
    // chosen and the fourth is.
    DynamicProperty removed;
    removed.set("CharId", PropertyValue(3.0));
    events->fireEvent("LOGIC_RemoveAppearanceCharInfo", removed);
    DynamicProperty renamed;
    renamed.set("CharId", PropertyValue(1.0));
    renamed.set("Name", PropertyValue("Renamed"));
    renamed.set("Level", PropertyValue(40.0));
    renamed.set("Avatar", PropertyValue("set:qorBattleGeneral image:FaceRed"));
    renamed.set("Detail", PropertyValue("Renamed"));
    events->fireEvent("LOGIC_UpdateAppearanceCharInfo", renamed);
    serverList("VEC:5|flt:4|", 0);
    show();
    // Three candidates are left, so one more empty slot is needed. That -3 is new and has no
    // earlier pointer, which is why the loop below leaves it out.
    ASSERT_EQ(slotIds(), (std::vector<double>{4, 1, 2, -1, -2, -3}));

    for (double id : {1.0, 2.0, 4.0, -1.0, -2.0}) {
        EXPECT_EQ(slotPart(id, "CharacterHover")->getParent(), before[id]) << id;
    }
    // isAlive looks the pointer up among the live windows without reading through it, so it can be
    // asked about a window that is already destroyed.
    EXPECT_FALSE(CEGUI::WindowManager::getSingleton().isAlive(before[3.0]));
    EXPECT_EQ(Kest::GUICompat::findWindow("Char3CharacterSlot"), nullptr);
    EXPECT_EQ(text("Char1CharacterSlot/labName"), "Renamed");
    EXPECT_EQ(text("Char1CharacterSlot/labLevel"), "LV 40");
    EXPECT_EQ(str(Kest::GUICompat::getProperty(slotPart(1, "Character"), "Image")),
              "qorBattleGeneral/FaceRed");
    EXPECT_TRUE(checked(4));
    EXPECT_FALSE(checked(2));
    // A kept slot answers a click once, as a new one would.
    clickSlot(2);
    EXPECT_TRUE(checked(2));
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{4, 2}));
}

TEST_F(SelectAppearanceCharTest, TheWheelScrollsTheGridOverSlotsFullOrEmpty)
{
    for (int id = 1; id <= 7; ++id) {
        candidate(id);
    }
    show();
    auto* pane = static_cast<CEGUI::ScrollablePane*>(
        window("SelectAppearanceCharRoot/SelectAppearanceChar/CharPanel"));
    ASSERT_EQ(pane->getVerticalScrollPosition(), 0.0f);
    // One notch moves a whole scroll length (the position is a share of the height): down
    // over a character reaches the bottom at once, up over an empty slot the top.
    enter(slotPart(1, "CharacterHover"));
    // The wheel goes to the window under the mouse, so the mouse has to be placed on a slot first.
    Kest::GUICompat::context().injectMouseWheelChange(-1);
    const float bottom = pane->getVerticalScrollPosition();
    EXPECT_GT(bottom, 0.0f);
    Kest::GUICompat::context().injectMouseWheelChange(-1);
    EXPECT_EQ(pane->getVerticalScrollPosition(), bottom);
    // Seven candidates put -1 in the third row, which the scrolling has just moved, so the window
    // is drawn again before the mouse is placed there. The back is used because the hover part of
    // an empty slot is disabled.
    render(1);
    enter(slotPart(-1, "CharacterBack"));
    Kest::GUICompat::context().injectMouseWheelChange(1);
    EXPECT_EQ(pane->getVerticalScrollPosition(), 0.0f);
}

TEST_F(SelectAppearanceCharTest, NoMoreThanFiveAndTheCountSaysSo)
{
    for (int id = 1; id <= 7; ++id) {
        candidate(id);
    }
    serverList("VEC:5|flt:1|5|flt:2|5|flt:3|5|flt:4|", 1);
    show();
    EXPECT_EQ(count(), "[colour='FFFFDF92']In battle: [colour='FFFFFFFF']4[colour='FFFFDF92']/5");
    clickSlot(5);
    // At the limit the number loses its separate colour and the text becomes one run. Reaching
    // five is allowed, so nothing is announced yet.
    EXPECT_EQ(count(), "[colour='FFFFDF92']In battle: 5/5");
    EXPECT_TRUE(announcements().empty());

    clickSlot(6);
    // The sixth is refused with the announcement that the battle places are full, and the
    // selection is unchanged.
    EXPECT_EQ(announcements(), (std::vector<std::string>{"出战人数已满"}));
    EXPECT_FALSE(checked(6));
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{1, 2, 3, 4, 5}));

    // Taking one off keeps the others' order and makes room again.
    clickSlot(2);
    clickSlot(6);
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{1, 3, 4, 5, 6}));
    EXPECT_FALSE(checked(2));
    EXPECT_TRUE(checked(6));
}

TEST_F(SelectAppearanceCharTest, TheIconRowShowsTheChosenFaces)
{
    candidate(1, "set:qorBattleGeneral image:FaceRed");
    candidate(2, "set:qorBattleGeneral image:FaceBlue");
    candidate(3, "set:qorBattleGeneral image:FaceGreen");
    serverList("VEC:5|flt:2|", 2);
    show();
    clickSlot(3);
    render(3);
    const Ogre::Image shot = screenshot("appearance-icons.png");
    // The icon row uses a separate image, named after the face with "_icon" added, and follows the
    // selection order: 2 is first, the clicked 3 second. The third icon has no character and its
    // image is blank.
    EXPECT_EQ(
        str(Kest::GUICompat::getProperty(window("SelectAppearanceCharRoot/AppearanceChar0Icon"), "Image")),
        "qorBattleGeneral/FaceBlue_icon");
    EXPECT_TRUE(
        hasColour(shot, centre(window("SelectAppearanceCharRoot/AppearanceChar0Icon")), "FaceBlue_icon"));
    EXPECT_TRUE(
        hasColour(shot, centre(window("SelectAppearanceCharRoot/AppearanceChar1Icon")), "FaceGreen_icon"));
    EXPECT_EQ(
        str(Kest::GUICompat::getProperty(window("SelectAppearanceCharRoot/AppearanceChar2Icon"), "Image")),
        "");
    // The slot shows the face itself.
    EXPECT_TRUE(hasColour(shot, centre(slotPart(1, "Character")), "FaceRed"));

    // Hovering a slot shows its detail, without the detail's first link.
    enter(slotPart(3, "CharacterHover"));
    EXPECT_NE(text("SelectAppearanceCharRoot/SelectAppearanceChar/detailBack/detail").find("Hero 3"),
              std::string::npos);
    // The link is still created from the detail's markup and is merely hidden, so the test asks
    // for its existence first and then for its visibility.
    CEGUI::Window* link =
        window("SelectAppearanceCharRoot/SelectAppearanceChar/detailBack/detail/KestFormated/Select/1");
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->isVisible());
}

TEST_F(SelectAppearanceCharTest, CancelAndResetGoBackToTheServersList)
{
    for (int id = 1; id <= 4; ++id) {
        candidate(id);
    }
    serverList("VEC:5|flt:4|5|flt:1|", 4);
    show();
    clickSlot(1);
    clickSlot(2);
    // The click on 1 took it off and the click on 2 appended it, so the selection now differs from
    // the server's list.
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{4, 2}));
    press(window("SelectAppearanceCharRoot/SelectAppearanceChar/btnReset"));
    render(1);
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{4, 1}));
    // The reset also rebuilds the grid order: 4 and 1 lead again, and 2 falls back among the rest
    // by id.
    EXPECT_EQ(slotIds(), (std::vector<double>{4, 1, 2, 3, -1, -2}));

    clickSlot(3);
    press(window("SelectAppearanceCharRoot/SelectAppearanceChar/btnCancel"));
    EXPECT_FALSE(shown("SelectAppearanceCharRoot"));
    EXPECT_EQ(fired.of("UI_OnSelectAppearanceCharUIHide").size(), 1u);
    // Showing the window reads the server's list afresh, so the 3 that was chosen before the
    // cancel is forgotten.
    show();
    EXPECT_EQ(appearance->getSelection(), (std::vector<double>{4, 1}));
    EXPECT_TRUE(checked(1));
    EXPECT_FALSE(checked(3));
}

TEST_F(SelectAppearanceCharTest, AForcedHideFiresNothing)
{
    candidate(1);
    show();
    // Without this check the test would also pass if the window had never opened.
    ASSERT_TRUE(shown("SelectAppearanceCharRoot"));
    events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
    EXPECT_FALSE(shown("SelectAppearanceCharRoot"));
    // A window that kept its modal state while hidden would go on holding the input back from the
    // rest of the screen.
    EXPECT_FALSE(window("SelectAppearanceCharRoot")->getModalState());
    EXPECT_TRUE(fired.of("UI_OnSelectAppearanceCharUIHide").empty());
    EXPECT_TRUE(sent(64).empty());
}

} // namespace

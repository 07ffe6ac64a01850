// The battlefield selection as the player meets it: the server's list on the sample selecter,
// the start window of a clicked battlefield, the difficulty arrows, the start message and
// the remembered difficulty, the 4:3 area and the hand-off to the appearance choice.
#include "BattleSelectTestSupport.h"

#include <CEGUI/widgets/Spinner.h>

using namespace BattleSelectTest;

namespace {

// Tests that call open() hand the list straight to the handlers. Those that call connect() take it
// from the test server's script, which they need when they check what was sent back or the
// script's own texts.
class BattlefieldSelectTest : public BattleSelectFixture {
protected:
    void open(const DynamicProperty& list = battlefieldList()) { serverSends(300, list); }
    void pick(const char* field) { press(window(field)); }
    // 'L' is the left arrow and any other character the right one, so a string such as "RRLL" can
    // be played one click at a time.
    void arrow(char side)
    {
        press(window(side == 'L' ? "BattleStartWindow/btnDifficultLeft"
                                 : "BattleStartWindow/btnDifficultRight"));
    }
    bool arrowEnabled(char side) const
    {
        return !window(side == 'L' ? "BattleStartWindow/btnDifficultLeft"
                                   : "BattleStartWindow/btnDifficultRight")
                    ->isDisabled();
    }
    // The cast is unchecked: the layout has to keep a CEGUI Spinner under this name.
    static CEGUI::Spinner* spinner()
    {
        return static_cast<CEGUI::Spinner*>(window("BattleStartWindow/spiRoundOfBattle"));
    }
    static std::string continueText()
    {
        return text("BattleStartWindow/winDetailContainer/winCountContainer/winDetailContainer/labContinue");
    }
    // Writes straight into the settings in memory, under the key the dialog reads when a
    // battlefield is picked. It has to run before pick() to have an effect.
    void remember(const std::string& field, double difficulty)
    {
        settings->roleConfig.set(BattleSelectMessages::kDifficultySettingPrefix + field,
                                 PropertyValue(difficulty));
    }
};

TEST_F(BattlefieldSelectTest, TheServersListShowsTheSelecterWithItsBattlefields)
{
    ASSERT_NO_FATAL_FAILURE(connect("battle-screens.txt"));
    ASSERT_TRUE(passUntil([&] { return dialog->getRootWindow()->isVisible(); }));
    render(3);
    const Ogre::Image shot = screenshot("battlefield-select.png");

    // The walk to the point the message names, the title as a plain text, the two records.
    ASSERT_EQ(fired.of("Move").size(), 1u);
    EXPECT_DOUBLE_EQ(fired.of("Move")[0].get("wx").getDouble(), 120.5);
    EXPECT_DOUBLE_EQ(fired.of("Move")[0].get("wy").getDouble(), 80.25);
    EXPECT_EQ(text("BattlefieldSelecter/labTitle"), "Where do we fight today?");
    EXPECT_EQ(text("BattlefieldSelect/btnExit"), "Leave");
    EXPECT_EQ(dialog->getBattlefields().size(), 2u);
    EXPECT_FALSE(window(kPlains)->isDisabled());
    EXPECT_FALSE(window(kForest)->isDisabled());
    // The script sends no record for Fortress, and a battlefield of the layout without a record is
    // disabled.
    EXPECT_TRUE(window(kFortress)->isDisabled());
    EXPECT_FALSE(shown("BattleStartWindow"));
    EXPECT_TRUE(dialog->getRootWindow()->isActive());
    // The picture is on screen: the map around the battlefields, each in its own colour.
    EXPECT_TRUE(hasColour(shot, centre(window(kPlains)), "BattlefieldPlains"));
    EXPECT_TRUE(hasColour(shot, centre(window(kForest)), "BattlefieldForest"));
    // In the 800 by 600 window this point lies near the foot of the picture, clear of the two
    // battlefields checked above.
    EXPECT_TRUE(hasColour(shot, CEGUI::Vector2f(400, 560), "SelecterBack"));
    // The dialog hangs under the main screen's root.
    EXPECT_EQ(dialog->getRootWindow()->getParent(), sheet);
}

TEST_F(BattlefieldSelectTest, AClickOpensTheStartWindowOfThatBattlefield)
{
    ASSERT_NO_FATAL_FAILURE(connect("battle-screens.txt"));
    ASSERT_TRUE(passUntil([&] { return dialog->getRootWindow()->isVisible(); }));
    render(1);
    pick(kPlains);
    render(3);
    const Ogre::Image shot = screenshot("battle-start.png");

    ASSERT_TRUE(shown("BattleStartWindow"));
    EXPECT_EQ(dialog->getSelectedBattlefield(), kPlains);
    // Nothing is remembered in the fresh settings, so the window opens at the lowest difficulty of
    // the range. That is why the left arrow is disabled below.
    EXPECT_EQ(dialog->getDifficulty(), 1.0);
    EXPECT_EQ(text("BattleStartWindow/labBattleFieldName"), "Green Plains");
    EXPECT_EQ(text("BattleStartWindow/labLevel"), "Level 10-20");
    EXPECT_EQ(text("BattleStartWindow/labBattleFieldInfo"),
              "Open fields south of the city, held by bandits.");
    EXPECT_EQ(text("BattleStartWindow/imgDifficult/labDifficult"), "Easy");
    EXPECT_EQ(continueText(), "Up to 3 battles in a row");
    // The spinner's limit comes from the same level as the text above, so the two have to agree on
    // 3.
    EXPECT_EQ(spinner()->getMaximumValue(), 3.0);
    EXPECT_FALSE(arrowEnabled('L'));
    EXPECT_TRUE(arrowEnabled('R'));
    // The title image and the difficulty's image, beside its name.
    EXPECT_TRUE(
        hasColour(shot, centre(window("BattleStartWindow/imgBattleFieldTitle")), "BattlefieldPlains"));
    // The sample is taken near the left edge because the difficulty's name is drawn over the image
    // and could cover its centre.
    const CEGUI::Rectf difficulty = window("BattleStartWindow/imgDifficult")->getUnclippedOuterRect().get();
    EXPECT_TRUE(hasColour(shot, CEGUI::Vector2f(difficulty.d_min.d_x + 20, difficulty.d_min.d_y + 16),
                          "EasyLevelImage"));

    // Closing goes back to choosing; a battlefield without a record opens nothing.
    press(window("BattleStartWindow/btnClose"));
    EXPECT_FALSE(shown("BattleStartWindow"));
    EXPECT_EQ(dialog->getSelectedBattlefield(), "");
    pick(kFortress);
    EXPECT_FALSE(shown("BattleStartWindow"));
}

TEST_F(BattlefieldSelectTest, TheDifficultyStaysInsideTheBattlefieldsRange)
{
    // One row is one visit: an optional remembered difficulty, a click on the battlefield, then
    // the arrows in order, followed by the state expected at the end.
    struct Case {
        const char* what;
        const char* field;
        double remembered; // 0: nothing remembered
        const char* arrows;
        double difficulty;
        bool left;
        bool right;
        const char* name;
        const char* continueText;
    };
    // Plains runs from 1 to 3 and Forest is fixed at 2. With "RRR" the clicks go 1, 2, 3 and the
    // last one meets a disabled arrow. A remembered 4 is not cut to 3 but falls back to the
    // lowest, 1. Each level allows as many battles as its difficulty, so difficulty 2 reads "Up to
    // 2 battles in a row".
    const Case cases[] = {
        {"first click", kPlains, 0, "", 1, false, true, "Easy", "One battle at a time here"},
        {"one up", kPlains, 0, "R", 2, true, true, "Normal", "Up to 2 battles in a row"},
        {"no step past the top", kPlains, 0, "RRR", 3, true, false, "Hard", "Up to 3 battles in a row"},
        {"up and back down", kPlains, 0, "RRLL", 1, false, true, "Easy", "One battle at a time here"},
        {"remembered inside", kPlains, 3, "", 3, true, false, "Hard", "Up to 3 battles in a row"},
        {"remembered above: the lowest", kPlains, 4, "", 1, false, true, "Easy", "One battle at a time here"},
        {"one-level field", kForest, 0, "", 2, false, false, "Normal", "Up to 2 battles in a row"},
        {"one-level field, arrows", kForest, 0, "LR", 2, false, false, "Normal", "Up to 2 battles in a row"},
        {"remembered below: the lowest", kForest, 1, "", 2, false, false, "Normal",
         "Up to 2 battles in a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings outlive a case, so they are emptied first; otherwise a difficulty
        // remembered for one row would decide where the next one opens.
        settings->roleConfig = DynamicProperty();
        if (c.remembered > 0) {
            remember(c.field, c.remembered);
        }
        open();
        render(1);
        pick(c.field);
        for (const char* a = c.arrows; *a; ++a) {
            arrow(*a);
        }
        EXPECT_EQ(dialog->getDifficulty(), c.difficulty);
        EXPECT_EQ(arrowEnabled('L'), c.left);
        EXPECT_EQ(arrowEnabled('R'), c.right);
        EXPECT_EQ(text("BattleStartWindow/imgDifficult/labDifficult"), c.name);
        EXPECT_EQ(continueText(), c.continueText);
        // The exit button closes the dialog, so the next row's open() starts from a hidden window.
        press(window("BattlefieldSelect/btnExit"));
        EXPECT_FALSE(dialog->getRootWindow()->isVisible());
    }
}

// Follows one start all the way: the choice in the window, the message to the server, the settings
// file on disk, and the next list that reads the difficulty back.
TEST_F(BattlefieldSelectTest, StartSendsTheChoiceAndRemembersTheDifficulty)
{
    ASSERT_NO_FATAL_FAILURE(connect("battle-screens.txt"));
    ASSERT_TRUE(passUntil([&] { return dialog->getRootWindow()->isVisible(); }));
    render(1);
    pick(kPlains);
    arrow('R');
    arrow('R');
    // Hard allows five battles in a row: the spinner's up button goes to three.
    CEGUI::Window* up = spinner()->getChild("__auto_incbtn__");
    render(1);
    // Two presses take the count from 1 to 3, the value expected in field 3 of the message.
    press(up);
    press(up);
    EXPECT_EQ(dialog->getBattleCount(), 3.0);
    press(window("BattleStartWindow/btnOK"));

    // The message travels over a real connection, so the test keeps passing frames until the
    // server has it.
    ASSERT_TRUE(passUntil([&] { return sent(301).size() == 1; }));
    const DynamicProperty start = sent(301)[0];
    EXPECT_EQ(start.get("1").getString(), kPlains);
    ASSERT_EQ(start.get("2").type(), 2);
    EXPECT_EQ(start.get("2").getDouble(), 3.0);
    ASSERT_EQ(start.get("3").type(), 2);
    EXPECT_EQ(start.get("3").getDouble(), 3.0);
    // Starting a battle hides the dialog and also drops its selecter and records, so nothing of
    // the old list is left for the next one.
    EXPECT_FALSE(dialog->getRootWindow()->isVisible());
    EXPECT_EQ(dialog->getSelecterRoot(), nullptr);
    EXPECT_TRUE(dialog->getBattlefields().empty());

    // The difficulty is the account's, on disk with the other settings.
    settings->saveConfig();
    DynamicProperty saved;
    // The path is the scratch folder followed by the role folder the fixture sets, so the file
    // read here is the one saveConfig() wrote for this role.
    readSettingsFile(Kest::AString(f.scratch.path() + "/cache/realm/role/config.qor"), saved);
    // The key is spelled out and not built from the shared constant, so a changed prefix, which
    // would lose the difficulties players have saved, fails here.
    const std::string key = std::string("BattleFieldLevelSelected/") + kPlains;
    ASSERT_TRUE(saved.isExist(key)) << saved.marshaling2HumanRead();
    EXPECT_EQ(saved.get(key).getDouble(), 3.0);

    // The next list starts again from one battle, and the remembered difficulty comes back.
    open();
    // The battle count is not remembered: it was 3 at the start above and is 1 again. The
    // difficulty does come back, as 3 still lies in the range of Plains.
    EXPECT_EQ(dialog->getBattleCount(), 1.0);
    EXPECT_EQ(spinner()->getCurrentValue(), 1.0);
    pick(kPlains);
    EXPECT_EQ(dialog->getDifficulty(), 3.0);
}

TEST_F(BattlefieldSelectTest, ASecondListReplacesTheFirst)
{
    open();
    CEGUI::Window* first = dialog->getSelecterRoot();
    ASSERT_NE(first, nullptr);
    // The start window is opened on purpose, so that the second list has something to close.
    pick(kPlains);
    ASSERT_TRUE(shown("BattleStartWindow"));
    // The new list keeps only Plains, now fixed at difficulty 2. Forest had a record in the first
    // list and must lose its enabled state with it.
    DynamicProperty second = battlefieldList(2, 2, 1, 1);
    second.remove(kForest);
    open(second);
    EXPECT_NE(dialog->getSelecterRoot(), first);
    EXPECT_EQ(dialog->getSelecterRoot()->getParent(), window("BattlefieldSelect/SelecterContainer"));
    EXPECT_EQ(dialog->getBattlefields().size(), 1u);
    EXPECT_FALSE(shown("BattleStartWindow"));
    EXPECT_TRUE(window(kForest)->isDisabled());
    // One selecter at a time under the container.
    EXPECT_EQ(window("BattlefieldSelect/SelecterContainer")->getChildCount(), 1u);
}

TEST_F(BattlefieldSelectTest, NoWalkWithoutAPointAboveZero)
{
    // hasX and hasY tell a coordinate that is absent from one that is zero; the value beside a
    // false flag is not used.
    struct Case {
        const char* what;
        bool hasX;
        double x;
        bool hasY;
        double y;
        bool walks;
    };
    // Both coordinates must be above zero for a walk. NaN has its own row because it compares
    // false with everything: a guard written as x <= 0 would let it through, one written as x > 0
    // does not.
    const Case cases[] = {
        {"both above zero", true, 3, true, 4, true}, {"x zero", true, 0, true, 4, false},
        {"y negative", true, 3, true, -1, false},    {"no y", true, 3, false, 0, false},
        {"no x", false, 0, true, 4, false},          {"x not a number", true, std::nan(""), true, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps events from earlier cases, so it is emptied to count this list's walk
        // alone.
        fired.clear();
        DynamicProperty list = battlefieldList();
        if (c.hasX) {
            list.set("4", PropertyValue(c.x));
        }
        if (c.hasY) {
            list.set("5", PropertyValue(c.y));
        }
        open(list);
        EXPECT_EQ(fired.of("Move").size(), c.walks ? 1u : 0u);
        // Without a walk the list must open all the same.
        EXPECT_TRUE(dialog->getRootWindow()->isVisible());
    }
}

// The dialog hides itself when it fires the show event and waits for the choice to end. Cancel
// brings it back, a forced hide does not.
TEST_F(BattlefieldSelectTest, TheLineUpButtonHandsOverAndComesBack)
{
    open();
    pick(kPlains);
    press(window("BattleStartWindow/btnAppearance"));
    EXPECT_EQ(fired.of("UI_ShowSelectAppearanceCharUI").size(), 1u);
    EXPECT_FALSE(dialog->getRootWindow()->isVisible());
    ASSERT_TRUE(shown("SelectAppearanceCharRoot"));

    // Cancel there shows the dialog as it was, start window and all.
    press(window("SelectAppearanceCharRoot/SelectAppearanceChar/btnCancel"));
    EXPECT_TRUE(dialog->getRootWindow()->isVisible());
    EXPECT_TRUE(shown("BattleStartWindow"));
    EXPECT_EQ(dialog->getSelectedBattlefield(), kPlains);

    // A forced hide of the choice leaves the dialog hidden.
    press(window("BattleStartWindow/btnAppearance"));
    events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
    EXPECT_FALSE(shown("SelectAppearanceCharRoot"));
    EXPECT_FALSE(dialog->getRootWindow()->isVisible());
}

// selecterAreas() is a static calculation from width and height, so it is tested without a window
// or fixture.
TEST(BattlefieldSelectAreas, TheSelecterKeepsToTheLargest43Area)
{
    struct Case {
        unsigned width, height;
        const char* container;
        const char* exitButton;
    };
    // At 1920 by 1080 the 4:3 area is 1440 wide, leaving 240 on each side, and 240 / 1920 is
    // 0.125. At 1024 by 1024 it is 768 high, with 128 above and below. The button hangs on the
    // area's lower right corner: from -264 to -30 is 234 wide, from -66 to -30 is 36 high. The
    // texts are compared exactly, so 0.166666657 also pins the single-precision rounding, and
    // reordering the arithmetic can change it.
    const Case cases[] = {
        {1920, 1080, "{{0.125,0},{0,0},{0.875,0},{1,0}}", "{{0.875,-264},{1,-66},{0.875,-30},{1,-30}}"},
        {1024, 1024, "{{0,0},{0.125,0},{1,0},{0.875,0}}", "{{1,-264},{0.875,-66},{1,-30},{0.875,-30}}"},
        {800, 600, "{{0,0},{0,0},{1,0},{1,0}}", "{{1,-264},{1,-66},{1,-30},{1,-30}}"},
        {1000, 500, "{{0.166666657,0},{0,0},{0.833333373,0},{1,0}}",
         "{{0.833333373,-264},{1,-66},{0.833333373,-30},{1,-30}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const BattlefieldSelectDlg::SelecterAreas areas =
            BattlefieldSelectDlg::selecterAreas(c.width, c.height);
        EXPECT_EQ(areas.container, c.container);
        EXPECT_EQ(areas.exitButton, c.exitButton);
    }
    // A height of zero has no 4:3 area, and the answer is empty text instead of a division by
    // zero.
    EXPECT_TRUE(BattlefieldSelectDlg::selecterAreas(800, 0).container.empty());
}

class WideBattlefieldSelectTest : public BattleSelectFixture {
protected:
    WideBattlefieldSelectTest() : BattleSelectFixture(1920, 1080) {}
};

// Checks the same areas in pixels after CEGUI has laid them out: 0.125 and 0.875 of 1920 are 240
// and 1680, and the button ends 30 short of the area's right and lower edges, at 1650 and 1050.
TEST_F(WideBattlefieldSelectTest, AWideWindowGivesTheCentred43Area)
{
    serverSends(300, battlefieldList());
    render(1);
    const CEGUI::Rectf area = window("BattlefieldSelect/SelecterContainer")->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(area.d_min.d_x, 240);
    EXPECT_FLOAT_EQ(area.d_max.d_x, 1680);
    EXPECT_FLOAT_EQ(area.d_min.d_y, 0);
    EXPECT_FLOAT_EQ(area.d_max.d_y, 1080);
    const CEGUI::Rectf exit = window("BattlefieldSelect/btnExit")->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(exit.d_max.d_x, 1650);
    EXPECT_FLOAT_EQ(exit.d_max.d_y, 1050);
    EXPECT_FLOAT_EQ(exit.getWidth(), 234);
    EXPECT_FLOAT_EQ(exit.getHeight(), 36);
}

TEST_F(BattlefieldSelectTest, AResizeLaysTheSelecterOutAgain)
{
    // The default window of 800 by 600 is 4:3 already, so the container first fills it completely.
    open();
    EXPECT_EQ(str(Kest::GUICompat::getProperty(window("BattlefieldSelect/SelecterContainer"), "Area")),
              "{{0,0},{0,0},{1,0},{1,0}}");
    // The order matters: the native window is resized and synced, then Ogre takes over the new
    // size, and only then is the dialog told. The width is asserted in between because the dialog
    // would otherwise lay itself out for the old size.
    f.window.resize(1920, 1080);
    f.window.sync();
    Ogre::RenderWindow& game = f.engine->GetWindow();
    game.windowMovedOrResized();
    ASSERT_EQ(game.getWidth(), 1920u);
    dialog->windowResized(&game);
    EXPECT_EQ(str(Kest::GUICompat::getProperty(window("BattlefieldSelect/SelecterContainer"), "Area")),
              "{{0.125,0},{0,0},{0.875,0},{1,0}}");
}

} // namespace

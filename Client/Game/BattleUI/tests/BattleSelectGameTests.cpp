// The battle screens inside the real game under the display: the main screen makes the
// battlefield selection, the registry the appearance choice, and the test game server's
// battle-screens script sends the characters and the battlefield list over the client's
// connection; the player's choices go back to it.
#include "GameUnderTest.h"

#include "BattleSelectMessages.h"
#include "GUICompat.h"
#include "LocalizedText.h"
#include "QorTestSupport.h"
#include "SelectAppearanceCharCtrl.h"
#include "ServerScript.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QorTools::ServerScript;

class BattleSelectGameTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startGame(
            {"Qor battle screens test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}, "BattleSheet"));
    }
    void TearDown() override { stopGame(); }
    void admit()
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/battle-screens.txt", lines));
        GameUnderTest::admit(lines);
    }
    // A click of its own, drawn first so that every window stands where the player sees it.
    void click(const std::string& name)
    {
        pass();
        CEGUI::Window* w = Kest::GUICompat::findWindow(name);
        ASSERT_NE(w, nullptr) << name;
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    static bool visible(const std::string& name)
    {
        CEGUI::Window* w = Kest::GUICompat::findWindow(name);
        return w && w->isEffectiveVisible();
    }
};

TEST_F(BattleSelectGameTest, TheServersListLeadsToTheChosenBattleAndLineUp)
{
    ASSERT_NO_FATAL_FAILURE(admit());
    ASSERT_NE(SelectAppearanceCharCtrl::instance, nullptr);
    SelectAppearanceCharCtrl& appearance = *SelectAppearanceCharCtrl::instance;
    ASSERT_TRUE(passUntil([] { return visible("BattlefieldSelect"); }));
    // The dialog hangs under the main screen's root, the HUD's.
    EXPECT_EQ(Kest::GUICompat::findWindow("BattlefieldSelect")->getParent(), mainScreenRootWindow());
    ASSERT_TRUE(passUntil(
        [&] { return appearance.getCandidates().size() == 2 && appearance.getCommanderId() == 7; }));

    click("BattlefieldSelecter/SelectContainer/Plains");
    ASSERT_TRUE(visible("BattleStartWindow"));
    click("BattleStartWindow/btnDifficultRight");
    click("BattleStartWindow/btnAppearance");
    ASSERT_TRUE(passUntil([] { return visible("SelectAppearanceCharRoot"); }));
    EXPECT_FALSE(visible("BattlefieldSelect"));
    click("Char3CharacterSlot/CharacterHover");
    click("SelectAppearanceCharRoot/SelectAppearanceChar/btnOK");
    ASSERT_TRUE(passUntil([&] { return sent(BattleSelectMessages::kAppearanceChars).size() == 1; }));
    const DynamicProperty lineUp = sent(BattleSelectMessages::kAppearanceChars)[0];
    EXPECT_EQ(lineUp.get("1").getDouble(), 7.0);
    EXPECT_EQ(lineUp.get("2").getDouble(), 3.0);

    // Back in the start window as it was; the start goes to the server.
    ASSERT_TRUE(visible("BattleStartWindow"));
    click("BattleStartWindow/btnOK");
    ASSERT_TRUE(passUntil([&] { return sent(BattleSelectMessages::kStartBattle).size() == 1; }));
    const DynamicProperty start = sent(BattleSelectMessages::kStartBattle)[0];
    EXPECT_EQ(start.get("1").getString(), "BattlefieldSelecter/SelectContainer/Plains");
    EXPECT_EQ(start.get("2").getDouble(), 2.0);
    EXPECT_EQ(start.get("3").getDouble(), 1.0);
    EXPECT_FALSE(visible("BattlefieldSelect"));
    EXPECT_EQ(settings->roleConfig.get("BattleFieldLevelSelected/BattlefieldSelecter/SelectContainer/Plains")
                  .getDouble(),
              2.0);
}

// The selection in front of the whole HUD, its bars too: the picture's title at the top and
// the exit button at the foot are what a click there reaches, and each battlefield carries
// its name in a band that a click goes through to the battlefield.
TEST_F(BattleSelectGameTest, TheSelectionStandsInFrontOfTheHudAndNamesItsBattlefields)
{
    ASSERT_NO_FATAL_FAILURE(admit());
    ASSERT_TRUE(passUntil([] { return visible("BattlefieldSelect"); }));
    pass();
    CEGUI::Window* sheet = Kest::GUICompat::context().getRootWindow();
    ASSERT_NE(sheet, nullptr);
    const auto reached = [&](const CEGUI::Vector2f& at) { return sheet->getTargetChildAtPosition(at); };
    const auto under = [](const CEGUI::Window* target, const CEGUI::Window* window) {
        return target && (target == window || target->isAncestor(window));
    };
    CEGUI::Window* title = Kest::GUICompat::findWindow("BattlefieldSelecter/labTitle");
    CEGUI::Window* exit = Kest::GUICompat::findWindow("BattlefieldSelect/btnExit");
    ASSERT_TRUE(title && exit);
    const CEGUI::Rectf titleArea = title->getUnclippedOuterRect().get();
    const CEGUI::Rectf exitArea = exit->getUnclippedOuterRect().get();
    // Both lie where the HUD's bars lie: the title under the top bar's place, the exit
    // button's foot across the button bar's.
    const CEGUI::Rectf topBar =
        Kest::GUICompat::getWindow("GameMainRoot/Title")->getUnclippedOuterRect().get();
    const CEGUI::Rectf buttonBar =
        Kest::GUICompat::getWindow("GameMainRoot/SystemControlBar")->getUnclippedOuterRect().get();
    ASSERT_LT(titleArea.top(), topBar.bottom());
    ASSERT_GT(exitArea.bottom(), buttonBar.top());
    struct Spot {
        const char* what;
        CEGUI::Vector2f at;
        CEGUI::Window* window;
    };
    const Spot spots[] = {
        {"the title's middle",
         CEGUI::Vector2f(titleArea.left() + titleArea.getWidth() / 2, titleArea.top() + 6), title},
        {"the exit button's middle",
         CEGUI::Vector2f(exitArea.left() + exitArea.getWidth() / 2,
                         exitArea.top() + exitArea.getHeight() / 2),
         exit},
        {"the exit button's foot",
         CEGUI::Vector2f(exitArea.left() + exitArea.getWidth() / 2, exitArea.bottom() - 3), exit},
    };
    for (const Spot& spot : spots) {
        EXPECT_TRUE(under(reached(spot.at), spot.window))
            << spot.what << " reaches "
            << (reached(spot.at) ? std::string(reached(spot.at)->getNamePath().c_str()) : "nothing");
    }

    const struct {
        const char* field;
        const char* name;
        bool open;
    } fields[] = {
        {"BattlefieldSelecter/SelectContainer/Plains", "UI_BATTLEFIELD_PLAINS", true},
        {"BattlefieldSelecter/SelectContainer/Forest", "UI_BATTLEFIELD_FOREST", true},
        {"BattlefieldSelecter/SelectContainer/Fortress", "UI_BATTLEFIELD_FORTRESS", false},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        CEGUI::Window* field = Kest::GUICompat::findWindow(f.field);
        CEGUI::Window* label = Kest::GUICompat::findWindow(std::string(f.field) + "/labName");
        ASSERT_TRUE(field && label);
        EXPECT_TRUE(label->isEffectiveVisible());
        EXPECT_EQ(std::string(label->getText().c_str()), getText(f.name).getString());
        EXPECT_FALSE(label->getText().empty());
        const CEGUI::Rectf band = label->getUnclippedOuterRect().get();
        const CEGUI::Rectf picture = field->getUnclippedOuterRect().get();
        EXPECT_GE(band.top(), picture.top());
        EXPECT_LE(band.bottom(), picture.bottom());
        EXPECT_EQ(field->isDisabled(), !f.open);
        // A closed one is drawn faint, its name with it.
        EXPECT_EQ(label->getEffectiveAlpha() < 0.5f, !f.open);
        if (f.open) {
            EXPECT_EQ(reached(CEGUI::Vector2f(band.left() + band.getWidth() / 2,
                                              band.top() + band.getHeight() / 2)),
                      field);
        }
    }
    // A click on the plains' name opens the plains' start window.
    click("BattlefieldSelecter/SelectContainer/Plains/labName");
    EXPECT_TRUE(visible("BattleStartWindow"));
}

} // namespace

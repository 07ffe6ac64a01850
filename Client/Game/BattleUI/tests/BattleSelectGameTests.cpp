// The battle screens inside the real game under the display: the main screen makes the
// battlefield selection, the registry the appearance choice, and the test game server's
// battle-screens script sends the characters and the battlefield list over the client's
// connection; the player's choices go back to it.
#include "ClientUnderTest.h"

#include "BattleSelectMessages.h"
#include "GUICompat.h"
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

} // namespace

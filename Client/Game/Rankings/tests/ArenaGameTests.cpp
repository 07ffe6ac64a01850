// The arena dialog and the ranking dialog inside the real game under the display: the main
// screen makes the arena dialog, the registry the ranking dialog, and the test game server's
// arena script opens the arena over the client's connection; its ladder button opens the
// ranking, and Escape closes them newest first.
#include "GameUnderTest.h"

#include "ArenaMessages.h"
#include "GUICompat.h"
#include "Rank.h"
#include "ServerScript.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using QorTools::ServerScript;

class ArenaGameTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startGame({"Qor arena test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}, "ArenaSheet"));
    }
    void TearDown() override { stopGame(); }
    void admit()
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/arena.txt", lines));
        const auto first = std::find(lines.begin(), lines.end(), "# -- in the game --");
        const auto last = std::find(lines.begin(), lines.end(), "# -- end of in the game --");
        ASSERT_NE(first, lines.end());
        GameUnderTest::admit(std::vector<std::string>(first, last));
    }
    static bool visible(const std::string& name)
    {
        CEGUI::Window* w = Kest::GUICompat::findWindow(name);
        return w && w->isEffectiveVisible();
    }
};

TEST_F(ArenaGameTest, TheServerOpensTheArenaWhoseLadderButtonOpensTheRankingAndEscapeClosesBoth)
{
    ASSERT_NO_FATAL_FAILURE(admit());
    ASSERT_NE(Rank::instance, nullptr);
    ASSERT_TRUE(passUntil([] { return visible("ArenaRoot"); }));
    EXPECT_EQ(Kest::GUICompat::findWindow("ArenaRoot")->getParent(), Kest::GUICompat::activeSheet());
    EXPECT_EQ(std::string(Kest::GUICompat::findWindow("ArenaRoot/RankBack/Front/Rank/NameContainer/Name")
                              ->getText()
                              .c_str()),
              "Iron Wolves");

    pass();
    CEGUI::Window* ladder = Kest::GUICompat::findWindow("ArenaRoot/RankBack/btnRankList");
    ASSERT_NE(ladder, nullptr);
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    const CEGUI::Rectf r = ladder->getUnclippedOuterRect().get();
    gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    gui.injectMouseButtonDown(CEGUI::LeftButton);
    gui.injectMouseButtonUp(CEGUI::LeftButton);
    ASSERT_TRUE(passUntil([&] { return sent(ArenaMessages::kRankRequest).size() == 1; }));
    EXPECT_EQ(sent(ArenaMessages::kRankRequest)[0].get("1").getString(), "ladder1");
    EXPECT_TRUE(visible("RankDialog"));
    EXPECT_TRUE(Rank::instance->root()->isActive());

    // The ladder goes first, and takes the group's dialog that came with it.
    closeTopWindow();
    EXPECT_FALSE(visible("RankDialog"));
    EXPECT_FALSE(visible("ArenaRoot"));
}

} // namespace

// The arena dialog on the game's skin, texts and generated class pictures, fed through the
// client's real connection by the test game server's "arena" script: the group's texts, the
// win percentages, the class text and picture, renaming through the input box, registering,
// the ladder and reward buttons, the toggle rule and the messages it refuses.
#include "ArenaTestSupport.h"

#include "ArenaClassImages.h"
#include "ArenaUI.h"
#include "Chromate.h"
#include "GlobalDefine.h"
#include "QorTestSupport.h"
#include "Vizizozuve.h"

#include <algorithm>
#include <cmath>

using namespace ArenaTest;

namespace {

const std::string kRankWindow = "ArenaRoot/RankBack/Front/Rank";
const std::string kName = "ArenaRoot/RankBack/Front/Rank/NameContainer/Name";
const std::string kChangeName = "ArenaRoot/RankBack/Front/Rank/NameContainer/btnChangeName";
const std::string kRegister = "ArenaRoot/DetailBack/btnRegister";
const std::string kMemberRow = "ArenaRoot/RankBack/LogoBack/MemberList";

class ArenaDialogTest : public ArenaFixture {
protected:
    ArenaDialogTest()
    {
        setGameBrowserSource([this] { return &browser; });
        arena = std::make_unique<ArenaUI>(&lastDeactivated);
        rank = std::make_unique<TitledRank>(&lastDeactivated);
    }
    ~ArenaDialogTest() override
    {
        arena.reset();
        setGameBrowserSource(nullptr);
    }

    CEGUI::Window* root() const { return arena->getRootWindow(); }
    bool shown() const { return root() && root()->isVisible(); }
    bool active() const { return shown() && root()->isActive(); }

    // The colour of the class picture where its shield is filled, off the texts over it.
    Ogre::ColourValue shieldColour()
    {
        render();
        const CEGUI::Rectf r = window(kRankWindow)->getUnclippedOuterRect().get();
        const Ogre::Image shot = screenshot("arena-dialog.png");
        return shot.getColourAt(static_cast<std::uint32_t>(r.left() + r.getWidth() * 0.275f),
                                static_cast<std::uint32_t>(r.top() + r.getHeight() * 0.525f), 0);
    }
    static bool near(const Ogre::ColourValue& c, const QorContent::ArenaClassImages::Cell& cell)
    {
        return std::fabs(c.r * 255 - cell.r) < 16 && std::fabs(c.g * 255 - cell.g) < 16 &&
               std::fabs(c.b * 255 - cell.b) < 16;
    }
    void expectMembers(const std::vector<std::pair<std::string, std::string>>& members)
    {
        for (int row = 1; row <= ArenaMessages::kMaxMembers; ++row) {
            const std::string name = kMemberRow + std::to_string(row);
            const bool used = row <= static_cast<int>(members.size());
            EXPECT_EQ(window(name)->isVisible(), used) << name;
            if (used) {
                EXPECT_EQ(text(name + "/labMemberName"), members[row - 1].first);
                EXPECT_EQ(text(name + "/labMemberLevel"), members[row - 1].second);
            }
        }
    }
    struct WinText {
        const char* window;
        const char* text;
    };
    static void expectTexts(std::initializer_list<WinText> texts)
    {
        for (const WinText& t : texts) {
            EXPECT_EQ(text(std::string("ArenaRoot/DetailBack/") + t.window), t.text) << t.window;
        }
    }

    QorTest::TempDir scratch{"qor-arena"};
    GlobalDefine global{Kest::AString(scratch.path())};
    Vizizozuve browser{Kest::AString("Vizizozuve")};
    std::unique_ptr<ArenaUI> arena;
};

TEST_F(ArenaDialogTest, TheGroupIsShownAndItsLeaderRenamesItOpensTheRewardPageAndRegisters)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("arena.txt", "# -- arena dialog --", "# -- toggle --")));
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    EXPECT_TRUE(active());
    EXPECT_EQ(root()->getParent(), sheet);
    EXPECT_EQ(str(closeWindowStack.back()), "ArenaRoot");

    EXPECT_EQ(text(kName), "Iron Wolves");
    EXPECT_EQ(text(kChangeName), "Iron Wolves");
    EXPECT_FALSE(window(kChangeName)->isVisible());
    EXPECT_EQ(text(kRankWindow + "/labRank"), "12");
    EXPECT_EQ(text(kRankWindow + "/labLevel"), localized("ARENA_CLASS_3"));
    EXPECT_EQ(text(kRankWindow + "/labLevel"), "Mars");
    EXPECT_EQ(str(window(kRankWindow)->getProperty("Image")), "qorBattleGeneral/MarsClassBack");
    EXPECT_TRUE(near(shieldColour(), QorContent::ArenaClassImages::kCells[2]));
    EXPECT_EQ(text("ArenaRoot/DetailBack/labFinishTime"), "2026-12-31 20:00");
    // Wins and losses 2:0, 0:0, 1:2 and 3:1; scores truncated.
    expectTexts({{"LadderDetail1/ActiveWin", "Wins: 2"},
                 {"LadderDetail1/ActivePercent", "100%"},
                 {"LadderDetail1/PassiveWin", "Wins: 0"},
                 {"LadderDetail1/PassivePercent", "100%"},
                 {"LadderDetail1/labAllScore", "[font='QOR_Num10']1520"},
                 {"LadderDetail2/ActiveWin", "Wins: 1"},
                 {"LadderDetail2/ActivePercent", "33%"},
                 {"LadderDetail2/PassiveWin", "Wins: 3"},
                 {"LadderDetail2/PassivePercent", "75%"},
                 {"LadderDetail2/labAllScore", "[font='QOR_Num10']40"}});
    expectMembers({{"Ann", "42"}, {"Bob", "40"}, {"Cid", "37"}});

    // The leader of a group with a score may rename it: the button takes the name's place
    // under the pointer and goes when the pointer leaves it.
    EXPECT_TRUE(window(kRegister)->isVisible());
    EXPECT_TRUE(arena->renameAllowed());
    enter(window(kName));
    ASSERT_TRUE(window(kChangeName)->isVisible());
    EXPECT_EQ(str(window(kChangeName)->getTooltipText()), localized("ARENA_CHANGENAME_TITLE"));
    click(window(kChangeName));
    const std::string box = newestInputBox();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(str(window(box)->getText()), localized("ARENA_CHANGENAME_TITLE"));
    EXPECT_EQ(text(box + "/txtPrompt"), localized("ARENA_CHANGENAME_CONTENT"));
    EXPECT_EQ(text(box + "/txtInput"), "");
    window(box + "/txtInput")->setText(utf8("Nová Vlčata"));
    click(window(box + "/btnOK"));
    ASSERT_TRUE(passUntil([&] { return sent(ArenaMessages::kRename).size() == 1; }));
    const DynamicProperty rename = sent(ArenaMessages::kRename)[0];
    EXPECT_EQ(rename.get("1").getString(), "Nová Vlčata");
    // The server's next message shows the new name; until then the dialog keeps the old one.
    EXPECT_EQ(text(kName), "Iron Wolves");
    moveTo(2, 2);
    EXPECT_FALSE(window(kChangeName)->isVisible());

    // The reward page opens in the browser's other tab, on the host of the setting.
    global.config.set(ArenaMessages::kRewardHostSetting, PropertyValue("arena.qor.test"));
    click(window("ArenaRoot/DetailBack/btnArenaReward"));
    ASSERT_EQ(browser.pages.count("Other"), 1u);
    EXPECT_EQ(browser.pages["Other"]->getURL(), "https://arena.qor.test/qor/arena_reward/");
    EXPECT_TRUE(browser.window->isVisible());

    browser.window->hide();
    // Registering sends 402 alone and hides the dialog.
    click(window(kRegister));
    ASSERT_TRUE(passUntil([&] { return sent(ArenaMessages::kRegister).size() == 1; }));
    EXPECT_EQ(sent(ArenaMessages::kRegister)[0].size(), 1u);
    EXPECT_FALSE(shown());
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(ArenaDialogTest, TheRewardPageIsOnlyEverAnHttpsAddressOnAPlainHost)
{
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"arena.qor.test", "https://arena.qor.test/qor/arena_reward/"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/qor/arena_reward/"},
        {"evil.test/x?", ""},
        {"user@evil.test", ""},
        {"evil.test#", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        global.config.set(ArenaMessages::kRewardHostSetting, PropertyValue(c.host));
        EXPECT_EQ(ArenaUI::rewardAddress(), c.address) << c.host;
    }
    global.config.set(ArenaMessages::kRewardHostSetting, PropertyValue(5.0));
    EXPECT_EQ(ArenaUI::rewardAddress(), "");
}

// The loading screen closes the scene's windows on its way to a battle, a replay or the city:
// the arena dialog and the ladder over it close with them; other events leave them open.
TEST_F(ArenaDialogTest, ASwitchOfSceneClosesTheArenaAndTheLadder)
{
    // The toggle part's first message alone: the group's dialog opens.
    std::vector<std::string> lines = scriptPart("arena.txt", "# -- toggle --", "# -- end of arena dialog --");
    lines.erase(std::find(lines.begin(), lines.end(), "wait 720"), lines.end());
    lines.push_back("wait 10");
    ASSERT_NO_FATAL_FAILURE(connectLines(lines));
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    openRank("ladder1", 0.0);
    ASSERT_TRUE(rank->root()->isVisible());
    for (const char* other : {"Logic_MapChanged", "UI_CloseAllSceneWindows", "UI_ForceCloseAuction"}) {
        events->fireEvent(other, DynamicProperty());
        EXPECT_TRUE(shown()) << other;
        EXPECT_TRUE(rank->root()->isVisible()) << other;
    }
    events->fireEvent("UI_CloseAllSceneWindow", DynamicProperty());
    EXPECT_FALSE(shown());
    EXPECT_FALSE(rank->root()->isVisible());
    // Closed ones stay closed, and the ladder opens again afterwards.
    events->fireEvent("UI_CloseAllSceneWindow", DynamicProperty());
    EXPECT_FALSE(rank->root()->isVisible());
    openRank("ladder1", 0.0);
    EXPECT_TRUE(rank->root()->isVisible());
    ping();
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
}

// The group's dialog comes with the ladder (the world answers the ladder's request with it):
// the ladder put away by its close button or its HUD button takes the group's dialog with it,
// rather than leaving it alone on the screen. The group's dialog closed alone leaves the ladder.
TEST_F(ArenaDialogTest, TheLadderPutAwayTakesTheGroupsDialogWithIt)
{
    // The toggle part's first message, then its forced opening after each of the test's pings.
    const std::vector<std::string> part =
        scriptPart("arena.txt", "# -- toggle --", "# -- end of arena dialog --");
    const auto message = [&](const std::string& start) {
        return *std::find_if(part.begin(), part.end(), [&](const std::string& line) {
            return line.compare(0, start.size(), start) == 0;
        });
    };
    const std::string first = message("bag 1 DP:0|7|int:400|GroupClass|");
    const std::string forced = message("bag 1 DP:0|7|int:400|ForceClose|5|flt:1|ForceOpen|");
    ASSERT_NO_FATAL_FAILURE(connectLines({first, "wait 10", forced, "wait 10", forced, "wait 10"}));
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    openRank("ladder1", 0.0);
    ASSERT_TRUE(rank->root()->isVisible());
    CEGUI::WindowEventArgs closeArgs(rank->root());
    rank->root()->fireEvent(CEGUI::FrameWindow::EventCloseClicked, closeArgs);
    EXPECT_FALSE(rank->root()->isVisible());
    EXPECT_FALSE(shown());

    // Both open again; the HUD's button toggles the ladder away, and the group's dialog goes.
    ping();
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    openRank("ladder1", 0.0, "ForceOpen");
    ASSERT_TRUE(rank->root()->isVisible());
    openRank("ladder1", 0.0, "ForceClose");
    EXPECT_FALSE(rank->root()->isVisible());
    EXPECT_FALSE(shown());

    // The group's dialog closed by its own button leaves the ladder open.
    ping();
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    openRank("ladder1", 0.0, "ForceOpen");
    CEGUI::WindowEventArgs arenaClose(root());
    root()->fireEvent(CEGUI::FrameWindow::EventCloseClicked, arenaClose);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(rank->root()->isVisible());
    ping();
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
}

TEST_F(ArenaDialogTest, TheToggleRuleTheLadderAndTheMessagesThatCannotFillTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(
        connectLines(scriptPart("arena.txt", "# -- toggle --", "# -- end of arena dialog --")));
    // Hidden: the message opens it. A leader without a score registers but cannot rename.
    ASSERT_TRUE(passUntil([&] { return shown(); }));
    EXPECT_EQ(text(kRankWindow + "/labLevel"), localized("ARENA_CLASS_5"));
    EXPECT_EQ(str(window(kRankWindow)->getProperty("Image")), "qorBattleGeneral/MaohClassBack");
    EXPECT_TRUE(near(shieldColour(), QorContent::ArenaClassImages::kCells[4]));
    expectMembers(
        {{"Ann", "42"}, {"Bob", "40"}, {"Cid", "37"}, {"Dee", "35"}, {"[colour='FFFF0000']Eve", "30"}});
    // No battles at all: 100 per cent everywhere.
    expectTexts({{"LadderDetail1/ActiveWin", "Wins: 0"},
                 {"LadderDetail1/ActivePercent", "100%"},
                 {"LadderDetail2/PassivePercent", "100%"},
                 {"LadderDetail2/labAllScore", "[font='QOR_Num10']0"}});
    EXPECT_TRUE(window(kRegister)->isVisible());
    EXPECT_FALSE(arena->renameAllowed());
    enter(window(kName));
    EXPECT_FALSE(window(kChangeName)->isVisible());

    // The ladder: the ranking dialog opens in front and asks for the first page. The dialog
    // stays visible behind it, the window the GUI deactivated last (the main HUD notes it).
    lastDeactivated = "ArenaRoot";
    click(window("ArenaRoot/RankBack/btnRankList"));
    EXPECT_TRUE(rank->root()->isVisible());
    EXPECT_TRUE(rank->root()->isActive());
    EXPECT_TRUE(shown());
    EXPECT_FALSE(active());
    // The server's next message then closes it.
    ASSERT_TRUE(passUntil([&] { return sent(ArenaMessages::kRankRequest).size() == 1 && !shown(); }));
    const DynamicProperty ladder = sent(ArenaMessages::kRankRequest)[0];
    EXPECT_EQ(ladder.get("1").getString(), "ladder1");
    EXPECT_EQ(ladder.get("2").type(), MessageFields::Float);
    EXPECT_EQ(ladder.get("2").getDouble(), 0.0);
    // Hidden: it opens.
    ping();
    ASSERT_TRUE(passUntil([&] { return active(); }));
    // Open and active: the same message again closes it.
    ping();
    ASSERT_TRUE(passUntil([&] { return !shown(); }));
    // ForceClose with ForceOpen: it opens.
    ping();
    ASSERT_TRUE(passUntil([&] { return active(); }));
    // Visible and inactive, but another window was deactivated last: it comes to the front.
    rank->root()->activate();
    ASSERT_FALSE(active());
    lastDeactivated = "RankDialog";
    const auto stacked = closeWindowStack.size();
    ping();
    ASSERT_TRUE(passUntil([&] { return active(); }));
    EXPECT_GT(closeWindowStack.size(), stacked);
    EXPECT_EQ(str(closeWindowStack.back()), "ArenaRoot");
    // ForceClose alone: it closes.
    ping();
    ASSERT_TRUE(passUntil([&] { return !shown(); }));

    // Another group's member sees no register button. Six members, and a message without
    // "GroupRank", are dropped whole: the dialog keeps that group.
    ping();
    ASSERT_TRUE(passUntil([&] { return log.count("dropped message 400") == 2; }));
    EXPECT_EQ(log.count("more than 5 members"), 1u);
    EXPECT_EQ(log.count("\"GroupRank\""), 1u);
    EXPECT_TRUE(shown());
    EXPECT_EQ(text(kName), "Brave Few");
    EXPECT_EQ(text(kRankWindow + "/labLevel"), localized("ARENA_CLASS_1"));
    expectMembers({{"Ann", "42"}});
    EXPECT_FALSE(window(kRegister)->isVisible());
    ping();
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty()) << script->failures().front();
}

} // namespace

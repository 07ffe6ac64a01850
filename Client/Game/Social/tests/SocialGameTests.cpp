// The social features inside the real game under the display: the game holds the blacklist
// and hands the main screen the banner and the player menu; the server's blacklist comes
// over the client's connection from the test game server, and goes back at logout with the
// bag's layout.
#include "GameUnderTest.h"

#include "AnnounceUI.h"
#include "ArmyCtrl.h"
#include "CharacterCommonMenu.h"
#include "ChatTab.h"
#include "ChatUI.h"
#include "Director.h"
#include "GUICompat.h"
#include "QorTestSupport.h"
#include "RightClickMenu.h"
#include "RootTestSupport.h"
#include "SceneNeighbours.h"
#include "SnsHolder.h"
#include "SnsHolderGS.h"
#include "ServerScript.h"
#include "TeamCtrl.h"
#include "TeamDlg.h"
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

// Runs the whole game against a test game server and checks the social features from both ends:
// what the server received, read with sent(), and what the game then holds or shows in its
// windows. The first test plays a script file and connects by itself, while the others hand their
// script lines to admit() and get the running game back. Messages cross a real connection, so the
// tests wait with passUntil before they read a result that depends on one. Settings that decide
// how the game is built have to be changed before admit().
class SocialGameTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        // A fatal check inside startGame leaves that function alone. The wrapper makes SetUp fail
        // with it, and then gtest does not run the test body.
        ASSERT_NO_FATAL_FAILURE(startGame(
            {"Qor social test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}, "SocialSheet"));
    }
    // gtest calls this after a failed SetUp too, so stopGame can meet a start that got only part
    // of the way.
    void TearDown() override { stopGame(); }
    static View* mainView(Game& game, const char* name)
    {
        // Looks in the front controller alone. The callers cast the result with dynamic_cast,
        // which turns a null view and a view of another type into the same null, so one check
        // covers both.
        return game.director->getControllers().front()->getView(name);
    }
};

TEST_F(SocialGameTest, BlacklistFromTheServerGoesBackAtLogoutWithoutTheRemovedName)
{
    // The lambda is called on the spot because readFile fills a vector by reference while the
    // script is built from a value. An unreadable file is recorded as a failure, yet the test goes
    // on with the lines it has.
    ServerScript script([] {
        std::vector<std::string> lines;
        EXPECT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/blacklist.txt", lines));
        return lines;
    }());
    // The script is put on the server before the client connects, so the server has its lines
    // ready when the connection arrives.
    script.playOn(server);
    Kest::Handler::useStartupScrambleKey();
    ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    // The game object does not exist yet when connect returns. Taking the reference on the next
    // line without this wait could go through a null pointer.
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() != nullptr; }));
    Game& game = *Game::getSingletonPtr();

    // The list with doubled and trailing separators, then a name confirmed twice; the list of
    // the wrong type between them is dropped.
    ASSERT_TRUE(passUntil([&] { return game.blackList.contains("c"); }));
    // "c" is the name confirmed after the list, so once it is held the list has been taken in as
    // well. The empty name comes from the piece behind the trailing separator.
    EXPECT_EQ(game.blackList.getNames(), (BlackList::Names{"", "a", "b", "c"}));

    // The feature controllers and the main screen's parts stand: the team, the banner and
    // the player menu on the shared menu.
    EXPECT_NE(TeamCtrl::instance, nullptr);
    ASSERT_NE(CharacterCommonMenu::getSingletonPtr(), nullptr);
    // The entry has to be filled in before the next line calls through it.
    ASSERT_TRUE(sceneNeighbours().buildPlayerMenu);
    sceneNeighbours().buildPlayerMenu("Bob", CharacterCommonMenu::kAllRows, "CharacterCommonMenu", 5.0);
    EXPECT_EQ(RightClickMenu::getSingleton().context.get("PlayerName").getString(), "Bob");
    DynamicProperty notice;
    notice.set("message", PropertyValue("Welcome"));
    events->fireEvent("UI_Announce", notice);
    CEGUI::Window* label = Kest::GUICompat::findWindow(CEGUI::String(AnnounceUI::kRootName) + "/Announce0");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label->getText().c_str()), "Welcome");

    // A name the server does not know: the box says so.
    DynamicProperty add;
    add.set("input", PropertyValue("Zed"));
    events->fireEvent("UI_insertToBlackList", add);
    // The unknown name goes out as a request first. It is the server's answer that brings up the
    // box awaited below.
    ASSERT_TRUE(passUntil([&] { return !sent(173).empty(); }));
    EXPECT_EQ(sent(173)[0].get("1").getString(), "Zed");
    bool box = false;
    ASSERT_TRUE(passUntil([&] {
        // The number in front of a message box's name is not known here, so 1 to 63 are tried on
        // every pass until one holds the text. The test of box in the loop condition stops at the
        // first match, so a later window cannot set it back to false.
        for (int n = 1; n < 64 && !box; ++n) {
            CEGUI::Window* msg = Kest::GUICompat::findWindow(std::to_string(n) + "_MessageBox/txtMessage");
            box = msg && std::string(msg->getText().c_str()).find(getText("UI_NO_THIS_PLAYER").toUtf8()) !=
                             std::string::npos;
        }
        return box;
    }));
    EXPECT_FALSE(game.blackList.contains("Zed"));

    // A removal, then the logout: the list goes back without the name, the empty name kept.
    // The bag's layout goes with it, though fewer moves than a send takes were made.
    DynamicProperty remove;
    remove.set("name", PropertyValue("a"));
    events->fireEvent("UI_delFromBlackList", remove);
    game.itemData.mPositions = {{0, 12345.0}, {3, 777.0}};
    // Guards the premise of the check on 73: with enough moves made, the layout could have been
    // sent for that reason, and its arrival would not show that the logout sends it.
    ASSERT_LT(game.itemData.mMoveCount, ItemData::kMovesPerSend);
    events->fireEvent("Logout", DynamicProperty());
    // The counts below are taken after the client has gone, when no further message from it can
    // change them.
    ASSERT_TRUE(server.waitForClientGone(5000));
    ASSERT_EQ(sent(176).size(), 1u);
    // The names left are "", "b" and "c". Joined with "|" they give "" + "|b" + "|c", so the
    // leading separator stands for the empty name.
    EXPECT_EQ(sent(176)[0].get("1").getString(), "|b|c");
    ASSERT_EQ(sent(73).size(), 1u);
    EXPECT_EQ(sent(73)[0].get("1").getString(), ItemData::positionMapText(game.itemData.mPositions));
    EXPECT_EQ(script.failures(), std::vector<std::string>());
    // The list of the wrong type leaves exactly one line. This shows that it reached the game and
    // was refused there, which the unchanged names alone would not.
    EXPECT_EQ(linesStarting(*log, "dropped message 172").size(), 1u);
}

TEST_F(SocialGameTest, TheChatSpeaksWithTheArmyTheServerGaveTheRole)
{
    // The map room m1, then the role of a player in the army "VG".
    Game& game =
        admit({"bag 1 DP:0|6|int:39|",
               "bag 1 DP:0|7|int:110|1|8|str:bTE=|2|8|str:TWFw|3|12|str:VG93bg==|4|8|str:QW5u|5|5|flt:7|",
               "bag 1 DP:0|6|int:61|ArmyAbbr|8|str:Vkc=|CharName|8|str:QW5u|", "wait 102"});
    // The echo checked below carries the army's short name, so the role has to be in before
    // anything is typed.
    ASSERT_TRUE(passUntil([&] { return game.role.getArmyAbbr() == "VG"; }));
    auto* chat = dynamic_cast<ChatUI*>(mainView(game, "ChatUI"));
    ASSERT_NE(chat, nullptr);

    // Entering the chat comes first, so that the injected characters have an input to go to.
    events->fireEvent("UI_EnterChat", DynamicProperty());
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    for (char c : std::string("hi all")) {
        // Plain char may be signed, and a negative value would turn into a huge code point. One
        // byte is one character here because the text is ASCII.
        gui.injectChar(static_cast<unsigned char>(c));
    }
    gui.injectKeyDown(CEGUI::Key::Return);
    ASSERT_TRUE(passUntil([&] { return !sent(102).empty(); }));
    EXPECT_EQ(sent(102)[0].get("2").getString(), "hi all");
    // The echo names the army between the room and the speaker.
    const ChatTab* tab = chat->getTabs().at(0);
    // Besides checking that there is an echo, this protects the index below: the count is
    // unsigned, and 0 - 1 would wrap round to a huge number.
    ASSERT_GT(tab->getList()->getItemCount(), 0u);
    const std::string echo =
        tab->getList()->getListboxItemFromIndex(tab->getList()->getItemCount() - 1)->getText().c_str();
    // Unescaped, the text sought is ]\[VG]\[ with a backslash before each opening bracket, which
    // keeps CEGUI from reading the bracket as the start of markup.
    EXPECT_NE(echo.find("]\\[VG]\\["), std::string::npos) << echo;
    EXPECT_NE(echo.find("hi all"), std::string::npos) << echo;
}

TEST_F(SocialGameTest, TheTeamPanelAndTheBannerStandOnTheMainScreen)
{
    Game& game = admit({"bag 1 DP:0|6|int:39|"});
    CEGUI::Window* mainRoot = mainScreenRootWindow();
    ASSERT_NE(mainRoot, nullptr);
    EXPECT_EQ(mainRoot->getName(), "GameMainRoot");

    auto* banner = dynamic_cast<AnnounceUI*>(mainView(game, "AnnounceUI"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->getRootWindow()->getParent(), mainRoot);

    DynamicProperty team;
    // Fills all the slots, counted from 1: Role1 is 8 with Role1Name "Ann", and the rest get 0
    // with an empty name.
    for (int i = 1; i <= TeamDlg::kSlots; ++i) {
        team.set("Role" + std::to_string(i), PropertyValue(i == 1 ? 8.0 : 0.0));
        team.set("Role" + std::to_string(i) + "Name", PropertyValue(i == 1 ? "Ann" : ""));
    }
    events->fireEvent("UI_TEAM_SHOW", team);
    CEGUI::Window* panel = Kest::GUICompat::findWindow(TeamDlg::kRootName);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getParent(), mainRoot);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(SocialGameTest, InRelayModeTheGameHoldsTheRelayHolderAndTheMailButtonAsksForFriends)
{
    // Set before admit(), because the game picks its holder while it is being built.
    settings->config.set("SNSMODULE", PropertyValue("GS"));
    Game& game = admit({"bag 1 DP:0|6|int:39|", "wait 183"});
    ASSERT_NE(dynamic_cast<SnsHolderGS*>(game.snsHolder.get()), nullptr);
    CEGUI::Window* mail = Kest::GUICompat::findWindow("GameMainRoot/SystemControlBar/btMail");
    ASSERT_NE(mail, nullptr);
    // CEGUI gives no mouse input to a hidden window, and a hidden parent hides its children, so
    // both are shown before the click.
    mail->getParent()->show();
    mail->show();
    int opened = 0;
    struct Listener : SafeSubscriber {
        int* opened = nullptr;
        int on(const std::string&, const DynamicProperty&)
        {
            ++*opened;
            return 0;
        }
    } listener;
    // A local struct cannot reach the test's variables, hence the pointer. It is set before
    // subscribing, so the handler never meets it as null.
    listener.opened = &opened;
    listener.subscribeEvent("UI_ClickMailButton", &Listener::on);
    const CEGUI::Rectf r = mail->getUnclippedOuterRect().get();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    // Aims at the middle of the button: a left edge at 100 with a width of 40 gives x = 120.
    gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    gui.injectMouseButtonDown(CEGUI::LeftButton);
    gui.injectMouseButtonUp(CEGUI::LeftButton);
    // The script ends with its wait for 183, so a completed run means that the request has
    // arrived.
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    ASSERT_EQ(sent(183).size(), 1u);
    EXPECT_EQ(sent(183)[0].get("1").getString(), "friend_list");
    EXPECT_EQ(opened, 1);
}

TEST_F(SocialGameTest, WithoutTheExactGsTheGameHoldsTheWebPageHolder)
{
    // Differs from the relay setting in letter case alone, which is enough to get the other
    // holder.
    settings->config.set("SNSMODULE", PropertyValue("gs"));
    Game& game = admit({"bag 1 DP:0|6|int:39|"});
    EXPECT_NE(dynamic_cast<SnsHolder*>(game.snsHolder.get()), nullptr);
}

TEST_F(SocialGameTest, TheArmyDialogShowsTheRolesArmyAndInvitesTheCharacterOfTheStatePanel)
{
    // The role of the leader of "Vanguard" [VG].
    Game& game = admit({"bag 1 DP:0|6|int:39|",
                        "bag 1 DP:0|6|int:61|ArmyAbbr|8|str:Vkc=|ArmyName|16|str:VmFuZ3VhcmQ=|ArmyRankLevel|5|flt:1|"
                        "CharName|8|str:QW5u|",
                        "wait 135"});
    ASSERT_TRUE(passUntil([&] { return game.role.getArmyAbbr() == "VG"; }));
    ASSERT_NE(ArmyCtrl::instance, nullptr);
    events->fireEvent("UI_OpenArmyDialog", DynamicProperty());
    CEGUI::Window* dialog = Kest::GUICompat::findWindow("ArmyDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getParent(), mainScreenRootWindow());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(std::string(dialog->getText().c_str()), "Vanguard");

    // The state panel shows character 77: the army's invitation goes to it.
    game.stateTargetId = 77.0;
    CEGUI::Window* invite = Kest::GUICompat::findWindow("ArmyDialog/tabArmy/btInviteJoin");
    ASSERT_NE(invite, nullptr);
    // A click on a hidden button would do nothing, and the wait for 135 would then fail without
    // showing why.
    ASSERT_TRUE(invite->isVisible());
    const CEGUI::Rectf r = invite->getUnclippedOuterRect().get();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    gui.injectMouseButtonDown(CEGUI::LeftButton);
    gui.injectMouseButtonUp(CEGUI::LeftButton);
    ASSERT_TRUE(passUntil([&] { return !sent(135).empty(); }));
    EXPECT_EQ(sent(135)[0].get("1").getDouble(), 77.0);
    // Comparing with an empty list, instead of asking whether it is empty, prints the script's
    // complaints when the check fails.
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

} // namespace

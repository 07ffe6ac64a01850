// The battle reports in the real client under the display: the game's registry makes the
// controller, the test game server's "battle-reports" script sends the reports over the
// client's connection and records the player's requests, and replays come from the local
// test HTTP server as 7z packages that Debian's 7-Zip made at test time.
#include "GameUnderTest.h"

#include "BattleController.h"
#include "BattleReportCtrl.h"
#include "BattleReportMessages.h"
#include "BattleReportTestSupport.h"
#include "Director.h"
#include "GameEntityManager.h"
#include "GameMessages.h"
#include "HttpServer.h"
#include "MessageFields.h"
#include "MultiThreadDownload.h"
#include "PathDefine.h"
#include "QorTestSupport.h"
#include "ReplaySerializer.h"
#include "ServerScript.h"

#include <CEGUI/CEGUI.h>
#include <Ogre.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using BattleReportTest::pack;
using BattleReportTest::recording;
using QorTools::ServerScript;

const std::string kRed = "[colour='FFFF3C3C']";

std::string text(const char* id)
{
    return getText(id).toUtf8();
}

// Hears events and, as the mail dialog's list would, turns the list's handles into copies
// during the event through the controller's look-ups.
struct Heard : SafeSubscriber {
    Heard()
    {
        for (const char* name :
             {"UI_addAllBattleReporttoList", "UI_addBattleReporttoList", "UI_delFromBattleReportList",
              "UI_NewMail", "UI_setReplayBtn", "Test_Load_Offline_replay", "LOGIC_GlobalChatMsg",
              "Chat_Speak", "ClientSystemMsg"}) {
            subscribeEvent(name, &Heard::on);
        }
    }
    int on(const std::string& name, const DynamicProperty& args)
    {
        events.emplace_back(name, args);
        if (name == "UI_addAllBattleReporttoList") {
            const BattleReportCtrl::ReportMap* map =
                BattleReportCtrl::findReportMap(args.get("map").getInteger());
            lists.push_back(map ? *map : BattleReportCtrl::ReportMap());
            listFound.push_back(map != nullptr);
        }
        if (name == "UI_addBattleReporttoList") {
            const std::int64_t handle = args.get("battleReport").getInteger();
            if (const BattleReportRecord* record = BattleReportCtrl::findReport(handle)) {
                added.push_back(*record);
            }
            // A handle next to a real one is no record, nor is the map's.
            forgedAnswered += BattleReportCtrl::findReport(handle + 8) != nullptr;
            forgedAnswered += BattleReportCtrl::findReportMap(handle) != nullptr;
        }
        return 0;
    }
    std::vector<DynamicProperty> of(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& e : events) {
            if (e.first == name) {
                out.push_back(e.second);
            }
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> events;
    std::vector<BattleReportCtrl::ReportMap> lists;
    std::vector<bool> listFound;
    std::vector<BattleReportRecord> added;
    int forgedAnswered = 0;
};

std::vector<double> ids(const BattleReportCtrl::ReportMap& reports)
{
    std::vector<double> out;
    for (const auto& entry : reports) {
        out.push_back(entry.first);
    }
    return out;
}

void fireNow(const std::string& name, DynamicProperty args = DynamicProperty())
{
    EventManager::getSingleton().fireEvent(name, args, true);
}

DynamicProperty withId(double id)
{
    DynamicProperty args;
    args.set("id", PropertyValue(id));
    return args;
}

class BattleReportGameTest : public ::testing::Test, protected GameUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startGame(
            {"Qor battle reports test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}, "BattleReportSheet"));
        // The installation root is the scratch folder: the program sits in its "Bin/Rel".
        std::filesystem::create_directories(root + "/Bin/Rel");
        paths = std::make_unique<PathDefine>(root + "/Bin/Rel/qor");
        heard = std::make_unique<Heard>();
    }
    void TearDown() override
    {
        heard.reset();
        stopGame();
        paths.reset();
    }
    void admitWithScript()
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/battle-reports.txt", lines));
        admit(lines);
        ASSERT_NE(BattleReportCtrl::instance, nullptr);
    }
    std::size_t count(const std::string& name) const { return heard->of(name).size(); }
    bool passUntilSent(int number, std::size_t n)
    {
        return passUntil([&] { return sent(number).size() >= n; });
    }
    static CEGUI::Window* window(const std::string& name) { return Kest::GUICompat::findWindow(name); }
    static std::string windowText(const std::string& name)
    {
        CEGUI::Window* w = window(name);
        return w ? std::string(w->getText().c_str()) : "<no window " + name + ">";
    }
    void click(const std::string& name)
    {
        pass();
        CEGUI::Window* w = window(name);
        ASSERT_NE(w, nullptr) << name;
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }

    std::unique_ptr<PathDefine> paths;
    std::unique_ptr<Heard> heard;
};

TEST_F(BattleReportGameTest, TheServersReportsMakeTheMapTheListAndTheMailMark)
{
    ASSERT_NO_FATAL_FAILURE(admitWithScript());
    ASSERT_TRUE(passUntil([&] { return count("UI_delFromBattleReportList") == 1; }));
    const BattleReportCtrl& reports = *BattleReportCtrl::instance;

    // 641: the later record of 102 replaced the earlier, and the text that is no table
    // cost only itself.
    ASSERT_EQ(heard->lists.size(), 1u);
    EXPECT_TRUE(heard->listFound[0]);
    const BattleReportCtrl::ReportMap& list = heard->lists[0];
    EXPECT_EQ(ids(list), (std::vector<double>{101, 102, 103}));
    EXPECT_EQ(list.at(102).TitleStr, "Old Ford, fought again");
    EXPECT_EQ(list.at(102).CreateDate, 1764583260.0);
    EXPECT_FALSE(list.at(102).IsArena); // "Type" is "Field"
    EXPECT_TRUE(list.at(103).IsArena);
    EXPECT_FALSE(list.at(101).IsArena); // no "Type"
    EXPECT_EQ(list.at(101).TitleStr, "Sandy Pass");
    EXPECT_EQ(list.at(101).IsWin, 1.0);
    EXPECT_EQ(list.at(101).IsRecvReward, 0.0);
    EXPECT_EQ(list.at(101).DeleteDate, 4102444800.0);
    EXPECT_EQ(list.at(101).CreateDateStr, "2025-12-01 10:00");
    EXPECT_EQ(log->count("dropped message 641: key \"5\""), 1u) << log->text();

    // 640: the list reads the added record through its handle; forged handles read nothing.
    ASSERT_EQ(heard->added.size(), 1u);
    EXPECT_EQ(heard->added[0].ID, 104.0);
    EXPECT_EQ(heard->added[0].TitleStr, "Arena: Gold against Iron");
    EXPECT_TRUE(heard->added[0].IsArena);
    EXPECT_EQ(heard->forgedAnswered, 0);
    EXPECT_EQ(BattleReportCtrl::findReportMap(0), nullptr);
    EXPECT_EQ(BattleReportCtrl::findReport(0), nullptr);

    // Report 101's reward is pending after 641 and after 640.
    const auto mail = heard->of("UI_NewMail");
    ASSERT_EQ(mail.size(), 2u);
    for (const DynamicProperty& m : mail) {
        EXPECT_EQ(m.get("BattleReport").getInteger(), 1);
    }

    // 646: the list hears it, the map loses it.
    EXPECT_EQ(heard->of("UI_delFromBattleReportList")[0].get("id").getDouble(), 102.0);
    EXPECT_EQ(ids(reports.getReports()), (std::vector<double>{101, 103, 104}));

    // The replay button follows the report's kind; an unknown report leaves "flag" out.
    for (const auto& c : std::vector<std::pair<double, int>>{{104, 1}, {101, 0}, {999, -1}}) {
        fireNow("UI_TriggerReplayBtn", withId(c.first));
        const DynamicProperty answer = heard->of("UI_setReplayBtn").back();
        if (c.second < 0) {
            EXPECT_FALSE(answer.isExist("flag")) << c.first;
        } else {
            EXPECT_EQ(answer.get("flag").getDouble(), static_cast<double>(c.second)) << c.first;
        }
    }
    EXPECT_EQ(count("UI_setReplayBtn"), 3u);
}

TEST_F(BattleReportGameTest, ThePlayersRequestsAndTheServersAnswers)
{
    ASSERT_NO_FATAL_FAILURE(admitWithScript());
    ASSERT_TRUE(passUntil([&] { return count("UI_delFromBattleReportList") == 1; }));
    BattleReportCtrl& reports = *BattleReportCtrl::instance;

    // Reading report 101 asks the server (643); its 642 names the report shown, whose reward
    // the player then collects (644).
    fireNow("UI_ReadBattleReport", withId(101));
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReadReport, 1));
    EXPECT_EQ(sent(BattleReportMessages::kReadReport)[0].get("1").getDouble(), 101.0);
    ASSERT_TRUE(passUntil([&] { return reports.getShownReportId() == 101.0; }));
    fireNow("UI_RecvRewardFromBattleReport");
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReceiveReward, 1));
    EXPECT_EQ(sent(BattleReportMessages::kReceiveReward)[0].get("1").getDouble(), 101.0);

    // Report 104's 642 has no "6": the shown report is 0, and so is the reward asked for.
    fireNow("UI_ReadBattleReport", withId(104));
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReadReport, 2));
    ASSERT_TRUE(passUntil([&] { return reports.getShownReportId() == 0.0; }));
    fireNow("UI_RecvRewardFromBattleReport");
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReceiveReward, 2));
    EXPECT_EQ(sent(BattleReportMessages::kReceiveReward)[1].get("1").getDouble(), 0.0);

    // The replay of 104 is asked for (647).
    fireNow("UI_PlayBattleReplay", withId(104));
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kPlayReplay, 1));
    EXPECT_EQ(sent(BattleReportMessages::kPlayReplay)[0].get("1").getDouble(), 104.0);

    // The merge (650) has the server prompt for the last battle's reward (651, answered by 644
    // with 0) and send an empty list: nothing pending any more.
    fireNow("UI_MergeBattleReportNotRecv");
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kMergeNotReceived, 1));
    EXPECT_EQ(sent(BattleReportMessages::kMergeNotReceived)[0].size(), 1u); // only "0"
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReceiveReward, 3));
    EXPECT_EQ(sent(BattleReportMessages::kReceiveReward)[2].get("1").getDouble(), 0.0);
    ASSERT_TRUE(passUntil([&] { return heard->lists.size() == 2; }));
    EXPECT_TRUE(heard->lists[1].empty());
    EXPECT_TRUE(reports.getReports().empty());
    EXPECT_EQ(heard->of("UI_NewMail").back().get("BattleReport").getInteger(), 0);

    // Every number of the requests is a real.
    for (int number : {BattleReportMessages::kReadReport, BattleReportMessages::kReceiveReward,
                       BattleReportMessages::kPlayReplay}) {
        for (const DynamicProperty& request : sent(number)) {
            EXPECT_EQ(request.get("1").type(), MessageFields::Float) << number;
        }
    }
}

TEST_F(BattleReportGameTest, TheReportWindowShowsEachReport)
{
    ASSERT_NO_FATAL_FAILURE(admitWithScript());
    ASSERT_TRUE(passUntil([&] { return count("UI_delFromBattleReportList") == 1; }));
    BattleReportCtrl& reports = *BattleReportCtrl::instance;

    // 642 of report 101 fills the whole window; its reward is still to collect.
    fireNow("UI_ReadBattleReport", withId(101));
    ASSERT_TRUE(passUntil([&] { return reports.getShownReportId() == 101.0; }));
    pass();
    ASSERT_NE(window("BattleReport"), nullptr);
    EXPECT_TRUE(reports.getReportView().isVisible());
    EXPECT_EQ(windowText("BattleReport/Title/labBattleName"), "Sandy Pass");
    EXPECT_EQ(windowText("BattleReport/Title/labBattleResult"), "Victory");
    EXPECT_EQ(std::string(window("BattleReport/Title/labBattleResult")->getProperty("TextColours").c_str()),
              "tl:FFE2C747 tr:FFE2C747 bl:FFE2C747 br:FFE2C747");
    EXPECT_FALSE(window("BattleReport/btnRecvReward")->isEffectiveDisabled());
    EXPECT_EQ(windowText("BattleReport/btnOK"), text("UI_GET_REWARD_LATER"));

    // Collecting in the window asks for report 101's reward.
    click("BattleReport/btnRecvReward");
    ASSERT_TRUE(passUntilSent(BattleReportMessages::kReceiveReward, 1));
    EXPECT_EQ(sent(BattleReportMessages::kReceiveReward)[0].get("1").getDouble(), 101.0);

    // 642 of report 104 overwrites what it names; its reward is collected.
    fireNow("UI_ReadBattleReport", withId(104));
    ASSERT_TRUE(passUntil(
        [&] { return windowText("BattleReport/Title/labBattleName") == "Arena: Gold against Iron"; }));
    pass();
    EXPECT_TRUE(reports.getReportView().isVisible());
    EXPECT_EQ(windowText("BattleReport/Title/labBattleResult"), "Defeat");
    EXPECT_TRUE(window("BattleReport/btnRecvReward")->isEffectiveDisabled());
    EXPECT_EQ(windowText("BattleReport/btnOK"), text("UI_MENU_CLOSE"));
}

TEST_F(BattleReportGameTest, ArenaReplaysArePostedToTheMapChatOthersAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(admitWithScript());
    ASSERT_TRUE(passUntil([&] { return count("UI_delFromBattleReportList") == 1; }));
    Game::getSingleton().role.ArmyAbbr = "IRN";

    fireNow("Logic_TestSendBattleReplay", withId(104));
    ASSERT_EQ(count("Chat_Speak"), 1u);
    const DynamicProperty speak = heard->of("Chat_Speak")[0];
    EXPECT_EQ(speak.get("Yell").type(), MessageFields::Int);
    EXPECT_EQ(speak.get("Yell").getInteger(), 0);
    EXPECT_EQ(speak.get("RoomName").getString(), "");
    EXPECT_EQ(speak.get("RoomClass").getString(), "Map");
    EXPECT_EQ(speak.get("ArmyAbbrName").getString(), "IRN");
    std::string expected = text("UI_SEND_REPLAY_1");
    expected.replace(expected.find("%s"), 2, "104");
    EXPECT_EQ(speak.get("ChatText").getString(), expected);

    // Not an arena battle: a system notice and nothing spoken; unknown: nothing at all.
    fireNow("Logic_TestSendBattleReplay", withId(101));
    ASSERT_EQ(count("ClientSystemMsg"), 1u);
    EXPECT_EQ(heard->of("ClientSystemMsg")[0].get("text").getString(), text("UI_SEND_REPLAY_ERROR"));
    fireNow("Logic_TestSendBattleReplay", withId(555));
    EXPECT_EQ(count("Chat_Speak"), 1u);
    EXPECT_EQ(count("ClientSystemMsg"), 1u);
}

// --- replays ---

// The game server answers each replay request (647) with a 648 of the test's choosing.
class ReplayGameTest : public BattleReportGameTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BattleReportGameTest::SetUp());
        // The battle's scene is the sample city of the generated content.
        addWorldContent(QOR_CONTENT_DIR);
        ASSERT_TRUE(KestTest::have7zz()) << "7zz (Debian package 7zip) is needed";
        ASSERT_TRUE(http.start()) << http.lastError();
        packages = std::make_unique<QorTest::TempDir>("qor-replay-served");
        http.setRoot(packages->path());
        replayFolder = root + "/Bin/Rel/../../Replay/";
    }
    void TearDown() override
    {
        http.stop();
        packages.reset();
        BattleReportGameTest::TearDown();
    }
    static std::string replayLocation(const std::string& url, const std::string& name)
    {
        DynamicProperty message;
        message.set("0", PropertyValue(BattleReportMessages::kReplayLocation));
        message.set("1", PropertyValue(url));
        message.set("2", PropertyValue(name));
        std::string line;
        message.marshaling(line);
        return "bag 1 " + line;
    }
    // Admits the player; the server then answers the n-th 647 with the n-th location.
    void admitWithLocations(const std::vector<std::pair<std::string, std::string>>& locations)
    {
        std::vector<std::string> lines = {"bag 1 DP:0|6|int:39|"};
        for (const auto& location : locations) {
            lines.push_back("wait 647");
            lines.push_back(replayLocation(location.first, location.second));
        }
        admit(lines);
        ASSERT_NE(BattleReportCtrl::instance, nullptr);
    }
    // Asks for a replay and passes frames until the server's 648 was handled.
    void askForReplay()
    {
        const std::size_t before = login->handled.size();
        fireNow("UI_PlayBattleReplay", withId(7));
        ASSERT_TRUE(passUntil([&] {
            return std::count(login->handled.begin() + static_cast<std::ptrdiff_t>(before),
                              login->handled.end(), BattleReportMessages::kReplayLocation) == 1;
        }));
    }
    bool taskGone(const std::string& url) const
    {
        return Kest::MultiThreadDownload::getSingleton().get(Kest::AString(url)) == nullptr;
    }
    std::vector<std::string> played() const
    {
        std::vector<std::string> out;
        for (const DynamicProperty& replay : heard->of(GameMessages::kOfflineReplayEvent)) {
            out.push_back(replay.get("1").getString());
        }
        return out;
    }

    // The battle player's entities while a battle stands.
    static GameEntityManager* battleEntities()
    {
        const Game* game = Game::getSingletonPtr();
        if (!game || !game->director || game->director->getControllers().empty()) {
            return nullptr;
        }
        const auto* battle =
            dynamic_cast<const BattleController*>(game->director->getControllers().back().get());
        if (!battle || !battle->getReplaySerializer() || !battle->getReplaySerializer()->getPlayer()) {
            return nullptr;
        }
        return battle->getReplaySerializer()->getPlayer()->getEntityManager();
    }
    // How many colours the game window shows in its middle half, after two frames.
    std::size_t coloursShown()
    {
        pass();
        pass();
        const std::string file = root + "/replay.png";
        engine->GetWindow().writeContentsToFile(file);
        std::ifstream in(file, std::ios::binary);
        Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
        Ogre::Image shot;
        shot.load(stream, "png");
        std::set<std::uint32_t> colours;
        for (std::uint32_t y = shot.getHeight() / 4; y < shot.getHeight() * 3 / 4; y += 2) {
            for (std::uint32_t x = shot.getWidth() / 4; x < shot.getWidth() * 3 / 4; x += 2) {
                colours.insert(shot.getColourAt(x, y, 0).getAsRGBA());
            }
        }
        return colours.size();
    }

    QorTest::HttpServer http;
    std::unique_ptr<QorTest::TempDir> packages;
    std::string replayFolder;
};

TEST_F(ReplayGameTest, ADownloadedReplayPlaysAndTheNextComesFromTheReplayFolder)
{
    // The recording of the sample battle, as the battle stream generator wrote it.
    const std::string battle = BattleReportTest::readBytes(QOR_BATTLE_REPLAY);
    ASSERT_FALSE(battle.empty());
    // The URL's last part is not the replay's name: the package is kept under the name.
    pack(packages->file("7781.pkg"), "Arena-7781.qorreplay", battle);
    const std::string url = http.url("/files/7781.pkg");
    ASSERT_NO_FATAL_FAILURE(admitWithLocations({{url, "Arena-7781"}, {url, "Arena-7781"}}));

    ASSERT_NO_FATAL_FAILURE(askForReplay());
    ASSERT_TRUE(passUntil([&] { return played().size() == 1; }));
    EXPECT_EQ(played()[0], battle);
    EXPECT_TRUE(taskGone(url));
    EXPECT_TRUE(QorTest::fileExists(replayFolder + "Arena-7781.qorreplay.7z"));
    EXPECT_EQ(http.requestCount("/files/7781.pkg"), 1u);
    // The game plays it: the server hears of the replay (313), the battle is on, its
    // combatants stand in the sample city's scene and the window draws it.
    ASSERT_TRUE(passUntilSent(GameMessages::kOfflineReplay, 1));
    EXPECT_EQ(Game::getSingleton().director->currentControllerName, "BattleController");
    ASSERT_TRUE(passUntil([] {
        GameEntityManager* entities = battleEntities();
        return entities && entities->getGameEntity(101) && entities->getGameEntity(102) &&
               entities->getGameEntity(201);
    }));
    EXPECT_GT(coloursShown(), 64u);

    // The second time the package is in the replay folder: played without a request.
    ASSERT_NO_FATAL_FAILURE(askForReplay());
    ASSERT_EQ(played().size(), 2u);
    EXPECT_EQ(played()[1], battle);
    for (int i = 0; i < 5; ++i) {
        pass();
    }
    EXPECT_EQ(http.requestCount("/files/7781.pkg"), 1u);
    EXPECT_EQ(count("LOGIC_GlobalChatMsg"), 0u);
}

TEST_F(ReplayGameTest, ALocationRepeatedWhileItsDownloadRunsFetchesAndPlaysOnce)
{
    const std::string battle = recording(8192);
    pack(packages->file("slow.7z"), "slow.qorreplay", battle);
    // 256 bytes every 40 ms: the download is still running when the second location comes.
    const std::string url = http.url("/slow/256/40/files/slow.7z");
    ASSERT_NO_FATAL_FAILURE(admitWithLocations({{url, "slow"}, {url, "slow"}}));

    ASSERT_NO_FATAL_FAILURE(askForReplay());
    ASSERT_FALSE(taskGone(url));
    ASSERT_NO_FATAL_FAILURE(askForReplay());
    ASSERT_TRUE(passUntil([&] { return played().size() == 1 && taskGone(url); }));
    for (int i = 0; i < 5; ++i) {
        pass();
    }
    EXPECT_EQ(played(), std::vector<std::string>{battle});
    EXPECT_EQ(http.requestCount("/slow/256/40/files/slow.7z"), 1u);
}

TEST_F(ReplayGameTest, FailuresShowOneRedLineAndRefusedLocationsFetchNothing)
{
    // A package that is no 7z, one whose recording is larger than a recording may be, and
    // a cached package without the recording of its name.
    QorTest::writeText(packages->file("broken.7z"), "this is no 7z package at all");
    pack(packages->file("huge.7z"), "huge.qorreplay",
         std::string(BattleReportCtrl::kMaxRecordingBytes + 1, '\0'));
    std::filesystem::create_directories(replayFolder);
    pack(replayFolder + "other.qorreplay.7z", "another.qorreplay", recording());

    struct Case {
        std::string url;
        std::string name;
        std::string line;      // the red chat line; empty when there is none
        std::string requested; // the path the HTTP server must have seen; empty for none
    };
    const std::string base = http.baseUrl();
    const std::vector<Case> cases = {
        {base + "/files/missing.7z", "missing", kRed + text("REPLAY_DOWNLOAD_404") + "/files/missing.7z",
         "/files/missing.7z"},
        {base + "/files/broken.7z", "broken", "", "/files/broken.7z"},
        {base + "/files/huge.7z", "huge", "", "/files/huge.7z"},
        {base + "/files/x.7z", "../evil",
         kRed + text("REPLAY_DOWNLOAD_FAILED") + base + "/files/x.7z " + "not a plain replay name: ../evil",
         ""},
        {base + "/files/x.7z", "sub/evil",
         kRed + text("REPLAY_DOWNLOAD_FAILED") + base + "/files/x.7z " + "not a plain replay name: sub/evil",
         ""},
        {"file:///etc/passwd", "passwd",
         kRed + text("REPLAY_DOWNLOAD_FAILED") + "file:///etc/passwd " +
             "only http and https replays are fetched",
         ""},
        // In the folder, without its recording: nothing is played and nothing fetched.
        {base + "/files/other.7z", "other", "", ""},
    };
    std::vector<std::pair<std::string, std::string>> locations;
    for (const Case& c : cases) {
        locations.emplace_back(c.url, c.name);
    }
    ASSERT_NO_FATAL_FAILURE(admitWithLocations(locations));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t linesBefore = count("LOGIC_GlobalChatMsg");
        const std::size_t requestsBefore = http.requests().size();
        ASSERT_NO_FATAL_FAILURE(askForReplay());
        if (!c.requested.empty()) {
            ASSERT_TRUE(passUntil([&] { return http.requestCount(c.requested) == 1 && taskGone(c.url); }));
        }
        for (int i = 0; i < 5; ++i) {
            pass();
        }
        EXPECT_TRUE(taskGone(c.url));
        EXPECT_EQ(http.requests().size(), requestsBefore + (c.requested.empty() ? 0 : 1));
        const auto lines = heard->of("LOGIC_GlobalChatMsg");
        if (c.line.empty()) {
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_EQ(lines.back().get("message").getString(), c.line);
            EXPECT_EQ(lines.back().get("type").getString(), "System");
            EXPECT_EQ(lines.back().get("name").getString(), "");
            EXPECT_EQ(lines.back().get("link").getString(), "");
            EXPECT_EQ(lines.back().get("id").getDouble(), 0.0);
        }
    }
    EXPECT_TRUE(played().empty());
    EXPECT_FALSE(QorTest::fileExists(root + "/Bin/Rel/../../evil.qorreplay.7z"));
    EXPECT_FALSE(QorTest::fileExists(replayFolder + "sub"));
    EXPECT_TRUE(sent(GameMessages::kOfflineReplay).empty());
}

// --- the rules, without a server ---

TEST(BattleReportRules, ReplayNamesAndAddresses)
{
    const std::vector<std::pair<std::string, bool>> names = {
        {"Arena-7781", true},
        {"replay 12.final", true},
        {"", false},
        {"..", false},
        {"a..b", false},
        {"../evil", false},
        {"sub/evil", false},
        {"sub\\evil", false},
        {"C:evil", false},
        {std::string("tab\there"), false},
        {std::string("nul\0", 4), false},
        {std::string(BattleReportCtrl::kMaxReplayNameLength, 'r'), true},
        {std::string(BattleReportCtrl::kMaxReplayNameLength + 1, 'r'), false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(BattleReportCtrl::isPlainReplayName(c.first), c.second) << c.first;
    }
    const std::vector<std::pair<std::string, bool>> urls = {
        {"http://127.0.0.1:8080/r.7z", true},
        {"HTTPS://replays.example/r.7z", true},
        {"https://h", true},
        {"http://", false},
        {"http:///r.7z", false},
        {"file:///etc/passwd", false},
        {"ftp://h/r.7z", false},
        {"gopher://h/r", false},
        {"httpx://h/r", false},
        {"/files/r.7z", false},
        {"http://h/r\n.7z", false},
    };
    for (const auto& c : urls) {
        EXPECT_EQ(BattleReportCtrl::isWebUrl(c.first), c.second) << c.first;
    }
}

TEST(BattleReportRules, FailureLines)
{
    // Without a language table every text reads "{ERROR_NO_TEXT}".
    const std::string notFound = kRed + "{ERROR_NO_TEXT}";
    const struct {
        std::string url;
        std::string error;
        std::string line;
    } cases[] = {
        {"http://127.0.0.1:81/files/r.7z", "HTTP response code said error: 404", notFound + "/files/r.7z"},
        {"https://host/a/b?c=1", "HTTP response code said error: 404", notFound + "/a/b?c=1"},
        // No "/" at or after the eighth character: the whole URL.
        {"http://h", "HTTP response code said error: 404", notFound + "http://h"},
        {"https://replays", "HTTP response code said error: 404", notFound + "https://replays"},
        // Only an error ending in "error: 404" is a missing replay.
        {"http://h/r", "HTTP response code said error: 4040",
         notFound + "http://h/r HTTP response code said error: 4040"},
        {"http://h/r", "Couldn't connect to server", notFound + "http://h/r Couldn't connect to server"},
        // Server text cannot open markup of its own.
        {"http://h/[colour='FF00FF00']x", "HTTP response code said error: 404",
         notFound + "/\\[colour='FF00FF00']x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplayDownloadListener::failureLine(c.url, c.error), c.line) << c.url << " / " << c.error;
    }
}

std::string marshalled(const DynamicProperty& table)
{
    ByteArray bytes;
    table.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(BattleReportRules, RecordsAndPendingRewards)
{
    DynamicProperty full;
    full.set("ID", PropertyValue(5.0));
    full.set("TitleStr", PropertyValue("Hill"));
    full.set("IsRecvReward", PropertyValue(0.0));
    full.set("IsWin", PropertyValue(1.0));
    full.set("CreateDate", PropertyValue(100.0));
    full.set("CreateDateStr", PropertyValue("then"));
    full.set("DeleteDate", PropertyValue(200.9));
    full.set("DeleteDateStr", PropertyValue("later"));
    full.set("Type", PropertyValue("Arena"));
    BattleReportRecord record;
    std::string why;
    ASSERT_TRUE(BattleReportRecord::read(PropertyValue(marshalled(full)), record, why)) << why;
    EXPECT_EQ(record.ID, 5.0);
    EXPECT_EQ(record.TitleStr, "Hill");
    EXPECT_EQ(record.IsWin, 1.0);
    EXPECT_EQ(record.CreateDate, 100.0);
    EXPECT_EQ(record.CreateDateStr, "then");
    EXPECT_EQ(record.DeleteDate, 200.9);
    EXPECT_EQ(record.DeleteDateStr, "later");
    EXPECT_TRUE(record.IsArena);

    // Pending: not collected and trunc(DeleteDate) after the server's second.
    const struct {
        double received;
        double deleteDate;
        std::int64_t now;
        bool pending;
    } pendings[] = {
        {0.0, 200.9, 199, true},       {0.0, 200.9, 200, false}, {0.0, 200.0, 201, false},
        {1.0, 200.9, 0, false},        {0.5, 1e300, 0, false},   {0.0, 1e300, 0, true},
        {0.0, std::nan(""), 0, false},
    };
    for (const auto& p : pendings) {
        BattleReportRecord r;
        r.IsRecvReward = p.received;
        r.DeleteDate = p.deleteDate;
        EXPECT_EQ(r.hasPendingReward(p.now), p.pending) << p.received << " " << p.deleteDate << " " << p.now;
    }

    // Refused: not a text, not a table, no ID, a key of another type, an ID that is not finite.
    DynamicProperty noId = full;
    noId.remove("ID");
    DynamicProperty textId = full;
    textId.set("ID", PropertyValue("5"));
    DynamicProperty textTitle = full;
    textTitle.set("TitleStr", PropertyValue(3.0));
    DynamicProperty infinite = full;
    infinite.set("ID", PropertyValue(std::numeric_limits<double>::infinity()));
    const std::vector<PropertyValue> refused = {
        PropertyValue(5.0),
        PropertyValue("DP"),
        PropertyValue("no table"),
        PropertyValue(std::string()),
        PropertyValue(marshalled(noId)),
        PropertyValue(marshalled(textId)),
        PropertyValue(marshalled(textTitle)),
        PropertyValue(marshalled(infinite)),
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        BattleReportRecord untouched;
        untouched.ID = -1.0;
        why.clear();
        EXPECT_FALSE(BattleReportRecord::read(refused[i], untouched, why)) << i;
        EXPECT_FALSE(why.empty()) << i;
        EXPECT_EQ(untouched.ID, -1.0) << i;
    }

    // Only "ID" is needed; an integer where a real is expected is read as the number.
    DynamicProperty minimal;
    minimal.set("ID", PropertyValue(static_cast<Integer>(9)));
    minimal.set("Type", PropertyValue("Field"));
    BattleReportRecord small;
    ASSERT_TRUE(BattleReportRecord::read(PropertyValue(marshalled(minimal)), small, why)) << why;
    EXPECT_EQ(small.ID, 9.0);
    EXPECT_EQ(small.TitleStr, "");
    EXPECT_EQ(small.DeleteDate, 0.0);
    EXPECT_FALSE(small.IsArena);
}

} // namespace

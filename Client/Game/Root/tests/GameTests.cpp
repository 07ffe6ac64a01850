// The game root in the real client under the test display: the engine renders into the
// game window, the client's connection talks to the test game server over 127.0.0.1, and
// the server plays the game root's script. Until the login screen exists, the test stands
// in for it: it connects, and builds the Game when the server admits the player (_p_39).
#include "Chromate.h"
#include "GameUnderTest.h"
#include "Game.h"
#include "NewbieHelper.h"

#include "CharacterManager.h"
#include "EventManager.h"
#include "FastTextManager.h"
#include "ForgeCtrl.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "CameraControl.h"
#include "GameContext.h"
#include "GameMessages.h"
#include "GlobalDefine.h"
#include "Handler.h"
#include "IGameObject.h"
#include "InventoryUI.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "LuaEvent.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "ProfileGenerator.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "RootTestSupport.h"
#include "ServerScript.h"
#include "ServerScriptEvents.h"
#include "System/Clipboard.h"
#include "TalentHelper.h"
#include "TestGameServer.h"
#include "TimerManager.h"
#include "TradeCtrl.h"
#include "Window/WindowControl.h"

#include "FocusLock.h"

#include <CEGUI/CEGUI.h>
#include <Ogre.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using QorTools::clientBags;
using QorTools::ServerScript;
using QorTools::TestGameServer;
using ::testing::HasSubstr;

const char kScriptFolder[] = QOR_GAME_SERVER_SCRIPTS;

std::vector<std::string> scriptLines(const std::string& name)
{
    std::vector<std::string> lines;
    if (!ServerScript::readFile(std::string(kScriptFolder) + "/" + name, lines)) {
        throw std::runtime_error("no script " + name);
    }
    return lines;
}

std::vector<long long> clientMessages(const TestGameServer& server)
{
    std::vector<long long> numbers;
    for (const DynamicProperty& bag : clientBags(server)) {
        numbers.push_back(bag.get("0").getInteger());
    }
    return numbers;
}

class GameTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor game test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        login = std::make_unique<LoginStandIn>();
    }
    void TearDown() override
    {
        delete Game::getSingletonPtr();
        if (ownSheet) {
            Kest::GUICompat::context().setRootWindow(nullptr);
            CEGUI::WindowManager::getSingleton().destroyWindow(ownSheet);
        }
        login.reset();
        stopClient();
    }

    // The message box of the last notice, or null.
    static CEGUI::Window* noticeBox()
    {
        for (int n = 64; n > 0; --n) {
            if (CEGUI::Window* box = Kest::GUICompat::findWindow(std::to_string(n) + "_MessageBox")) {
                return box;
            }
        }
        return nullptr;
    }
    static void clickOK(CEGUI::Window* box)
    {
        CEGUI::Window* ok = Kest::GUICompat::findWindow(Kest::GUICompat::fullName(box) + "/btnOK");
        CEGUI::WindowEventArgs click(ok);
        ok->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    }

    // What the login screen does: connect with the start-up key.
    void connect()
    {
        Kest::Handler::useStartupScrambleKey();
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    }
    // One pass of the main loop without rendering: window events, then queued events.
    void pass()
    {
        window->pumpMessages();
        events->dispatchQueued();
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return QorTest::waitFor(
            [&] {
                pass();
                return done();
            },
            std::chrono::milliseconds(timeoutMs));
    }
    bool handled(long long number) const
    {
        return std::find(login->handled.begin(), login->handled.end(), number) != login->handled.end();
    }
    // Connects and waits until the game stands.
    Game& enterWorld()
    {
        connect();
        EXPECT_TRUE(passUntil([] { return Game::getSingletonPtr() != nullptr; }));
        if (!Game::getSingletonPtr()) {
            throw std::runtime_error("the server did not admit the player");
        }
        return *Game::getSingletonPtr();
    }
    std::string lua(const std::string& expression)
    {
        Kest::GUIScriptModule* module = Kest::GUIManager::getSingleton().getScriptModule();
        module->executeString("testResult = tostring(" + expression + ")");
        lua_State* L = module->getLuaState();
        lua_getglobal(L, "testResult");
        const std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    Ogre::FrameEvent frame(float seconds) const
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastEvent = seconds;
        evt.timeSinceLastFrame = seconds;
        return evt;
    }
    std::string setting(const char* key) const
    {
        const PropertyValue& value = settings->config.get(key);
        return value.type() == 3 ? value.getString() : std::to_string(value.getInteger());
    }

    // The GUI's root window; one of the test's own while the game has none.
    CEGUI::Window* sheet()
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        if (!gui.getRootWindow()) {
            ownSheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "TestSheet");
            gui.setRootWindow(ownSheet);
        }
        return gui.getRootWindow();
    }

    std::unique_ptr<LoginStandIn> login;
    CEGUI::Window* ownSheet = nullptr;
};

TEST_F(GameTest, GameRootScriptFromAdmissionToReturningToTheLogin)
{
    ServerScript script(scriptLines("game-root.txt"));
    script.playOn(server);
    Game& game = enterWorld();

    // Built: the keep-alive timer runs, the quick tooltip exists, the UI library has run in
    // the GUI's Lua state, and the window's state is in the settings.
    EXPECT_TRUE(timers->isRunning(Game::kPingTimer));
    auto* tooltip = dynamic_cast<CEGUI::Tooltip*>(Kest::GUICompat::findWindow(Game::kTooltipWindow));
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->getHoverTime(), 0.0f);
    EXPECT_EQ(tooltip->getDisplayTime(), 0.0f);
    EXPECT_EQ(lua("libUI.toTable(libUI.toBag({a = 'x'})).a"), "x");
    EXPECT_EQ(setting("WinStyle"), "Normal");
    EXPECT_EQ(setting("Width"), std::to_string(engine->GetWindow().getWidth()));
    EXPECT_NE(LuaEvent::getSingletonPtr(), nullptr);
    Kest::CharacterManager* characterManager = characters->getManager("Default");
    ASSERT_NE(characterManager, nullptr) << "the game makes the default character manager";
    EXPECT_EQ(characterManager->getSceneManager(), &engine->SceneManager());

    // The server clock. The test drives the frame events: a ping, 200 ms of frames, then
    // the server's time T + 0.5 s arrives; half the round trip is added.
    game.sendPing();
    game.frameStarted(frame(0.1f));
    game.frameStarted(frame(0.1f));
    ASSERT_TRUE(passUntil([&] { return handled(GameMessages::kServerTime); }));
    EXPECT_EQ(game.getServerTime(), 1700000000LL * 1000 + 600);
    EXPECT_EQ(game.halfRoundTrip, 100);

    // 13 is answered with 10; the rest of the whole-game messages follow.
    ASSERT_TRUE(passUntil([&] { return handled(GameMessages::kServerNotice); }));
    // The notice shows in a message box with an OK button, which closes it.
    CEGUI::Window* notice = noticeBox();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(std::string(notice->getText().c_str()), "Notice");
    clickOK(notice);
    EXPECT_EQ(noticeBox(), nullptr);
    std::vector<long long> sent = clientMessages(server);
    EXPECT_EQ(sent, (std::vector<long long>{10, 10}));
    EXPECT_FLOAT_EQ(settings->timeScale, 0.5f);
    EXPECT_EQ(game.getFriendValueKey(), "Gold");
    EXPECT_EQ(game.noticeLink.getString(), "http://127.0.0.1/notice.html");
    std::string clipboard;
    ASSERT_TRUE(Platform::getClipboardText(clipboard));
    EXPECT_EQ(clipboard, "Copied: 战斗 42");

    // The keep-alive goes every 10 s of frame time.
    for (int second = 0; second < 23; ++second) {
        ASSERT_TRUE(engine->Root().renderOneFrame(1.0f));
        window->pumpMessages();
    }
    ASSERT_TRUE(server.waitForFrames(4, 5000));
    EXPECT_EQ(clientMessages(server), (std::vector<long long>{10, 10, 10, 10}));

    // The scene is ready: 43; the server sends the player back (4).
    game.sendSceneKind();
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() == nullptr; }));
    EXPECT_EQ(linesStarting(*log, "Game ends: ").size(), 1u);
    EXPECT_THAT(linesStarting(*log, "Game ends: ").at(0), HasSubstr("Back to the login"));
    EXPECT_EQ(LuaEvent::getSingletonPtr(), nullptr);
    EXPECT_FALSE(timers->hasTimer(Game::kPingTimer));
    EXPECT_EQ(Kest::GUICompat::findWindow(Game::kTooltipWindow), nullptr);
    // The game closed the connection on its way out.
    EXPECT_TRUE(server.waitForClientGone(5000));
    const std::vector<DynamicProperty> bags = clientBags(server);
    ASSERT_EQ(bags.size(), 5u);
    EXPECT_EQ(bags[4].get("0").getInteger(), GameMessages::kSceneKind);
    EXPECT_EQ(bags[4].get("1").getString(), "city");

    // A server time that was already read before the connection closed reaches nothing of
    // the ended game. It is queued here as the network thread queues it: a server line
    // after 4 races the game's closing of the connection and may never be read at all.
    DynamicProperty lateTime;
    lateTime.set("0", PropertyValue(GameMessages::kServerTime));
    lateTime.set("1", PropertyValue(1700000000.5));
    events->queueEvents({"_p_11", "PacketReceived"}, std::make_shared<const DynamicProperty>(lateTime));
    pass();
    EXPECT_EQ(std::count(login->handled.begin(), login->handled.end(), 11), 2);
    EXPECT_EQ(linesStarting(*log, "unhandled message 11: ").size(), 1u);

    // Frames and window events after the end reach nothing of the game.
    ASSERT_TRUE(engine->Root().renderOneFrame(1.0f));
    window->window().resize(1010, 710);
    passUntil([] { return false; }, 200);
    EXPECT_EQ(script.failures(), std::vector<std::string>());
    EXPECT_EQ(script.completedRuns(), 1);
}

TEST_F(GameTest, ANoticeWithSizesIsCentredAndTheGameHoldsItsFilterAndTooltip)
{
    engine->AddGameResourcePath(Kest::AString(QOR_MEDIA_DIR "/Data"), Kest::AString("FileSystem"),
                                Kest::AString(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME),
                                false);
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    EXPECT_EQ(game.wordFilter.filter("no cheater here"), "no ** here");
    ASSERT_NE(game.itemTooltip, nullptr);
    EXPECT_NE(Kest::GUICompat::findWindow("ItemTooltip/Left"), nullptr);
    // The item windows that grids make are bound to the game's descriptions.
    ASSERT_EQ(ItemHelper::getSingletonPtr(), game.itemHelper.get());
    ASSERT_EQ(DescHelper::getSingletonPtr(), &game.descHelper);
    CEGUI::Window* item = ItemHelper::getItemWindow("QorLook/White", false, 5.0, 1.0, 0.0);
    EXPECT_EQ(std::string(item->getUserString("DescHelper/ID").c_str()), "Item/5");
    CEGUI::WindowManager::getSingleton().destroyWindow(item);
    // So are the talent chart's icons.
    ASSERT_EQ(TalentHelper::getSingletonPtr(), game.talentHelper.get());
    CEGUI::Window* talent = game.talentHelper->createTalentIcon({"Star1", "", 1.0f});
    CEGUI::Window* highlight = Kest::GUICompat::findWindow("TalentsCollection/Star1/Highlight");
    ASSERT_NE(highlight, nullptr);
    EXPECT_EQ(std::string(highlight->getUserString("DescHelper/ID").c_str()), "Talent/Star1");
    CEGUI::WindowManager::getSingleton().destroyWindow(talent);
    // The newbie guide's arrow answers the guide's events.
    ASSERT_NE(game.newbieHelper, nullptr);
    EXPECT_EQ(NewbieHelper::getSingletonPtr(), game.newbieHelper.get());
    DynamicProperty arrow;
    arrow.set("win", PropertyValue(std::string("ItemTooltip/Left")));
    events->fireEvent("UI_ShowArrowHelper", arrow, true);
    EXPECT_EQ(game.newbieHelper->arrowHelper.state, ArrowHelper::Shown);
    // The bag stands, hidden, on the main screen over the game's items; the trade waits
    // for its first trade.
    ASSERT_NE(InventoryUI::instance, nullptr);
    ASSERT_NE(InventoryUI::instance->getRootWindow(), nullptr);
    EXPECT_FALSE(InventoryUI::instance->getRootWindow()->isVisible());
    EXPECT_EQ(InventoryUI::instance->getObservable(), &game.itemData);
    EXPECT_NE(TradeCtrl::instance, nullptr);
    // The forge's dialog stands hidden until the HUD's button or the hot key opens it on the
    // screen shown then, and closes it again.
    ASSERT_NE(ForgeCtrl::instance, nullptr);
    CEGUI::Window* forge = ForgeCtrl::instance->getDialog().getRootWindow();
    ASSERT_NE(forge, nullptr);
    EXPECT_FALSE(forge->isVisible());
    events->fireEvent("UI_OpenForgeDialog", DynamicProperty(), true);
    EXPECT_TRUE(forge->isVisible());
    EXPECT_EQ(forge->getParent(), Kest::GUICompat::activeSheet());
    events->fireEvent("UI_OpenForgeDialog", DynamicProperty(), true);
    EXPECT_FALSE(forge->isVisible());
    // A character's button on its upgrade tab shows the character's face from the game's
    // portraits.
    DynamicProperty appearance;
    appearance.set("Motherboard", PropertyValue(std::string("Zazor_Female_Blank.c")));
    appearance.set("CharID", PropertyValue(5.0));
    ByteArray appearanceBytes;
    appearance.marshalingByteArray(appearanceBytes);
    DynamicProperty character;
    character.set("ID", PropertyValue(5.0));
    character.set("Avatar", PropertyValue(std::string(appearanceBytes.begin(), appearanceBytes.end())));
    events->fireEvent("UI_UpdateCharData", character, true);
    CEGUI::Window* face = Kest::GUICompat::findWindow("UpgradeItem/CharBar/rb5");
    ASSERT_NE(face, nullptr);
    const std::string faceText = face->getText().c_str();
    EXPECT_EQ(faceText.rfind("[image-size='w:40 h:30'][vert-alignment='centre'][image='", 0), 0u) << faceText;
    EXPECT_NE(faceText.find("_prof_face']"), std::string::npos) << faceText;

    DynamicProperty notice;
    notice.set("0", PropertyValue(12));
    notice.set("1", PropertyValue(std::string("Title")));
    notice.set("2", PropertyValue(std::string("Text")));
    notice.set("4", PropertyValue(300.0));
    notice.set("5", PropertyValue(120.0));
    events->fireEvent("_p_12", notice, true);
    CEGUI::Window* box = noticeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getXPosition(), CEGUI::UDim(0.5f, -150));
    EXPECT_EQ(box->getWidth(), CEGUI::UDim(0, 300));
    EXPECT_EQ(box->getYPosition(), CEGUI::UDim(0.5f, -60));
    EXPECT_EQ(box->getHeight(), CEGUI::UDim(0, 120));
    clickOK(box);
    EXPECT_EQ(noticeBox(), nullptr);
}

TEST_F(GameTest, NoticeLinksAndServerPagesOpenInTheGamesBrowser)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    // The browser's window waits, hidden, from the start.
    ASSERT_NE(game.browser.window, nullptr);
    EXPECT_FALSE(game.browser.window->isVisible());
    EXPECT_EQ(gameBrowser(), &game.browser);

    DynamicProperty notice;
    notice.set("1", PropertyValue(std::string("Title")));
    notice.set("2", PropertyValue(std::string("Text")));
    notice.set("3", PropertyValue(std::string("http://127.0.0.1:1/notice.html")));
    events->fireEvent("_p_12", notice, true);
    clickOK(noticeBox());
    ASSERT_EQ(game.browser.pages.count("main"), 1u);
    EXPECT_EQ(game.browser.pages["main"]->getURL(), "http://127.0.0.1:1/notice.html");
    EXPECT_TRUE(game.browser.window->isVisible());

    DynamicProperty page;
    page.set("1", PropertyValue(std::string("Other")));
    page.set("2", PropertyValue(std::string("Store")));
    page.set("3", PropertyValue(std::string("http://127.0.0.1:1/store.html")));
    events->fireEvent("_p_189", page, true);
    ASSERT_EQ(game.browser.pages.count("Other"), 1u);
    EXPECT_EQ(std::string(Kest::GUICompat::findWindow("Vizizozuve/Tabs/page_Other")->getText().c_str()),
              "Store");
    // A key that is no plain name never becomes a window name.
    page.set("1", PropertyValue(std::string("a/b")));
    events->fireEvent("_p_189", page, true);
    EXPECT_EQ(game.browser.pages.size(), 2u);

    // The end of the connection closes every tab and the window with the game.
    DynamicProperty closed;
    closed.set("msg", PropertyValue(std::string("connection reset")));
    events->fireEvent("_p_3", closed, true);
    EXPECT_EQ(Game::getSingletonPtr(), nullptr);
    EXPECT_EQ(gameBrowser(), nullptr);
    EXPECT_EQ(Kest::GUICompat::findWindow("Vizizozuve"), nullptr);
}

TEST_F(GameTest, MessagesWithFieldsMissingOrMistypedAreDroppedOneLineEach)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();

    struct Bad {
        int number;
        std::vector<std::pair<const char*, PropertyValue>> fields;
        const char* reason;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Bad> bad = {
        {3, {}, "field \"msg\" is missing"},
        {3, {{"msg", PropertyValue(5)}}, "field \"msg\" is int, not str"},
        {4, {}, "field \"1\" is missing"},
        {11, {{"1", PropertyValue("1700000000")}}, "field \"1\" is str, not flt"},
        {11, {{"1", PropertyValue(nan)}}, "server time nan is out of range"},
        {11, {{"1", PropertyValue(inf)}}, "server time inf is out of range"},
        {12, {{"1", PropertyValue("title")}}, "field \"2\" is missing"},
        {12,
         {{"1", PropertyValue("t")}, {"2", PropertyValue("x")}, {"3", PropertyValue(1)}},
         "field \"3\" is int"},
        {12,
         {{"1", PropertyValue("t")}, {"2", PropertyValue("x")}, {"4", PropertyValue("400")}},
         "field \"4\" is str"},
        {20, {{"1", PropertyValue(7)}}, "field \"1\" is int, not str"},
        {22, {{"1", PropertyValue(2)}}, "field \"1\" is int, not flt"},
        {22, {{"1", PropertyValue(-1.0)}}, "time scale -1.000000 is not a finite number of at least 0"},
        {22, {{"1", PropertyValue(nan)}}, "time scale nan is not"},
        {22, {{"1", PropertyValue(inf)}}, "time scale inf is not"},
        {40, {{"4", PropertyValue("map")}}, "field \"1\" is missing"},
        {186, {{"1", PropertyValue(1.5)}}, "field \"1\" is flt, not str"},
        {500, {{"4", PropertyValue(17)}}, "field \"4\" is int, not str"},
        {1000, {}, "field \"1\" is missing"},
    };
    for (const Bad& b : bad) {
        DynamicProperty message;
        message.set("0", PropertyValue(b.number));
        for (const auto& field : b.fields) {
            message.set(field.first, field.second);
        }
        const std::size_t before = linesStarting(*log, "dropped message ").size();
        const std::size_t handledBefore = login->handled.size();
        ByteArray bytes;
        message.marshalingByteArray(bytes);
        ASSERT_TRUE(server.sendFrame(1, std::string(bytes.begin(), bytes.end())));
        ASSERT_TRUE(passUntil([&] { return login->handled.size() > handledBefore; }));
        const std::vector<std::string> dropped = linesStarting(*log, "dropped message ");
        ASSERT_EQ(dropped.size(), before + 1) << message.marshaling2HumanRead();
        EXPECT_THAT(dropped.back(),
                    HasSubstr("dropped message " + std::to_string(b.number) + ": " + b.reason));
        ASSERT_EQ(Game::getSingletonPtr(), &game) << message.marshaling2HumanRead();
    }
    // Nothing changed, and the game still handles good messages.
    EXPECT_FLOAT_EQ(settings->timeScale, 1.0f);
    EXPECT_EQ(game.getFriendValueKey(), "");
    EXPECT_EQ(game.battleId, "no empty");
    EXPECT_TRUE(game.noticeLink.getString().empty());
    EXPECT_EQ(game.lastMapFields[0], "");
    EXPECT_EQ(game.serverTimeBase, 0);
    DynamicProperty good;
    good.set("0", PropertyValue(186));
    good.set("1", PropertyValue("Silver"));
    ByteArray bytes;
    good.marshalingByteArray(bytes);
    ASSERT_TRUE(server.sendFrame(1, std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(passUntil([&] { return game.getFriendValueKey() == "Silver"; }));
}

TEST_F(GameTest, MapBattleAndNoticeMessages)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    struct MapChanges : SafeSubscriber {
        MapChanges() { subscribeEvent("Logic_MapChanged", &MapChanges::count); }
        int count(const std::string&, const DynamicProperty&)
        {
            ++changes;
            return 0;
        }
        int changes = 0;
    } maps;
    auto send = [&](std::initializer_list<std::pair<const char*, PropertyValue>> fields) {
        DynamicProperty message;
        for (const auto& field : fields) {
            message.set(field.first, field.second);
        }
        ByteArray bytes;
        message.marshalingByteArray(bytes);
        const std::size_t before = login->handled.size();
        ASSERT_TRUE(server.sendFrame(1, std::string(bytes.begin(), bytes.end())));
        ASSERT_TRUE(passUntil([&] { return login->handled.size() > before; }));
    };

    send({{"0", PropertyValue(40)}, {"4", PropertyValue("city_1")}, {"1", PropertyValue("Harbour")}});
    EXPECT_EQ(game.lastMapFields[0], "city_1");
    EXPECT_EQ(game.lastMapFields[1], "Harbour");
    EXPECT_EQ(maps.changes, 1);
    send({{"0", PropertyValue(42)}});
    EXPECT_EQ(game.lastMapFields[0], "");
    EXPECT_EQ(maps.changes, 1);
    send({{"0", PropertyValue(40)}, {"4", PropertyValue("city_2")}, {"1", PropertyValue("Hill")}});
    send({{"0", PropertyValue(500)}, {"4", PropertyValue("b-77")}});
    EXPECT_EQ(game.battleId, "b-77");
    EXPECT_EQ(game.lastMapFields[1], "");
    EXPECT_EQ(maps.changes, 3);
    // A notice without a link keeps the link of the last one that had one.
    send({{"0", PropertyValue(12)},
          {"1", PropertyValue("Notice")},
          {"2", PropertyValue("With a link")},
          {"3", PropertyValue("http://127.0.0.1/first.html")}});
    send({{"0", PropertyValue(12)}, {"1", PropertyValue("Notice")}, {"2", PropertyValue("Without")}});
    EXPECT_EQ(game.noticeLink.getString(), "http://127.0.0.1/first.html");
    // Each of 40 and 500 sent a keep-alive.
    ASSERT_TRUE(server.waitForFrames(3, 5000));
    EXPECT_EQ(clientMessages(server), (std::vector<long long>{10, 10, 10}));
}

TEST_F(GameTest, OfflineReplayAsksTheServerAndHandsTheFileToTheBattlePlayer)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    enterWorld();
    struct Replays : SafeSubscriber {
        Replays() { subscribeEvent("_p_501", &Replays::record); }
        int record(const std::string&, const DynamicProperty& args)
        {
            received.push_back(args);
            return 0;
        }
        std::vector<DynamicProperty> received;
    } replays;

    // Without the file's name nothing is asked and nothing played.
    events->fireEvent(GameMessages::kOfflineReplayEvent, DynamicProperty());
    EXPECT_EQ(linesStarting(*log, "dropped message Test_Load_Offline_replay: field \"1\" is missing").size(),
              1u);
    EXPECT_TRUE(replays.received.empty());

    DynamicProperty ready;
    ready.set("1", PropertyValue("Replay/b-77.rep"));
    events->fireEvent(GameMessages::kOfflineReplayEvent, ready);
    ASSERT_EQ(replays.received.size(), 1u);
    EXPECT_EQ(replays.received[0].size(), 2u);
    EXPECT_EQ(replays.received[0].get("0").getInteger(), GameMessages::kReplayFile);
    EXPECT_EQ(replays.received[0].get("1").getString(), "Replay/b-77.rep");
    ASSERT_TRUE(server.waitForFrames(1, 5000));
    const std::vector<DynamicProperty> sent = clientBags(server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[0].get("0").getInteger(), GameMessages::kOfflineReplay);
}

TEST_F(GameTest, ClocksFollowFrameTime)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    // Before the first synchronisation the local clock answers.
    const long long local = static_cast<long long>(std::time(nullptr)) * 1000;
    EXPECT_NEAR(static_cast<double>(game.getServerTime()), static_cast<double>(local), 2000.0);
    EXPECT_EQ(game.getBattleTime(), game.getServerTime());

    game.setBattleTime(5000, 2000);
    EXPECT_EQ(game.getBattleTime(), 3000);
    game.frameStarted(frame(1.0f));
    EXPECT_EQ(game.getBattleTime(), 4000);
    // Entering a city sets the battle clock back to the server's.
    game.resetBattleClock();
    EXPECT_EQ(game.getBattleTime(), game.getServerTime());
}

// The base sees the game only as its context: it is the game from its construction (the
// registry's controllers are made within it) to its end, and it answers with the game's own
// members.
TEST_F(GameTest, TheGameIsTheBasesContextWhileItLives)
{
    EXPECT_EQ(GameContext::current(), nullptr);
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    GameContext* context = GameContext::current();
    ASSERT_EQ(context, static_cast<GameContext*>(&game));
    // The game camera stands on the engine's main camera while the game lives.
    ASSERT_TRUE(game.cameraControl);
    EXPECT_EQ(engine->getCamera(), game.cameraControl->getCamera());
    EXPECT_EQ(&context->mapFields(), &game.lastMapFields);
    EXPECT_FALSE(game.battleLogEnabled) << "the battle log is off after every login";
    game.setBattleTime(5000, 2000);
    EXPECT_EQ(context->getBattleTime(), 3000);

    delete &game;
    EXPECT_EQ(GameContext::current(), nullptr);
    // When the game ends the main camera goes back to the engine's own node.
    ASSERT_NE(nullptr, engine->getCamera()->getParentSceneNode());
    EXPECT_EQ(Kest::QOREngine::MAIN_VIEW_CARMER.getString(),
              engine->getCamera()->getParentSceneNode()->getName());
}

TEST_F(GameTest, RisingTextsFollowTheMainCameraAndThePortraitsHaveTheirScene)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    ASSERT_NE(game.profileGenerator, nullptr);
    EXPECT_NE(characters->getManager(ProfileGenerator::kManagerName), nullptr);

    FastTextManager* texts = FastTextManager::getSingletonPtr();
    ASSERT_NE(texts, nullptr);
    sheet();
    const Ogre::Vector3 points[] = {{0, 0, 0}, {40, -30, 20}, {-60, 25, -10}};
    const auto added = std::chrono::steady_clock::now();
    for (const Ogre::Vector3& p : points) {
        texts->addRiseText(p, Kest::AString("-12"), 1.3f, CEGUI::ColourRect(CEGUI::Colour(1, 0, 0)), 3.0f,
                           "QOR_Num18");
    }
    ASSERT_EQ(texts->getTexts().size(), 3u);

    // The main view's camera moves aside and up; the view tells of it.
    Ogre::Camera* camera = engine->getCamera();
    camera->getParentSceneNode()->translate(70, 45, 0);
    events->fireEvent("MainCameraChanged", DynamicProperty(), true);
    const float maxRise = 200.0f *
                          static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - added)
                                                 .count() +
                                             1) /
                          1300.0f;
    const Ogre::Vector3 up = camera->getDerivedOrientation() * Ogre::Vector3::UNIT_Y;
    for (const auto& [window, r] : texts->getTexts()) {
        const Ogre::Vector2 at = worldToScreen(camera, r.worldPosition);
        const Ogre::Vector2 head = worldToScreen(camera, r.worldPosition + up);
        EXPECT_NEAR(window->getXPosition().d_offset, at.x - r.clip.getWidth() / 2, 0.01);
        const float y = head.y - r.clip.getHeight() / 2;
        EXPECT_NEAR(r.screenPosition.d_y.d_offset, y, 0.01);
        EXPECT_LE(window->getYPosition().d_offset, y + 0.01f);
        EXPECT_GE(window->getYPosition().d_offset, y - maxRise);
    }
    // Moved right and up, the camera sees every point further left and lower than before.
    const Ogre::Vector2 origin = worldToScreen(camera, Ogre::Vector3::ZERO);
    const Ogre::RenderWindow& view = engine->GetWindow();
    EXPECT_LT(origin.x, view.getWidth() / 2.0f - 1.0f);
    EXPECT_GT(origin.y, view.getHeight() / 2.0f + 1.0f);

    delete &game;
    CEGUI::UVector2 screen;
    EXPECT_FALSE(FastTextManager::projectToScreen(Ogre::Vector3::ZERO, screen));
    EXPECT_EQ(characters->getManager(ProfileGenerator::kManagerName), nullptr);
}

// Each event a server script may fire, with every field at the largest its declaration
// allows, through the whole game's handlers: each costs a short frame, so what a script
// asks of the game stays bounded by what it may ask.
TEST_F(GameTest, EventsForServerScriptsCostShortFramesAtTheirLargest)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    enterWorld();
    sheet();
    using Kind = ServerScriptEvents::Field::Kind;
    for (int round = 0; round < 2; ++round) {
        for (const ServerScriptEvents::Event& event : ServerScriptEvents::declared()) {
            SCOPED_TRACE(event.name);
            DynamicProperty args;
            for (const ServerScriptEvents::Field& field : event.fields) {
                // Both toggles at once would ask the dialog to close; the first round opens.
                if (field.kind == Kind::Presence) {
                    if ((round == 0) == (std::string(field.key) == "ForceOpen")) {
                        args.set(field.key, PropertyValue(std::string(field.bytes, '1')));
                    }
                } else if (field.kind == Kind::Text) {
                    // Wide letters, some with marks, all over the glyphs a font has.
                    std::string text;
                    while (text.size() + 2 <= field.bytes) {
                        text += text.size() % 4 == 0 ? "\xC3\xA9" : "WW";
                    }
                    args.set(field.key, PropertyValue(text));
                } else {
                    args.set(field.key, PropertyValue(round == 0 ? field.most : field.least));
                }
            }
            std::string why;
            ASSERT_TRUE(ServerScriptEvents::check(event.name, args, why)) << why;
            const auto start = std::chrono::steady_clock::now();
            events->fireEvent(event.name, args, true);
            engine->Root().renderOneFrame(0.01f);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::cout << event.name << " (" << (round == 0 ? "open" : "close") << "): " << ms << " ms"
                      << std::endl;
            EXPECT_LT(ms, 250.0);
        }
        // The dialogs the HUD holds opened and closed as asked.
        for (const char* dialog : {"MailDialog", "StoreDialog", "ForgeDialog", "RankDialog"}) {
            CEGUI::Window* shown = Kest::GUICompat::findWindow(dialog);
            ASSERT_NE(shown, nullptr) << dialog;
            EXPECT_EQ(shown->isVisible(), round == 0) << dialog;
        }
    }
}

TEST_F(GameTest, TheInstalledGuidePointsAtTheQuestButtonOnceItShows)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    ASSERT_NE(game.newbieHelper, nullptr);
    ASSERT_TRUE(game.newbieHelper->scriptFound);
    const ArrowHelper& arrow = game.newbieHelper->arrowHelper;
    const auto seconds = [&](int count) {
        for (int i = 0; i < count * 4; ++i) {
            const Ogre::FrameEvent evt = frame(0.25f);
            timers->frameStarted(evt);
            timers->frameRenderingQueued(evt);
            timers->frameEnded(evt);
        }
    };
    log->clear();

    // The main HUD's new-quest marker stands hidden: the guide waits.
    CEGUI::Window* button = Kest::GUICompat::findWindow("GameMainRoot/SystemControlBar/btQuestNew");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    seconds(2);
    EXPECT_EQ(arrow.state, ArrowHelper::Idle);

    // A new quest shows it; it gets the arrow at the next run.
    events->fireEvent("UI_NewQuest", DynamicProperty(), true);
    EXPECT_TRUE(button->isEffectiveVisible());
    seconds(2);
    EXPECT_EQ(arrow.state, ArrowHelper::Shown);
    EXPECT_EQ(arrow.target, button);
    // Once: taken away, the arrow does not come back.
    events->fireEvent("UI_HideArrowHelper", DynamicProperty(), true);
    seconds(2);
    EXPECT_NE(arrow.state, ArrowHelper::Shown);
    std::size_t scriptErrors = 0;
    for (const auto& line : log->lines()) {
        scriptErrors += line.text.find("[LuaUI]") != std::string::npos;
    }
    EXPECT_EQ(scriptErrors, 0u);
}

TEST_F(GameTest, WindowPlaceSizeAndStyleReachTheSettings)
{
    ServerScript script({"bag 1 DP:0|6|int:39|"});
    script.playOn(server);
    Game& game = enterWorld();
    const Platform::WindowId id = window->hwnd;

    window->window().resize(1100, 760);
    ASSERT_TRUE(passUntil([&] { return setting("Width") == "1100"; }, 5000));
    EXPECT_EQ(setting("Height"), "760");
    EXPECT_EQ(setting("WinStyle"), "Normal");

    ASSERT_TRUE(Platform::moveWindow(id, Platform::WindowRect{30, 40, 1100, 760}));
    ASSERT_TRUE(passUntil([&] { return setting("Left") == "30" && setting("Top") == "40"; }, 5000));

    // Maximised: only the style is kept, and a move keeps the old place.
    ASSERT_TRUE(Platform::setWindowStyle(id, Platform::WindowStyle{true, true}));
    settings->config.set("Width", PropertyValue(1));
    game.windowResized(&engine->GetWindow());
    game.windowMoved(&engine->GetWindow());
    EXPECT_EQ(setting("WinStyle"), "Max");
    EXPECT_EQ(setting("Width"), "1");
    EXPECT_EQ(setting("Left"), "30");

    // Minimised: nothing is kept.
    ASSERT_TRUE(Platform::setWindowStyle(id, Platform::WindowStyle{true, false}));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    long iconic[2] = {IconicState, 0};
    XChangeProperty(display, id, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(iconic), 2);
    XSync(display, False);
    settings->config.set("WinStyle", PropertyValue("unchanged"));
    game.windowResized(&engine->GetWindow());
    EXPECT_EQ(setting("WinStyle"), "unchanged");
    EXPECT_EQ(setting("Width"), "1");
    XDeleteProperty(display, id, wmState);
    XCloseDisplay(display);
}

TEST_F(GameTest, ConnectionEndEndsTheGameWithTheReasonsText)
{
    ServerScript script({"bag 1 DP:0|6|int:39|", "wait 10", "reset"});
    script.playOn(server);
    Game& game = enterWorld();
    game.sendPing();
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() == nullptr; }));
    ASSERT_EQ(linesStarting(*log, "Game ends: ").size(), 1u);
    EXPECT_EQ(linesStarting(*log, "Game ends: ")[0], "Game ends: The connection was reset.");

    // A second game on a new connection; the player logs out first.
    ASSERT_TRUE(server.waitForClientGone(5000));
    Game& second = enterWorld();
    second.logoutRequested = true;
    second.sendPing();
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() == nullptr; }));
    EXPECT_EQ(linesStarting(*log, "Game ends: ").back(),
              "Game ends: the connection has closed after the logout.");
}

TEST_F(GameTest, UIScriptErrorIsLoggedAndTheGameGoesOn)
{
    const std::string folder = root + "/broken";
    fs::create_directories(folder);
    std::ofstream(folder + "/libUI.lua") << "this is not Lua";
    engine->AddGameResourcePath(Kest::AString(folder), Kest::AString("FileSystem"),
                                Kest::AString(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME),
                                false);
    auto* game = new Game();
    const std::vector<std::string> lines = linesStarting(*log, "[LuaUI]\twhen read libUI.lua\t");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Game::getSingletonPtr(), game);
    EXPECT_EQ(lua("libUI"), "nil");
}

TEST_F(GameTest, FailedConstructionLeavesNothingRegistered)
{
    CEGUI::WindowFactoryManager::getSingleton().removeFalagardWindowMapping("Skined/Tooltip");
    EXPECT_THROW(new Game(), CEGUI::UnknownObjectException);
    EXPECT_EQ(Game::getSingletonPtr(), nullptr);
    EXPECT_EQ(GameContext::current(), nullptr);
    EXPECT_FALSE(timers->hasTimer(Game::kPingTimer));
    // Frames, window events and messages reach nothing of it.
    ASSERT_TRUE(engine->Root().renderOneFrame(1.0f));
    window->window().resize(1010, 710);
    DynamicProperty message;
    message.set("0", PropertyValue(11));
    message.set("1", PropertyValue(1.0));
    events->fireEvent("_p_11", message);
    passUntil([] { return false; }, 200);
}

} // namespace

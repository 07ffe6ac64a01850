// The director in the real client under the test display: the engine renders into the
// game window, the connection talks to the test game server over 127.0.0.1 and the server
// plays the "director" script. The parts of the game that the controllers reach through
// their neighbours and that live in other folders (loading screen, main HUD, entities,
// player menu, item map, blacklist) are test doubles here.
#include "GameUnderTest.h"
#include "Director.h"
#include "Game.h"
#include "SceneNeighbours.h"
#include "View.h"

#include "CharacterManager.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "Handler.h"
#include "LocalizedText.h"
#include "MainWindow.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "QOREngine.h"
#include "RightClickMenu.h"
#include "ServerScript.h"
#include "TestGameServer.h"
#include "TimerManager.h"

#include "EngineTestSupport.h"
#include "FocusLock.h"
#include "MainFrameListener.h"
#include "QorTestSupport.h"

#include <CEGUI/CEGUI.h>
#include <Ogre.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using QorTools::clientBags;
using QorTools::ServerScript;
using QorTools::TestGameServer;

std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

// The main HUD: a window on the GUI sheet, which notices open on.
struct HudDouble : View {
    HudDouble()
    {
        CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
        root = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "DirectorTestHud");
        if (CEGUI::Window* sheet = gui.getRootWindow()) {
            sheet->addChild(root);
        } else {
            gui.setRootWindow(root);
        }
    }
    ~HudDouble() override
    {
        CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
        if (gui.getRootWindow() == root) {
            gui.setRootWindow(nullptr);
        }
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
    CEGUI::Window* getRootWindow() override { return root; }
    CEGUI::Window* root = nullptr;
};

// Counts the frames the engine renders.
struct FrameCounter : Ogre::FrameListener {
    bool frameStarted(const Ogre::FrameEvent&) override
    {
        ++frames;
        return true;
    }
    int frames = 0;
};

// Notes the first scene event of every switch, with the frame it came in.
struct SceneEvents : SafeSubscriber {
    explicit SceneEvents(const FrameCounter& counter) : counter(counter)
    {
        for (const char* name : {"UI_checkGuideShow", "UI_MiniMapUIPos", "UI_ChangeExpBarUIPos",
                                 "UI_HideCharState", "UI_SetCharState"}) {
            subscribeEvent(name, &SceneEvents::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        std::string line = name;
        if (args.isExist("Type")) {
            line += " " + args.get("Type").getString();
        }
        if (args.isExist("BigMap")) {
            line += " " + std::to_string(static_cast<int>(args.get("BigMap").getDouble()));
        }
        got.push_back(line);
        if (name == "UI_checkGuideShow") {
            initFrames.push_back(counter.frames);
        }
        return 0;
    }
    const FrameCounter& counter;
    std::vector<std::string> got;
    std::vector<int> initFrames;
};

class DirectorScenarioTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor director test", 800, 600, "GUI/lua_scripts", "lua_scripts"}));
        // The script's cities are the sample city.
        addWorldContent(QOR_CONTENT_DIR);
        events->setErrorSink([this](const std::string& line) { dropped.push_back(line); });
        login = std::make_unique<LoginStandIn>();
        engine->Root().addFrameListener(&counter);
        installDoubles();
        // The navigation maps of the script's two cities, a walkable cell each.
        for (const char* city : {"town", "port"}) {
            std::ofstream(maps.path() + "/" + city + ".smap") << "1 1 1 1\nn 0 x 16 z 16\n0\n";
        }
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            maps.path(), "FileSystem", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    void TearDown() override
    {
        delete Game::getSingletonPtr();
        sceneNeighbours() = SceneNeighbours();
        if (engine) {
            engine->Root().removeFrameListener(&counter);
        }
        login.reset();
        stopClient();
    }

    void installDoubles()
    {
        SceneNeighbours& n = sceneNeighbours();
        n.showLoading = [this](CEGUI::Window* target) {
            loading.push_back(target == hudRoot() ? "show over HUD" : "show");
            showFrames.push_back(counter.frames);
        };
        n.hideLoading = [this](CEGUI::Window* target) {
            loading.push_back(target == hudRoot() ? "hide to HUD" : "hide");
        };
        n.makeMainView = [this](const std::string& name) -> std::unique_ptr<View> {
            if (name != "MainUI") {
                return nullptr;
            }
            auto hud = std::make_unique<HudDouble>();
            hud_ = hud.get();
            return hud;
        };
        // The player menu's rows go into the real shared menu, which the click pops up.
        n.buildPlayerMenu = [this](const std::string& name, int bits, const std::string& menu, double) {
            menus.push_back(name + " " + std::to_string(bits) + " " + menu);
            RightClickMenu& shared = RightClickMenu::getSingleton();
            shared.beginMenu(menu, true);
            shared.setTitle(name);
            shared.addItem("Whisper", "UI_Whisper", name);
        };
        const auto sender = [](int number) {
            return [number] {
                DynamicProperty bag;
                bag.set("0", PropertyValue(number));
                MessageProcessor::getSingleton().send(bag);
            };
        };
        n.sendItemMap = sender(73);
        n.sendBlackList = sender(176);
    }
    CEGUI::Window* hudRoot() const { return hud_ ? hud_->root : nullptr; }

    void connect()
    {
        Kest::Handler::useStartupScrambleKey();
        ASSERT_EQ(processor->getConnector().connect(ACE_INET_Addr(port, "127.0.0.1")), 0);
    }
    // One pass of the main loop: a frame, window events, then queued events.
    void pass()
    {
        engine->Root().renderOneFrame(0.01f);
        window->pumpMessages();
        events->dispatchQueued();
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        // Checked before each pass: the pass that handled one message may have handled the
        // next ones as well, and a further pass would run past what the test looks at.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (done()) {
                return true;
            }
            pass();
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool handled(long long number) const
    {
        return std::find(login->handled.begin(), login->handled.end(), number) != login->handled.end();
    }
    std::vector<long long> sentNumbers() const
    {
        std::vector<long long> numbers;
        for (const DynamicProperty& bag : clientBags(server)) {
            numbers.push_back(bag.get("0").getInteger());
        }
        return numbers;
    }
    DynamicProperty lastSent(long long number) const
    {
        DynamicProperty found;
        for (const DynamicProperty& bag : clientBags(server)) {
            if (bag.get("0").getInteger() == number) {
                found = bag;
            }
        }
        return found;
    }
    std::vector<std::string> stack() const
    {
        std::vector<std::string> names;
        for (const auto& controller : Game::getSingleton().director->getControllers()) {
            names.push_back(controller->getName());
        }
        return names;
    }
    static void fireClick(int button, int id)
    {
        DynamicProperty click;
        click.set("button", PropertyValue(button));
        click.set("EntityID", PropertyValue(id));
        click.set("screenX", PropertyValue(200));
        click.set("screenY", PropertyValue(150));
        EventManager::getSingleton().fireEvent("Logic_EntityClicked", click, true);
    }
    // The notice popup shown last, by its prefix ("3_"), or empty.
    static std::string noticePrefix()
    {
        for (int n = 64; n > 0; --n) {
            if (Kest::GUICompat::findWindow(std::to_string(n) + "_NoticeMsg")) {
                return std::to_string(n) + "_";
            }
        }
        return "";
    }
    static bool messageBoxShown()
    {
        for (int n = 64; n > 0; --n) {
            if (Kest::GUICompat::findWindow(std::to_string(n) + "_MessageBox")) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<LoginStandIn> login;

    FrameCounter counter;
    HudDouble* hud_ = nullptr;
    std::vector<std::string> loading;
    std::vector<int> showFrames;
    std::vector<std::string> menus;
    std::vector<std::string> dropped;
    QorTest::TempDir maps{"qor-director-maps"};
};

TEST_F(DirectorScenarioTest, CityBattleCityDuelAndLogoutAgainstTheServer)
{
    ServerScript script([] {
        std::vector<std::string> lines;
        if (!ServerScript::readFile(QOR_GAME_SERVER_SCRIPTS "/director.txt", lines)) {
            throw std::runtime_error("no director script");
        }
        return lines;
    }());
    script.playOn(server);
    SceneEvents scene(counter);
    connect();
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() != nullptr; }));
    // Only the pings the switches send count here, not the keep-alive's.
    timers->stopTimer(Game::kPingTimer);

    // 40: the city, on top of the main screen built at the game's start.
    ASSERT_TRUE(passUntil([&] { return handled(40); }));
    EXPECT_EQ(stack(), (std::vector<std::string>{"GameMainUI", "CityController"}));
    EXPECT_EQ(scene.got, (std::vector<std::string>{"UI_checkGuideShow City 1", "UI_MiniMapUIPos City 1",
                                                   "UI_ChangeExpBarUIPos City 1", "UI_HideCharState"}));
    EXPECT_EQ(loading, std::vector<std::string>{"show over HUD"});
    // One frame with the loading screen on, then the city.
    ASSERT_EQ(showFrames.size(), 1u);
    ASSERT_EQ(scene.initFrames.size(), 1u);
    EXPECT_EQ(scene.initFrames[0], showFrames[0] + 1);
    EXPECT_FALSE(window->guiCursor);
    ASSERT_TRUE(server.waitForFrames(3, 5000));
    EXPECT_EQ(sentNumbers(), (std::vector<long long>{10, 43, 10}));
    EXPECT_EQ(lastSent(43).get("1").getString(), "city");

    // Dialogs left open over the city: one that holds the input, one that goes during the
    // battle, and one closed; beside them a part of the HUD. None is drawn before the battle.
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    const auto dialog = [&](const char* type, const char* name, bool shown) {
        CEGUI::Window* w = windows.createWindow(type, name);
        hudRoot()->addChild(w);
        w->setVisible(shown);
        return w;
    };
    CEGUI::Window* tavern = dialog("Skined/FrameWindow", "Tavern", true);
    CEGUI::Window* box = dialog("Skined/FrameWindow", "1_MessageBox", true);
    box->setModalState(true);
    CEGUI::Window* request = dialog("Skined/FrameWindow", "Request", true);
    CEGUI::Window* closed = dialog("Skined/FrameWindow", "ForgeDialog", false);
    CEGUI::Window* hudPart = dialog("DefaultWindow", "OnlineGift", true);

    // Clicks on the city's characters (handed to the city's entities here, without a frame
    // that would let the battle in): the state of Bob; no menu for the own character; Bob's
    // menu at the click.
    DynamicProperty bob;
    bob.set("CharID", PropertyValue(7.0));
    bob.set("Name", PropertyValue("Bob"));
    events->fireEvent("_p_51", bob, true);
    DynamicProperty self;
    self.set("1", PropertyValue(5.0));
    self.set("2", PropertyValue(100.0));
    events->fireEvent("_p_50", self, true);
    fireClick(0, 7);
    fireClick(1, 5);
    EXPECT_TRUE(menus.empty());
    fireClick(1, 7);
    EXPECT_EQ(menus, std::vector<std::string>{"Bob 511 CharacterCommonMenu"});
    CEGUI::Window* popup = RightClickMenu::getSingleton().getPopupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(scene.got.back(), "UI_SetCharState");

    // 56 hands the sheet back to the main screen; 500 swaps the battle in.
    ASSERT_TRUE(passUntil([&] { return handled(500); }));
    EXPECT_EQ(loading, (std::vector<std::string>{"show over HUD", "hide to HUD", "show over HUD"}));
    EXPECT_EQ(stack(), (std::vector<std::string>{"GameMainUI", "BattleController"}));
    EXPECT_TRUE(Game::getSingleton().inBattle());
    EXPECT_EQ(scene.got.back(), "UI_HideCharState");
    EXPECT_EQ(scene.got[scene.got.size() - 2], "UI_ChangeExpBarUIPos Battle");
    // A right click in battle opens nothing.
    fireClick(1, 7);
    EXPECT_EQ(menus.size(), 1u);
    // The dialogs stand aside while the battle shows, and the box holds the input no more;
    // the HUD stays. One goes meanwhile.
    EXPECT_FALSE(tavern->isVisible());
    EXPECT_FALSE(box->isVisible());
    EXPECT_FALSE(request->isVisible());
    EXPECT_EQ(CEGUI::System::getSingleton().getDefaultGUIContext().getModalWindow(), nullptr);
    EXPECT_TRUE(hudPart->isVisible());
    EXPECT_EQ(Game::getSingleton().director->dialogsSetAside(), 3u);
    windows.destroyWindow(request);

    // Two tables that cannot make a city, then a city without a big map: the scene kind it
    // sends is already the city's.
    dropped.clear();
    ASSERT_TRUE(passUntil([&] { return sentNumbers().size() >= 6; }));
    ASSERT_TRUE(server.waitForFrames(6, 5000));
    EXPECT_EQ(dropped.size(), 2u);
    // The replay request that follows may be answered already.
    const std::vector<long long> switches = sentNumbers();
    EXPECT_EQ(std::vector<long long>(switches.begin(), switches.begin() + 6),
              (std::vector<long long>{10, 43, 10, 10, 43, 10}));
    EXPECT_EQ(lastSent(43).get("1").getString(), "city");
    EXPECT_EQ(stack(), (std::vector<std::string>{"GameMainUI", "CityController"}));
    EXPECT_EQ(scene.got[scene.got.size() - 4], "UI_checkGuideShow City 0");
    // Back in the city the dialogs are back as they were: the box holds the input again, the
    // closed one stays closed.
    EXPECT_TRUE(tavern->isVisible());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(CEGUI::System::getSingleton().getDefaultGUIContext().getModalWindow(), box);
    EXPECT_FALSE(closed->isVisible());
    EXPECT_EQ(Game::getSingleton().director->dialogsSetAside(), 0u);
    box->setModalState(false);
    for (CEGUI::Window* w : {tavern, box, closed, hudPart}) {
        windows.destroyWindow(w);
    }

    // 999 with "2": the replay goes to the server.
    ASSERT_TRUE(passUntil([&] { return handled(999); }));
    ASSERT_TRUE(server.waitForFrames(7, 5000));
    const DynamicProperty replay = lastSent(648);
    ASSERT_TRUE(replay.isExist("1"));
    EXPECT_EQ(replay.get("1").getString(), "");
    EXPECT_EQ(replay.get("2").getString(), "777");

    // 321: the duel popup on the main screen; OK accepts.
    ASSERT_TRUE(passUntil([&] { return handled(321); }));
    const std::string prefix = noticePrefix();
    ASSERT_FALSE(prefix.empty());
    CEGUI::Window* notice = Kest::GUICompat::findWindow(prefix + "NoticeMsg");
    EXPECT_EQ(notice->getParent(), hudRoot());
    EXPECT_EQ(str(notice->getText()), "Duel");
    EXPECT_EQ(str(Kest::GUICompat::findWindow(prefix + "NoticeMsg/btnMsg")->getText()),
              "[colour='FFFFFFFF']Bob invites you");
    EXPECT_EQ(str(notice->getUserString("exData")), "4242");
    EXPECT_TRUE(timers->isRunning(prefix + "NoticeMsg"));
    CEGUI::Window* ok = Kest::GUICompat::findWindow(prefix + "NoticeMsg/btnOK");
    CEGUI::WindowEventArgs okClick(ok);
    ok->fireEvent(CEGUI::PushButton::EventClicked, okClick, CEGUI::PushButton::EventNamespace);
    ASSERT_TRUE(server.waitForFrames(8, 5000));
    const DynamicProperty answer = lastSent(322);
    ASSERT_TRUE(answer.isExist("1"));
    EXPECT_EQ(answer.get("1").getDouble(), 4242.0);
    EXPECT_EQ(answer.get("2").getDouble(), 1.0);

    // Logout: 73 and 176, then the connection ends as expected: no box, the game goes.
    events->fireEvent("Logout", DynamicProperty(), true);
    EXPECT_TRUE(Game::getSingleton().logoutRequested);
    ASSERT_TRUE(passUntil([] { return Game::getSingletonPtr() == nullptr; }));
    EXPECT_FALSE(messageBoxShown());
    const std::vector<long long> sent = sentNumbers();
    ASSERT_GE(sent.size(), 10u);
    EXPECT_EQ(std::vector<long long>(sent.begin() + 8, sent.begin() + 10), (std::vector<long long>{73, 176}));
    EXPECT_EQ(script.failures(), std::vector<std::string>{});
}

} // namespace

// The update screen in the client under the display with headless Chromium: its page is
// served by a local HTTP server, calls the bridge object "Launcher" and hears back through
// its own functions; the lists are 7z packages from the same server.
#include "UpdateScreen.h"

#include "ArchiveTestSupport.h"
#include "CharacterManager.h"
#include "Chrome.h"
#include "EngineTestSupport.h"
#include "GlobalDefine.h"
#include "HttpServer.h"
#include "LocalizedText.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "MultiThreadDownload.h"
#include "OverlayerWebPage.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "Window/WindowControl.h"

#include <OgreRenderWindow.h>
#include <OgreRoot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Runs a bridge command on request and reports what the screen calls back.
const char kUpdatePage[] =
    "<html><body style='background:#204080'><script>"
    "function changeUpdaterText(t){Kest.note('text',t);}"
    "function changeUpdaterProgress(p){Kest.note('progress',p);}"
    "function startGameButtonEnable(){Kest.note('enable');}"
    "function preparePV(){Kest.note.apply(null,['pv'].concat(Array.prototype.slice.call(arguments)));}"
    "function geometry(){Kest.note('geometry',Launcher.Left,Launcher.Top,Launcher.Width,Launcher.Height);}"
    "function run(n,a,t,o){var x=o?window[o]:Launcher;try{x[n].apply(x,a);}catch(e){}Kest.note('ran',n,t);"
    "fetch('/files/ran-'+n).catch(function(){});}"
    // The settings as the page's own script found them when it began.
    "var early=typeof Qor==='object'?[Qor.Width,Qor.WinStyle]:[];"
    "function settings(){Kest.note('qor',typeof Qor.setConfig,early,Qor.Width,Qor.SoundVolume,Qor.WinStyle,"
    "Qor.LicenceAccept,Qor.DbgKey);}"
    "</script></body></html>";

struct Notes {
    std::vector<Kest::JSArray> all;
    void note(Kest::WebView*, const Kest::JSArray& args) { all.push_back(args); }
    std::size_t count(const std::string& kind) const
    {
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const Kest::JSArray& a) { return a[0].asString() == kind; }));
    }
    // Whether a note of that kind carries the token as its third value; the page's notes of
    // earlier calls may still come after it.
    bool has(const std::string& kind, int token) const
    {
        return std::any_of(all.begin(), all.end(), [&](const Kest::JSArray& a) {
            return a[0].asString() == kind && a.size() > 2 && a[2].isInt() && a[2].asInt() == token;
        });
    }
    const Kest::JSArray* last(const std::string& kind) const
    {
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)[0].asString() == kind) {
                return &*it;
            }
        }
        return nullptr;
    }
};

class UpdateScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QOR_WEBENGINE", QOR_WEBENGINE_PATH, 1);
        setenv("QOR_NONINTERACTIVE", "1", 1);
        root = scratch.path();
        fs::create_directories(root + "/Bin/Rel");
        fs::create_directories(root + "/cache/web");
        fs::create_directories(root + "/Data/Launcher");
        std::ofstream(root + "/Data/Launcher/splash.html") << "<body style='background:#000'>splash</body>";
        paths = std::make_unique<PathDefine>(root + "/Bin/Rel/qor");
        settings = std::make_unique<GlobalDefine>(Kest::AString(root + "/"));
        settings->loadConfig();
        engine = std::make_unique<Kest::QOREngine>(true);
        log = std::make_unique<EngineTest::LogCapture>();
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        ASSERT_TRUE(engine->SetupRender(false, false, "512 x 256", 0, true, false));
        window = std::make_unique<MainWindow>();
        window->createMainWindow(Kest::AString("Qor update test"));
        engine->CreateGameWindow(reinterpret_cast<void*>(window->hwnd),
                                 reinterpret_cast<void*>(window->hwnd));
        window->renderWindow = &engine->GetWindow();
        window->addWindowListener(engine->getFrameListener());
        window->showWindow(1000, 700);
        chrome = &Kest::Chrome::getSingleton();
        chrome->init("QorGame", "en-US", Kest::AString(root + "/cache/web/"), Kest::AString());
        if (!chrome->_getCore()->isRunning()) {
            GTEST_SKIP() << "no browser: " << chrome->_getCore()->failureReason();
        }
        server.setRoot(root + "/site");
        fs::create_directories(root + "/site/lists");
        fs::create_directories(root + "/site/res");
        server.setFile("update.html", kUpdatePage);
        ASSERT_TRUE(server.start()) << server.lastError();
        settings->startPageUrl = server.url("/files/update.html");
    }
    void TearDown() override
    {
        UpdateScreen::setNextScreenMaker(nullptr);
        delete UpdateScreen::current();
        if (chrome) {
            chrome->Update();
        }
        server.stop();
        window.reset();
        languages.reset();
        log.reset();
        engine.reset();
        settings.reset();
        paths.reset();
    }

    // Makes the screen, with the test's recorder on its page, and waits until the page
    // can be driven.
    UpdateScreen* open()
    {
        auto* screen = new UpdateScreen();
        screen->mainPage()->bind(Kest::AString("Kest"), Kest::AString("note"),
                                 Kest::makeDelegate(&notes, &Notes::note));
        waitForPage(*screen);
        return screen;
    }
    // Until the page has loaded, the call finds no function and is dropped.
    void waitForPage(UpdateScreen& screen)
    {
        const std::size_t before = notes.count("ran");
        for (int i = 0; i < 75 && notes.count("ran") == before; ++i) {
            screen.mainPage()->callFunction("run", probe("logined", "ready"));
            passUntil([&] { return notes.count("ran") > before; }, 200);
        }
    }
    static Kest::JSArray probe(const char* command, const Kest::JSValue& arg)
    {
        Kest::JSArray args(Json::arrayValue);
        args.append(command);
        Kest::JSArray inner(Json::arrayValue);
        inner.append(arg);
        args.append(inner);
        return args;
    }

    // Has the page run one command; the token of the note the page sends once it has made
    // the call.
    int send(UpdateScreen& screen, const std::string& command, const Kest::JSArray& args,
             const char* object = nullptr)
    {
        const int token = ++calls;
        Kest::JSArray call(Json::arrayValue);
        call.append(command);
        call.append(args);
        call.append(token);
        if (object) {
            call.append(object);
        }
        screen.mainPage()->callFunction("run", call);
        return token;
    }
    // Runs one command on the page and waits until the page has made the call: its note
    // carries a token of this call's own, and the page's calls arrive in order.
    void run(UpdateScreen& screen, const std::string& command, const Kest::JSArray& args,
             const char* object = nullptr)
    {
        const int token = send(screen, command, args, object);
        // A busy machine can hold the page's answer back for many seconds.
        ASSERT_TRUE(passUntil([&] { return notes.has("ran", token); }, 60000)) << command;
    }

    // Two empty lists on the page's server, each in the package its stem names; the
    // list's bytes.
    QorTest::Bytes serveEmptyLists()
    {
        const std::string idx = root + "/empty.idx";
        KestTest::writeListFile(idx, {});
        const QorTest::Bytes listBytes = QorTest::readFile(idx);
        KestTest::write7z(root + "/site/lists/main.idx.7z", {{"main.idx", listBytes}});
        KestTest::write7z(root + "/site/res/resourcesub.idx.7z", {{"resourcesub.idx", listBytes}});
        return listBytes;
    }

    void pass()
    {
        window->pumpMessages();
        engine->Root().renderOneFrame();
    }
    bool passUntil(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        return QorTest::waitFor(
            [&] {
                pass();
                return done();
            },
            std::chrono::milliseconds(timeoutMs));
    }

    static Kest::JSArray list(std::initializer_list<Kest::JSValue> values)
    {
        Kest::JSArray out(Json::arrayValue);
        for (const Kest::JSValue& v : values) {
            out.append(v);
        }
        return out;
    }

    // The engine writes its log into the current folder: a scratch one.
    EngineTest::ScratchFolder workFolder;
    QorTest::TempDir scratch;
    std::string root;
    std::unique_ptr<PathDefine> paths;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<EngineTest::LogCapture> log;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<MainWindow> window;
    Kest::Chrome* chrome = nullptr;
    QorTest::HttpServer server;
    Notes notes;
    int calls = 0;
};

TEST_F(UpdateScreenTest, BridgeCommandsCheckTheirArgumentsAndPagesWriteOnlyTheirSettings)
{
    UpdateScreen* screen = open();
    ASSERT_EQ(UpdateScreen::current(), screen);
    ASSERT_GE(notes.count("ran"), 1u) << "the update page drives the bridge";

    struct Case {
        const char* command;
        Kest::JSArray args;
        const char* host; // GlobalDefine's server host afterwards
        int port;
        const char* service;
    };
    const Case servers[] = {
        {"selectServer", list({"game.one", 7001, "svc1"}), "game.one", 7001, "svc1"},
        {"selectServer", list({"game.two", 65536 + 7002, "svc2", "extra"}), "game.two", 7002, "svc2"},
        {"selectServer", list({"game.bad", "7003", "svc3"}), "game.two", 7002, "svc2"},
        {"selectServer", list({"game.bad", 7003}), "game.two", 7002, "svc2"},
        {"selectServer", list({5, 7003, "svc3"}), "game.two", 7002, "svc2"},
    };
    for (const Case& c : servers) {
        run(*screen, c.command, c.args);
        EXPECT_EQ(settings->serverHost, c.host) << c.args.toStyledString();
        EXPECT_EQ(settings->serverPort, c.port) << c.args.toStyledString();
        EXPECT_EQ(settings->loginService, c.service) << c.args.toStyledString();
    }

    settings->config.set("Width", PropertyValue(1200));
    settings->config.set("Skin", PropertyValue("qorDefault"));
    settings->config.set("SoundVolume", PropertyValue(0.5));
    struct Setting {
        Kest::JSArray args;
        const char* key;
        PropertyValue expected;
    };
    const Setting writes[] = {
        {list({"Width", 1024, "integer"}), "Width", PropertyValue(1024)},
        // The page names the type, but each setting has its own (the settings table): a
        // value of another type is refused, whatever the page calls it.
        {list({"Width", 1.5, "double"}), "Width", PropertyValue(1024)},
        {list({"Width", "800", "string"}), "Width", PropertyValue(1024)},
        {list({"Skin", 5, "integer"}), "Skin", PropertyValue("qorDefault")},
        {list({"Skin", 5.0, "double"}), "Skin", PropertyValue("qorDefault")},
        {list({"SoundVolume", 1, "integer"}), "SoundVolume", PropertyValue(0.5)},
        {list({"SoundVolume", 0.25, "double"}), "SoundVolume", PropertyValue(0.25)},
        {list({"WinStyle", "Normal", "string"}), "WinStyle", PropertyValue("Normal")},
        {list({"WinStyle", 3, "string"}), "WinStyle", PropertyValue("Normal")},
        {list({"WinStyle", "Max", "other"}), "WinStyle", PropertyValue("Normal")},
        {list({"WinStyle", "Max"}), "WinStyle", PropertyValue("Normal")},
        {list({"Skin", "qorDark", "string"}), "Skin", PropertyValue("qorDark")},
        {list({"DbgKey", 123456, "integer"}), "DbgKey", PropertyValue(0)},
        {list({"Username", "someone", "string"}), "Username", PropertyValue("")},
    };
    for (const Setting& w : writes) {
        run(*screen, "setProperty", w.args);
        EXPECT_TRUE(settings->config.get(w.key) == w.expected) << w.args.toStyledString();
    }

    settings->config.set("Width", PropertyValue(1024));
    // A value of another type than asked (as a damaged file or an older page left it) is
    // answered as a missing one, never read as what it is not.
    settings->config.set("Skin", PropertyValue(5));
    run(*screen, "processProperty", list({"Width", "integer"}));
    run(*screen, "processProperty", list({"NoSuchKey", "integer"}));
    run(*screen, "processProperty", list({"Width"}));
    run(*screen, "processProperty", list({"Width", "string"}));
    run(*screen, "processProperty", list({"Skin", "string"}));
    run(*screen, "processProperty", list({"Skin", "integer"}));
    ASSERT_TRUE(passUntil([&] { return notes.count("pv") >= 5; }));
    passUntil([] { return false; }, 300);
    ASSERT_EQ(notes.count("pv"), 5u) << "a call with a missing argument is not answered";
    std::vector<Kest::JSArray> answers;
    for (const Kest::JSArray& a : notes.all) {
        if (a[0].asString() == "pv") {
            answers.push_back(a);
        }
    }
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], list({"pv", "Width", 1024}));
    EXPECT_EQ(answers[1], list({"pv", "NoSuchKey"}));
    EXPECT_EQ(answers[2], list({"pv", "Width"}));
    EXPECT_EQ(answers[3], list({"pv", "Skin"}));
    EXPECT_EQ(answers[4], list({"pv", "Skin", 5}));
    // Every reader of the setting takes the table's default for it.
    EXPECT_EQ(settings->textSetting("Skin"), "qorDefault");
    settings->config.set("Skin", PropertyValue("qorDefault"));

    // Window commands move the game window and tell the page where it is.
    const Platform::WindowId id =
        static_cast<Platform::WindowId>(reinterpret_cast<std::uintptr_t>(engine->GetWindowHWND()));
    run(*screen, "moveWindow", list({40, 30}));
    run(*screen, "moveWindowRel", list({5, -10}));
    run(*screen, "moveWindow", list({40}));
    Platform::WindowRect rect;
    ASSERT_TRUE(passUntil([&] { return Platform::getWindowRect(id, rect) && rect.x == 45 && rect.y == 20; }))
        << rect.x << "," << rect.y;
    screen->mainPage()->callFunction("geometry");
    ASSERT_TRUE(passUntil([&] { return notes.count("geometry") > 0; }));
    EXPECT_EQ((*notes.last("geometry"))[1].asInt(), 45);
    EXPECT_EQ((*notes.last("geometry"))[2].asInt(), 20);

    run(*screen, "resize", list({640, 480, 1}));
    run(*screen, "resize", list({640, 480}));
    ASSERT_TRUE(passUntil(
        [&] { return Platform::getWindowRect(id, rect) && rect.width == 640 && rect.height == 480; }));
    EXPECT_EQ(rect.x, (engine->getScreenWidth() - 640) / 2);
    EXPECT_EQ(rect.y, (engine->getScreenHeight() - 480) / 2);
    EXPECT_EQ(screen->mainPage()->width(), 640u);

    // An update call of the wrong shape starts nothing.
    run(*screen, "update", list({"http://127.0.0.1:1/lists/main.idx.7z"}));
    EXPECT_EQ(screen->pendingListCount(), 0);
    EXPECT_TRUE(log->contains("Launcher.update call error."));

    // A page of another origin in the same view changes nothing.
    QorTest::HttpServer other;
    other.setFile("update.html", kUpdatePage);
    ASSERT_TRUE(other.start());
    screen->mainPage()->openURL(Kest::AString(other.url("/files/update.html")));
    passUntil([&] { return other.requestCount("/files/update.html") > 0; });
    passUntil([] { return false; }, 1500);
    const std::size_t before = notes.all.size();
    Kest::JSArray foreign(Json::arrayValue);
    foreign.append("selectServer");
    foreign.append(list({"evil.host", 1, "evil"}));
    screen->mainPage()->callFunction("run", foreign);
    ASSERT_TRUE(passUntil([&] { return other.requestCount("/files/ran-selectServer") > 0; }))
        << "the foreign page made the call";
    passUntil([] { return false; }, 500);
    EXPECT_EQ(settings->serverHost, "game.two");
    EXPECT_EQ(notes.all.size(), before) << "the foreign page cannot even reach the recorder";
}

// The page asks for any size: the window (and the page with it) never grows beyond the
// screen, and frames are drawn at every size it gets.
TEST_F(UpdateScreenTest, ResizeKeepsTheWindowWithinTheScreen)
{
    UpdateScreen* screen = open();
    const Platform::WindowId id =
        static_cast<Platform::WindowId>(reinterpret_cast<std::uintptr_t>(engine->GetWindowHWND()));
    const int screenWidth = engine->getScreenWidth();
    const int screenHeight = engine->getScreenHeight();
    ASSERT_GT(screenWidth, 640);
    ASSERT_GT(screenHeight, 480);
    run(*screen, "resize", list({640, 480}));
    Platform::WindowRect rect;
    ASSERT_TRUE(passUntil(
        [&] { return Platform::getWindowRect(id, rect) && rect.width == 640 && rect.height == 480; }));

    const double huge = 2147483647.0;
    const struct {
        Kest::JSArray args;
        int width; // the window's size afterwards
        int height;
    } cases[] = {
        {list({0, 0}), 640, 480},
        {list({0, 300}), 640, 480},
        {list({-800, -600}), 640, 480},
        {list({800, -600}), 640, 480},
        {list({800, 600}), 800, 600},
        {list({screenWidth, screenHeight}), screenWidth, screenHeight},
        {list({32767, 32767}), screenWidth, screenHeight},
        {list({400, 300}), 400, 300},
        {list({65535, 65535}), screenWidth, screenHeight},
        {list({huge, huge}), screenWidth, screenHeight},
        {list({huge + 1, 300}), screenWidth, screenHeight},
        {list({1024, huge}), 1024, screenHeight},
        {list({65535, 200}), screenWidth, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.toStyledString());
        run(*screen, "resize", c.args);
        const bool sized = passUntil(
            [&] {
                return Platform::getWindowRect(id, rect) && rect.width == c.width && rect.height == c.height;
            },
            5000);
        EXPECT_TRUE(sized) << rect.width << " x " << rect.height;
        EXPECT_EQ(rect.x, (screenWidth - c.width) / 2);
        EXPECT_EQ(rect.y, (screenHeight - c.height) / 2);
        // The renderer follows and keeps drawing.
        ASSERT_TRUE(passUntil([&] {
            return engine->GetWindow().getWidth() == static_cast<unsigned>(c.width) &&
                   engine->GetWindow().getHeight() == static_cast<unsigned>(c.height);
        }));
        pass();
        EXPECT_EQ(screen->mainPage()->width(), static_cast<unsigned>(c.width));
    }
}

TEST_F(UpdateScreenTest, StartGameWaitsForTheUpdateAndAServerThenHandsOverAtTheNextFrame)
{
    int made = 0;
    UpdateScreen::setNextScreenMaker([&made] { ++made; });
    serveEmptyLists();
    UpdateScreen* screen = open();
    // Before the resources are prepared a start is ignored, even with a server chosen.
    run(*screen, "selectServer", list({"127.0.0.1", 7001, "svc"}));
    run(*screen, "startGame", list({}));
    passUntil([] { return false; }, 200);
    EXPECT_EQ(UpdateScreen::current(), screen) << "a start before the update: the screen stays";
    EXPECT_TRUE(log->contains("Launcher.startGame before the update is complete: ignored."));
    EXPECT_FALSE(log->contains("Not select any server."));
    EXPECT_EQ(made, 0);

    run(*screen, "update", list({server.url("/files/lists/main.idx.7z"), server.url("/files/res")}));
    ASSERT_TRUE(passUntil([&] { return notes.count("enable") > 0; }, 40000));

    settings->serverHost.clear();
    run(*screen, "selectServer", list({"", 0, ""}));
    run(*screen, "startGame", list({}));
    passUntil([] { return false; }, 200);
    EXPECT_EQ(UpdateScreen::current(), screen) << "no server chosen: the screen stays";
    EXPECT_TRUE(log->contains("Not select any server."));
    EXPECT_EQ(made, 0);

    run(*screen, "selectServer", list({"127.0.0.1", 7001, "svc"}));
    // The hand-over closes the page: on a busy machine before its note of the call arrives.
    send(*screen, "startGame", list({}));
    ASSERT_TRUE(passUntil([&] { return UpdateScreen::current() == nullptr; }, 60000));
    EXPECT_EQ(made, 1);
    chrome->Update();
    EXPECT_EQ(chrome->getPage(UpdateScreen::kMainPage), nullptr);
    EXPECT_EQ(chrome->getPage(UpdateScreen::kSplashPage), nullptr);
}

// The page finds the settings as the members of "Qor" before its own script runs, in each
// document it loads, and changes the ones a page may change through Qor.setConfig.
TEST_F(UpdateScreenTest, ThePageReadsTheSettingsAsQorAndChangesThemThroughSetConfig)
{
    // An agreement's digest is no text: it must not keep the page from the settings, nor
    // from the bridge.
    settings->config.set("LicenceAccept", PropertyValue(std::string("\xff\x41\x00\x42", 4)));
    settings->config.set("Width", PropertyValue(1024));
    UpdateScreen* screen = open();
    ASSERT_GE(notes.count("ran"), 1u) << "the update page drives the bridge";
    screen->mainPage()->callFunction("settings");
    ASSERT_TRUE(passUntil([&] { return notes.count("qor") == 1; }));
    EXPECT_EQ(*notes.last("qor"), list({"qor", "function", list({1024, "Max"}), 1024, 0.5, "Max",
                                        std::string("\xEF\xBF\xBD\x41\x00\x42", 6), 0}));

    run(*screen, "setConfig", list({"SoundVolume", 0.25}), "Qor");
    run(*screen, "setConfig", list({"Width", 800}), "Qor");
    run(*screen, "setConfig", list({"DbgKey", 123456}), "Qor");
    run(*screen, "setConfig", list({"WinStyle"}), "Qor");
    EXPECT_TRUE(settings->config.get("SoundVolume") == PropertyValue(0.25));
    EXPECT_TRUE(settings->config.get("Width") == PropertyValue(800));
    EXPECT_EQ(settings->config.get("DbgKey").getInteger(), 0);
    EXPECT_EQ(settings->config.get("WinStyle").getString(), "Max");

    // The next document of the page finds the settings as they are now.
    screen->mainPage()->openURL(Kest::AString(server.url("/files/update.html?again")));
    ASSERT_TRUE(passUntil([&] { return server.requestCount("/files/update.html?again") > 0; }));
    waitForPage(*screen);
    screen->mainPage()->callFunction("settings");
    ASSERT_TRUE(passUntil([&] { return notes.count("qor") == 2; }));
    EXPECT_EQ(*notes.last("qor"), list({"qor", "function", list({800, "Max"}), 800, 0.25, "Max",
                                        std::string("\xEF\xBF\xBD\x41\x00\x42", 6), 0}));
}

// Started with a ticket, from the command line or by the update page's "startGameWithTicket"
// once its own update is done: the installation's page without servers, which names no list
// of its own, brings the ticket's lists up to date and starts the game.
TEST_F(UpdateScreenTest, TheTicketPageUpdatesTheTicketsListsAndStartsTheGame)
{
    fs::create_directories(root + "/Data/NoServerGameLauncher");
    fs::copy_file(QOR_INSTALL_ROOT "/Data/NoServerGameLauncher/game_login_uni.html",
                  root + "/Data/NoServerGameLauncher/game_login_uni.html");
    serveEmptyLists();
    fs::create_directories(root + "/site/ticket");
    fs::copy_file(root + "/site/lists/main.idx.7z", root + "/site/ticket/main.idx.7z");
    fs::copy_file(root + "/site/res/resourcesub.idx.7z", root + "/site/ticket/resourcesub.idx.7z");
    const std::string ticketList = server.url("/files/ticket/main.idx.7z?v=3");
    const Kest::JSArray ticket =
        list({"ST-1", ticketList, "127.0.0.1", 7001, "svc", "https://pay.invalid/", "about:blank"});

    for (const bool fromCommandLine : {true, false}) {
        SCOPED_TRACE(fromCommandLine ? "from the command line" : "from the update page");
        int made = 0;
        UpdateScreen::setNextScreenMaker([&made] { ++made; });
        const std::size_t listsBefore = server.requestCount("/files/ticket/main.idx.7z?v=3");
        const std::size_t subListsBefore = server.requestCount("/files/ticket/resourcesub.idx.7z?v=3");
        settings->loginTicket.clear();
        settings->updateListUrl.clear();
        settings->serverHost.clear();
        settings->serverPort = 0;
        if (fromCommandLine) {
            settings->loginTicket = "ST-1";
            settings->updateListUrl = ticketList;
            settings->serverHost = "127.0.0.1";
            settings->serverPort = 7001;
            new UpdateScreen();
        } else {
            UpdateScreen* screen = open();
            run(*screen, "update", list({server.url("/files/lists/main.idx.7z"), server.url("/files/res")}));
            ASSERT_TRUE(passUntil([&] { return notes.count("enable") > 0; }, 40000));
            run(*screen, "startGameWithTicket", ticket);
        }
        ASSERT_TRUE(passUntil([&] { return UpdateScreen::current() == nullptr; }, 60000));
        EXPECT_EQ(made, 1);
        EXPECT_EQ(server.requestCount("/files/ticket/main.idx.7z?v=3"), listsBefore + 1);
        EXPECT_EQ(server.requestCount("/files/ticket/resourcesub.idx.7z?v=3"), subListsBefore + 1);
        EXPECT_EQ(settings->resourceBaseUrl, server.url("/files/ticket"));
        EXPECT_EQ(settings->loginTicket, "ST-1");
        EXPECT_EQ(settings->serverHost, "127.0.0.1");
        EXPECT_EQ(settings->serverPort, 7001);
        chrome->Update();
    }
    EXPECT_EQ(settings->loginService, "svc");
    EXPECT_EQ(settings->payPageUrl, "https://pay.invalid/");

    // A list that a page names stays its own with a ticket too: only the resources come from
    // the ticket's folder.
    settings->updateListUrl.clear();
    UpdateScreen* screen = open();
    settings->updateListUrl = ticketList;
    const std::size_t enabled = notes.count("enable");
    const std::size_t ticketLists = server.requestCount("/files/ticket/main.idx.7z?v=3");
    run(*screen, "update", list({server.url("/files/lists/main.idx.7z?v=4"), server.url("/files/res")}));
    ASSERT_TRUE(passUntil([&] { return notes.count("enable") > enabled; }, 40000));
    EXPECT_EQ(server.requestCount("/files/lists/main.idx.7z?v=4"), 1u);
    EXPECT_EQ(server.requestCount("/files/ticket/resourcesub.idx.7z?v=4"), 1u);
    EXPECT_EQ(server.requestCount("/files/ticket/main.idx.7z?v=3"), ticketLists);
}

TEST_F(UpdateScreenTest, ListsArriveAsPackagesAndBrokenOnesAreFetchedAgain)
{
    const QorTest::Bytes listBytes = serveEmptyLists();
    // The main list first comes as a damaged package, the sub-resource list as a 404.
    const QorTest::Bytes good = QorTest::readFile(root + "/site/lists/main.idx.7z");
    QorTest::Bytes broken = good;
    broken.resize(good.size() / 2);
    QorTest::writeFile(root + "/site/lists/main.idx.7z", broken);
    server.refuseNext("res/resourcesub.idx.7z", 1);

    UpdateScreen* screen = open();
    run(*screen, "update", list({server.url("/files/lists/main.idx.7z?v=12"), server.url("/files/res")}));
    EXPECT_EQ(screen->pendingListCount(), 2);
    const std::string damaged = getText("LAUNCHER_UNCOMLST_ERROR").getString();
    ASSERT_TRUE(passUntil(
        [&] {
            const Kest::JSArray* t = notes.last("text");
            return t && (*t)[1].asString() == damaged;
        },
        20000));
    QorTest::writeFile(root + "/site/lists/main.idx.7z", good);
    ASSERT_TRUE(passUntil([&] { return notes.count("enable") > 0; }, 40000));
    passUntil([] { return false; }, 300);
    EXPECT_EQ(notes.count("enable"), 1u);
    EXPECT_EQ(screen->pendingGroupCount(), 0u);
    EXPECT_EQ((*notes.last("text"))[1].asString(), getText("LAUNCHER_COMPLATE").getString());

    EXPECT_EQ(QorTest::readFile(root + "/Data/main.uls"), listBytes);
    EXPECT_EQ(QorTest::readFile(root + "/Data/resourcesub.uls"), listBytes);
    EXPECT_GE(server.requestCount("/files/lists/main.idx.7z?v=12"), 2u);
    EXPECT_EQ(server.requestCount("/files/res/resourcesub.idx.7z?v=12"), 2u) << "a 404, then the list";
    EXPECT_TRUE(Ogre::ResourceGroupManager::getSingleton().resourceGroupExists("resourcesub"));
    for (const char* group : {"imagesets", "fonts", "layouts", "looknfeels", "lua_scripts", "schemes"}) {
        EXPECT_TRUE(Ogre::ResourceGroupManager::getSingleton().isResourceGroupInitialised(group)) << group;
    }
}

} // namespace

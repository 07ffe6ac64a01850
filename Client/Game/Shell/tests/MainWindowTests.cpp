// The game window with the engine rendering into it, in the test process.
#include "ClientMain.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "KestClock.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "QOREngine.h"

#include "FocusLock.h"

#include <gtest/gtest.h>

#include <Ogre.h>
#include <OgreWindowEventUtilities.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A window of the updater's class that records the launcher messages it receives.
struct FakeLauncher {
    FakeLauncher()
    {
        display = XOpenDisplay(nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint{};
        std::string name = "launcher";
        std::string cls = "NEX LAUNCHER";
        hint.res_name = name.data();
        hint.res_class = cls.data();
        XSetClassHint(display, window, &hint);
        XSync(display, False);
        messageAtom = XInternAtom(display, "_QOR_WINDOW_MESSAGE", False);
    }
    ~FakeLauncher()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    // Messages received so far: (message, wParam).
    std::vector<std::pair<long, long>> take()
    {
        std::vector<std::pair<long, long>> got;
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.message_type == messageAtom) {
                got.emplace_back(e.xclient.data.l[0], e.xclient.data.l[1]);
            }
        }
        return got;
    }
    void send(Window target, long message, long lParam)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = messageAtom;
        e.xclient.format = 32;
        e.xclient.data.l[0] = message;
        e.xclient.data.l[2] = lParam;
        XSendEvent(display, target, False, NoEventMask, &e);
        XFlush(display);
    }
    Display* display = nullptr;
    Window window = 0;
    Atom messageAtom = 0;
};

struct RefusingListener : OgreBites::WindowEventListener {
    bool windowClosing(Ogre::RenderWindow*) override { return false; }
};

struct MainWindowTest : ::testing::Test {
    // The game window takes the display's input focus.
    FocusLock focusLock;
    void SetUp() override
    {
        char name[] = "/tmp/qor-mainwindow-XXXXXX";
        root = ::mkdtemp(name);
        previous = fs::current_path();
        fs::current_path(root);
        settings = std::make_unique<GlobalDefine>(Kest::AString(root + "/"));
        settings->loadConfig();
        settings->launcherWindow = launcher.window;
        engine = std::make_unique<Kest::QOREngine>(true);
        ASSERT_TRUE(engine->SetupRender(false, false, "512 x 256", 0, true, false));
        events = std::make_unique<EventManager>();
        window = std::make_unique<MainWindow>();
        window->createMainWindow(Kest::AString("Qor test"));
        engine->CreateGameWindow(reinterpret_cast<void*>(window->hwnd),
                                 reinterpret_cast<void*>(window->hwnd));
        window->renderWindow = &engine->GetWindow();
        window->addWindowListener(engine->getFrameListener());
    }
    void TearDown() override
    {
        window.reset();
        events.reset();
        engine.reset();
        settings.reset();
        fs::current_path(previous);
        fs::remove_all(root);
    }
    // One pass of the main loop.
    void pass()
    {
        window->pumpMessages();
        engine->Root().renderOneFrame();
        events->dispatchQueued();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void passFor(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pass();
        }
    }

    FakeLauncher launcher;
    std::string root;
    fs::path previous;
    std::unique_ptr<GlobalDefine> settings;
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, ResizesReachTheGuiOneSecondLaterEachOnce)
{
    window->showWindow(1000, 700);
    // Let the resize of showing the window run its course first.
    passFor(1300);
    const int before = window->guiResizeCount();
    const long long start = Kest::monotonicMs();
    for (int width : {1050, 1100, 1150}) {
        window->window().resize(width, 720);
        passFor(60);
    }
    const long long resized = Kest::monotonicMs();
    // Nothing yet within the second after the first resize. On a busy machine one pass can
    // outlast what is left of that second: a count read before the second ended must hold.
    while (Kest::monotonicMs() - start < 900) {
        pass();
    }
    const int early = window->guiResizeCount();
    if (Kest::monotonicMs() - start < 1000) {
        EXPECT_EQ(before, early);
    }
    // Each one a second after it was seen, which on a busy machine may be a while after the
    // last resize was asked for.
    while (window->guiResizeCount() < before + 3 && Kest::monotonicMs() - resized < 2000) {
        pass();
    }
    passFor(300);
    EXPECT_EQ(before + 3, window->guiResizeCount());
    // The render window follows the game window at once.
    EXPECT_EQ(1150u, window->renderWindow->getWidth());
    EXPECT_EQ(720u, window->renderWindow->getHeight());
}

TEST_F(MainWindowTest, LauncherMessagesBothWays)
{
    window->showWindow(1000, 700);
    passFor(200);
    // Focus and activation go to the launcher.
    XSync(launcher.display, False);
    const auto got = launcher.take();
    bool focus = false;
    bool activated = false;
    for (const auto& m : got) {
        focus = focus || m.first == 1021;
        activated = activated || (m.first == 1022 && m.second != 0);
    }
    EXPECT_TRUE(focus);
    EXPECT_TRUE(activated);
    EXPECT_TRUE(window->active);

    // 1019 sizes the game window.
    launcher.send(window->hwnd, 1019, 1200 | (750L << 16));
    passFor(300);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(window->window().getSize(w, h));
    EXPECT_EQ(1200, w);
    EXPECT_EQ(750, h);
}

TEST_F(MainWindowTest, RefusedCloseKeepsTheWindowButSavesTheSettings)
{
    RefusingListener refusing;
    window->addWindowListener(&refusing);
    settings->config.set("Username", PropertyValue("kept"));
    Platform::GameWindowEvent close;
    close.type = Platform::GameWindowEvent::CloseRequested;
    window->handleEvent(close);
    EXPECT_TRUE(fs::exists(root + "/config.qor"));
    EXPECT_FALSE(window->renderWindow->isClosed());
    EXPECT_TRUE(engine->Root().renderOneFrame());

    window->removeWindowListener(&refusing);
    window->handleEvent(close);
    EXPECT_TRUE(window->renderWindow->isClosed());
    // The engine's frame listener now ends the loop.
    EXPECT_FALSE(engine->Root().renderOneFrame());
}

namespace {

struct FrameTimes : Ogre::FrameListener {
    bool frameStarted(const Ogre::FrameEvent& evt) override
    {
        times.push_back(evt.timeSinceLastFrame);
        return true;
    }
    std::vector<float> times;
};

} // namespace

TEST_F(MainWindowTest, TimeScaleSetsTheFrameTime)
{
    FrameTimes frames;
    engine->Root().addFrameListener(&frames);
    unsigned int reference = static_cast<unsigned int>(engine->Root().getTimer()->getMilliseconds());

    // 0 renders every frame with time 0.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(renderFrame(engine->Root(), 0.0f, reference));
        EXPECT_EQ(0.0f, frames.times.back());
    }
    // 2 renders twice the milliseconds since the last frame.
    for (int i = 0; i < 3; ++i) {
        const unsigned int before = reference;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_TRUE(renderFrame(engine->Root(), 2.0f, reference));
        const float measured = static_cast<float>(reference - before) / 1000.0f;
        EXPECT_GE(measured, 0.039f);
        EXPECT_FLOAT_EQ(measured * 2.0f, frames.times.back());
    }
    // Near 1 the rendering library times the frame: the reference stays where it was.
    const unsigned int kept = reference;
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(renderFrame(engine->Root(), 1.0005f, reference));
    }
    EXPECT_EQ(kept, reference);
    EXPECT_GE(frames.times.back(), 0.029f);
    // Scales that would give negative or undefined frame times count as 1.
    for (float bad :
         {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(renderFrame(engine->Root(), bad, reference));
        EXPECT_EQ(kept, reference);
        EXPECT_GE(frames.times.back(), 0.029f);
    }
    engine->Root().removeFrameListener(&frames);
}

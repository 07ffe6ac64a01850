// Runs the real client program under the test display.
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "ProgramTestSupport.h"

#include "ArchiveTestSupport.h"
#include "FocusLock.h"
#include "HttpServer.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>

// After the test framework: the X11 headers define names such as None.
#include "X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The game window once it is shown (up to four seconds) and its attributes; false when
// none is shown.
bool waitForGameWindow(Display* d, Window& window, XWindowAttributes& attrs)
{
    window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        window = TestX11::findShownWindowOfClass(d, "QorWin32");
        if (!window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return window != 0 && XGetWindowAttributes(d, window, &attrs);
}

// The window's pixels, row by row, as the X server holds them.
std::vector<unsigned long> grabWindow(Display* d, Window window, const XWindowAttributes& attrs)
{
    std::vector<unsigned long> pixels;
    XImage* shot = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width),
                             static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!shot) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(shot->width) * shot->height);
    for (int y = 0; y < shot->height; ++y) {
        for (int x = 0; x < shot->width; ++x) {
            pixels.push_back(XGetPixel(shot, x, y));
        }
    }
    XDestroyImage(shot);
    return pixels;
}

void writePpm(const fs::path& path, const XWindowAttributes& attrs, const std::vector<unsigned long>& pixels)
{
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << attrs.width << " " << attrs.height << "\n255\n";
    for (unsigned long p : pixels) {
        ppm.put(static_cast<char>((p >> 16) & 0xFF));
        ppm.put(static_cast<char>((p >> 8) & 0xFF));
        ppm.put(static_cast<char>(p & 0xFF));
    }
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The game window is shown at this size, and so is the child window the engine draws
// into; the window manager's close message then ends the game cleanly.
void expectShownThenClosedCleanly(QorTest::ChildProcess& qor, int width, int height)
{
    XSetErrorHandler(ignoreErrors);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, d);
    Window window = 0;
    XWindowAttributes attrs{};
    ASSERT_TRUE(waitForGameWindow(d, window, attrs));
    EXPECT_EQ(width, attrs.width);
    EXPECT_EQ(height, attrs.height);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &count)) {
        EXPECT_EQ(1u, count);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes child{};
            XGetWindowAttributes(d, children[i], &child);
            EXPECT_EQ(width, child.width);
            EXPECT_EQ(height, child.height);
        }
        XFree(children);
    } else {
        ADD_FAILURE() << "the game window's children cannot be listed";
    }
    TestX11::sendClose(d, window);
    XCloseDisplay(d);
    int status = 0;
    ASSERT_TRUE(qor.wait(20000, status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The login screen reaches the screen, not only the renderer's buffers: a screenshot of
// the window (kept beside the test's output as a PPM image) shows a drawn screen with the
// agreement panel in the middle within a few seconds.
void expectLoginScreenDrawn()
{
    XSetErrorHandler(ignoreErrors);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, d);
    Window window = 0;
    XWindowAttributes attrs{};
    ASSERT_TRUE(waitForGameWindow(d, window, attrs));
    std::vector<unsigned long> pixels;
    std::size_t drawn = 0;
    std::set<unsigned long> colours;
    bool titled = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pixels = grabWindow(d, window, attrs);
        ASSERT_EQ(static_cast<std::size_t>(attrs.width) * attrs.height, pixels.size());
        drawn = 0;
        colours.clear();
        for (unsigned long p : pixels) {
            drawn += (p & 0xFFFFFF) != 0;
            if (colours.size() < 64) {
                colours.insert(p & 0xFFFFFF);
            }
        }
        // The agreement panel (520 x 400, centred) has its title bar across the middle
        // column just below its top edge, and nothing above that edge: the first frames can
        // still show the layout of the window's first size.
        const auto pixelAt = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y) * attrs.width + x] & 0xFFFFFF;
        };
        titled = pixelAt(attrs.width / 2, attrs.height / 2 - 188) != 0 &&
                 pixelAt(attrs.width / 2, attrs.height / 2 - 215) == 0;
        if (drawn > pixels.size() / 50 && colours.size() >= 16 && titled) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XCloseDisplay(d);
    writePpm(fs::temp_directory_path() / "qor-window.ppm", attrs, pixels);
    EXPECT_GT(drawn, pixels.size() / 50) << "the window stays black";
    EXPECT_GE(colours.size(), 16u) << "the window shows no drawn screen";
    EXPECT_TRUE(titled) << "the agreement panel is not in the middle of the window";
}

struct ProgramTest : ::testing::Test {
    // The client gives its window the display's input focus.
    FocusLock focusLock;
    void SetUp() override
    {
        install.installProgram("qor");
        install.installProgram("QorCrashReport");
    }
    std::string log() const { return install.root() + "/Kest.log"; }
    ScratchInstallation install;
    const std::map<std::string, std::string> env{{"QOR_NONINTERACTIVE", "1"}, {"ALSOFT_DRIVERS", "null"}};
};

} // namespace

TEST_F(ProgramTest, StartsRendersAndClosesWithSettingsSaved)
{
    QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
    ASSERT_TRUE(waitForText(log(), "First frame Ok.", 30000)) << readFile(log());
    const std::string text = readFile(log());
    // The start-up stages in their order.
    std::size_t at = 0;
    for (const char* stage : {"Kest Engine Create Ok.", "Langage Check Ok.", "Webbrowser init Ok.",
                              "Render setup Ok.", "Window Create Ok.", "GUI folders Ok.", "Audio Create Ok.",
                              "Main loop start Ok.", "First frame Ok."}) {
        const std::size_t found = text.find(stage, at);
        ASSERT_NE(std::string::npos, found) << stage;
        at = found;
    }
    // The first screen is the update screen; the login screen waits for its start button.
    EXPECT_EQ(std::string::npos, text.find("completed loading of GUI layout from 'Login.layout'")) << text;
    EXPECT_EQ(std::string::npos, text.find("First screen failed")) << text;

    // Shown at the update screen's size until the window manager's close message ends it.
    expectShownThenClosedCleanly(qor, 400, 250);
    if (HasFatalFailure()) {
        return;
    }
    const std::string end = readFile(log());
    EXPECT_NE(std::string::npos, end.find("Window Destroy Ok."));
    EXPECT_NE(std::string::npos, end.find("All clear. Start Destroy Kest Engine."));

    const std::string saved = readFile(install.root() + "/config.qor");
    ASSERT_EQ(0u, saved.find("DP:"));
    DynamicProperty config;
    config.unmarshaling(saved);
    EXPECT_EQ(20u, config.size());
    for (const char* key : {"Language",      "Fullscreen",
                            "Width",         "Height",
                            "WinStyle",      "Top",
                            "Left",          "fsaa",
                            "Skin",          "Username",
                            "LicenceAccept", "LastLoginRole",
                            "ChatWidth",     "ChatHeightPercent",
                            "Tabs",          "SoundVolume",
                            "MusicVolume",   "FontSize",
                            "Tips",          "DbgKey"}) {
        EXPECT_TRUE(config.isExist(key)) << key;
    }
    // The language that start-up fell back to became the stored choice.
    EXPECT_EQ("ENG", config.get("Language").getString());
}

TEST_F(ProgramTest, RefusedCommandLinesSayWhyThenEndBeforeAnyWindow)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {"empty line",
         {},
         "The command line is empty: give a start page, or start the game with the starter."},
        {"launcher handle with three fields",
         {"12345", "a", "b"},
         "The command line names a launcher window but has 3 fields; it needs 1, 2, or at least 5."},
        {"launcher handle with four fields",
         {"12345", "a", "b", "c"},
         "The command line names a launcher window but has 4 fields; it needs 1, 2, or at least 5."},
        {"handle of no launcher window",
         {"12345", "T", "L", "H", "9000"},
         "Window 12345 named by the command line is not the updater's launcher window."},
    };
    const std::string errors = install.root() + "/stderr.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        QorTest::ChildProcess qor(install.program("qor"), c.args, install.root(), env, errors);
        int status = 0;
        ASSERT_TRUE(qor.wait(20000, status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(255, WEXITSTATUS(status)); // -1
        EXPECT_EQ(std::string("qor: ") + c.why + "\n", readFile(errors));
        // The log holds the refusal and nothing of an engine: none was created.
        const std::string text = readFile(log());
        EXPECT_NE(std::string::npos, text.find(std::string(": Command line refused: ") + c.why + "\n"))
            << text;
        EXPECT_EQ(std::string::npos, text.find("Kest Engine Create Ok.")) << text;
    }
    // The empty line returns before the settings are read; the others saved nothing either.
    EXPECT_FALSE(fs::exists(install.root() + "/config.qor"));
}

TEST_F(ProgramTest, StoredSizesTheScreenCannotShowOpenTheDefaultWindow)
{
    DynamicProperty stored;
    stored.set("Width", PropertyValue(99999));
    stored.set("Height", PropertyValue(-20));
    std::string text;
    stored.marshaling(text);
    std::ofstream(install.root() + "/config.qor", std::ios::binary) << text;

    QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
    ASSERT_TRUE(waitForText(log(), "First frame Ok.", 30000)) << readFile(log());
    // The update screen's own size whatever the settings hold.
    expectShownThenClosedCleanly(qor, 400, 250);
    if (HasFatalFailure()) {
        return;
    }
    // The sizes that could not be shown are not written back.
    DynamicProperty saved;
    saved.unmarshaling(readFile(install.root() + "/config.qor"));
    EXPECT_EQ(1200, saved.get("Width").getInteger());
    EXPECT_EQ(750, saved.get("Height").getInteger());
}

// The real chain of screens: the update page chooses a server and starts the game, the
// splash shows its logo and, once its fade has run out, the login screen comes.
TEST_F(ProgramTest, TheUpdatePagesStartLeadsThroughTheSplashToTheLoginScreen)
{
    // Two empty update lists, each in the package its stem names.
    const std::string site = install.root() + "/site";
    fs::create_directories(site + "/lists");
    fs::create_directories(site + "/res");
    KestTest::writeListFile(install.root() + "/empty.idx", {});
    const QorTest::Bytes listBytes = QorTest::readFile(install.root() + "/empty.idx");
    KestTest::write7z(site + "/lists/main.idx.7z", {{"main.idx", listBytes}});
    KestTest::write7z(site + "/res/resourcesub.idx.7z", {{"resourcesub.idx", listBytes}});
    QorTest::HttpServer server;
    server.setRoot(site);
    ASSERT_TRUE(server.start()) << server.lastError();
    // The page brings the lists up to date and presses start once it is offered.
    server.setFile("start.html", "<!DOCTYPE html><html><body><script>"
                                 "function changeUpdaterText(t){}"
                                 "function changeUpdaterProgress(p){}"
                                 "function preparePV(){}"
                                 "function startGameButtonEnable(){"
                                 "Launcher.selectServer('127.0.0.1', 9, 'qor');"
                                 "Launcher.startGame();}"
                                 "Launcher.show();"
                                 "Launcher.update('" +
                                     server.url("/files/lists/main.idx.7z?v=1") + "', '" +
                                     server.url("/files/res") +
                                     "');"
                                     "</script></body></html>");
    // The page runs in the game's browser.
    install.installProgram("Qor_WebEngine");
    QorTest::ChildProcess qor(install.program("qor"), {server.url("/files/start.html")}, install.root(), env);
    // Engine start, page, lists and the resource groups come first: up to a minute on a
    // busy machine under the sanitizers.
    ASSERT_TRUE(waitForText(log(), "addMouseListener OK, SplashMouse", 60000)) << readFile(log());
    // Nine seconds of logo, then the login screen at the end of a frame.
    ASSERT_TRUE(waitForText(log(), "completed loading of GUI layout from 'Login.layout'", 30000))
        << readFile(log());
    const std::string text = readFile(log());
    const std::size_t splash = text.find("addMouseListener OK, SplashMouse");
    const std::size_t gone = text.find("removeMouseListener OK, SplashMouse");
    const std::size_t login = text.find("completed loading of GUI layout from 'Login.layout'");
    EXPECT_LT(splash, gone);
    EXPECT_LT(gone, login) << "the splash is gone before the login screen is built";
    const std::size_t skin = text.find("GUI skin qorDefault Ok.");
    EXPECT_LT(splash, skin) << "the splash loads the skin";
    EXPECT_LT(skin, gone);
    EXPECT_EQ(std::string::npos, text.find("UI load failed")) << text;

    expectLoginScreenDrawn();
    if (HasFatalFailure()) {
        return;
    }
    // The splash put the window back at the settings' size.
    expectShownThenClosedCleanly(qor, 1200, 750);
}

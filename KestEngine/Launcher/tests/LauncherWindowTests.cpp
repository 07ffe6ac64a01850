// The updater's X11 window under Xvfb: hidden for its first four seconds, then the status
// line and the bar drawn in their places, and the close box ends the run with nothing started.
#include "HttpServer.h"
#include "LauncherFixtures.h"
#include "LauncherUI.h"

#include <gtest/gtest.h>

// After the test framework: Xlib defines None.
#include "X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace LauncherTest;

namespace {

const char* const kTitle = "NEX Launcher";

bool isMapped(Display* display, Window w)
{
    XWindowAttributes attrs;
    return XGetWindowAttributes(display, w, &attrs) && attrs.map_state == IsViewable;
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(Display* display, Window w, int x, int y)
{
    XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return {-1, -1, -1};
    XColor c;
    c.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &c);
    return {c.red >> 8, c.green >> 8, c.blue >> 8};
}

// Whether any pixel of the box is bright red or brighter: one picture and one colour query
// for the whole box, so that a loaded machine is not asked thousands of round trips.
bool boxHasBrightRed(Display* display, Window w, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::vector<XColor> colours(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            colours[static_cast<std::size_t>(row * width + column)].pixel = XGetPixel(image, column, row);
    XDestroyImage(image);
    XQueryColors(display, DefaultColormap(display, DefaultScreen(display)), colours.data(),
                 static_cast<int>(colours.size()));
    return std::any_of(colours.begin(), colours.end(), [](const XColor& c) { return (c.red >> 8) > 200; });
}

// Starts the updater with the caller's environment, minus the variables named, plus the
// ones given.
pid_t spawnLauncher(const std::string& program, const std::string& line, const std::vector<std::string>& drop,
                    const std::vector<std::string>& add)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        bool keep = true;
        for (const std::string& name : drop)
            keep = keep && std::string(*e).rfind(name + "=", 0) != 0;
        if (keep)
            envStrings.push_back(*e);
    }
    envStrings.insert(envStrings.end(), add.begin(), add.end());
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string name = "Launcher", arg = line;
    char* argv[] = {&name[0], &arg[0], nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

// The exit status of the process, or -1 when it has not ended within the time. The tests
// give it a bound far above what a run needs, since the sanitizer build on a loaded machine
// takes seconds to tear down.
int waitForExit(pid_t pid, int timeoutMs)
{
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string installLauncher(const std::string& root)
{
    makeFolders(root + "/Bin/Rel");
    std::filesystem::copy_file(QOR_LAUNCHER_PROGRAM, root + "/Bin/Rel/Launcher");
    std::filesystem::permissions(root + "/Bin/Rel/Launcher", std::filesystem::perms::owner_all);
    return root + "/Bin/Rel/Launcher";
}

} // namespace

TEST(LauncherWindow, ShowsAfterFourSecondsDrawsTheBarAndClosesWithoutStartingTheClient)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under Tools/with-display.sh)";
    TempDir dir;
    const std::string root = dir.path() + "/game";
    const std::string program = installLauncher(root);

    QorTest::HttpServer server;
    ASSERT_TRUE(server.start());
    const Bytes content = patternBytes(200000, 3);
    server.setFile("upd/big.dat.7z", [&] {
        Bytes b = make7z("big.dat", content, "store");
        return std::string(b.begin(), b.end());
    }());
    server.setFile("upd/update.lst.7z", [&] {
        Bytes b = make7z("update.lst", makeList({{"big.dat", content}}));
        return std::string(b.begin(), b.end());
    }());
    // 1 KiB every 100 ms: the package takes about twenty seconds, far longer than the test
    // looks at the window even on a loaded machine.
    const std::string list = server.url("/slow/1024/100/files/upd/update.lst.7z");

    const auto spawned = std::chrono::steady_clock::now();
    const pid_t pid = spawnLauncher(program, "|../../|Bin/Rel/qor||QorGame|" + list + "|",
                                    {"QOR_LAUNCHER_HEADLESS", "QOR_NONINTERACTIVE"},
                                    {"QOR_NONINTERACTIVE=1", "XDG_RUNTIME_DIR=" + dir.path()});
    ASSERT_GT(pid, 0);

    TestX11::Connection connection;
    ASSERT_TRUE(connection);
    Display* display = connection.get();
    const Window window = TestX11::waitForWindow(display, kTitle, 2000);
    ASSERT_NE(window, 0u);
    // Inside the four hidden seconds, counted from before the updater started: a loaded
    // machine may take most of them to show us the window, and then there is nothing left
    // to look at.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const bool hiddenTime = std::chrono::steady_clock::now() - spawned < std::chrono::milliseconds(3500);
    const bool mappedEarly = isMapped(display, window);
    if (hiddenTime) {
        EXPECT_FALSE(mappedEarly) << "hidden for the first four seconds";
    }
    for (int i = 0; i < 300 && !isMapped(display, window); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(isMapped(display, window));
    char* title = nullptr;
    XFetchName(display, window, &title);
    EXPECT_STREQ(title, "NEX Launcher");
    XFree(title);
    XWindowAttributes attrs;
    XGetWindowAttributes(display, window, &attrs);
    using L = Launcher::LauncherLayout;
    EXPECT_EQ(attrs.width, L::kClientWidth);
    EXPECT_EQ(attrs.height, L::kClientHeight + L::kMenuHeight);

    // Wait until some of the package has arrived and the bar is drawn, then look at it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int barX = L::kBarX, barY = L::kMenuHeight + L::kBarY;
    Rgb frame = pixelAt(display, window, barX, barY + L::kBarHeight / 2);
    for (int i = 0; i < 250 && frame.b != 183; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frame = pixelAt(display, window, barX, barY + L::kBarHeight / 2);
    }
    EXPECT_EQ(frame.r, 23);
    EXPECT_EQ(frame.g, 91);
    EXPECT_EQ(frame.b, 183);
    const Rgb gap = pixelAt(display, window, barX + 1, barY + L::kBarHeight / 2);
    EXPECT_EQ(gap.r + gap.g + gap.b, 0) << "black between the frame and the fill";
    const Rgb filled = pixelAt(display, window, barX + 4, barY + L::kBarHeight / 2);
    EXPECT_EQ(filled.b, 183) << "the fill has begun";
    const Rgb empty = pixelAt(display, window, barX + L::kBarWidth - 5, barY + L::kBarHeight / 2);
    EXPECT_EQ(empty.r + empty.g + empty.b, 0) << "the fill is not complete";
    // The status line is white text on black somewhere in its box.
    EXPECT_TRUE(boxHasBrightRed(display, window, L::kStatusX, L::kMenuHeight + L::kStatusY, 120, 16));

    // The close box: the program ends and starts nothing.
    TestX11::sendClose(display, window);
    EXPECT_EQ(waitForExit(pid, 15000), 0) << "the updater ends when its window is closed";
    EXPECT_FALSE(exists(root + "/big.dat"));
    server.stop();
}

TEST(LauncherWindow, ARefusedSourceIsShownAtOnceUntilClosedAndEndsTheRunWithMinusOne)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under Tools/with-display.sh)";
    TempDir dir;
    const std::string program = installLauncher(dir.path() + "/game");
    // A person is at the window: no non-interactive mode here.
    const pid_t pid = spawnLauncher(program, "|../../|Bin/Rel/qor||QorGame|http://updates.example/u.lst.7z|",
                                    {"QOR_LAUNCHER_HEADLESS", "QOR_NONINTERACTIVE"},
                                    {"XDG_RUNTIME_DIR=" + dir.path()});
    ASSERT_GT(pid, 0);
    TestX11::Connection connection;
    ASSERT_TRUE(connection);
    Display* display = connection.get();
    const Window window = TestX11::waitForWindow(display, kTitle, 3000);
    ASSERT_NE(window, 0u);
    bool mapped = false;
    for (int i = 0; i < 100 && !mapped; ++i) {
        mapped = isMapped(display, window);
        if (!mapped)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(mapped) << "shown at once, not after four seconds";
    // The reason is on the status line: white text in its box, and the bar never drawn.
    using L = Launcher::LauncherLayout;
    bool sawText = false;
    for (int attempt = 0; attempt < 50 && !sawText; ++attempt) {
        for (int x = L::kStatusX; x < L::kStatusX + 200 && !sawText; x += 2)
            for (int y = L::kMenuHeight + L::kStatusY; y < L::kMenuHeight + L::kStatusY + 16 && !sawText; ++y)
                sawText = pixelAt(display, window, x, y).r > 200;
        if (!sawText)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sawText);
    // It stays until the player closes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still showing the reason";
    TestX11::sendClose(display, window);
    EXPECT_EQ(waitForExit(pid, 15000), 255);
}

TEST(LauncherWindow, ADisplayThatComesUpLateIsWaitedForBeforeGoingOnWithoutAWindow)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb";
    // A display number nobody uses.
    int number = 0;
    for (int n = 470 + static_cast<int>(::getpid() % 25); n < 520 && !number; ++n)
        if (!exists("/tmp/.X11-unix/X" + std::to_string(n)) && !exists("/tmp/.X" + std::to_string(n) + "-lock"))
            number = n;
    ASSERT_NE(number, 0);
    const std::string name = ":" + std::to_string(number);
    TempDir dir;
    const std::string program = installLauncher(dir.path() + "/game");
    const pid_t pid = spawnLauncher(program, "|../../|Bin/Rel/qor||QorGame|http://updates.example/u.lst.7z|",
                                    {"QOR_LAUNCHER_HEADLESS", "QOR_NONINTERACTIVE", "DISPLAY"},
                                    {"XDG_RUNTIME_DIR=" + dir.path(), "DISPLAY=" + name});
    ASSERT_GT(pid, 0);
    // The session's display comes up a little after the updater.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string xvfb = "/usr/bin/Xvfb", screen = "-screen", zero = "0", size = "800x600x24", nolisten = "-nolisten",
                tcp = "tcp", display = name;
    char* xargv[] = {&xvfb[0], &display[0], &screen[0], &zero[0], &size[0], &nolisten[0], &tcp[0], nullptr};
    pid_t server = 0;
    ASSERT_EQ(::posix_spawn(&server, xvfb.c_str(), nullptr, nullptr, xargv, environ), 0);
    {
        TestX11::ScopedEnv late("DISPLAY", name.c_str());
        std::unique_ptr<TestX11::Connection> connection;
        for (int i = 0; i < 40 && !(connection && *connection); ++i)
            connection = std::make_unique<TestX11::Connection>();
        const Window window = *connection ? TestX11::waitForWindow(connection->get(), kTitle, 5000) : 0;
        EXPECT_NE(window, 0u) << "the updater's window is on the late display";
        if (window)
            TestX11::sendClose(connection->get(), window);
        EXPECT_EQ(waitForExit(pid, 15000), 255);
    }
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
}

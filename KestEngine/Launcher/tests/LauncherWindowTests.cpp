// The updater's X11 window under Xvfb: hidden for its first four seconds, then the status
// line and the bar drawn in their places, and the close box ends the run with nothing started.
#include "HttpServer.h"
#include "LauncherFixtures.h"
#include "LauncherUI.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace LauncherTest;

namespace {

Window findLauncherWindow(Display* display, Window parent)
{
    Window rootReturn, parentReturn;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint)) {
            if (hint.res_class && std::string(hint.res_class) == "NEX LAUNCHER")
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (!found)
            found = findLauncherWindow(display, children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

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

} // namespace

TEST(LauncherWindow, ShowsAfterFourSecondsDrawsTheBarAndClosesWithoutStartingTheClient)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under Tools/with-display.sh)";
    TempDir dir;
    const std::string root = dir.path() + "/game";
    makeFolders(root + "/Bin/Rel");
    std::filesystem::copy_file(QOR_LAUNCHER_PROGRAM, root + "/Bin/Rel/Launcher");
    std::filesystem::permissions(root + "/Bin/Rel/Launcher", std::filesystem::perms::owner_all);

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
    // 2 KiB every 100 ms: the package takes about ten seconds.
    const std::string list = server.url("/slow/2048/100/files/upd/update.lst.7z");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QOR_LAUNCHER_HEADLESS=", 0) != 0)
            envStrings.push_back(*e);
    envStrings.push_back("QOR_NONINTERACTIVE=1");
    envStrings.push_back("XDG_RUNTIME_DIR=" + dir.path());
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string program = root + "/Bin/Rel/Launcher";
    std::string line = "|../../|Bin/Rel/qor||QorGame|" + list + "|";
    std::string name = "Launcher";
    char* argv[] = {&name[0], &line[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    for (int i = 0; i < 100 && !window; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        window = findLauncherWindow(display, DefaultRootWindow(display));
    }
    ASSERT_NE(window, 0u);
    // Well inside the four hidden seconds even when a loaded machine was slow to show us
    // the window; the wait for the window to appear leaves the same slack.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(isMapped(display, window)) << "hidden for the first four seconds";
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

    // Wait until some of the package has arrived, then look at the bar.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int barX = L::kBarX, barY = L::kMenuHeight + L::kBarY;
    const Rgb frame = pixelAt(display, window, barX, barY + L::kBarHeight / 2);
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
    bool sawText = false;
    for (int x = L::kStatusX; x < L::kStatusX + 120 && !sawText; ++x)
        for (int y = L::kMenuHeight + L::kStatusY; y < L::kMenuHeight + L::kStatusY + 16 && !sawText; ++y)
            sawText = pixelAt(display, window, x, y).r > 200;
    EXPECT_TRUE(sawText);

    // The close box: the program ends and starts nothing.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
    int status = -1;
    for (int i = 0; i < 150; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = -1;
    }
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the updater did not end after its window was closed";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(root + "/big.dat"));
    XCloseDisplay(display);
    server.stop();
}

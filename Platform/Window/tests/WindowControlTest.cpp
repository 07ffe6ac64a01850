// The window functions on windows of a second X connection, as the game's own window is
// to the engine.
#include "Window/WindowControl.h"
#include "FocusLock.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#include "TestDisplay.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Gives each test its own connection and a list of windows to clean up. The functions under test
// use a different connection, so changes made here must be synchronised before they are called.
class Windows : public ::testing::Test {
protected:
    Windows()
    {
        display = openTestDisplay();
        if (!display) {
            // The destructor does not run after a throw here, but the finished focusLock member is
            // still destroyed, which lets go of the lock.
            throw std::runtime_error("no X display (run the tests through Tools/with-display.sh)");
        }
    }
    ~Windows() override
    {
        // Children were made after their parents and go first.
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            // Destroying a parent also destroys its children. In the other order, the later call
            // for a child would name a window that is gone and cause a BadWindow error.
            XDestroyWindow(display, *it);
        }
        XCloseDisplay(display);
    }

    // A parent of 0 means the root window, and coordinates are relative to the parent. With map
    // false the window exists but stays hidden.
    Window make(int x, int y, int width, int height, Window parent = 0, bool map = true)
    {
        Window w = XCreateSimpleWindow(display, parent ? parent : DefaultRootWindow(display), x, y,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        if (map) {
            XMapWindow(display, w);
        }
        // Xlib only buffers the requests above. Without the sync, the other connection could ask
        // for the window before the server has created it.
        XSync(display, False);
        created.push_back(w);
        return w;
    }

    // Declared first, so the lock is taken before the display is opened and released only after
    // the destructor body has closed it. No other holder can take the focus while the windows of a
    // test exist.
    FocusLock focusLock;
    Display* display = nullptr;
    std::vector<Window> created;
};

// X resource identifiers leave the top three of their 32 bits clear. This value has some of them
// set, so no window can receive it.
constexpr Platform::WindowId kMissing = 0x7ffffff0;

} // namespace

TEST_F(Windows, ShowAndHideFollowMapping)
{
    const Window w = make(10, 10, 100, 80, 0, false);
    EXPECT_FALSE(Platform::isWindowVisible(w));
    ASSERT_TRUE(Platform::showWindow(w, true));
    EXPECT_TRUE(Platform::isWindowVisible(w));
    ASSERT_TRUE(Platform::showWindow(w, false));
    EXPECT_FALSE(Platform::isWindowVisible(w));
    // A child counts as visible only while its parent is.
    const Window parent = make(0, 0, 200, 200, 0, false);
    // The child is mapped at once while its parent is not, so only the parent keeps it from being
    // visible.
    const Window child = make(5, 5, 20, 20, parent);
    EXPECT_FALSE(Platform::isWindowVisible(child));
    Platform::showWindow(parent, true);
    EXPECT_TRUE(Platform::isWindowVisible(child));
}

TEST_F(Windows, GeometryOnTheScreen)
{
    const Window parent = make(40, 30, 300, 200);
    const Window child = make(7, 9, 50, 60, parent);
    Platform::WindowRect r;
    ASSERT_TRUE(Platform::getWindowRect(child, r));
    // The child's place adds up along its parents: 40 + 7 = 47 and 30 + 9 = 39. The exact values
    // need a display whose window manager adds no frame or offset.
    EXPECT_EQ(r.x, 47);
    EXPECT_EQ(r.y, 39);
    EXPECT_EQ(r.width, 50);
    EXPECT_EQ(r.height, 60);
    ASSERT_TRUE(Platform::moveWindow(parent, Platform::WindowRect{100, 120, 640, 480}));
    ASSERT_TRUE(Platform::getWindowRect(parent, r));
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 120);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    // A width of 0 is refused before any request is sent.
    EXPECT_FALSE(Platform::moveWindow(parent, Platform::WindowRect{0, 0, 0, 10}));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(Platform::getScreenSize(parent, width, height));
    EXPECT_EQ(width, DisplayWidth(display, DefaultScreen(display)));
    EXPECT_EQ(height, DisplayHeight(display, DefaultScreen(display)));
    // No window grows beyond its screen.
    for (const int side : {32767, 65535, 2147483647}) {
        ASSERT_TRUE(Platform::moveWindow(parent, Platform::WindowRect{0, 0, side, 300}));
        ASSERT_TRUE(Platform::getWindowRect(parent, r));
        EXPECT_EQ(r.width, width) << side;
        EXPECT_EQ(r.height, 300) << side;
        ASSERT_TRUE(Platform::moveWindow(parent, Platform::WindowRect{0, 0, 300, side}));
        ASSERT_TRUE(Platform::getWindowRect(parent, r));
        EXPECT_EQ(r.width, 300) << side;
        EXPECT_EQ(r.height, height) << side;
    }
}

TEST_F(Windows, StyleIsReadBackAsWritten)
{
    const Window w = make(0, 0, 100, 100);
    Platform::WindowStyle style;
    ASSERT_TRUE(Platform::getWindowStyle(w, style));
    EXPECT_TRUE(style.decorated) << "a window without hints has a frame";
    EXPECT_FALSE(style.maximized);
    // Each entry differs from the state before it in one field only, starting from decorated and
    // not maximised. A setter that disturbed the other field would show up at that step.
    for (const Platform::WindowStyle& s :
         {Platform::WindowStyle{false, false}, Platform::WindowStyle{false, true},
          Platform::WindowStyle{true, true}, Platform::WindowStyle{true, false}}) {
        ASSERT_TRUE(Platform::setWindowStyle(w, s));
        // An immediate read works because, without a window manager, the state is written straight
        // into the property. A window manager would change it later, in its own time.
        ASSERT_TRUE(Platform::getWindowStyle(w, style));
        EXPECT_EQ(style.decorated, s.decorated);
        EXPECT_EQ(style.maximized, s.maximized);
    }
    // Other states in the property survive.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    // Replaces the whole list, so exactly one unrelated state is present before the style is set.
    XChangeProperty(display, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    XSync(display, False);
    ASSERT_TRUE(Platform::setWindowStyle(w, Platform::WindowStyle{true, true}));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, w, state, 0, 16, False, XA_ATOM, &type, &format, &count, &rest, &data);
    ASSERT_NE(data, nullptr);
    // The unrelated state stays first, and the vertical and horizontal atoms follow it, which
    // makes three.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(reinterpret_cast<unsigned long*>(data)[0], above);
    XFree(data);
}

TEST_F(Windows, MinimizedIsIconicOrHiddenByTheWindowManager)
{
    const Window w = make(0, 0, 100, 100);
    EXPECT_FALSE(Platform::isWindowMinimized(w));
    // What a window manager writes when it iconifies a window, one way or the other.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Format 32 data is passed as longs, whatever their size. The second item is the icon window,
    // here none.
    long iconic[2] = {IconicState, 0};
    XChangeProperty(display, w, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(iconic), 2);
    XSync(display, False);
    EXPECT_TRUE(Platform::isWindowMinimized(w));
    long normal[2] = {NormalState, 0};
    // Back to normal, so that the hidden state alone must account for the next result.
    XChangeProperty(display, w, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(normal), 2);
    const Atom netState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(display, w, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hidden), 1);
    XSync(display, False);
    EXPECT_TRUE(Platform::isWindowMinimized(w));
    // With WM_STATE normal and the other property gone, neither mark is left.
    XDeleteProperty(display, w, netState);
    XSync(display, False);
    EXPECT_FALSE(Platform::isWindowMinimized(w));
    EXPECT_FALSE(Platform::isWindowMinimized(kMissing));
}

TEST_F(Windows, ForegroundIsTheFocusedWindowItsAncestorsAndDescendants)
{
    const Window top = make(0, 0, 200, 200);
    const Window child = make(10, 10, 50, 50, top);
    const Window other = make(300, 0, 100, 100);
    ASSERT_TRUE(Platform::showWindow(top, true)); // gives it the focus
    // Expects the focus to decide, as it does when no window manager publishes an active window.
    EXPECT_EQ(Platform::getForegroundWindow(), top);
    EXPECT_TRUE(Platform::isForegroundWindow(top));
    // The child has no focus of its own and matches because the foreground window is its parent.
    EXPECT_TRUE(Platform::isForegroundWindow(child));
    EXPECT_FALSE(Platform::isForegroundWindow(other));
    XSetInputFocus(display, child, RevertToParent, CurrentTime);
    XSync(display, False);
    // Now the match runs the other way: the focus is on the child, and the top window is found by
    // walking up from it.
    EXPECT_TRUE(Platform::isForegroundWindow(top));
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    // The other window is a sibling, so neither walk meets the top window.
    EXPECT_FALSE(Platform::isForegroundWindow(top));
    EXPECT_FALSE(Platform::isForegroundWindow(0));
}

TEST_F(Windows, CursorPositionIsRelativeToTheWindow)
{
    const Window w = make(100, 50, 200, 200);
    // With no source window and the root as destination, the pointer goes to (130, 90) on the
    // screen. The window starts at (100, 50), which leaves (30, 40).
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 130, 90);
    XSync(display, False);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(Platform::getCursorPos(w, x, y));
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

TEST_F(Windows, TitlePrefersTheUtf8Name)
{
    const Window w = make(0, 0, 10, 10);
    EXPECT_EQ(Platform::getWindowTitle(w), "");
    // XStoreName sets only WM_NAME, so this title can come only from the fallback.
    XStoreName(display, w, "Plain");
    XSync(display, False);
    EXPECT_EQ(Platform::getWindowTitle(w), "Plain");
    const char* utf8 = "Spiel \xE2\x80\x93 Qor";
    // WM_NAME still holds "Plain", so the next check shows which name wins. The length leaves out
    // the final zero, which is not part of the property.
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8), static_cast<int>(std::strlen(utf8)));
    XSync(display, False);
    EXPECT_EQ(Platform::getWindowTitle(w), utf8);
}

// Xlib's default handler ends the process on a protocol error, so reaching the end of this test
// matters as much as the results. Each call with the missing window must give its failure value,
// which is an empty string for the title.
TEST_F(Windows, MissingWindowsAreReportedNotFatal)
{
    Platform::WindowRect r;
    Platform::WindowStyle s;
    int x = 0;
    int y = 0;
    EXPECT_FALSE(Platform::isWindowVisible(kMissing));
    EXPECT_FALSE(Platform::showWindow(kMissing, true));
    EXPECT_FALSE(Platform::getWindowRect(kMissing, r));
    EXPECT_FALSE(Platform::moveWindow(kMissing, Platform::WindowRect{0, 0, 10, 10}));
    EXPECT_FALSE(Platform::raiseWindow(kMissing));
    EXPECT_FALSE(Platform::getWindowStyle(kMissing, s));
    EXPECT_FALSE(Platform::setWindowStyle(kMissing, s));
    EXPECT_FALSE(Platform::getCursorPos(kMissing, x, y));
    EXPECT_EQ(Platform::getWindowTitle(kMissing), "");
    // Zero is turned down before the server is asked.
    EXPECT_FALSE(Platform::isWindowVisible(0));
    EXPECT_GT(Platform::getDoubleClickTimeMs(), 0u);
}

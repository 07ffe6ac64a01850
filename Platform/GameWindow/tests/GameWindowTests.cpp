/*
 * Exercises a GameWindow on a live X display: its class name and minimum size hint, a window
 * message and a resize, the close request and typed characters. The fixture gives each test a
 * newly created and shown 512 by 512 window. The event tests provoke the window through the
 * platform functions or raw Xlib events, then let waitFor pump it until the expected event turns
 * up. Their checks read the last entry of seen, which is the event waited for.
 */
#include "GameWindow/GameWindow.h"

#include "FocusLock.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <vector>

namespace {

using Event = Platform::GameWindowEvent;

// Collects the window's events until one of the type arrives (or a second has passed).
bool waitFor(Platform::GameWindow& window, Event::Type type, std::vector<Event>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        window.waitForEvent(20);
        std::vector<Event> events;
        window.pumpEvents(events);
        for (const Event& e : events) {
            seen.push_back(e);
            // Returning at the match leaves it as the last entry of seen, so callers can read
            // seen.back(). Later events of the same batch are dropped with the local vector.
            if (e.type == type) {
                return true;
            }
        }
    }
    return false;
}

// Member order matters here: focusLock is constructed before window and destroyed after it, so it
// spans the window's whole life.
struct GameWindowTest : ::testing::Test {
    // Showing the window takes the display's input focus.
    FocusLock focusLock;
    void SetUp() override
    {
        ASSERT_TRUE(window.create("Qor \xE2\x80\x94 test", 512, 512));
        window.show();
    }
    Platform::GameWindow window;
    std::vector<Event> seen;
};

} // namespace

TEST_F(GameWindowTest, ClassMinimumSizeAndLauncherCheck)
{
    EXPECT_TRUE(Platform::windowHasClass(window.id(), Platform::kGameWindowClass));
    EXPECT_FALSE(Platform::windowHasClass(window.id(), Platform::kLauncherWindowClass));
    EXPECT_FALSE(Platform::windowHasClass(0, Platform::kGameWindowClass));
    // A name that is no window at all.
    EXPECT_FALSE(Platform::windowHasClass(0x7ffffff0UL, Platform::kGameWindowClass));
    // The class name is compared through a buffer of limited size.
    EXPECT_TRUE(Platform::windowHasClass(window.id(), "QorWi", 6));

    window.setMinimumSize(1000, 700);
    Display* d = window.display().get();
    XSizeHints hints{};
    long supplied = 0;
    // The hints are read back from the window's property, and min_width and min_height mean
    // something only when PMinSize is set in the flags.
    ASSERT_TRUE(XGetWMNormalHints(d, window.id(), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(1000, hints.min_width);
    EXPECT_EQ(700, hints.min_height);
}

TEST_F(GameWindowTest, LauncherResizeMessageArrivesAndResizes)
{
    // 1019 carries the width in the low and the height in the high 16 bits.
    ASSERT_TRUE(Platform::sendWindowMessage(window.id(), Platform::kLauncherResize, 0, 1200 | (750L << 16)));
    ASSERT_TRUE(waitFor(window, Event::WindowMessage, seen));
    EXPECT_EQ(Platform::kLauncherResize, seen.back().message);
    // The packed value is 750 * 65536 + 1200 = 49153200; the mask gives back 1200 and the shift by
    // 16 gives back 750.
    EXPECT_EQ(1200, seen.back().lParam & 0xFFFF);
    EXPECT_EQ(750, (seen.back().lParam >> 16) & 0xFFFF);

    window.resize(1200, 750);
    ASSERT_TRUE(waitFor(window, Event::Resized, seen));
    EXPECT_EQ(1200, seen.back().width);
    EXPECT_EQ(750, seen.back().height);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(window.getSize(w, h));
    EXPECT_EQ(1200, w);
    EXPECT_EQ(750, h);
}

TEST_F(GameWindowTest, CloseButtonAndTypedCharacters)
{
    Display* d = window.display().get();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window.id();
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    // A window manager asks for closing this way: a WM_PROTOCOLS message of format 32 with the
    // WM_DELETE_WINDOW atom in its first long.
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, window.id(), False, NoEventMask, &close);
    XFlush(d);
    ASSERT_TRUE(waitFor(window, Event::CloseRequested, seen));

    struct Case {
        KeySym sym;
        unsigned int state;
        unsigned int character;
    };
    const Case cases[] = {{XK_a, 0, 'a'}, {XK_a, ShiftMask, 'A'}, {XK_space, 0, ' '}};
    for (const Case& c : cases) {
        XEvent key{};
        key.xkey.type = KeyPress;
        key.xkey.display = d;
        key.xkey.window = window.id();
        key.xkey.root = DefaultRootWindow(d);
        key.xkey.same_screen = True;
        key.xkey.state = c.state;
        // The keycode comes from the display's current keyboard mapping. Both XK_a rows yield the
        // same keycode, so only ShiftMask in the state tells 'A' from 'a'.
        key.xkey.keycode = XKeysymToKeycode(d, c.sym);
        XSendEvent(d, window.id(), True, KeyPressMask, &key);
        XFlush(d);
        seen.clear();
        ASSERT_TRUE(waitFor(window, Event::Char, seen)) << c.character;
        EXPECT_EQ(c.character, seen.back().character);
    }
}

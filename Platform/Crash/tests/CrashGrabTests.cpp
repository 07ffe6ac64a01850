#include "Crash/CrashHandler.h"

#include "FocusLock.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

int grabFrom(Display* d, Window w)
{
    const int result =
        XGrabPointer(d, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(d, False);
    return result;
}

} // namespace

// A crashed client that held the pointer must not leave the desktop stuck.
TEST(CrashGrab, DisplayConnectionsAreEndedAndTheirGrabsReleased)
{
    FocusLock focusLock; // a pointer grab, like the focus, belongs to the whole display
    Display* crashed = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, crashed);
    ASSERT_NE(nullptr, other);
    XSetIOErrorHandler([](Display*) -> int { return 0; }); // the ended connection may complain
    const Window window = XCreateSimpleWindow(crashed, DefaultRootWindow(crashed), 0, 0, 200, 200, 0, 0, 0);
    XMapRaised(crashed, window);
    XSync(crashed, False);
    int result = GrabNotViewable;
    for (int i = 0; i < 100 && result != GrabSuccess; ++i) {
        result = grabFrom(crashed, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(GrabSuccess, result);
    const Window otherWindow = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(other, otherWindow);
    XSync(other, False);
    for (int i = 0; i < 50; ++i) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(other, otherWindow, &attrs);
        if (attrs.map_state == IsViewable) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(AlreadyGrabbed, grabFrom(other, otherWindow));

    Platform::releaseDisplayConnections();
    // As in a crashed client, the ended connections' Xlib state is never freed (closing
    // them now would run Xlib's fatal I/O error path); it stays reachable here on purpose.
    [[maybe_unused]] static Display* volatile endedConnections[2];
    endedConnections[0] = crashed;
    endedConnections[1] = other;

    // The other connection was ended as well; a fresh one finds the pointer free.
    // The server tears the two clients down while it accepts the new one; give it a moment.
    Display* fresh = nullptr;
    for (int i = 0; i < 100 && !fresh; ++i) {
        fresh = XOpenDisplay(nullptr);
        if (!fresh) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_NE(nullptr, fresh);
    const Window freshWindow = XCreateSimpleWindow(fresh, DefaultRootWindow(fresh), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(fresh, freshWindow);
    XSync(fresh, False);
    result = AlreadyGrabbed;
    for (int i = 0; i < 100 && result != GrabSuccess; ++i) {
        result = grabFrom(fresh, freshWindow);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(GrabSuccess, result);
    XCloseDisplay(fresh);
}

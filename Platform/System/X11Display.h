#pragma once

#include <string>

// Xlib's connection type, named without pulling the X headers into our users.
struct _XDisplay;

namespace Platform {

// A top-level window: the X11 window id. 0 stands for "no window".
using WindowId = unsigned long;

// True when QOR_NONINTERACTIVE=1 is set in the environment: nothing may wait for a user.
bool isNonInteractive();

// True when the X display named by DISPLAY can be opened right now.
bool hasDisplay();

// The window that message boxes are shown over (the game window once it exists).
void setActiveWindow(WindowId window);
WindowId activeWindow();

// One connection to the X server, used by one thread at a time. Protocol errors caused on
// this connection are recorded here instead of going to Xlib's default handler, which
// would end the process (a clipboard requestor may vanish at any moment, a window id
// handed in may be stale).
class X11Display {
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool isOpen() const { return display != nullptr; }
    _XDisplay* get() const { return display; }

    // The file descriptor of the connection, for poll().
    int fd() const;
    // Interns an atom (created when missing).
    unsigned long atom(const char* name);
    // Makes the server handle every request sent so far, then returns the first error
    // code recorded since the last call (0 when none) and forgets it.
    int syncAndTakeError();
    // Like syncAndTakeError without the round trip.
    int takeError();

    // Called by our error handler only.
    void recordError(int code);

private:
    _XDisplay* display = nullptr;
    int error = 0;
};

} // namespace Platform

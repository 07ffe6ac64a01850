#pragma once

#include "System/X11Display.h"

#include <string>

// What the engine needs of the window system beyond Platform/System: showing and hiding
// the game window, its frame and full-screen state, its geometry, the foreground test and
// the pointer. Everything here runs on the main thread, on one X connection of its own.
namespace Platform {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The parts of a window's look that the engine saves and restores: whether the window
// manager draws a frame and caption around it, and whether it is maximised.
struct WindowStyle {
    bool decorated = true;
    bool maximized = false;
};

// True when the window exists and is mapped with all its ancestors.
bool isWindowVisible(WindowId window);

// Maps the window, raises it and gives it the focus (show), or unmaps it (hide).
// False when there is no display or the window does not exist.
bool showWindow(WindowId window, bool show);

// The window's rectangle on the screen, the frame that the window manager draws around it
// included. False when there is no display or the window does not exist.
bool getWindowRect(WindowId window, WindowRect& rect);

// Places the window (its frame, when it has one) at the rectangle; a width or height larger
// than the window's screen is cut to the screen's.
bool moveWindow(WindowId window, const WindowRect& rect);

// Raises the window to the top of the stacking order.
bool raiseWindow(WindowId window);

bool getWindowStyle(WindowId window, WindowStyle& style);
// True when the window is minimised: iconic (WM_STATE) or hidden by the window manager
// (_NET_WM_STATE_HIDDEN). False when there is no display or the window does not exist.
bool isWindowMinimized(WindowId window);
bool setWindowStyle(WindowId window, const WindowStyle& style);

// Size of the screen that holds the window (0: the default screen).
bool getScreenSize(WindowId window, int& width, int& height);

// The window that has the user's attention: the window manager's active window, or the
// window holding the input focus when no window manager publishes one. 0 when none.
WindowId getForegroundWindow();

// True when the foreground window is this window, one of its ancestors (the frame of the
// window manager, the top-level window around an embedded one) or one of its descendants.
bool isForegroundWindow(WindowId window);

// The pointer's position relative to the window's top-left corner.
bool getCursorPos(WindowId window, int& x, int& y);

// The longest time between two presses that still counts as a double click.
unsigned getDoubleClickTimeMs();

// The window's title (UTF-8), empty when it has none.
std::string getWindowTitle(WindowId window);

} // namespace Platform

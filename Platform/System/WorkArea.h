#pragma once

#include "X11Display.h"

namespace Platform {

struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The work area (the screen without panels) of the screen that holds `window` (0: the
// default screen), from the window manager's _NET_WORKAREA for the current desktop; the
// whole screen when the window manager publishes none. False without a display.
bool getWorkArea(WindowId window, WorkArea& area);

} // namespace Platform

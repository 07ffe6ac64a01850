/*
 * Works out the usable rectangle of a screen over an X connection that lives for one call.
 * getWorkArea picks the screen, fills the result with its full size, and then narrows that with
 * root window properties read through cardinals. Because the full size goes in first, a missing or
 * too short property still leaves a valid answer.
 */
#include "WorkArea.h"

#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace Platform {

namespace {

// Reads a CARDINAL array property of the root window; empty when it is missing.
std::vector<long> cardinals(X11Display& x, Window root, const char* name)
{
    std::vector<long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.get(), root, x.atom(name), 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // XGetWindowProperty also returns Success for a property of another type, so type and
        // format are checked before the bytes are read as longs.
        if (type == XA_CARDINAL && format == 32) {
            // Format 32 comes back as an array of C longs.
            const long* v = reinterpret_cast<const long*>(data);
            values.assign(v, v + count);
        }
        XFree(data);
    }
    return values;
}

} // namespace

bool getWorkArea(WindowId window, WorkArea& area)
{
    X11Display x;
    if (!x.isOpen()) {
        return false;
    }
    Display* d = x.get();
    Screen* screen = DefaultScreenOfDisplay(d);
    if (window != 0) {
        XWindowAttributes attrs{};
        // A stale id only records BadWindow; the default screen is used then.
        if (XGetWindowAttributes(d, window, &attrs) && x.syncAndTakeError() == 0 && attrs.screen) {
            screen = attrs.screen;
        }
        x.takeError();
    }
    const Window root = RootWindowOfScreen(screen);
    area = WorkArea{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};

    const std::vector<long> workArea = cardinals(x, root, "_NET_WORKAREA");
    if (workArea.size() < 4) {
        return true;
    }
    std::size_t desktop = 0;
    const std::vector<long> current = cardinals(x, root, "_NET_CURRENT_DESKTOP");
    // Each desktop takes four values. With 8 values, desktop 1 fits (1 * 4 + 3 = 7), while desktop
    // 2 would need index 11, so entry 0 is used.
    if (!current.empty() && current[0] >= 0 &&
        static_cast<std::size_t>(current[0]) * 4 + 3 < workArea.size()) {
        desktop = static_cast<std::size_t>(current[0]);
    }
    const long* r = &workArea[desktop * 4];
    if (r[2] > 0 && r[3] > 0) {
        area.left = static_cast<int>(r[0]);
        area.top = static_cast<int>(r[1]);
        area.right = static_cast<int>(r[0] + r[2]);
        area.bottom = static_cast<int>(r[1] + r[3]);
    }
    return true;
}

} // namespace Platform

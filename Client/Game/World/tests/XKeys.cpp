/*
 * Sends key presses and releases to one window as synthetic X events, over a display connection
 * opened for the call and closed before it returns.
 */
#include "XKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace XKeys {

bool sendKeys(unsigned long window, const std::vector<std::pair<KeyName, bool>>& keys)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    for (const auto& [name, press] : keys) {
        const KeySym symbol = name == KeyName::LeftAlt ? XK_Alt_L : XK_Return;
        XEvent event{};
        event.xkey.type = press ? KeyPress : KeyRelease;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.same_screen = True;
        // The keycode comes from this server's own keyboard mapping, so it is looked up for each
        // event.
        event.xkey.keycode = XKeysymToKeycode(display, symbol);
        XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace XKeys

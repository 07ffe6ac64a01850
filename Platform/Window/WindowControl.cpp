/*
 * Shows, moves, styles and inspects windows through one Xlib connection that the functions share.
 * A typical call fetches the connection, confirms through windowExists that the window is there,
 * and then reads or changes it, with properties read through readLongs. Requests that have no
 * reply are followed by syncAndTakeError, because Xlib buffers them and their errors arrive later;
 * calls that wait for a reply can use takeError at once. Where a window manager runs, activation
 * and the maximised state of mapped windows are requested from it by messages to the root window.
 */
#include "WindowControl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

// One connection for the whole module, opened on first use and kept to the end of the
// process (closing it from a static destructor could outlive the connection registry).
// The engine calls these functions from the main thread only.
X11Display* connection()
{
    // Set only once a connection is open. After a failed attempt it stays null, so the next call
    // tries again and callers must handle null each time.
    static X11Display* display = nullptr;
    if (!display) {
        auto* opened = new X11Display();
        if (!opened->isOpen()) {
            delete opened;
            return nullptr;
        }
        display = opened;
    }
    return display;
}

bool windowExists(X11Display& d, Window window, XWindowAttributes& attributes)
{
    if (window == 0) {
        return false;
    }
    const bool ok = XGetWindowAttributes(d.get(), window, &attributes) != 0;
    // The error is taken first in the condition, so this happens even when the attribute call
    // failed. A caller can then go on with a clean slate.
    return d.syncAndTakeError() == 0 && ok;
}

// Reads a property as an array of 32-bit items (returned as longs, as Xlib does).
std::vector<unsigned long> readLongs(X11Display& d, Window window, Atom property, Atom type)
{
    std::vector<unsigned long> out;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length of 1024 counts 32-bit units, so at most 1024 items are read and a longer property
    // is cut there.
    const int rc = XGetWindowProperty(d.get(), window, property, 0, 1024, False, type, &actualType,
                                      &actualFormat, &count, &remaining, &data);
    if (d.takeError() == 0 && rc == Success && data && actualFormat == 32) {
        // For format 32 Xlib stores each item in a long, which takes 8 bytes on 64-bit Linux.
        // Reading the data as 32-bit integers would split each item in two there.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    // Xlib can hand back memory for a property in another format too, so the release does not
    // depend on the checks above.
    if (data) {
        XFree(data);
    }
    return out;
}

Window parentOf(X11Display& d, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Xlib allocates the child list even though only the parent is wanted here, so it has to be
    // freed.
    const Status ok = XQueryTree(d.get(), window, &root, &parent, &children, &count);
    if (children) {
        XFree(children);
    }
    // A window directly below the root reports 0, as does a failed query. That ends the walk in
    // isAncestor, and the root never counts as an ancestor of another window.
    if (d.takeError() != 0 || !ok || parent == root) {
        return 0;
    }
    return parent;
}

bool isAncestor(X11Display& d, Window ancestor, Window window)
{
    // The walk starts at the window itself, so a window counts as its own ancestor. For a child
    // inside a top-level window it visits the child, then the top-level window, then gets 0 and
    // stops.
    for (Window w = window; w != 0; w = parentOf(d, w)) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

// True when a window manager that follows the EWMH runs on the window's screen.
bool hasWindowManager(X11Display& d, Window root)
{
    const auto check = readLongs(d, root, d.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    return !check.empty() && check[0] != 0;
}

// The frame extents (left, right, top, bottom) the window manager publishes, zero without one.
void frameExtents(X11Display& d, Window window, long extents[4])
{
    const auto e = readLongs(d, window, d.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    // All four values are used or none: a list of any other length gives zeros, and callers can
    // then do their sums without a special case.
    for (int i = 0; i < 4; ++i) {
        extents[i] = e.size() == 4 ? static_cast<long>(e[i]) : 0;
    }
}

// The layout of _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifHintsDecorations = 1UL << 1;
constexpr int kMotifHintsItems = 5;

bool isMaximizedProperty(X11Display& d, Window window)
{
    const Atom vert = d.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom horz = d.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const auto state = readLongs(d, window, d.atom("_NET_WM_STATE"), XA_ATOM);
    // Both directions must be set. A window stretched only in height or only in width does not
    // count as maximised.
    const bool v = std::find(state.begin(), state.end(), vert) != state.end();
    const bool h = std::find(state.begin(), state.end(), horz) != state.end();
    return v && h;
}

// Takes the attributes the caller has already read, since both the map state and the root window
// decide which of the two ways is used.
void setMaximized(X11Display& d, Window window, const XWindowAttributes& attributes, bool maximize)
{
    Display* dpy = d.get();
    const Atom wmState = d.atom("_NET_WM_STATE");
    const Atom vert = d.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom horz = d.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    if (attributes.map_state != IsUnmapped && hasWindowManager(d, attributes.root)) {
        // A mapped window's state belongs to the window manager: ask it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wmState;
        event.xclient.format = 32;
        event.xclient.data.l[0] = maximize ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        event.xclient.data.l[1] = static_cast<long>(vert);
        event.xclient.data.l[2] = static_cast<long>(horz);
        event.xclient.data.l[3] = 1; // from a normal application
        // The event goes to the root window with the substructure masks, which is where a window
        // manager listens. It is only a request: the state may change after this function returns,
        // or not at all.
        XSendEvent(dpy, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return;
    }
    // Without a window manager (or before mapping) the property is what a manager reads.
    auto state = readLongs(d, window, wmState, XA_ATOM);
    // Removing both atoms first keeps other states and prevents duplicates. A list holding only
    // _NET_WM_STATE_ABOVE becomes that atom plus the two maximised ones, or stays as it is when
    // maximised is being cleared.
    state.erase(
        std::remove_if(state.begin(), state.end(), [&](unsigned long a) { return a == vert || a == horz; }),
        state.end());
    if (maximize) {
        state.push_back(vert);
        state.push_back(horz);
    }
    XChangeProperty(dpy, window, wmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
}

} // namespace

bool isWindowVisible(WindowId window)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    // IsViewable also requires mapped ancestors. A mapped child of an unmapped parent is
    // IsUnviewable and gives false.
    return d && windowExists(*d, window, attributes) && attributes.map_state == IsViewable;
}

bool showWindow(WindowId window, bool show)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    Display* dpy = d->get();
    if (!show) {
        XUnmapWindow(dpy, window);
        return d->syncAndTakeError() == 0;
    }
    XMapRaised(dpy, window);
    XSync(dpy, False);
    // The focus can only go to a viewable window; without a window manager the map above
    // is done once the server has answered the sync.
    XWindowAttributes now{};
    // The attributes are read again because the first set dates from before the mapping. A window
    // manager may still be holding the map request back, and the server answers a focus request
    // for a window that is not viewable with a BadMatch error.
    if (XGetWindowAttributes(dpy, window, &now) && now.map_state == IsViewable) {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    }
    // With a window manager the focus is its decision, so it is also asked to activate the window.
    // This covers the case where the window was not yet viewable above.
    if (hasWindowManager(*d, attributes.root)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = d->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        // Marks the request as coming from a normal application.
        event.xclient.data.l[0] = 1;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    return d->syncAndTakeError() == 0;
}

bool getWindowRect(WindowId window, WindowRect& rect)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, so the window's own corner (0, 0)
    // is translated to root coordinates instead. This gives the right place for embedded and
    // framed windows too.
    XTranslateCoordinates(d->get(), window, attributes.root, 0, 0, &x, &y, &child);
    if (d->takeError() != 0) {
        return false;
    }
    long extents[4];
    frameExtents(*d, window, extents);
    // The client area grows by its frame. With extents 4, 4, 24, 4, a 640 by 480 client at (104,
    // 144) gives a rectangle at (100, 120) of 648 by 508. The caller's rectangle is written only
    // once nothing can fail any more.
    rect.x = x - static_cast<int>(extents[0]);
    rect.y = y - static_cast<int>(extents[2]);
    rect.width = attributes.width + static_cast<int>(extents[0] + extents[1]);
    rect.height = attributes.height + static_cast<int>(extents[2] + extents[3]);
    return true;
}

bool moveWindow(WindowId window, const WindowRect& rect)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes) || rect.width <= 0 || rect.height <= 0) {
        return false;
    }
    long extents[4];
    frameExtents(*d, window, extents);
    // Never larger than the window's screen: the X library and the GL drivers fail on a
    // window far beyond any screen.
    const int outerWidth =
        attributes.screen ? std::min(rect.width, WidthOfScreen(attributes.screen)) : rect.width;
    const int outerHeight =
        attributes.screen ? std::min(rect.height, HeightOfScreen(attributes.screen)) : rect.height;
    // The rectangle means the outer size while X sets the client size, so the frame is taken off
    // after the cut to the screen. With extents 4, 4, 24, 4, an outer 648 by 508 becomes 640 by
    // 480. At least 1 is kept because X refuses a zero size, and a negative result would turn into
    // a huge unsigned value.
    const int width = std::max(1, outerWidth - static_cast<int>(extents[0] + extents[1]));
    const int height = std::max(1, outerHeight - static_cast<int>(extents[2] + extents[3]));
    // With the default north-west gravity the window manager places the frame at x, y.
    XMoveResizeWindow(d->get(), window, rect.x, rect.y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    return d->syncAndTakeError() == 0;
}

bool raiseWindow(WindowId window)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    XRaiseWindow(d->get(), window);
    return d->syncAndTakeError() == 0;
}

bool getWindowStyle(WindowId window, WindowStyle& style)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    const Atom motif = d->atom("_MOTIF_WM_HINTS");
    const auto hints = readLongs(*d, window, motif, motif);
    style.decorated = true;
    // The decorations value counts only when its flag is set and the property reaches the third
    // item. Otherwise the window is taken to have a frame, the state of a window without hints.
    if (hints.size() >= 3 && (hints[0] & kMotifHintsDecorations) != 0) {
        style.decorated = hints[2] != 0;
    }
    style.maximized = isMaximizedProperty(*d, window);
    return true;
}

bool isWindowMinimized(WindowId window)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    const Atom wmState = d->atom("WM_STATE");
    // The property's type is the WM_STATE atom itself, and its first item is the state.
    const auto state = readLongs(*d, window, wmState, wmState);
    if (!state.empty() && state[0] == IconicState) {
        return true;
    }
    const auto netState = readLongs(*d, window, d->atom("_NET_WM_STATE"), XA_ATOM);
    // Reached when WM_STATE is absent or not iconic, so either mark alone is enough.
    return std::find(netState.begin(), netState.end(), d->atom("_NET_WM_STATE_HIDDEN")) != netState.end();
}

bool setWindowStyle(WindowId window, const WindowStyle& style)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    const Atom motif = d->atom("_MOTIF_WM_HINTS");
    // Only the decorations flag is set, which tells a reader to ignore the zeros in the other
    // fields. The array is of longs because Xlib expects them for format 32.
    unsigned long hints[kMotifHintsItems] = {kMotifHintsDecorations, 0, style.decorated ? 1UL : 0UL, 0, 0};
    XChangeProperty(d->get(), window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), kMotifHintsItems);
    // Nothing is sent when the maximised state already matches. After a request to a window
    // manager, a read straight afterwards can still show the old state.
    if (isMaximizedProperty(*d, window) != style.maximized) {
        setMaximized(*d, window, attributes, style.maximized);
    }
    return d->syncAndTakeError() == 0;
}

bool getScreenSize(WindowId window, int& width, int& height)
{
    X11Display* d = connection();
    if (!d) {
        return false;
    }
    Screen* screen = DefaultScreenOfDisplay(d->get());
    XWindowAttributes attributes{};
    // An unknown window is not an error here: the default screen's size is used, and the function
    // fails only without a connection.
    if (window != 0 && windowExists(*d, window, attributes)) {
        screen = attributes.screen;
    }
    width = WidthOfScreen(screen);
    height = HeightOfScreen(screen);
    return true;
}

WindowId getForegroundWindow()
{
    X11Display* d = connection();
    if (!d) {
        return 0;
    }
    Display* dpy = d->get();
    const Window root = DefaultRootWindow(dpy);
    if (hasWindowManager(*d, root)) {
        const auto active = readLongs(*d, root, d->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        // A zero entry means that the window manager names no active window, and the input focus
        // decides instead.
        if (!active.empty() && active[0] != 0) {
            return active[0];
        }
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // None and PointerRoot are special focus values, not windows, and must not reach callers as
    // identifiers.
    if (d->takeError() != 0 || focus == None || focus == PointerRoot) {
        return 0;
    }
    return focus;
}

bool isForegroundWindow(WindowId window)
{
    X11Display* d = connection();
    if (!d || window == 0) {
        return false;
    }
    const WindowId foreground = getForegroundWindow();
    if (foreground == 0) {
        return false;
    }
    // Looks up from the window and then up from the foreground window. Two siblings match in
    // neither direction, and since the walk stops below the root, a shared root does not connect
    // them.
    return isAncestor(*d, foreground, window) || isAncestor(*d, window, foreground);
}

bool getCursorPos(WindowId window, int& x, int& y)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return false;
    }
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    unsigned int mask = 0;
    // False only when the pointer is on another screen; the coordinates are then unusable.
    const bool sameScreen =
        XQueryPointer(d->get(), window, &root, &child, &rootX, &rootY, &x, &y, &mask) != 0;
    return d->takeError() == 0 && sameScreen;
}

unsigned getDoubleClickTimeMs()
{
    // X11 has no server-wide setting; this is the usual desktop default.
    return 500;
}

std::string getWindowTitle(WindowId window)
{
    X11Display* d = connection();
    XWindowAttributes attributes{};
    if (!d || !windowExists(*d, window, attributes)) {
        return {};
    }
    Display* dpy = d->get();
    std::string title;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units even for text, so 4096 allows 16384 bytes. Asking for
    // UTF8_STRING leaves out a name stored under another type.
    if (XGetWindowProperty(dpy, window, d->atom("_NET_WM_NAME"), 0, 4096, False, d->atom("UTF8_STRING"),
                           &actualType, &actualFormat, &count, &remaining, &data) == Success &&
        data && actualFormat == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) {
        XFree(data);
        data = nullptr;
    }
    // Falls back to the older WM_NAME property when the UTF-8 name is missing or empty.
    if (title.empty()) {
        XTextProperty text{};
        if (XGetWMName(dpy, window, &text) && text.value) {
            title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
            XFree(text.value);
        }
    }
    // Clears an error left by the title queries, so that it is not blamed on the next call. The
    // title found so far is still returned.
    d->takeError();
    return title;
}

} // namespace Platform

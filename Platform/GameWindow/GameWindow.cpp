/*
 * Drives one top-level X11 window over a display connection of its own and turns its X events into
 * GameWindowEvent values. create() opens the connection and makes the window, show() maps and
 * focuses it, and the caller then calls pumpEvents() regularly, which hands each event the input
 * method leaves over to translate(). The last known size and position are kept between events, so
 * that only real changes are reported. destroy() releases everything in reverse, with the
 * connection last. The two free functions at the top work without a GameWindow: each call opens a
 * short-lived connection to ask about or message some window.
 */
#include "GameWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <cstring>

namespace Platform {

namespace {

// The class keeps its input method handles as void pointers; this and asIC turn them back into the
// Xlib types.
XIM asIM(void* p)
{
    return static_cast<XIM>(p);
}
XIC asIC(void* p)
{
    return static_cast<XIC>(p);
}

// Decodes one UTF-8 sequence; returns the number of bytes used (0 on a broken sequence).
std::size_t decodeUtf8(const unsigned char* s, std::size_t len, unsigned int& cp)
{
    if (len == 0) {
        return 0;
    }
    const unsigned char c = s[0];
    std::size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        // The lead byte gives the length and the top bits of the character. For C3 A9 it leaves 3,
        // and the loop below makes (3 << 6) | 0x29 = 0xE9.
        cp = c & 0x1F;
        n = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        n = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        n = 4;
    } else {
        // A continuation byte or a value from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off at the end of the input is refused before the loop could read past it.
    if (len < n) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        // Every following byte must have the form 10xxxxxx. On failure cp may hold a partial
        // value, so callers must look at the result first.
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return n;
}

// Characters of keys without an input method: Latin-1 keysyms and the Unicode keysym range.
unsigned int keysymToUcs(KeySym sym)
{
    // In these two ranges the keysym number is the character code itself.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        return static_cast<unsigned int>(sym);
    }
    // Unicode keysyms carry the code point in the low 24 bits: 0x010020AC gives 0x20AC, the euro
    // sign.
    if ((sym & 0xFF000000UL) == 0x01000000UL) {
        return static_cast<unsigned int>(sym & 0x00FFFFFFUL);
    }
    switch (sym) {
    case XK_BackSpace:
        return 8;
    case XK_Tab:
        return 9;
    case XK_Return:
    case XK_KP_Enter:
        return 13;
    case XK_Escape:
        return 27;
    default:
        // Zero stands for a key without a character, such as an arrow key, and translate() then
        // reports nothing.
        return 0;
    }
}

} // namespace

bool windowHasClass(WindowId window, const std::string& className, std::size_t maxUnits)
{
    if (window == 0) {
        return false;
    }
    X11Display x;
    if (!x.isOpen()) {
        return false;
    }
    XClassHint hint{};
    const Status ok = XGetClassHint(x.get(), window, &hint);
    x.syncAndTakeError();
    if (!ok) {
        return false;
    }
    // Copied before the XFree calls below, because both strings are allocated by Xlib and belong
    // to the caller.
    std::string cls = hint.res_class ? hint.res_class : "";
    if (hint.res_name) {
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        XFree(hint.res_class);
    }
    // Only the window's class is cut, not className, so a caller that sets a limit must pass a
    // name that fits it. With maxUnits 10, "NEX LAUNCHER" becomes the nine characters "NEX LAUNC".
    if (maxUnits > 0 && cls.size() > maxUnits - 1) {
        cls.resize(maxUnits - 1);
    }
    return cls == className;
}

bool sendWindowMessage(WindowId target, long message, unsigned long wParam, long lParam, WindowId sender)
{
    if (target == 0) {
        return false;
    }
    X11Display x;
    if (!x.isOpen()) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = x.get();
    event.xclient.window = target;
    event.xclient.message_type = x.atom(kWindowMessageAtom);
    // Format 32 makes Xlib take the payload from data.l; only 32 bits of each long travel to the
    // other side.
    event.xclient.format = 32;
    event.xclient.data.l[0] = message;
    event.xclient.data.l[1] = static_cast<long>(wParam);
    event.xclient.data.l[2] = lParam;
    event.xclient.data.l[3] = static_cast<long>(sender);
    // With an empty event mask the server delivers the event to the client that created the target
    // window, whatever events that client selected.
    const Status ok = XSendEvent(x.get(), target, False, NoEventMask, &event);
    // XSendEvent only queues the request, so its status says nothing about the target. A missing
    // window shows up as an error after the round trip.
    return ok != 0 && x.syncAndTakeError() == 0;
}

GameWindow::GameWindow() = default;

GameWindow::~GameWindow()
{
    destroy();
}

bool GameWindow::create(const std::string& titleUtf8, int width, int height)
{
    // A second call keeps the existing window and ignores the new title and size.
    if (window != 0) {
        return true;
    }
    connection = std::make_unique<X11Display>();
    if (!connection->isOpen()) {
        connection.reset();
        return false;
    }
    Display* d = connection->get();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    // Key presses are read here only for the typed characters; the buttons belong to the
    // input devices (see the header).
    attributes.event_mask =
        StructureNotifyMask | FocusChangeMask | KeyPressMask | EnterWindowMask | LeaveWindowMask;
    window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &attributes);
    // XCreateWindow hands out an id before the server has seen the request, so a refusal only
    // shows after a sync.
    if (connection->syncAndTakeError() != 0 || window == 0) {
        window = 0;
        return false;
    }
    destroyed = false;
    // Seeds the comparison in translate(), so a first ConfigureNotify with the requested size is
    // not reported as a resize.
    lastWidth = width;
    lastHeight = height;

    XClassHint hint{};
    // XClassHint wants writable char pointers, hence the local strings; they need to live only
    // until XSetClassHint has returned.
    std::string name = "Qor";
    std::string cls = kGameWindowClass;
    hint.res_name = name.data();
    hint.res_class = cls.data();
    XSetClassHint(d, window, &hint);

    // The title is stored twice: as the traditional WM_NAME, and as _NET_WM_NAME, which is defined
    // as UTF-8 and read by newer window managers.
    XStoreName(d, window, titleUtf8.c_str());
    XChangeProperty(d, window, connection->atom("_NET_WM_NAME"), connection->atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(titleUtf8.data()),
                    static_cast<int>(titleUtf8.size()));

    deleteAtom = connection->atom("WM_DELETE_WINDOW");
    Atom protocols[] = {static_cast<Atom>(deleteAtom)};
    // With this protocol registered, the close button arrives as a ClientMessage instead of the
    // window manager cutting off the client.
    XSetWMProtocols(d, window, protocols, 1);
    messageAtom = connection->atom(kWindowMessageAtom);

    // Input method support is optional: when either step fails, both members stay null and
    // translate() looks characters up from the keysym.
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    if (im) {
        XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                           XNFocusWindow, window, nullptr);
        if (ic) {
            inputMethod = im;
            inputContext = ic;
        } else {
            XCloseIM(im);
        }
    }
    XFlush(d);
    return true;
}

void GameWindow::setMinimumSize(int width, int height)
{
    if (!window) {
        return;
    }
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) {
        return;
    }
    // Only the fields named in flags count, but the call replaces the whole hints property, so any
    // further hint has to be set in the same structure.
    hints->flags = PMinSize;
    hints->min_width = width;
    hints->min_height = height;
    XSetWMNormalHints(connection->get(), window, hints);
    XFree(hints);
    XFlush(connection->get());
}

void GameWindow::resize(int width, int height)
{
    // X refuses a zero size, and a negative one would turn into a huge unsigned value.
    if (!window || width <= 0 || height <= 0) {
        return;
    }
    // lastWidth and lastHeight stay as they are; the server's ConfigureNotify updates them and
    // produces the Resized event.
    XResizeWindow(connection->get(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(connection->get());
}

void GameWindow::show()
{
    if (!window) {
        return;
    }
    Display* d = connection->get();
    XMapRaised(d, window);
    XSync(d, False);
    // Focus can only go to a viewable window; the window manager may take a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable) {
            break;
        }
        // Wakes early when the server sends something and otherwise after 10 ms, then asks again.
        // No event is taken off the queue here, so pumpEvents() still gets them all.
        struct pollfd p {
            connection->fd(), POLLIN, 0
        };
        ::poll(&p, 1, 10);
    }
    setInputFocus();
}

void GameWindow::setInputFocus()
{
    if (!window) {
        return;
    }
    // The server answers with an error when the window is not viewable, for instance after show()
    // ran into its deadline; the next line collects that error.
    XSetInputFocus(connection->get(), window, RevertToParent, CurrentTime);
    connection->syncAndTakeError();
}

void GameWindow::setPointerHidden(bool hidden)
{
    if (!window) {
        return;
    }
    Display* d = connection->get();
    if (!hidden) {
        XUndefineCursor(d, window);
    } else {
        // Made on first use and kept until destroy(), so repeated switching creates no further
        // cursors.
        if (!invisibleCursor) {
            static const char empty[8] = {0};
            Pixmap bitmap = XCreateBitmapFromData(d, window, empty, 8, 8);
            XColor black{};
            // The blank bitmap serves as both shape and mask; a mask without set bits draws no
            // pixel. The server allows the pixmap to be freed once the cursor exists.
            invisibleCursor = XCreatePixmapCursor(d, bitmap, bitmap, &black, &black, 0, 0);
            XFreePixmap(d, bitmap);
        }
        XDefineCursor(d, window, invisibleCursor);
    }
    XFlush(d);
}

void GameWindow::destroy()
{
    if (!connection) {
        return;
    }
    Display* d = connection->get();
    // The context belongs to the input method and both use the display, so they go in this order
    // and before the connection.
    if (inputContext) {
        XDestroyIC(asIC(inputContext));
        inputContext = nullptr;
    }
    if (inputMethod) {
        XCloseIM(asIM(inputMethod));
        inputMethod = nullptr;
    }
    if (invisibleCursor) {
        XFreeCursor(d, invisibleCursor);
        invisibleCursor = 0;
    }
    // After a DestroyNotify the id is no longer valid on the server, so the window must not be
    // destroyed again.
    if (window && !destroyed) {
        XDestroyWindow(d, window);
        connection->syncAndTakeError();
    }
    window = 0;
    destroyed = true;
    connection.reset();
}

bool GameWindow::getSize(int& width, int& height)
{
    if (!window) {
        return false;
    }
    // On failure width and height keep the values the caller put in.
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(connection->get(), window, &attrs)) {
        connection->takeError();
        return false;
    }
    width = attrs.width;
    height = attrs.height;
    return true;
}

bool GameWindow::waitForEvent(int timeoutMs)
{
    if (!connection) {
        return false;
    }
    // Events that Xlib has already read from the socket sit in its own queue, where poll cannot
    // see them; without this test the wait could run its full time with an event at hand.
    if (XPending(connection->get()) > 0) {
        return true;
    }
    struct pollfd p {
        connection->fd(), POLLIN, 0
    };
    return ::poll(&p, 1, timeoutMs) > 0;
}

void GameWindow::pumpEvents(std::vector<GameWindowEvent>& out)
{
    if (!connection) {
        return;
    }
    Display* d = connection->get();
    // XNextEvent blocks on an empty queue, so XPending is asked before each call.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        // The input method sees every event first; the ones it keeps are not ours.
        if (XFilterEvent(&event, None)) {
            continue;
        }
        translate(&event, out);
    }
}

void GameWindow::translate(void* xevent, std::vector<GameWindowEvent>& out)
{
    XEvent& event = *static_cast<XEvent*>(xevent);
    // Drops events for other windows.
    if (event.xany.window != window || window == 0) {
        return;
    }
    GameWindowEvent e;
    switch (event.type) {
    case FocusIn:
        // Focus moving between our own windows (the render child) is no change for us.
        if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer) {
            return;
        }
        if (inputContext) {
            // The input context's focus follows the window's, so that composing text works only
            // while the window has the keyboard.
            XSetICFocus(asIC(inputContext));
        }
        e.type = GameWindowEvent::Activated;
        out.push_back(e);
        return;
    case FocusOut:
        if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer) {
            return;
        }
        if (inputContext) {
            XUnsetICFocus(asIC(inputContext));
        }
        e.type = GameWindowEvent::Deactivated;
        out.push_back(e);
        return;
    case ConfigureNotify: {
        const XConfigureEvent& c = event.xconfigure;
        // One ConfigureNotify can yield a Resized and then a Moved event, or neither when it
        // repeats known values.
        if (c.width != lastWidth || c.height != lastHeight) {
            lastWidth = c.width;
            lastHeight = c.height;
            e.type = GameWindowEvent::Resized;
            e.width = c.width;
            e.height = c.height;
            out.push_back(e);
        }
        if (c.x != lastX || c.y != lastY) {
            lastX = c.x;
            lastY = c.y;
            GameWindowEvent m;
            m.type = GameWindowEvent::Moved;
            m.x = c.x;
            m.y = c.y;
            out.push_back(m);
        }
        return;
    }
    case ClientMessage:
        // The first data item of a WM_PROTOCOLS message names the protocol; only the delete
        // request is handled.
        if (static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom && event.xclient.format == 32 &&
            deleteAtom != 0 && event.xclient.message_type == connection->atom("WM_PROTOCOLS")) {
            e.type = GameWindowEvent::CloseRequested;
            out.push_back(e);
        } else if (event.xclient.message_type == messageAtom && event.xclient.format == 32) {
            e.type = GameWindowEvent::WindowMessage;
            // The values are passed on undecoded: a resize to 800 by 600 arrives with lParam 800 |
            // 600 << 16 = 39322400. The sender in data.l[3] is not reported.
            e.message = event.xclient.data.l[0];
            e.wParam = static_cast<unsigned long>(event.xclient.data.l[1]);
            e.lParam = event.xclient.data.l[2];
            out.push_back(e);
        }
        return;
    case DestroyNotify:
        if (event.xdestroywindow.window == window) {
            // Tells destroy() to skip XDestroyWindow; the id itself stays set until destroy()
            // clears it.
            destroyed = true;
            e.type = GameWindowEvent::Destroyed;
            out.push_back(e);
        }
        return;
    case EnterNotify:
        if (event.xcrossing.detail == NotifyInferior) {
            return;
        }
        e.type = GameWindowEvent::MouseEntered;
        out.push_back(e);
        return;
    case LeaveNotify:
        // Moving onto the render child is not leaving the window.
        if (event.xcrossing.detail == NotifyInferior) {
            return;
        }
        e.type = GameWindowEvent::MouseLeft;
        out.push_back(e);
        return;
    case KeyPress: {
        char buffer[64];
        KeySym sym = NoSymbol;
        int length = 0;
        if (inputContext) {
            Status status = 0;
            length =
                Xutf8LookupString(asIC(inputContext), &event.xkey, buffer, sizeof buffer - 1, &sym, &status);
            // The text did not fit and the buffer holds nothing usable, so the key press is
            // dropped.
            if (status == XBufferOverflow) {
                return;
            }
            // The other results carry no text, at most a keysym, so the loop below must see a
            // length of zero.
            if (status != XLookupChars && status != XLookupBoth) {
                length = 0;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
            std::size_t at = 0;
            // An input method can commit several characters with one key press, and each becomes
            // its own Char event. A broken sequence ends the loop, keeping the characters before
            // it.
            while (at < static_cast<std::size_t>(length)) {
                unsigned int cp = 0;
                const std::size_t used = decodeUtf8(bytes + at, static_cast<std::size_t>(length) - at, cp);
                if (used == 0) {
                    break;
                }
                at += used;
                GameWindowEvent c;
                c.type = GameWindowEvent::Char;
                c.character = cp;
                out.push_back(c);
            }
            return;
        }
        // Only the keysym is used here; the lookup has already applied modifiers such as Shift to
        // it.
        length = XLookupString(&event.xkey, buffer, sizeof buffer - 1, &sym, nullptr);
        (void)length;
        const unsigned int cp = keysymToUcs(sym);
        if (cp != 0) {
            e.type = GameWindowEvent::Char;
            e.character = cp;
            out.push_back(e);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace Platform

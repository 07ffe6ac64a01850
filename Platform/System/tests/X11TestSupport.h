/*
 * Talks to the X server as separate client programs would, so that a test can exchange selections
 * and send input without real devices. Each Connection registers its Display in a shared set, and
 * the process-wide error handler consults that set to tell the tests' errors from others.
 * requestSelection carries one conversion through on the calling thread, while ForeignOwner takes
 * ownership in its constructor and then answers from a worker thread until its destructor writes
 * to a pipe. The window helpers find a window by title or class, and the send functions post
 * synthetic events to it.
 */
#pragma once

// Raw Xlib peers for the tests: a requestor that asks for a selection the way other
// programs do, an owner that serves one the way other programs do, and helpers to find
// and poke at our dialogs. They use their own connections, never the code under test.

#include "QorTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TestX11 {

using QorTest::ScopedEnv;

// A selection name no other test (or program) uses.
inline std::string uniqueSelection(const char* what)
{
    // The process id keeps two test runs on one display apart: "copy" in process 4711 gives
    // QOR_TEST_copy_4711.
    return std::string("QOR_TEST_") + what + "_" + std::to_string(::getpid());
}

// Errors on the test's own connections (a window that went away while it was looked at)
// are ignored; any other connection's go on to the handler installed before.
inline std::set<Display*>& testConnections()
{
    // A static in an inline function is one object for the whole program, so all source files that
    // include this share the set.
    static std::set<Display*> set;
    return set;
}

// Null until the first Connection is constructed. The reference lets that constructor store the
// old handler here.
inline XErrorHandler& previousHandler()
{
    static XErrorHandler handler = nullptr;
    return handler;
}

// Xlib has one error handler per process, so errors are sorted by Display here. Xlib ignores the
// returned value; its default handler would end the process on a BadWindow.
inline int onTestXError(Display* d, XErrorEvent* e)
{
    if (testConnections().count(d)) {
        return 0;
    }
    return previousHandler() ? previousHandler()(d, e) : 0;
}

// Owns one Display and cannot be copied, as two owners would close it twice. It holds null when no
// server was reached, so test it as a bool before using the other members.
class Connection {
public:
    Connection() : d(XOpenDisplay(nullptr))
    {
        // A busy server refuses a connection now and then when many tests start at once.
        for (int i = 0; !d && i < 6 && std::getenv("DISPLAY"); ++i) {
            // The waits double: 10, 20, 40, 80, 160 and 320 ms, 630 ms in all. Without DISPLAY the
            // loop is skipped, so a missing display is known at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 << i));
            d = XOpenDisplay(nullptr);
        }
        // Runs once per process. Installed a second time, onTestXError would become its own
        // previous handler and recurse without end on another connection's error.
        static const bool installed = [] {
            previousHandler() = XSetErrorHandler(onTestXError);
            return true;
        }();
        (void)installed;
        if (d) {
            testConnections().insert(d);
        }
    }
    ~Connection()
    {
        if (d) {
            // Collects outstanding errors while the Display is still registered; after the erase
            // they would go to the previous handler.
            XSync(d, False);
            testConnections().erase(d);
            XCloseDisplay(d);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return d; }
    explicit operator bool() const { return d != nullptr; }
    Atom atom(const char* name) const { return XInternAtom(d, name, False); }

    // Waits for an event of `type` on `window` (or any window when 0).
    bool waitFor(int type, Window window, XEvent& event, int timeoutMs = 2000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The queue is drained before polling, because events that Xlib has already read no
            // longer make the socket readable.
            while (XPending(d) > 0) {
                // Events that do not match are dropped, so a later waitFor cannot find them.
                XNextEvent(d, &event);
                if (event.type == type && (window == 0 || event.xany.window == window)) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return false;
            }
            // Only the remaining time is waited; a wakeup by some other event does not start the
            // timeout afresh.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    Display* d;
};

// Three outcomes: not answered (no display or a timeout), answered and refused, or answered with
// type and either data or values filled, according to the property's format.
struct SelectionReply {
    bool answered = false; // a SelectionNotify came
    bool refused = false;  // it named no property
    std::string type;      // the property's type name
    std::string data;      // format-8 data, or format-32 values as raw longs
    std::vector<long> values;
};

// Asks the selection's owner for `target` as any other program would.
inline SelectionReply requestSelection(const std::string& selection, const char* target)
{
    // An incremental transfer is not followed: type is then "INCR" and values holds what the owner
    // announced.
    SelectionReply reply;
    // With its own connection the request comes from another client even if the owner is in this
    // process. Closing it also destroys the window, so no return has to.
    Connection c;
    if (!c) {
        return reply;
    }
    Display* d = c.get();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = c.atom("TEST_REPLY");
    XConvertSelection(d, c.atom(selection.c_str()), c.atom(target), property, w, CurrentTime);
    XFlush(d);
    XEvent e;
    if (!c.waitFor(SelectionNotify, w, e)) {
        return reply;
    }
    reply.answered = true;
    if (e.xselection.property == None) {
        reply.refused = true;
        return reply;
    }
    // Counted in 4-byte units whatever the format. One read brings up to 65536 units, so 300000
    // bytes take two reads, the second from offset 65536.
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        XGetWindowProperty(d, w, property, offset, 65536, False, AnyPropertyType, &type, &format, &count,
                           &after, &bytes);
        if (type != None) {
            char* name = XGetAtomName(d, type);
            reply.type = name;
            XFree(name);
        }
        if (bytes) {
            if (format == 8) {
                reply.data.append(reinterpret_cast<char*>(bytes), count);
                offset += static_cast<long>(count / 4);
            } else if (format == 32) {
                // Xlib hands out format-32 items as C longs, even where a long has 8 bytes, yet
                // each item is one unit of the offset.
                const long* v = reinterpret_cast<const long*>(bytes);
                reply.values.insert(reply.values.end(), v, v + count);
                offset += static_cast<long>(count);
            }
            XFree(bytes);
        }
        // `after` is the number of bytes still unread. The test of count ends the loop when a read
        // brings nothing, which would otherwise repeat at the same offset.
        if (after == 0 || count == 0) {
            break;
        }
    }
    return reply;
}

// Takes a long because atoms read from a format-32 property arrive as longs, as in
// SelectionReply::values. An atom the server does not know gives an empty string.
inline std::string atomName(Display* d, long atom)
{
    char* name = XGetAtomName(d, static_cast<Atom>(atom));
    std::string s = name ? name : "";
    if (name) {
        XFree(name);
    }
    return s;
}

// Another program holding a selection. Modes: answers UTF8_STRING; answers STRING only;
// answers UTF8_STRING through the incremental protocol in small chunks; never answers.
class ForeignOwner {
public:
    // A target other than the mode's own, TARGETS included, is refused with property None. Silent
    // counts the request and leaves the requestor to its timeout.
    enum Mode { Utf8, Latin1Only, Incremental, Silent };

    ForeignOwner(const std::string& selectionName, std::string text, Mode mode)
        : data(std::move(text)), mode(mode)
    {
        Display* d = c.get();
        if (!d) {
            return;
        }
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        selection = c.atom(selectionName.c_str());
        XSetSelectionOwner(d, selection, window, CurrentTime);
        // Asks the server who the owner is now, since XSetSelectionOwner itself reports nothing.
        owning = XGetSelectionOwner(d, selection) == window;
        XSync(d, False);
        // Started last, when all that run() reads is set. From here until the join the worker
        // alone uses the connection.
        if (::pipe(stopPipe) == 0) {
            worker = std::thread([this] { run(); });
        }
    }
    ~ForeignOwner()
    {
        if (worker.joinable()) {
            const char b = 1;
            // Wakes the poll in run(), which has no timeout. After the join this thread may use
            // the Display again.
            [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &b, 1);
            worker.join();
            ::close(stopPipe[0]);
            ::close(stopPipe[1]);
        }
        if (c) {
            XDestroyWindow(c.get(), window);
            XSync(c.get(), False);
        }
    }
    ForeignOwner(const ForeignOwner&) = delete;
    ForeignOwner& operator=(const ForeignOwner&) = delete;

    bool owns() const { return owning; }
    int requests() const { return requestCount; }

private:
    void run()
    {
        Display* d = c.get();
        const Atom utf8 = c.atom("UTF8_STRING");
        const Atom incr = c.atom("INCR");
        // These three describe one incremental transfer; a new incremental request replaces them.
        Window incrRequestor = 0;
        Atom incrProperty = None;
        std::size_t sent = 0;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == SelectionRequest) {
                    ++requestCount;
                    const XSelectionRequestEvent& r = e.xselectionrequest;
                    if (mode == Silent) {
                        continue;
                    }
                    bool ok = false;
                    if (mode == Utf8 && r.target == utf8) {
                        XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
                        ok = true;
                    } else if (mode == Latin1Only && r.target == XA_STRING) {
                        XChangeProperty(d, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
                        ok = true;
                    } else if (mode == Incremental && r.target == utf8) {
                        // Selected before the property is written: the requestor asks for the
                        // first chunk by deleting that property, and the event would otherwise be
                        // missed.
                        XSelectInput(d, r.requestor, PropertyChangeMask);
                        long size = static_cast<long>(data.size());
                        XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<unsigned char*>(&size), 1);
                        incrRequestor = r.requestor;
                        incrProperty = r.property;
                        sent = 0;
                        ok = true;
                    }
                    // Repeats the request's selection, target and time so that the requestor can
                    // match the answer to its request.
                    XEvent n{};
                    n.xselection.type = SelectionNotify;
                    n.xselection.requestor = r.requestor;
                    n.xselection.selection = r.selection;
                    n.xselection.target = r.target;
                    n.xselection.property = ok ? r.property : None;
                    n.xselection.time = r.time;
                    XSendEvent(d, r.requestor, False, NoEventMask, &n);
                    XFlush(d);
                } else if (e.type == PropertyNotify && e.xproperty.window == incrRequestor &&
                           e.xproperty.atom == incrProperty && e.xproperty.state == PropertyDelete) {
                    // The requestor took the last chunk: send the next, an empty one at the end.
                    const std::size_t chunk = std::min<std::size_t>(4000, data.size() - sent);
                    // 9000 bytes go out as 4000, 4000, 1000 and 0; the empty property marks the
                    // end.
                    XChangeProperty(d, incrRequestor, incrProperty, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data.data() + sent),
                                    static_cast<int>(chunk));
                    XFlush(d);
                    if (chunk == 0) {
                        // Forgetting the requestor keeps its deletion of the end mark from
                        // starting another round.
                        XSelectInput(d, incrRequestor, NoEventMask);
                        incrRequestor = 0;
                    }
                    sent += chunk;
                }
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                return;
            }
        }
    }

    Connection c;
    std::string data;
    Mode mode;
    Window window = 0;
    Atom selection = None;
    bool owning = false;
    int stopPipe[2] = {-1, -1};
    // Raised by the worker while the test reads it, hence atomic.
    std::atomic<int> requestCount{0};
    std::thread worker;
};

// The window named `caption` among the root's children and their children (a window
// manager puts its frame in between), 0 when there is none (yet).
inline Window findWindow(Display* d, const std::string& caption, Window under = 0, int depth = 0)
{
    if (under == 0) {
        under = DefaultRootWindow(d);
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, under, &root, &parent, &children, &count)) {
        // Titles on this level are compared before any child is entered. A child may have gone
        // since the query; on a Connection's Display that error is ignored.
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (caption == name) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        // Depth 0 checks the root's children, 1 their children and 2 one level more, where the
        // recursion ends.
        for (unsigned i = 0; i < count && !found && depth < 2; ++i) {
            found = findWindow(d, caption, children[i], depth + 1);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

// The shown top-level window of the class `windowClass`, 0 while there is none.
inline Window findShownWindowOfClass(Display* d, const std::string& windowClass)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(d, children[i], &hint)) {
                if (hint.res_class && windowClass == hint.res_class) {
                    XWindowAttributes attrs{};
                    // Viewable means that the window and all its ancestors are mapped, so one
                    // created but not yet shown is passed over.
                    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable) {
                        found = children[i];
                    }
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
    }
    return found;
}

// Looks every 20 ms, since the window may come from another thread or client at any moment.
inline Window waitForWindow(Display* d, const std::string& caption, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Window w = findWindow(d, caption)) {
            return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Sends the press alone, without a release. The state stays 0, so a keysym that needs Shift
// arrives as its bare key.
inline void sendKey(Display* d, Window w, KeySym key)
{
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = d;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.keycode = XKeysymToKeycode(d, key);
    e.xkey.same_screen = True;
    XSendEvent(d, w, True, KeyPressMask, &e);
    XFlush(d);
}

// x and y are relative to w. Press and release need different masks, as clients select them
// separately.
inline void sendClick(Display* d, Window w, int x, int y)
{
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.button = Button1;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(d);
}

// Asks as a window manager's close button does. With NoEventMask the message goes to the client
// that created w, which decides for itself whether to close.
inline void sendClose(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

} // namespace TestX11

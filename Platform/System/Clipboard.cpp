/*
 * Exchanges text with other X clients through selections, in both directions. Setting text hands
 * it to one process-wide owner object, whose worker thread takes the selection and then answers
 * conversion requests from the stored copy; the caller waits just for the takeover. Reading uses a
 * connection of its own, returns the stored copy when this process is the owner, and otherwise
 * asks the owner for UTF-8 first and Latin-1 second. Both sides reach the stored texts under one
 * mutex, while the worker's connection belongs to the worker from its start until it has been
 * joined.
 */
#include "Clipboard.h"

#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader waits for the selection owner's next step.
constexpr int kReplyTimeoutMs = 1000;
// A reader never accepts more than this (a misbehaving owner could send without end).
constexpr std::size_t kMaxReadBytes = 64u << 20;

// Latin-1 bytes equal their code points, so those from 0x80 up take exactly two UTF-8 bytes: the
// top two bits go into the lead byte, the low six into the second. E9 becomes C3 A9.
std::string latin1ToUtf8(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    for (unsigned char c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// STRING is Latin-1 by definition: characters beyond it become '?'.
std::string utf8ToLatin1(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++p;
            continue;
        }
        // The lead byte decides how many bytes belong together; a stray continuation byte counts
        // as a sequence of one.
        int len = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 1;
        // Stays at this value, and so becomes '?', unless a two-byte sequence yields something
        // smaller. C3 A9 gives (3 << 6) | 0x29 = E9 and is kept, while the three bytes E2 82 AC
        // become a single '?'.
        std::uint32_t cp = 0xFFFF;
        if (len == 2 && p + 1 < end) {
            cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        }
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        // The step is capped at the end of the input, so a sequence cut short there does not run
        // past it. The loop below drops leftover continuation bytes, which would otherwise add
        // more '?'.
        p += (end - p < len) ? (end - p) : len;
        while (p < end && (*p & 0xC0) == 0x80) {
            ++p;
        }
    }
    return out;
}

// Waits until an event matching `want` arrives on the connection, or the deadline passes.
template <typename Predicate>
bool waitForEvent(X11Display& x, XEvent& event, Clock::time_point deadline, Predicate want)
{
    // Events that the predicate turns down are off the queue and lost unless it keeps them itself,
    // as the one in takeSelection() does.
    Display* d = x.get();
    for (;;) {
        // The queue is emptied before polling because events that Xlib has already read from the
        // socket would not wake poll. It also comes before the deadline test, so an event that has
        // arrived still counts when the time is up.
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            if (want(event)) {
                return true;
            }
        }
        // Worked out anew on each round, so unwanted events that end the poll early do not
        // lengthen the total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{x.fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

// The owner side: one thread with its own connection and an unmapped window that holds
// the selections we were given and answers requests for them. Only that thread uses the
// connection once it runs.
class ClipboardOwner {
public:
    // A reader may be the first to create the object, but the thread and its connection come with
    // the first set(); until then ownText() returns false.
    static ClipboardOwner& instance()
    {
        static ClipboardOwner owner;
        return owner;
    }

    // If the worker never started there is nothing to release. Otherwise the flag is set first and
    // the wake-up then ends the worker's poll, which has no timeout. The join must come before the
    // teardown, because the worker uses the connection, the window and the pipe until it returns.
    ~ClipboardOwner()
    {
        if (!worker.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake();
        worker.join();
        XDestroyWindow(x->get(), window);
        x.reset();
        ::close(wakeRead);
        ::close(wakeWrite);
    }

    // Leaves the request in the pending fields, wakes the worker and waits for its answer. False
    // covers a failed start, a refused takeover and an answer that did not come in time.
    bool set(const char* selectionName, const std::string& text)
    {
        // One request at a time: the worker takes one selection per request.
        std::lock_guard<std::mutex> call(callMutex);
        std::unique_lock<std::mutex> lock(mutex);
        if (!start()) {
            return false;
        }
        pendingSelection = selectionName;
        pendingText = text;
        const unsigned long ticket = ++requested;
        lock.unlock();
        wake();
        lock.lock();
        // The limit is 2 * 1000 ms because the worker may itself spend up to 1000 ms waiting for a
        // server time. The ticket ties the answer to this call: a late answer to request 1 does
        // not end the wait for request 2.
        const bool done = changed.wait_for(lock, std::chrono::milliseconds(2 * kReplyTimeoutMs),
                                           [&] { return answered >= ticket; });
        return done && lastTook;
    }

    // The text we serve, when our window owns the selection right now.
    bool ownText(unsigned long selection, unsigned long currentOwner, std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Window ids and atoms are given out by the server, so the values a reader got on its own
        // connection can be compared with the worker's.
        if (!worker.joinable() || currentOwner != window) {
            return false;
        }
        auto it = owned.find(selection);
        if (it == owned.end()) {
            return false;
        }
        text = it->second.text;
        return true;
    }

private:
    // A text together with the time its ownership began, which serve() compares with the time of a
    // request.
    struct Owned {
        std::string text;
        Time since = CurrentTime;
    };

    ClipboardOwner() = default;

    // Called with the lock held.
    bool start()
    {
        if (worker.joinable()) {
            return true;
        }
        // The display and the pipe are tried with local variables, so when one of them fails the
        // members are untouched and the next set() tries again.
        auto display = std::make_unique<X11Display>();
        if (!display->isOpen()) {
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        Display* d = display->get();
        XSetWindowAttributes attrs{};
        // Needed for takeSelection(), which learns the server time from a property change on this
        // window.
        attrs.event_mask = PropertyChangeMask;
        window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attrs);
        aTargets = display->atom("TARGETS");
        aTimestamp = display->atom("TIMESTAMP");
        aUtf8 = display->atom("UTF8_STRING");
        aText = display->atom("TEXT");
        aStampProperty = display->atom("QOR_CLIPBOARD_STAMP");
        // The extended size is 0 when the server lacks that extension. Both sizes count units of
        // four bytes, so 65535 units would allow texts up to 65535 * 4 - 1024 = 261116 bytes.
        const long maxUnits =
            XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        maxServeBytes = static_cast<std::size_t>(maxUnits) * 4 - 1024;
        XSync(d, False);
        // The worker uses these members without the lock, so they are all in place before its
        // thread starts.
        x = std::move(display);
        wakeRead = fds[0];
        wakeWrite = fds[1];
        worker = std::thread([this] { run(); });
        return true;
    }

    void wake()
    {
        // The value of the byte does not matter; a readable pipe is what ends the worker's poll.
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &c, 1);
    }

    void run()
    {
        Display* d = x->get();
        for (;;) {
            // Has to come before the poll. The round trips in takeSelection() can leave events in
            // Xlib's queue, and the socket would not report those again.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            pollfd fds[2] = {{x->fd(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                // One read may swallow several wake-ups. Nothing is lost by that, since the
                // counters below tell whether there is work.
                char buf[64];
                [[maybe_unused]] ssize_t n = ::read(wakeRead, buf, sizeof buf);
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (stopping) {
                return;
            }
            if (answered < requested) {
                // Ticket, name and text are copied under one lock, so the answer given later
                // belongs to the text that was taken.
                const unsigned long ticket = requested;
                const std::string name = pendingSelection;
                std::string text = pendingText;
                // The lock must be free during the takeover: takeSelection() may pass events to
                // handle(), which locks the same non-recursive mutex.
                lock.unlock();
                const Atom selection = x->atom(name.c_str());
                Time since = CurrentTime;
                const bool took = takeSelection(selection, since);
                lock.lock();
                if (took) {
                    // Requests that arrive right after the takeover wait in the queue, as this
                    // thread is also the one that serves them, so they find the new text in place.
                    owned[selection] = Owned{std::move(text), since};
                } else {
                    owned.erase(selection);
                }
                lastTook = took;
                answered = ticket;
                changed.notify_all();
            }
        }
    }

    // Runs on the worker. ICCCM wants a real server time for the ownership, taken from a
    // property change on our own window.
    bool takeSelection(Atom selection, Time& since)
    {
        Display* d = x->get();
        // Appending nothing leaves the property's content alone but still raises a PropertyNotify
        // that carries the server's time.
        XChangeProperty(d, window, aStampProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        // Requests for selections we already hold can arrive during the wait. They are kept and
        // handled afterwards in their order, or their requestors would get no reply.
        std::vector<XEvent> others;
        since = CurrentTime;
        if (waitForEvent(*x, event, deadline, [&](const XEvent& e) {
                if (e.type == PropertyNotify && e.xproperty.window == window &&
                    e.xproperty.atom == aStampProperty) {
                    return true;
                }
                others.push_back(e);
                return false;
            })) {
            since = event.xproperty.time;
        }
        for (XEvent& e : others) {
            handle(e);
        }
        XSetSelectionOwner(d, selection, window, since);
        // The server drops a claim without an error, for instance when its time is older than the
        // present owner's, so the result has to be asked for.
        return XGetSelectionOwner(d, selection) == window;
    }

    void handle(XEvent& event)
    {
        if (event.type == SelectionClear) {
            std::lock_guard<std::mutex> lock(mutex);
            // Another client has taken the selection, so the text kept for it is dropped.
            owned.erase(event.xselectionclear.selection);
        } else if (event.type == SelectionRequest) {
            serve(event.xselectionrequest);
        }
    }

    void serve(const XSelectionRequestEvent& request)
    {
        Display* d = x->get();
        std::string text;
        bool have = false;
        Time since = CurrentTime;
        {
            // The text is copied so that the lock is not held during the X calls below.
            std::lock_guard<std::mutex> lock(mutex);
            auto it = owned.find(request.selection);
            // A request dated before our ownership was meant for an earlier owner. With ownership
            // since 5000, a request dated 4990 is refused and one dated 5000 is served;
            // CurrentTime carries no date and skips the comparison.
            if (it != owned.end() && (request.time == CurrentTime || request.time >= it->second.since)) {
                text = it->second.text;
                since = it->second.since;
                have = true;
            }
        }
        // Obsolete requestors leave the property out; the target names it then.
        const Atom property = request.property != None ? request.property : request.target;
        bool served = false;
        if (have) {
            if (request.target == aTargets) {
                // Xlib takes 32-bit property data as an array of long, even where a long has 64
                // bits.
                long targets[] = {static_cast<long>(aTargets), static_cast<long>(aTimestamp),
                                  static_cast<long>(aUtf8), static_cast<long>(aText),
                                  static_cast<long>(XA_STRING)};
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(targets), 5);
                served = true;
            } else if (request.target == aTimestamp) {
                long value = static_cast<long>(since);
                XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&value), 1);
                served = true;
            } else if (request.target == aUtf8 || request.target == aText || request.target == XA_STRING) {
                // TEXT leaves the encoding to the owner, so it gets the same UTF-8 bytes and type
                // as UTF8_STRING; STRING alone needs the conversion.
                const bool latin1 = request.target == XA_STRING;
                const std::string data = latin1 ? utf8ToLatin1(text) : text;
                // Larger texts would need the incremental transfer; they are refused.
                if (data.size() <= maxServeBytes) {
                    XChangeProperty(d, request.requestor, property, latin1 ? XA_STRING : aUtf8, 8,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size()));
                    served = true;
                }
            }
        }
        // A refusal is answered too, with None as the property, so the requestor need not wait for
        // its own timeout.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = served ? property : None;
        reply.xselection.time = request.time;
        XSendEvent(d, request.requestor, False, NoEventMask, &reply);
        // A requestor that vanished meanwhile causes BadWindow; that is no concern of ours.
        x->syncAndTakeError();
    }

    // Taken before mutex and held for the whole wait, so a second caller queues here and cannot
    // overwrite the pending fields.
    std::mutex callMutex;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
    std::unique_ptr<X11Display> x;
    Window window = 0;
    int wakeRead = -1;
    int wakeWrite = -1;
    Atom aTargets = 0, aTimestamp = 0, aUtf8 = 0, aText = 0, aStampProperty = 0;
    std::size_t maxServeBytes = 0;

    // Guarded by mutex.
    bool stopping = false;
    std::map<Atom, Owned> owned;
    std::string pendingSelection;
    std::string pendingText;
    // The number of the newest request; the worker has something to do while answered is behind
    // it.
    unsigned long requested = 0;
    unsigned long answered = 0;
    bool lastTook = false;
};

// Reads the whole property (deleting it, which also tells an incremental sender to go on).
bool readProperty(Display* d, Window window, Atom property, Atom& type, std::string& data)
{
    data.clear();
    long offset = 0;
    for (;;) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        // Offset and length count units of four bytes: 1 << 20 units fetch up to 4 MiB per call,
        // and a full piece of 4194304 bytes moves the offset on by 1048576.
        if (XGetWindowProperty(d, window, property, offset, 1 << 20, False, AnyPropertyType, &actualType,
                               &format, &count, &after, &bytes) != Success) {
            return false;
        }
        type = actualType;
        if (bytes) {
            if (format == 8) {
                data.append(reinterpret_cast<const char*>(bytes), count);
            }
            XFree(bytes);
        }
        // The announcement of an incremental transfer is not 8-bit data, so it ends the loop with
        // data still empty, yet the property is deleted below all the same.
        if (actualType == None || format != 8 || after == 0 || data.size() > kMaxReadBytes) {
            break;
        }
        offset += static_cast<long>(count / 4);
    }
    XDeleteProperty(d, window, property);
    XFlush(d);
    // An empty property still has a type and counts as success; convert() recognises the end of an
    // incremental transfer by that.
    return type != None && data.size() <= kMaxReadBytes;
}

// Asks the owner to convert the selection to `target` on our window; true when it did.
bool convert(X11Display& x, Window window, Atom selection, Atom target, Atom property, Atom& type,
             std::string& data)
{
    Display* d = x.get();
    XConvertSelection(d, selection, target, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    // The property change made by the owner's first write comes before this notification and is
    // discarded while waiting, so it is not taken for a chunk later.
    if (!waitForEvent(x, event, deadline, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window;
        })) {
        return false;
    }
    if (event.xselection.property == None) {
        return false;
    }
    if (!readProperty(d, window, property, type, data)) {
        return false;
    }
    const Atom incr = x.atom("INCR");
    if (type != incr) {
        return true;
    }
    // Incremental transfer: each new value of the property is the next chunk, an empty
    // one ends it.
    std::string whole;
    for (;;) {
        // The limit starts afresh for each chunk, so a long transfer may last well over a second
        // as long as the owner keeps sending.
        deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        if (!waitForEvent(x, event, deadline, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
            })) {
            return false;
        }
        std::string chunk;
        // Also replaces INCR in type with the type of the chunk, which is what the caller checks.
        if (!readProperty(d, window, property, type, chunk)) {
            return false;
        }
        if (chunk.empty()) {
            break;
        }
        whole += chunk;
        // readProperty() limits a single chunk, so the sum needs a check of its own.
        if (whole.size() > kMaxReadBytes) {
            return false;
        }
    }
    data = std::move(whole);
    return true;
}

} // namespace

bool setClipboardText(const std::string& utf8, const char* selection)
{
    return ClipboardOwner::instance().set(selection, utf8);
}

bool getClipboardText(std::string& utf8, const char* selection)
{
    X11Display x;
    if (!x.isOpen()) {
        return false;
    }
    Display* d = x.get();
    const Atom clipboard = x.atom(selection);
    const Window owner = XGetSelectionOwner(d, clipboard);
    if (owner == None) {
        return false;
    }
    // Our own thread serves the selection; asking it over the wire would work too, but
    // this needs no round trip through the server.
    if (ClipboardOwner::instance().ownText(clipboard, owner, utf8)) {
        return true;
    }

    XSetWindowAttributes attrs{};
    // Without this mask the server would not report the chunks of an incremental transfer.
    attrs.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWEventMask, &attrs);
    const Atom property = x.atom("QOR_CLIPBOARD");
    const Atom utf8Type = x.atom("UTF8_STRING");
    Atom type = None;
    std::string data;
    bool ok = convert(x, window, clipboard, utf8Type, property, type, data);
    // An owner may answer the UTF-8 request with STRING, which is converted here. Other types
    // count as a failure and lead to the second request below.
    if (ok && type != utf8Type) {
        ok = type == XA_STRING;
        if (ok) {
            data = latin1ToUtf8(data);
        }
    }
    if (!ok) {
        ok = convert(x, window, clipboard, XA_STRING, property, type, data) && type == XA_STRING;
        if (ok) {
            data = latin1ToUtf8(data);
        }
    }
    XDestroyWindow(d, window);
    x.syncAndTakeError();
    // The caller's string is left as it was when nothing could be read.
    if (ok) {
        utf8 = std::move(data);
    }
    return ok;
}

} // namespace Platform

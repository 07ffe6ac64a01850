#include "X11Display.h"

#include <X11/Xlib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

namespace {

std::atomic<WindowId> gActiveWindow{0};

// Never destroyed: connections held by other static objects close after static
// destruction has begun.
std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::map<Display*, X11Display*>& registry()
{
    static auto* r = new std::map<Display*, X11Display*>;
    return *r;
}

XErrorHandler gPreviousHandler = nullptr;

// Errors on our own connections are recorded on the connection; anything else goes to
// the handler that was installed before ours (the rendering library has its own).
int onXError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(display);
        if (it != registry().end()) {
            it->second->recordError(event->error_code);
            return 0;
        }
    }
    if (gPreviousHandler) {
        return gPreviousHandler(display, event);
    }
    return 0;
}

void installErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        gPreviousHandler = XSetErrorHandler(onXError);
    });
}

// True when DISPLAY names a local display (":N" or ":N.S") whose socket is there.
bool localServerExists(const char* name)
{
    if (name[0] != ':') {
        return false;
    }
    std::string number;
    for (const char* p = name + 1; *p >= '0' && *p <= '9'; ++p) {
        number.push_back(*p);
    }
    if (number.empty()) {
        return false;
    }
    struct stat st {};
    return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0;
}

} // namespace

bool isNonInteractive()
{
    const char* v = std::getenv("QOR_NONINTERACTIVE");
    return v && std::strcmp(v, "1") == 0;
}

bool hasDisplay()
{
    X11Display d;
    return d.isOpen();
}

void setActiveWindow(WindowId window)
{
    gActiveWindow = window;
}

WindowId activeWindow()
{
    return gActiveWindow;
}

X11Display::X11Display()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return;
    }
    installErrorHandler();
    display = XOpenDisplay(name);
    // A local server that is there but busy (many clients connecting at once) refuses a
    // connection now and then; try again a few times before calling it absent.
    for (int delayMs = 10; !display && delayMs <= 320 && localServerExists(name); delayMs *= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        display = XOpenDisplay(name);
    }
    if (display) {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry()[display] = this;
    }
}

X11Display::~X11Display()
{
    if (!display) {
        return;
    }
    // Errors still in flight must reach the registry entry before it goes.
    XSync(display, False);
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(display);
    }
    XCloseDisplay(display);
}

int X11Display::fd() const
{
    return display ? ConnectionNumber(display) : -1;
}

unsigned long X11Display::atom(const char* name)
{
    return display ? XInternAtom(display, name, False) : 0;
}

int X11Display::syncAndTakeError()
{
    if (display) {
        XSync(display, False);
    }
    return takeError();
}

int X11Display::takeError()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    const int e = error;
    error = 0;
    return e;
}

void X11Display::recordError(int code)
{
    // Called with the registry lock held.
    if (error == 0) {
        error = code;
    }
}

} // namespace Platform

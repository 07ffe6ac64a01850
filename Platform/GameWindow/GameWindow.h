#pragma once

#include "System/X11Display.h"

#include <memory>
#include <string>
#include <vector>

// The client's own game window on Xlib, and the small message protocol with the updater's
// launcher window. The engine renders into a child of this window; the input devices read
// its key and button events on connections of their own, so this connection never selects
// button presses (X lets only one client do that).
namespace Platform {

// The launcher messages, numbered as the updater knows them.
constexpr long kLauncherResize = 1019;     // launcher -> client: lParam = width | height << 16
constexpr long kLauncherSetFocus = 1021;   // client -> launcher: the game window has the focus
constexpr long kLauncherActivate = 1022;   // client -> launcher: wParam != 0 when active
constexpr long kLauncherGameWindow = 1023; // client -> launcher: wParam = the game window

// The window class (WM_CLASS class part) of the updater's launcher window.
constexpr const char* kLauncherWindowClass = "NEX LAUNCHER";
// The window class of the game window.
constexpr const char* kGameWindowClass = "QorWin32";
// The client-message type that carries a launcher message between the two processes:
// format 32, data.l = { message, wParam, lParam, sender window }.
constexpr const char* kWindowMessageAtom = "_QOR_WINDOW_MESSAGE";

// True when the window exists and its WM_CLASS class part equals `className`. Only the
// first `maxUnits` - 1 characters of the class are compared, like a fixed class-name
// buffer would (0: no limit).
bool windowHasClass(WindowId window, const std::string& className, std::size_t maxUnits = 0);

// Sends one launcher message to a window of another process. False when there is no
// display or the window does not exist.
bool sendWindowMessage(WindowId target, long message, unsigned long wParam, long lParam, WindowId sender = 0);

struct GameWindowEvent {
    enum Type {
        Activated,      // the window received the input focus
        Deactivated,    // it lost the focus
        Moved,          // x, y: new position
        Resized,        // width, height: new size
        CloseRequested, // the window manager's close button
        Destroyed,      // the window is gone
        Char,           // character: one typed character (UTF-32)
        MouseEntered,
        MouseLeft,
        WindowMessage // message, wParam, lParam: a launcher message
    };
    Type type = Activated;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    unsigned int character = 0;
    long message = 0;
    unsigned long wParam = 0;
    long lParam = 0;
};

class GameWindow {
public:
    GameWindow();
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // Creates the window hidden, with the class kGameWindowClass and the close protocol.
    // False when there is no display or the server refused.
    bool create(const std::string& titleUtf8, int width, int height);
    bool isCreated() const { return window != 0; }
    WindowId id() const { return window; }

    // The smallest size the window manager lets the user drag the window to.
    void setMinimumSize(int width, int height);
    // Resizes without moving or raising the window.
    void resize(int width, int height);
    // Maps the window, waits (bounded) until it is viewable and gives it the focus.
    void show();
    void setInputFocus();
    // Shows an empty pointer over the window (the GUI draws its own) or the normal one.
    void setPointerHidden(bool hidden);
    void destroy();

    // Translates every waiting event into `out` without waiting for more.
    void pumpEvents(std::vector<GameWindowEvent>& out);
    // Waits up to `timeoutMs` for an event to arrive (tests).
    bool waitForEvent(int timeoutMs);

    // Current size as the server knows it.
    bool getSize(int& width, int& height);

    X11Display& display() { return *connection; }

private:
    void translate(void* xevent, std::vector<GameWindowEvent>& out);

    std::unique_ptr<X11Display> connection;
    WindowId window = 0;
    unsigned long deleteAtom = 0;
    unsigned long messageAtom = 0;
    void* inputMethod = nullptr;
    void* inputContext = nullptr;
    unsigned long invisibleCursor = 0;
    int lastX = 0;
    int lastY = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    bool destroyed = false;
};

} // namespace Platform

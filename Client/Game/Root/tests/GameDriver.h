#pragma once

// Driving the real game program as a player does: its window on the test display, the
// display's test extension for keyboard and mouse, screenshots, and the update site whose
// start page starts the game.

#include "HttpServer.h"
#include "Passport.h"
#include "ProgramTestSupport.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace QorTest {
class ChildProcess;
class HttpServer;
} // namespace QorTest

// The pixels of a rectangle of the window, row by row, as the X server holds them (0xRRGGBB
// in the low bits); empty when it cannot be read.
std::vector<unsigned long> grabArea(Display* d, Window window, int x, int y, int width, int height);
std::vector<unsigned long> grabWindow(Display* d, Window window, const XWindowAttributes& attrs);
// Saves a screenshot as a binary PPM image.
void writePpm(const std::string& path, int width, int height, const std::vector<unsigned long>& pixels);

// A connection to the test display and the game window once it is shown (up to four
// seconds); the connection is closed when this goes.
struct GameWindow {
    GameWindow();
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    Display* d = nullptr;
    Window window = 0;
    XWindowAttributes attrs{};
    bool shown = false;
};

// A keyboard and a mouse as the display's test extension plays them: the program reads
// them as it reads a player's.
//
// The program reads the mouse, the keys and the typed text on three connections of its own,
// each drained once a frame, so that two steps sent within one frame could reach it out of
// order (the text typed after a Return before the Return). Each step therefore waits until
// the program has drawn two frames after it: the first may have begun before the step.
class FakeInput {
public:
    FakeInput(Display* d, Window window);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;
    // Points at (x, y) of the game window. The program takes a frame's pointer moves after
    // that frame's button presses, so a press must wait until the move has been read: the
    // program draws its own pointer, and the picture at the new place changes once it has.
    void moveTo(int x, int y);
    void click(int x, int y);
    // A click as a player's hand (or a driver from outside) makes it, heedless of the frames:
    // the pointer jumps onto (x, y), 100 ms later the press, 80 ms later the release, and at
    // once the pointer moves on to (awayX, awayY). Nothing waits for the program to read it.
    void playerClick(int x, int y, int awayX, int awayY);
    // Two presses within the GUI's double-click time.
    void doubleClick(int x, int y);
    // Presses at (x0, y0), moves to (x1, y1) in steps the GUI sees as a drag, releases there.
    void drag(int x0, int y0, int x1, int y1);
    // Lower-case letters, digits, spaces, tabs and returns ('\r'), key by key.
    void type(const std::string& text);
    // Until the program has drawn `count` more frames into its window (at most 5 s, as long
    // again for each thread a core the machine has ready beyond the first).
    void waitForFrames(int count);

private:
    void button();
    void settle();
    std::vector<unsigned long> pointerArea(int x, int y);

    Display* d;
    Window window;
    unsigned long damage = 0;
    int damageEvent = 0;
    int left = 0;
    int top = 0;
};

// Pixels of the screenshot inside the rectangle that show one of the sample rig's body
// colours, which nothing else on the screens uses.
int rigPixels(const std::vector<unsigned long>& pixels, int width, int left, int top, int right, int bottom);

// The passport over HTTPS on 127.0.0.1 with an authority of the test's own, and the
// installation's settings pointing at it; `ready` false with `error` when it cannot serve.
struct PassportSite {
    PassportSite(ScratchInstallation& install, const std::string& ticket);

    bool ready = false;
    std::string error;
    QorTest::TestCa ca;
    std::unique_ptr<QorTest::HttpServer> https;
    std::unique_ptr<QorTest::Passport> passport;
};

// The update site on `server`, its files in the installation: two empty update lists, each
// in the package its stem names, and a start page that brings the lists up to date and, once
// start is offered, chooses the server with the arguments of "selectServer" (a JavaScript
// argument list) and starts the game. Installs the game's browser; the page's address, or
// empty when the site cannot be served.
std::string serveStartPage(ScratchInstallation& install, QorTest::HttpServer& server,
                           const std::string& serverChoice);

// The lists that a ticket's start names, on `server`: two empty update lists in one folder,
// each in the package its stem names; installs the game's page without servers and its
// browser. The main list's address, or empty when the site cannot be served.
std::string serveTicketLists(ScratchInstallation& install, QorTest::HttpServer& server);

// The game window is shown at this size, and so is the child window the engine draws
// into; the window manager's close message then ends the game cleanly (test failures
// otherwise).
void expectShownThenClosedCleanly(QorTest::ChildProcess& qor, int width, int height);

// The test framework before the X11 headers, which define names such as None.
#include <gtest/gtest.h>

#include "GameDriver.h"

#include "ArchiveTestSupport.h"
#include "CharacterRig.h"
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "HttpServer.h"
#include "QorTestSupport.h"

#include "X11TestSupport.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Xlib's default handler ends the process on a protocol error. With this one a failed request
// shows only in the call's result, such as the null image in grabArea(). Xlib ignores the value
// returned, and the handler applies to the whole process.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Looks up to 200 times, 20 ms apart, which makes about four seconds. False when no window came,
// with `window` 0 and `attrs` untouched, or when the window found was gone before its attributes
// could be read.
bool waitForGameWindow(Display* d, Window& window, XWindowAttributes& attrs)
{
    window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        window = TestX11::findShownWindowOfClass(d, "QorWin32");
        if (!window) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return window != 0 && XGetWindowAttributes(d, window, &attrs);
}

// Every channel must lie within 6 of the same body colour: a channel of 100 accepts 94 to 106. The
// masks ignore bits above the low 24, and the signed values let a difference be negative before
// abs().
bool isRigColour(unsigned long p)
{
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    for (const QorContent::CharacterRig::Rgb& c : QorContent::CharacterRig::BODY_COLOURS) {
        if (std::abs(r - c.r) <= 6 && std::abs(g - c.g) <= 6 && std::abs(b - c.b) <= 6) {
            return true;
        }
    }
    return false;
}

} // namespace

// Pixel (column, row) of the area ends up at index row * width + column, the layout that
// writePpm() and rigPixels() expect. The X server refuses a rectangle that reaches outside the
// window, which gives an empty result once ignoreErrors() is installed.
std::vector<unsigned long> grabArea(Display* d, Window window, int x, int y, int width, int height)
{
    std::vector<unsigned long> pixels;
    XImage* shot = XGetImage(d, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             AllPlanes, ZPixmap);
    if (!shot) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(shot->width) * shot->height);
    for (int row = 0; row < shot->height; ++row) {
        for (int column = 0; column < shot->width; ++column) {
            pixels.push_back(XGetPixel(shot, column, row));
        }
    }
    // Frees the image together with its data; the pixels have been copied by then.
    XDestroyImage(shot);
    return pixels;
}

// The size is the one stored in `attrs`. If the window has shrunk since, the rectangle no longer
// fits and the result is empty.
std::vector<unsigned long> grabWindow(Display* d, Window window, const XWindowAttributes& attrs)
{
    return grabArea(d, window, 0, 0, attrs.width, attrs.height);
}

// The caller must pass width * height pixels, as the header promises that many and nothing checks
// it. After the text header each pixel is three raw bytes, red first: 0x102030 becomes 10 20 30.
// Binary mode keeps those bytes unchanged.
void writePpm(const std::string& path, int width, int height, const std::vector<unsigned long>& pixels)
{
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << width << " " << height << "\n255\n";
    for (unsigned long p : pixels) {
        ppm.put(static_cast<char>((p >> 16) & 0xFF));
        ppm.put(static_cast<char>((p >> 8) & 0xFF));
        ppm.put(static_cast<char>(p & 0xFF));
    }
}

GameWindow::GameWindow()
{
    // Set before the search: a window can vanish between being found and being asked for its
    // attributes, and that must not end the test program.
    XSetErrorHandler(ignoreErrors);
    d = XOpenDisplay(nullptr);
    // Without a display the search is skipped. Callers check `shown` before they use `window` or
    // `attrs`.
    shown = d && waitForGameWindow(d, window, attrs);
}

GameWindow::~GameWindow()
{
    if (d) {
        XCloseDisplay(d);
    }
}

// The display is borrowed: it is not closed here and must stay open until this object is
// destroyed.
FakeInput::FakeInput(Display* display, Window w) : d(display), window(w)
{
    Window child = 0;
    // The window's origin on the screen, since the test extension takes screen positions: with the
    // window at (30, 40), moveTo(5, 6) points at (35, 46). It is read once, so the window must not
    // be moved afterwards.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &left, &top, &child);
    int damageError = 0;
    // Without the extension `damage` stays 0 and waitForFrames() returns at once, which leaves
    // only the pause in settle() between steps.
    if (XDamageQueryExtension(d, &damageEvent, &damageError)) {
        // The engine draws into a child of the game window: its frames damage the window.
        damage = XDamageCreate(d, window, XDamageReportNonEmpty);
    }
}

FakeInput::~FakeInput()
{
    if (damage) {
        XDamageDestroy(d, damage);
        XSync(d, False);
    }
}

// The picture is taken before the move, for comparison. The wait's result is ignored: if the
// pixels never change, because the pointer was already there or the 12 by 12 area reaches over the
// window's edge and both grabs are empty, the step goes on when the time is up.
void FakeInput::moveTo(int x, int y)
{
    const std::vector<unsigned long> before = pointerArea(x, y);
    XTestFakeMotionEvent(d, DefaultScreen(d), left + x, top + y, CurrentTime);
    XSync(d, False);
    QorTest::waitFor([&] { return pointerArea(x, y) != before; }, std::chrono::seconds(2));
}

void FakeInput::click(int x, int y)
{
    moveTo(x, y);
    button();
}

void FakeInput::playerClick(int x, int y, int awayX, int awayY)
{
    XTestFakeMotionEvent(d, DefaultScreen(d), left + x, top + y, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // The release and the move away go out with a single XSync and no pause between them, so the
    // program may meet both in one frame.
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XTestFakeMotionEvent(d, DefaultScreen(d), left + awayX, top + awayY, CurrentTime);
    XSync(d, False);
}

void FakeInput::doubleClick(int x, int y)
{
    moveTo(x, y);
    // The two presses go together, within the GUI's double-click time however slowly the
    // program draws.
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Sends the second press and release and then settles, so the only wait comes after both
    // clicks.
    button();
}

void FakeInput::drag(int x0, int y0, int x1, int y1)
{
    moveTo(x0, y0);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    // The press must have been read before the first move, or the drag would begin somewhere along
    // the way.
    settle();
    // Each step is a frame's move, so the dragged window passes its threshold and follows.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the whole-number steps even and the end exact: from 0
        // to 100 the steps are 12, 25, 37 and so on, and the eighth is 100.
        moveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        settle();
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    settle();
}

void FakeInput::type(const std::string& text)
{
    for (char c : text) {
        const char name[2] = {c, '\0'};
        // XStringToKeysym() takes key names. A letter or digit is its own name, but space, tab and
        // return are not, so they are chosen directly.
        const KeySym symbol = c == ' '    ? XK_space
                              : c == '\t' ? XK_Tab
                              : c == '\r' ? XK_Return
                                          : XStringToKeysym(name);
        // A key code names only the key and no Shift is pressed, so 'A' would arrive as 'a'.
        const KeyCode code = XKeysymToKeycode(d, symbol);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        settle();
    }
}

// Clicks wherever the pointer is; the callers place it first.
void FakeInput::button()
{
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    settle();
}

// Steps a little apart, the two presses of a double-click still within its time.
void FakeInput::settle()
{
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    waitForFrames(2);
}

// Counts damage reports as frames. It gives up silently when the time is over, so a program that
// has stopped drawing delays a step but does not fail it here.
void FakeInput::waitForFrames(int count)
{
    if (!damage) {
        return;
    }
    // Damage reported before the step belongs to frames drawn before it.
    XDamageSubtract(d, damage, 0, 0);
    // After the round trip every report of earlier drawing is in the queue, where the empty loop
    // below throws it away.
    XSync(d, False);
    XEvent event;
    while (XCheckTypedEvent(d, damageEvent + XDamageNotify, &event)) {
    }
    QorTest::waitFor(
        [&] {
            while (count > 0 && XCheckTypedEvent(d, damageEvent + XDamageNotify, &event)) {
                // A report comes only when the damage goes from empty to not empty, so it must be
                // emptied each time or no further frame would be reported. With a count of 2, the
                // first report leaves 1 and the second 0, which ends the wait.
                XDamageSubtract(d, damage, 0, 0);
                --count;
            }
            return count <= 0;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(5));
}

// The pixels where the pointer's picture is drawn, at and to the lower right of (x, y).
std::vector<unsigned long> FakeInput::pointerArea(int x, int y)
{
    return grabArea(d, window, x, y, 12, 12);
}

// The left and top edges are included, the right and bottom ones are not. The rectangle must lie
// inside the screenshot, as no index is checked: in a picture 100 wide, (3, 2) reads index 203. A
// failed, empty grab must be caught before the call.
int rigPixels(const std::vector<unsigned long>& pixels, int width, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += isRigColour(pixels[static_cast<std::size_t>(y) * width + x]);
        }
    }
    return count;
}

std::string serveStartPage(ScratchInstallation& install, QorTest::HttpServer& server,
                           const std::string& serverChoice)
{
    const std::string site = install.root() + "/site";
    fs::create_directories(site + "/lists");
    fs::create_directories(site + "/res");
    KestTest::writeListFile(install.root() + "/empty.idx", {});
    const QorTest::Bytes listBytes = QorTest::readFile(install.root() + "/empty.idx");
    KestTest::write7z(site + "/lists/main.idx.7z", {{"main.idx", listBytes}});
    KestTest::write7z(site + "/res/resourcesub.idx.7z", {{"resourcesub.idx", listBytes}});
    server.setRoot(site);
    // The page below contains the server's addresses, so it is written only once the server has
    // started.
    if (!server.start()) {
        return std::string();
    }
    // The functions are defined first, then the two Launcher calls at the end run as the page
    // loads. `serverChoice` is pasted in unquoted: "1, 'a'" gives Launcher.selectServer(1, 'a').
    server.setFile("start.html", "<!DOCTYPE html><html><body><script>"
                                 "function changeUpdaterText(t){}"
                                 "function changeUpdaterProgress(p){}"
                                 "function preparePV(){}"
                                 "function startGameButtonEnable(){"
                                 "Launcher.selectServer(" +
                                     serverChoice +
                                     ");"
                                     "Launcher.startGame();}"
                                     "Launcher.show();"
                                     "Launcher.update('" +
                                     server.url("/files/lists/main.idx.7z?v=1") + "', '" +
                                     server.url("/files/res") +
                                     "');"
                                     "</script></body></html>");
    // The page runs in the game's browser.
    install.installProgram("Qor_WebEngine");
    return server.url("/files/start.html");
}

std::string serveTicketLists(ScratchInstallation& install, QorTest::HttpServer& server)
{
    const std::string site = install.root() + "/site";
    fs::create_directories(site + "/ticket");
    KestTest::writeListFile(install.root() + "/empty.idx", {});
    const QorTest::Bytes listBytes = QorTest::readFile(install.root() + "/empty.idx");
    KestTest::write7z(site + "/ticket/main.idx.7z", {{"main.idx", listBytes}});
    KestTest::write7z(site + "/ticket/resourcesub.idx.7z", {{"resourcesub.idx", listBytes}});
    server.setRoot(site);
    if (!server.start()) {
        return std::string();
    }
    // A copy: the page host serves no file that lies outside the installation.
    fs::create_directories(install.root() + "/Data/NoServerGameLauncher");
    // Without options copy_file() throws when the target exists, so this can be done once per
    // installation.
    fs::copy_file(QOR_NO_SERVER_PAGE_DIR "/game_login_uni.html",
                  install.root() + "/Data/NoServerGameLauncher/game_login_uni.html");
    install.installProgram("Qor_WebEngine");
    return server.url("/files/ticket/main.idx.7z?v=1");
}

// A failed ASSERT only returns from this function; the caller goes on and has to look for the
// failure itself if that matters.
void expectShownThenClosedCleanly(QorTest::ChildProcess& qor, int width, int height)
{
    GameWindow game;
    ASSERT_TRUE(game.shown);
    Display* d = game.d;
    const Window window = game.window;
    XWindowAttributes& attrs = game.attrs;
    EXPECT_EQ(width, attrs.width);
    EXPECT_EQ(height, attrs.height);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &count)) {
        EXPECT_EQ(1u, count);
        for (unsigned int i = 0; i < count; ++i) {
            // Zeroed, so that a child whose attributes cannot be read fails the size checks
            // instead of comparing leftover values.
            XWindowAttributes child{};
            XGetWindowAttributes(d, children[i], &child);
            EXPECT_EQ(width, child.width);
            EXPECT_EQ(height, child.height);
        }
        XFree(children);
    } else {
        ADD_FAILURE() << "the game window's children cannot be listed";
    }
    TestX11::sendClose(d, window);
    int status = 0;
    ASSERT_TRUE(qor.wait(20000, status));
    // The exit code means something only after a normal exit; a game ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

PassportSite::PassportSite(ScratchInstallation& install, const std::string& ticket)
{
    ready = QorTest::makeTestCa(install.root() + "/ca", ca, &error);
    if (!ready) {
        return;
    }
    https = std::make_unique<QorTest::HttpServer>(QorTest::HttpServer::Tls{ca.certFile, ca.keyFile});
    // Made before the server starts, so it is in place for the first request. It is declared after
    // `https` and therefore destroyed before the server it was given.
    passport = std::make_unique<QorTest::Passport>(*https, ticket);
    ready = https->start();
    if (!ready) {
        error = https->lastError();
        return;
    }
    DynamicProperty stored;
    // The port is asked for only after the server has started.
    stored.set("PassportServer", PropertyValue("127.0.0.1:" + std::to_string(https->port())));
    stored.set("PassportCAFile", PropertyValue(ca.caFile));
    // The game's browser trusts the passport's key, as the run command's installation does.
    stored.set("WebTrustedKeys", PropertyValue(ca.keyDigest));
    stored.set("LoginService", PropertyValue(std::string("https://127.0.0.1/qor")));
    std::string text;
    stored.marshaling(text);
    // The temporary stream closes at the end of the statement, so the settings are completely
    // written when the constructor returns. After a failure above, this point is not reached and
    // no settings are written.
    std::ofstream(install.root() + "/config.qor", std::ios::binary) << text;
}

/*
 * Builds the surroundings an engine test runs in: a temporary working folder, a real X window and
 * an engine rendering into it, optionally with the GUI loaded. The fixture's members are made in
 * that order, so the engine starts inside the scratch folder and receives the handle of a window
 * that already exists. Input is synthesised as X events, with the modifier state carried from one
 * call to the next. Setup failures are thrown as exceptions rather than reported as test
 * assertions.
 */
#include "EngineTestSupport.h"

#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
// The X headers come last: their names clash with the GUI library's.
#include "Window/tests/TestDisplay.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace EngineTest {

TestWindow::TestWindow(int width, int height)
{
    display = openTestDisplay();
    if (!display) {
        throw std::runtime_error("no X display (run the tests through Tools/with-display.sh)");
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
    XStoreName(display, window, "Qor engine test");
    XMapRaised(display, window);
    // Waits until the server has handled the mapping, because X refuses the input focus to a
    // window that is not yet viewable. False keeps events already queued.
    XSync(display, False);
    focus();
}

TestWindow::~TestWindow()
{
    if (display) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
}

void TestWindow::focus()
{
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

void TestWindow::resize(int width, int height)
{
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
}

// Builds the event by hand and sends it to this window whichever window has the focus. Keys other
// than Control, Shift and Alt leave the mask at 0, so they don't alter modifierState.
void TestWindow::sendKey(unsigned long keysym, bool press)
{
    unsigned int mask = 0;
    if (keysym == XK_Control_L || keysym == XK_Control_R) {
        mask = ControlMask;
    } else if (keysym == XK_Shift_L || keysym == XK_Shift_R) {
        mask = ShiftMask;
    } else if (keysym == XK_Alt_L || keysym == XK_Alt_R) {
        mask = Mod1Mask;
    }
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    // X reports the modifiers held just before an event, so modifierState is updated only after
    // sending. Pressing Control carries 0, a following V carries ControlMask, and the release of
    // Control still carries ControlMask.
    event.xkey.state = modifierState;
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    if (press) {
        modifierState |= mask;
    } else {
        modifierState &= ~mask;
    }
    XSync(display, False);
}

void TestWindow::warpPointer(int x, int y)
{
    // With no source window the move is unconditional, and x and y count from this window's top
    // left corner.
    XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
    XSync(display, False);
}

void TestWindow::sendButton(unsigned int button, int x, int y, bool press)
{
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    // A click sent between the press and release of Control carries ControlMask; buttons
    // themselves never enter modifierState.
    event.xbutton.state = modifierState;
    event.xbutton.button = button;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(display, False);
}

void TestWindow::sync()
{
    XSync(display, False);
}

ScratchFolder::ScratchFolder()
{
    previous = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-engine-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // afterwards holds the real folder name.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a scratch folder");
    }
    folder = pattern;
    std::filesystem::current_path(folder);
}

ScratchFolder::~ScratchFolder()
{
    // The error code overloads keep a failed cleanup from throwing out of the destructor. The old
    // folder is restored first, so the process isn't left in a deleted one.
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(folder, ignored);
}

EngineFixture::EngineFixture(bool loadGui, int width, int height) : window(width, height)
{
    engine = std::make_unique<Kest::QOREngine>(false);
    log = std::make_unique<LogCapture>();
    if (!engine->SetupRender(true, false, "640 x 480", 0, false, false)) {
        throw std::runtime_error("SetupRender failed");
    }
    engine->CreateGameWindow(window.handle(), window.handle());
    if (loadGui) {
        loadGuiResources(*engine);
    }
}

// The log capture goes before the engine it was made after. The window and scratch folder are
// members destroyed after this body, so both outlast the engine.
EngineFixture::~EngineFixture()
{
    log.reset();
    engine.reset();
}

void loadGuiResources(Kest::QOREngine& engine)
{
    // The macros must expand to string literals, since they are joined to the text beside them at
    // compile time.
    const std::string media = QOR_MEDIA_DIR "/GUI/";
    const std::string stock = QOR_CEGUI_DATA_DIR "/";
    const std::string testData = QOR_ENGINE_TEST_DATA_DIR "/";
    engine.AddGameResourcePath(media + "schemes", "FileSystem", "schemes", false);
    engine.AddGameResourcePath(media + "imagesets", "FileSystem", "imagesets", false);
    engine.AddGameResourcePath(QOR_GUI_CONTENT_DIR, "FileSystem", "imagesets", false);
    engine.AddGameResourcePath(media + "looknfeels", "FileSystem", "looknfeels", false);
    engine.AddGameResourcePath(media + "fonts", "FileSystem", "fonts", false);
    engine.AddGameResourcePath(stock + "imagesets", "FileSystem", "imagesets", false);
    engine.AddGameResourcePath(stock + "looknfeel", "FileSystem", "looknfeels", false);
    engine.AddGameResourcePath(stock + "fonts", "FileSystem", "fonts", false);
    engine.AddGameResourcePath(testData, "FileSystem", "layouts", false);
    engine.AddGameResourcePath(QOR_CJK_FONT_DIR, "FileSystem", "fonts", false);
    engine.AddGameResourcePath(media + "layouts", "FileSystem", "layouts", false);
    engine.AddGameResourcePath(media + "lua_scripts", "FileSystem", "lua_scripts", false);
    // The folders must be registered by now, since the scheme and the files it names are looked up
    // through these groups. The default font is set last because it is chosen by name and must
    // already be defined.
    CEGUI::SchemeManager::getSingleton().createFromFile("QorLook.scheme");
    // The game's skin, as start-up runs it.
    Kest::GUIManager::getSingleton().getScriptModule()->executeStartupScriptFile("qorDefault.lua",
                                                                                 "lua_scripts");
    CEGUI::System::getSingleton().getDefaultGUIContext().setDefaultFont("QorDefault-10");
}

} // namespace EngineTest

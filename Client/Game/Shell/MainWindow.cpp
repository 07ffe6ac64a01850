/*
 * Turns the events of the platform window into calls on the render window, the window listeners,
 * the input manager and the GUI. Apart from Destroyed, events are dropped until renderWindow is
 * set, so the window has to exist before the engine and the engine before normal handling. A
 * resize reaches the renderer at once but the GUI later, through an event that requeues itself
 * until its time has come. Closing by request, by destruction or by teardown meets in onClose,
 * where the flag closed keeps the shutdown steps from running twice.
 */
#include "MainWindow.h"

#include "EventManager.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "InputManager.h"
#include "KestClock.h"
#include "QOREngine.h"
#include "Window/WindowControl.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRenderWindow.h>
#include <OgreWindowEventUtilities.h>

#include <algorithm>
#include <stdexcept>

MainWindow* MainWindow::instance = nullptr;

namespace {

const char* const kResizedEvent = "WindowResized(delayed)";
const char* const kKeyboardEvent = "DisOrEnableKeyboard(delayed)";

bool debugMode()
{
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    return settings && settings->isDebugMode();
}

} // namespace

// The EventManager and GlobalDefine have to exist already: without the first nothing is
// subscribed, and the launcher's window is copied here once, so a later change of the setting does
// not reach handleEvent.
MainWindow::MainWindow()
{
    instance = this;
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->subscribe(kResizedEvent, this, MemberCallback(this, &MainWindow::onWindowResizedDelayed));
        events->subscribe(kKeyboardEvent, this,
                          MemberCallback(this, &MainWindow::onDisOrEnableKeyboardDelayed));
    }
    if (GlobalDefine* settings = GlobalDefine::getSingletonPtr()) {
        launcherWindow = settings->launcherWindow;
    }
}

MainWindow::~MainWindow()
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        // The subscriptions hold this object's address, so they must go before it does.
        events->unsubscribeAll(this);
    }
    destroyWindow();
    // A newer MainWindow may have taken the pointer over; then it stays.
    if (instance == this) {
        instance = nullptr;
    }
}

void MainWindow::createMainWindow(const Kest::AString& title)
{
    const bool debug = debugMode();
    const int width = debug ? kDebugWidth : kWidth;
    const int height = debug ? kDebugHeight : kHeight;
    if (!gameWindow.create(title.toUtf8(), width, height)) {
        throw std::runtime_error("can not create window!");
    }
    hwnd = gameWindow.id();
    gameWindow.setMinimumSize(kMinWidth, kMinHeight);
    // Outside debug mode the window stays hidden until showWindow.
    if (debug) {
        gameWindow.show();
    }
}

void MainWindow::showWindow(int width, int height)
{
    if (!hwnd) {
        return;
    }
    // Each side is raised to its minimum on its own: 800 x 900 becomes 1000 x 900.
    gameWindow.resize(std::max(width, kMinWidth), std::max(height, kMinHeight));
    gameWindow.show();
}

void MainWindow::addWindowListener(OgreBites::WindowEventListener* listener)
{
    // Null and repeated listeners are ignored, so one listener hears an event once.
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void MainWindow::removeWindowListener(OgreBites::WindowEventListener* listener)
{
    // A dispatch under way walks its own copy of the list, so a listener removed meanwhile can
    // still be called and must outlive that dispatch.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void MainWindow::destroyWindow()
{
    // hwnd is the guard: a second call, or one after a Destroyed event, does nothing.
    if (hwnd) {
        // Destroying the window is WM_DESTROY's work too: save and tell the listeners.
        if (!closed && renderWindow) {
            // The render window is shut down while the native window it draws into still exists.
            onClose(false);
        }
        gameWindow.destroy();
        hwnd = 0;
    }
}

void MainWindow::pumpMessages()
{
    // Events are gathered first, so a handler that resizes or destroys the window does not disturb
    // the list being walked.
    std::vector<Platform::GameWindowEvent> events;
    gameWindow.pumpEvents(events);
    for (const Platform::GameWindowEvent& e : events) {
        handleEvent(e);
    }
}

void pumpMessages()
{
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->pumpMessages();
    }
}

bool toggleFakeFullScreen()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global || global->launcherWindow != 0) {
        return false;
    }
    DynamicProperty& config = global->config;
    bool full = false;
    if (config.isExist("Fullscreen")) {
        const PropertyValue& value = config.get("Fullscreen");
        // Type 1 is an integer and type 2 a double; a missing setting or another type counts as
        // windowed, so the first toggle goes to full screen.
        full = value.type() == 1 ? value.getInteger() != 0 : (value.type() == 2 && value.getDouble() != 0.0);
    }
    // full is still the old state here, so its opposite is stored, as an integer even where a
    // double stood before.
    config.set("Fullscreen", PropertyValue(full ? 0 : 1));
    if (Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr()) {
        engine->FakeFullScreen(!full);
    }
    return true;
}

// Activation can come with the pointer already inside, when no MouseEntered follows. The bounds
// are half open: at width 1000, x = 999 is inside and x = 1000 is not. A pointer outside leaves
// the mouse state as it was.
void MainWindow::setMouseFromPointer()
{
    Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
    if (!input) {
        return;
    }
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    if (Platform::getCursorPos(hwnd, x, y) && gameWindow.getSize(w, h) && x >= 0 && y >= 0 && x < w &&
        y < h) {
        input->enableMouse(true);
        input->forceRefreshMoustState();
    }
}

void MainWindow::handleEvent(const Platform::GameWindowEvent& event)
{
    using E = Platform::GameWindowEvent;
    // Handled ahead of the renderWindow test so that hwnd is cleared even before the engine has
    // started. The window is already gone, so listeners cannot refuse.
    if (event.type == E::Destroyed) {
        hwnd = 0;
        if (!closed && renderWindow) {
            onClose(false);
        }
        return;
    }
    if (!renderWindow) {
        return;
    }
    // The launcher is told first; the same event then goes on to the game's own handling below.
    if (launcherWindow != 0) {
        switch (event.type) {
        case E::Activated:
            Platform::sendWindowMessage(launcherWindow, Platform::kLauncherSetFocus, 0, 0, hwnd);
            Platform::sendWindowMessage(launcherWindow, Platform::kLauncherActivate, 1, 0, hwnd);
            break;
        case E::Deactivated:
            Platform::sendWindowMessage(launcherWindow, Platform::kLauncherActivate, 0, 0, hwnd);
            break;
        case E::WindowMessage:
            if (event.message == Platform::kLauncherResize) {
                // The low 16 bits hold the width and the next 16 the height: 0x02D00500 gives 1280
                // x 720.
                gameWindow.resize(static_cast<int>(event.lParam & 0xFFFF),
                                  static_cast<int>((event.lParam >> 16) & 0xFFFF));
            }
            break;
        default:
            break;
        }
    }
    Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
    switch (event.type) {
    case E::Activated:
        renderWindow->setActive(true);
        active = true;
        if (input) {
            input->enableKeyboard(true);
        }
        setMouseFromPointer();
        // A copy is walked because a listener may add or remove listeners while it is called.
        for (auto* l : std::vector<OgreBites::WindowEventListener*>(listeners)) {
            l->windowFocusChange(renderWindow);
        }
        break;
    case E::Deactivated:
        if (renderWindow->isDeactivatedOnFocusChange()) {
            renderWindow->setActive(false);
        }
        // Cleared even when the render window stays active without focus; MouseEntered reads it to
        // choose the pointer.
        active = false;
        if (input) {
            input->enableKeyboard(false);
        }
        for (auto* l : std::vector<OgreBites::WindowEventListener*>(listeners)) {
            l->windowFocusChange(renderWindow);
        }
        break;
    case E::Moved:
        if (!renderWindow->isClosed()) {
            renderWindow->windowMovedOrResized();
        }
        for (auto* l : std::vector<OgreBites::WindowEventListener*>(listeners)) {
            l->windowMoved(renderWindow);
        }
        break;
    case E::Resized: {
        // In debug mode a resize reaches neither the renderer, the listeners nor the GUI.
        if (debugMode() || renderWindow->isClosed()) {
            break;
        }
        // The engine draws into a child of the game window: it follows the new size.
        renderWindow->resize(static_cast<unsigned>(event.width), static_cast<unsigned>(event.height));
        renderWindow->windowMovedOrResized();
        for (auto* l : std::vector<OgreBites::WindowEventListener*>(listeners)) {
            l->windowResized(renderWindow);
        }
        if (EventManager* events = EventManager::getSingletonPtr()) {
            DynamicProperty args;
            // DelayCount is a due time on the monotonic clock, not a duration: a resize at 5000 ms
            // stores 6000.
            args.set("DelayCount", PropertyValue(static_cast<Integer>(Kest::monotonicMs() + kResizeDelayMs)));
            events->queueEvent(kResizedEvent, args);
        }
        break;
    }
    case E::CloseRequested:
        onClose(true);
        break;
    case E::Char:
        // Zero and values past 0x10FFFF, the last Unicode code point, are dropped.
        if (input && event.character != 0 && event.character < 0x110000) {
            input->injectChar(static_cast<wchar_t>(event.character));
        }
        break;
    case E::MouseEntered:
        if (renderWindow->isClosed()) {
            break;
        }
        if (input) {
            input->enableMouse(true);
        }
        mouseTracking = true;
        // The GUI's cursor replaces the system pointer only while the window is active; otherwise
        // the system pointer stays visible.
        if (guiCursor && active) {
            gameWindow.setPointerHidden(true);
            if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
                gui->getDefaultGUIContext().getMouseCursor().show();
            }
        } else {
            gameWindow.setPointerHidden(false);
        }
        break;
    case E::MouseLeft:
        if (renderWindow->isClosed()) {
            break;
        }
        if (input) {
            input->enableMouse(false);
        }
        if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
            gui->getDefaultGUIContext().getMouseCursor().hide();
        }
        mouseTracking = false;
        break;
    default:
        break;
    }
}

// The settings are saved on each call, even when a listener then refuses or the window is already
// closed. With askListeners false the listeners are still asked, but their answers are ignored.
void MainWindow::onClose(bool askListeners)
{
    if (GlobalDefine* settings = GlobalDefine::getSingletonPtr()) {
        settings->saveConfig();
    }
    if (!renderWindow || closed) {
        return;
    }
    const std::vector<OgreBites::WindowEventListener*> current(listeners);
    bool close = true;
    for (auto* l : current) {
        if (!l->windowClosing(renderWindow)) {
            close = false; // every listener is still asked
        }
    }
    if (askListeners && !close) {
        return;
    }
    for (auto* l : current) {
        l->windowClosed(renderWindow);
    }
    // GUI drawing is switched off before the render window it draws to is destroyed.
    if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
        if (gui->getRenderer()) {
            gui->getRenderer()->setRenderingEnabled(false);
        }
    }
    if (!renderWindow->isClosed()) {
        // The pointer stays set afterwards, which is why event handlers test isClosed().
        renderWindow->destroy();
    }
    closed = true;
}

int MainWindow::onWindowResizedDelayed(const std::string& name, const DynamicProperty& args)
{
    const Integer due = args.isExist("DelayCount") ? args.get("DelayCount").getInteger() : 0;
    // Not due yet: the same arguments are queued again, so the due time is kept. With 6000 stored,
    // a call at 5400 requeues and one at 6000 goes on; a missing DelayCount counts as due.
    if (due > Kest::monotonicMs()) {
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->queueEvent(name, args);
        }
        return 0;
    }
    ++guiResizes;
    if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
        gui->windowMovedOrResized();
    }
    // Cached GUI images were drawn for the old size.
    if (CEGUI::System* system = CEGUI::System::getSingletonPtr()) {
        system->invalidateAllCachedRendering();
    }
    return 0;
}

int MainWindow::onDisOrEnableKeyboardDelayed(const std::string&, const DynamicProperty&)
{
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        // imeComposing is read when the event fires, not when it was queued, so the latest state
        // decides.
        input->enableKeyboard(!imeComposing);
    }
    return 0;
}

void MainWindow::enableIME(bool enable)
{
    // The input method of the window stays attached; typed characters come through it
    // either way, and the focus goes back to the window.
    imeEnabled = enable;
    gameWindow.setInputFocus();
}

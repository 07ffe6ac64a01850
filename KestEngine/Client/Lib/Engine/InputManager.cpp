#include "InputManager.h"

#include "EngineLog.h"
#include "System/X11Display.h"
#include "Window/WindowControl.h"

#include <OgreRenderWindow.h>

#include <utility>

namespace Kest {

void AutoRepeatKey::begin(const OIS::KeyEvent& e)
{
    key = e.key;
    character = e.text;
    elapsed = 0.0f;
    delay = initialDelay;
}

void AutoRepeatKey::end(const OIS::KeyEvent& e)
{
    if (e.key == key) {
        key = OIS::KC_UNASSIGNED;
    }
}

void AutoRepeatKey::update(float seconds)
{
    if (key == OIS::KC_UNASSIGNED) {
        return;
    }
    elapsed += seconds;
    if (elapsed < delay) {
        return;
    }
    elapsed -= delay;
    delay = repeatDelay;
    do {
        repeatKey(key, character);
        elapsed -= repeatDelay;
        // A listener called by the repetition may have ended it.
    } while (elapsed >= repeatDelay && key != OIS::KC_UNASSIGNED);
    // Time beyond the last repetition is dropped.
    elapsed = 0.0f;
}

void InputManager::Repeater::repeatKey(OIS::KeyCode key, unsigned int character)
{
    owner.keyPressed(OIS::KeyEvent(nullptr, key, character));
}

namespace {

// The keyboard and mouse devices on the window (defined at the end, beside the X headers
// they need); null without a display.
OIS::Keyboard* openWindowKeyboard(OIS::InputManager* creator, unsigned long window);
OIS::Mouse* openWindowMouse(OIS::InputManager* creator, unsigned long window);

bool isModifierKey(OIS::KeyCode key)
{
    switch (key) {
    case OIS::KC_LCONTROL:
    case OIS::KC_RCONTROL:
    case OIS::KC_LSHIFT:
    case OIS::KC_RSHIFT:
    case OIS::KC_LMENU:
    case OIS::KC_RMENU:
        return true;
    default:
        return false;
    }
}

template <typename Registry>
std::vector<std::pair<std::string, typename Registry::mapped_type>> snapshot(const Registry& r)
{
    return {r.begin(), r.end()};
}

template <typename Registry>
bool stillRegistered(const Registry& r, const std::string& name, typename Registry::mapped_type listener)
{
    auto it = r.find(name);
    return it != r.end() && it->second == listener;
}

} // namespace

InputManager::InputManager() : autoRepeat(*this) {}

InputManager::~InputManager()
{
    finalize();
}

void InputManager::initialize(Ogre::RenderWindow* renderWindow)
{
    if (inputSystem) {
        return;
    }
    unsigned long handle = 0;
    renderWindow->getCustomAttribute("WINDOW", &handle);
    windowHandle = handle;
    ParamList params;
    params.insert({"WINDOW", std::to_string(handle)});
    initialize_impl(params, renderWindow->getWidth(), renderWindow->getHeight());
}

void InputManager::initialize(void* handle)
{
    if (inputSystem) {
        return;
    }
    windowHandle = reinterpret_cast<unsigned long>(handle);
    Platform::WindowRect rect;
    Platform::getWindowRect(windowHandle, rect);
    ParamList params;
    params.insert({"WINDOW", std::to_string(windowHandle)});
    initialize_impl(params, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
}

void InputManager::initialize_impl(ParamList& params, unsigned int windowWidth, unsigned int windowHeight)
{
    // Neither device is exclusive: no pointer or keyboard grab, the cursor stays visible,
    // and the server's own key repetition stays on for every other program (the keyboard
    // drops its repeats; our own auto-repeat decides what repeats here).
    params.insert({"x11_mouse_grab", "false"});
    params.insert({"x11_mouse_hide", "false"});

    inputSystem = OIS::InputManager::createInputSystem(params);
    // The keys come from a device of our own (see WindowKeyboard): the stock one loses
    // every press that the game window reads too.
    keyboard = openWindowKeyboard(inputSystem, windowHandle);
    if (keyboard) {
        keyboard->setEventCallback(this);
    }
    // The mouse too (see WindowMouse): the stock one keeps only a sum of moves.
    mouse = openWindowMouse(inputSystem, windowHandle);
    if (mouse) {
        mouse->setEventCallback(this);
        const OIS::MouseState& state = mouse->getMouseState();
        state.width = static_cast<int>(windowWidth);
        state.height = static_cast<int>(windowHeight);
        left = 0;
        top = 0;
        width = static_cast<int>(windowWidth);
        height = static_cast<int>(windowHeight);
    }
    // The devices' requests to the X server (which events they want) only go out with
    // their first read; reading once now means no event is missed before the first frame.
    capture();
}

void InputManager::finalize()
{
    if (!inputSystem) {
        return;
    }
    delete mouse;
    mouse = nullptr;
    delete keyboard;
    keyboard = nullptr;
    for (OIS::JoyStick* joystick : joysticks) {
        inputSystem->destroyInputObject(joystick);
    }
    joysticks.clear();
    OIS::InputManager::destroyInputSystem(inputSystem);
    inputSystem = nullptr;
    keyListeners.clear();
    mouseListeners.clear();
    joystickListeners.clear();
}

void InputManager::capture()
{
    if (mouse) {
        mouse->capture();
    }
    if (keyboard) {
        keyboard->capture();
    }
}

void InputManager::setWindowExtents(int mouseAreaWidth, int mouseAreaHeight, int t, int l, int w, int h)
{
    if (mouse) {
        const OIS::MouseState& state = mouse->getMouseState();
        state.width = mouseAreaWidth;
        state.height = mouseAreaHeight;
    }
    top = t;
    left = l;
    width = w > 0 ? w : mouseAreaWidth;
    height = h > 0 ? h : mouseAreaHeight;
}

void InputManager::forceRefreshMoustState()
{
    if (!mouse) {
        return;
    }
    int x = 0;
    int y = 0;
    if (!Platform::getCursorPos(windowHandle, x, y)) {
        return;
    }
    // The device owns its state; writing the position back is what the refresh is for.
    auto& state = const_cast<OIS::MouseState&>(mouse->getMouseState());
    state.X.rel = state.X.abs - x;
    state.Y.rel = state.Y.abs - y;
    state.X.abs = x;
    state.Y.abs = y;
    if (OIS::MouseListener* callback = mouse->getEventCallback()) {
        callback->mouseMoved(OIS::MouseEvent(mouse, state));
    }
}

// --- Registries -------------------------------------------------------------------------

void InputManager::addKeyListener(Kest::KeyListener* listener, const std::string& name)
{
    if (!keyboard) {
        return;
    }
    if (keyListeners.emplace(name, listener).second) {
        engineLog("InputManager::addKeyListener OK, " + name + ", Point: " + pointerText(listener));
    } else {
        engineLog("InputManager::addKeyListener but name duplicate, droped, " + name +
                  ", Point: " + pointerText(listener));
    }
}

void InputManager::addMouseListener(Kest::MouseListener* listener, const std::string& name,
                                    bool receiveHandled)
{
    if (!mouse) {
        return;
    }
    if (mouseListeners.emplace(name, listener).second) {
        engineLog("InputManager::addMouseListener OK, " + name + ", Point: " + pointerText(listener));
    } else {
        engineLog("InputManager::addMouseListener but name duplicate, droped, " + name +
                  ", Point: " + pointerText(listener));
    }
    listener->receiveHandled = receiveHandled;
}

void InputManager::addJoystickListener(OIS::JoyStickListener* listener, const std::string& name)
{
    if (joysticks.empty()) {
        return;
    }
    joystickListeners.emplace(name, listener);
}

void InputManager::removeKeyListener(const std::string& name)
{
    auto it = keyListeners.find(name);
    if (it == keyListeners.end()) {
        return;
    }
    engineLog("InputManager::removeKeyListener OK, " + name + ", Point: " + pointerText(it->second));
    keyListeners.erase(it);
}

void InputManager::removeMouseListener(const std::string& name)
{
    auto it = mouseListeners.find(name);
    if (it == mouseListeners.end()) {
        return;
    }
    engineLog("InputManager::removeMouseListener OK, " + name + ", Point: " + pointerText(it->second));
    mouseListeners.erase(it);
}

void InputManager::removeJoystickListener(const std::string& name)
{
    joystickListeners.erase(name);
}

// A listener registered under several names and then destroyed must not stay behind under
// any of them, so removal by pointer drops every registration.
void InputManager::removeKeyListener(Kest::KeyListener* listener)
{
    for (auto it = keyListeners.begin(); it != keyListeners.end();) {
        if (it->second == listener) {
            engineLog("InputManager::removeKeyListener OK, " + it->first +
                      ", Point: " + pointerText(listener));
            it = keyListeners.erase(it);
        } else {
            ++it;
        }
    }
}

void InputManager::removeMouseListener(Kest::MouseListener* listener)
{
    for (auto it = mouseListeners.begin(); it != mouseListeners.end();) {
        if (it->second == listener) {
            engineLog("InputManager::removeMouseListener OK, " + it->first +
                      ", Point: " + pointerText(listener));
            it = mouseListeners.erase(it);
        } else {
            ++it;
        }
    }
}

void InputManager::removeJoystickListener(OIS::JoyStickListener* listener)
{
    for (auto it = joystickListeners.begin(); it != joystickListeners.end();) {
        it = it->second == listener ? joystickListeners.erase(it) : std::next(it);
    }
}

void InputManager::removeAllListeners()
{
    keyListeners.clear();
    mouseListeners.clear();
    joystickListeners.clear();
    engineLog("InputManager::removeAllListeners OK.");
}

void InputManager::removeAllKeyListeners()
{
    keyListeners.clear();
    engineLog("InputManager::removeAllKeyListeners OK.");
}

void InputManager::removeAllMouseListeners()
{
    mouseListeners.clear();
    engineLog("InputManager::removeAllMouseListeners OK.");
}

void InputManager::removeAllJoystickListeners()
{
    joystickListeners.clear();
}

OIS::JoyStick* InputManager::getJoystick(unsigned int index)
{
    return index < joysticks.size() ? joysticks[index] : nullptr;
}

// --- Dispatch ---------------------------------------------------------------------------

void InputManager::dispatchKey(bool pressed, const OIS::KeyEvent& e)
{
    // Listeners may add or remove listeners while they are called: walk a copy and skip
    // whoever is no longer registered under its name when its turn comes.
    for (const auto& [name, listener] : snapshot(keyListeners)) {
        if (!stillRegistered(keyListeners, name, listener)) {
            continue;
        }
        const InputResult r = pressed ? listener->keyPressed(e) : listener->keyReleased(e);
        if (r == InputResult::Handled) {
            return;
        }
    }
}

template <typename Call> void InputManager::dispatchMouse(Call call)
{
    bool handled = false;
    for (const auto& [name, listener] : snapshot(mouseListeners)) {
        if (!stillRegistered(mouseListeners, name, listener)) {
            continue;
        }
        if (handled && !listener->receiveHandled) {
            continue;
        }
        if (call(listener) == InputResult::Handled) {
            handled = true;
        }
    }
}

template <typename Call> bool InputManager::dispatchJoystick(Call call)
{
    for (const auto& [name, listener] : snapshot(joystickListeners)) {
        if (!stillRegistered(joystickListeners, name, listener)) {
            continue;
        }
        if (!call(listener)) {
            break;
        }
    }
    return true;
}

OIS::Object* InputManager::mousePosConvert(const OIS::MouseEvent& e, OIS::MouseState& out) const
{
    out = e.state;
    int x = out.X.abs - left;
    int y = out.Y.abs - top;
    if (x < 0) {
        x = -1;
    } else if (x > width) {
        x = width + 1;
    }
    if (y < 0) {
        y = -1;
    } else if (y > height) {
        y = height + 1;
    }
    out.X.abs = x;
    out.Y.abs = y;
    // OIS keeps the device as const in its events but wants it non-const to build one.
    return const_cast<OIS::Object*>(e.device);
}

bool InputManager::keyPressed(const OIS::KeyEvent& e)
{
    lastInput = std::chrono::steady_clock::now();
    if (!keyboardEnabled) {
        return true;
    }
    if (!Platform::isForegroundWindow(windowHandle)) {
        return true;
    }
    // Typed text reaches the listeners through injectChar only, unless asked otherwise.
    const OIS::KeyEvent copy(const_cast<OIS::Object*>(e.device), e.key, injectCharEnabled ? e.text : 0);
    dispatchKey(true, copy);
    return true;
}

bool InputManager::keyReleased(const OIS::KeyEvent& e)
{
    lastInput = std::chrono::steady_clock::now();
    // No foreground test: a release must not be lost when the window lost the foreground.
    if (!keyboardEnabled && !isModifierKey(e.key)) {
        return true;
    }
    dispatchKey(false, e);
    return true;
}

bool InputManager::injectChar(wchar_t c)
{
    dispatchKey(true, OIS::KeyEvent(nullptr, OIS::KC_UNASSIGNED, static_cast<unsigned int>(c)));
    return true;
}

bool InputManager::mouseMoved(const OIS::MouseEvent& e)
{
    lastInput = std::chrono::steady_clock::now();
    if (!mouseEnabled) {
        return true;
    }
    OIS::MouseState state;
    OIS::Object* device = mousePosConvert(e, state);
    const OIS::MouseEvent converted(device, state);
    dispatchMouse([&](Kest::MouseListener* l) { return l->mouseMoved(converted); });
    return true;
}

bool InputManager::mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    lastInput = std::chrono::steady_clock::now();
    if (!mouseEnabled) {
        return true;
    }
    OIS::MouseState state;
    OIS::Object* device = mousePosConvert(e, state);
    if (state.X.abs < 0 || state.X.abs > width || state.Y.abs < 0 || state.Y.abs > height) {
        return true;
    }
    // The X server applies the user's left-handed button mapping before the device sees
    // the press, so the buttons arrive already swapped.
    const OIS::MouseEvent converted(device, state);
    if (clickPending && state.X.abs == clickX && state.Y.abs == clickY &&
        clickTimer.getMilliseconds() < Platform::getDoubleClickTimeMs()) {
        clickPending = false;
        dispatchMouse([&](Kest::MouseListener* l) { return l->mouseDoubleClicked(converted, id); });
        return true;
    }
    clickPending = true;
    clickX = state.X.abs;
    clickY = state.Y.abs;
    clickTimer.reset();
    dispatchMouse([&](Kest::MouseListener* l) { return l->mousePressed(converted, id); });
    return true;
}

bool InputManager::mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    lastInput = std::chrono::steady_clock::now();
    OIS::MouseState state;
    OIS::Object* device = mousePosConvert(e, state);
    const OIS::MouseEvent converted(device, state);
    dispatchMouse([&](Kest::MouseListener* l) { return l->mouseReleased(converted, id); });
    return true;
}

bool InputManager::buttonPressed(const OIS::JoyStickEvent& e, int button)
{
    return dispatchJoystick([&](OIS::JoyStickListener* l) { return l->buttonPressed(e, button); });
}

bool InputManager::buttonReleased(const OIS::JoyStickEvent& e, int button)
{
    return dispatchJoystick([&](OIS::JoyStickListener* l) { return l->buttonReleased(e, button); });
}

bool InputManager::axisMoved(const OIS::JoyStickEvent& e, int axis)
{
    return dispatchJoystick([&](OIS::JoyStickListener* l) { return l->axisMoved(e, axis); });
}

bool InputManager::sliderMoved(const OIS::JoyStickEvent& e, int index)
{
    return dispatchJoystick([&](OIS::JoyStickListener* l) { return l->sliderMoved(e, index); });
}

bool InputManager::povMoved(const OIS::JoyStickEvent& e, int index)
{
    return dispatchJoystick([&](OIS::JoyStickListener* l) { return l->povMoved(e, index); });
}

} // namespace Kest

// After every other header: Xlib's macros would hide their names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <memory>

namespace Kest {

namespace {

struct KeyName {
    KeySym sym;
    OIS::KeyCode key;
};

// The keys by the symbol they carry without Shift or Caps Lock, so that a key reports the
// same code whatever the layout puts on its shifted level.
constexpr KeyName kKeys[] = {
    {XK_Escape, OIS::KC_ESCAPE},
    {XK_1, OIS::KC_1},
    {XK_2, OIS::KC_2},
    {XK_3, OIS::KC_3},
    {XK_4, OIS::KC_4},
    {XK_5, OIS::KC_5},
    {XK_6, OIS::KC_6},
    {XK_7, OIS::KC_7},
    {XK_8, OIS::KC_8},
    {XK_9, OIS::KC_9},
    {XK_0, OIS::KC_0},
    {XK_minus, OIS::KC_MINUS},
    {XK_equal, OIS::KC_EQUALS},
    {XK_BackSpace, OIS::KC_BACK},
    {XK_Tab, OIS::KC_TAB},
    {XK_ISO_Left_Tab, OIS::KC_TAB},
    {XK_q, OIS::KC_Q},
    {XK_w, OIS::KC_W},
    {XK_e, OIS::KC_E},
    {XK_r, OIS::KC_R},
    {XK_t, OIS::KC_T},
    {XK_y, OIS::KC_Y},
    {XK_u, OIS::KC_U},
    {XK_i, OIS::KC_I},
    {XK_o, OIS::KC_O},
    {XK_p, OIS::KC_P},
    {XK_bracketleft, OIS::KC_LBRACKET},
    {XK_bracketright, OIS::KC_RBRACKET},
    {XK_Return, OIS::KC_RETURN},
    {XK_Control_L, OIS::KC_LCONTROL},
    {XK_a, OIS::KC_A},
    {XK_s, OIS::KC_S},
    {XK_d, OIS::KC_D},
    {XK_f, OIS::KC_F},
    {XK_g, OIS::KC_G},
    {XK_h, OIS::KC_H},
    {XK_j, OIS::KC_J},
    {XK_k, OIS::KC_K},
    {XK_l, OIS::KC_L},
    {XK_semicolon, OIS::KC_SEMICOLON},
    {XK_apostrophe, OIS::KC_APOSTROPHE},
    {XK_grave, OIS::KC_GRAVE},
    {XK_Shift_L, OIS::KC_LSHIFT},
    {XK_backslash, OIS::KC_BACKSLASH},
    {XK_z, OIS::KC_Z},
    {XK_x, OIS::KC_X},
    {XK_c, OIS::KC_C},
    {XK_v, OIS::KC_V},
    {XK_b, OIS::KC_B},
    {XK_n, OIS::KC_N},
    {XK_m, OIS::KC_M},
    {XK_comma, OIS::KC_COMMA},
    {XK_period, OIS::KC_PERIOD},
    {XK_slash, OIS::KC_SLASH},
    {XK_Shift_R, OIS::KC_RSHIFT},
    {XK_KP_Multiply, OIS::KC_MULTIPLY},
    {XK_Alt_L, OIS::KC_LMENU},
    {XK_Meta_L, OIS::KC_LMENU},
    {XK_space, OIS::KC_SPACE},
    {XK_Caps_Lock, OIS::KC_CAPITAL},
    {XK_F1, OIS::KC_F1},
    {XK_F2, OIS::KC_F2},
    {XK_F3, OIS::KC_F3},
    {XK_F4, OIS::KC_F4},
    {XK_F5, OIS::KC_F5},
    {XK_F6, OIS::KC_F6},
    {XK_F7, OIS::KC_F7},
    {XK_F8, OIS::KC_F8},
    {XK_F9, OIS::KC_F9},
    {XK_F10, OIS::KC_F10},
    {XK_Num_Lock, OIS::KC_NUMLOCK},
    {XK_Scroll_Lock, OIS::KC_SCROLL},
    {XK_KP_7, OIS::KC_NUMPAD7},
    {XK_KP_Home, OIS::KC_NUMPAD7},
    {XK_KP_8, OIS::KC_NUMPAD8},
    {XK_KP_Up, OIS::KC_NUMPAD8},
    {XK_KP_9, OIS::KC_NUMPAD9},
    {XK_KP_Page_Up, OIS::KC_NUMPAD9},
    {XK_KP_Subtract, OIS::KC_SUBTRACT},
    {XK_KP_4, OIS::KC_NUMPAD4},
    {XK_KP_Left, OIS::KC_NUMPAD4},
    {XK_KP_5, OIS::KC_NUMPAD5},
    {XK_KP_Begin, OIS::KC_NUMPAD5},
    {XK_KP_6, OIS::KC_NUMPAD6},
    {XK_KP_Right, OIS::KC_NUMPAD6},
    {XK_KP_Add, OIS::KC_ADD},
    {XK_KP_1, OIS::KC_NUMPAD1},
    {XK_KP_End, OIS::KC_NUMPAD1},
    {XK_KP_2, OIS::KC_NUMPAD2},
    {XK_KP_Down, OIS::KC_NUMPAD2},
    {XK_KP_3, OIS::KC_NUMPAD3},
    {XK_KP_Page_Down, OIS::KC_NUMPAD3},
    {XK_KP_0, OIS::KC_NUMPAD0},
    {XK_KP_Insert, OIS::KC_NUMPAD0},
    {XK_KP_Decimal, OIS::KC_DECIMAL},
    {XK_KP_Delete, OIS::KC_DECIMAL},
    {XK_KP_Separator, OIS::KC_DECIMAL},
    {XK_less, OIS::KC_OEM_102},
    {XK_F11, OIS::KC_F11},
    {XK_F12, OIS::KC_F12},
    {XK_F13, OIS::KC_F13},
    {XK_F14, OIS::KC_F14},
    {XK_F15, OIS::KC_F15},
    {XK_KP_Equal, OIS::KC_NUMPADEQUALS},
    {XK_KP_Enter, OIS::KC_NUMPADENTER},
    {XK_Control_R, OIS::KC_RCONTROL},
    {XK_KP_Divide, OIS::KC_DIVIDE},
    {XK_Print, OIS::KC_SYSRQ},
    {XK_Sys_Req, OIS::KC_SYSRQ},
    {XK_Alt_R, OIS::KC_RMENU},
    {XK_Meta_R, OIS::KC_RMENU},
    {XK_ISO_Level3_Shift, OIS::KC_RMENU},
    {XK_Pause, OIS::KC_PAUSE},
    {XK_Break, OIS::KC_PAUSE},
    {XK_Home, OIS::KC_HOME},
    {XK_Up, OIS::KC_UP},
    {XK_Page_Up, OIS::KC_PGUP},
    {XK_Left, OIS::KC_LEFT},
    {XK_Right, OIS::KC_RIGHT},
    {XK_End, OIS::KC_END},
    {XK_Down, OIS::KC_DOWN},
    {XK_Page_Down, OIS::KC_PGDOWN},
    {XK_Insert, OIS::KC_INSERT},
    {XK_Delete, OIS::KC_DELETE},
    {XK_Super_L, OIS::KC_LWIN},
    {XK_Super_R, OIS::KC_RWIN},
    {XK_Menu, OIS::KC_APPS},
};

OIS::KeyCode keyOfSym(KeySym sym)
{
    for (const KeyName& k : kKeys) {
        if (k.sym == sym) {
            return k.key;
        }
    }
    return OIS::KC_UNASSIGNED;
}

// The keyboard on the window, read on a connection of its own.
//
// Every client that listens for keys on a window gets each press, but the server tells
// only the first of them about it plainly: the others get the press as a repetition,
// a release followed by a press with the same time, unless they asked the keyboard
// extension for detectable repetition. A device that takes such a pair for a held key's
// repetition (as the stock X keyboard device does) never reports the press of keys that
// the game window also reads, which are all of them. This device asks for detectable
// repetition, so a real release is always a release, and drops the presses of a key that
// is already down: the input manager's own auto-repeat decides what repeats.
class WindowKeyboard final : public OIS::Keyboard {
public:
    // Null without a display or when the window cannot be listened to (it is gone).
    static WindowKeyboard* open(OIS::InputManager* creator, unsigned long window)
    {
        auto connection = std::make_unique<Platform::X11Display>();
        if (!connection->isOpen()) {
            return nullptr;
        }
        std::unique_ptr<WindowKeyboard> keyboard(new WindowKeyboard(creator, std::move(connection), window));
        return keyboard->listening ? keyboard.release() : nullptr;
    }

    ~WindowKeyboard() override = default;
    WindowKeyboard(const WindowKeyboard&) = delete;
    WindowKeyboard& operator=(const WindowKeyboard&) = delete;

    bool isKeyDown(OIS::KeyCode key) const override { return down[key] != 0; }
    void copyKeyStates(char keys[256]) const override { std::copy(down.begin(), down.end(), keys); }
    const std::string& getAsString(OIS::KeyCode key) override
    {
        name.clear();
        for (const KeyName& k : kKeys) {
            if (k.key == key) {
                if (const char* text = XKeysymToString(k.sym)) {
                    name = text;
                }
                break;
            }
        }
        return name;
    }
    void setBuffered(bool buffered) override { mBuffered = buffered; }
    OIS::Interface* queryInterface(OIS::Interface::IType) override { return nullptr; }
    void _initialize() override {}

    void capture() override
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case KeyPress:
                pressed(event.xkey);
                break;
            case KeyRelease:
                if (!detectableRepeat && isRepeatRelease(event.xkey)) {
                    break;
                }
                released(event.xkey.keycode);
                break;
            case FocusOut:
                // Keys let go after the focus left are released in another window: they
                // must not stay down here, nor their next press count as a repetition.
                if (event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer) {
                    for (unsigned int code = 0; code < held.size(); ++code) {
                        released(code);
                    }
                }
                break;
            default:
                break;
            }
        }
    }

private:
    // Errors on the connection are recorded on it rather than ending the program.
    WindowKeyboard(OIS::InputManager* creator, std::unique_ptr<Platform::X11Display> c, unsigned long w)
        : OIS::Keyboard("Qor game window", true, 0, creator), connection(std::move(c)),
          display(connection->get()), window(w)
    {
        held.fill(OIS::KC_UNASSIGNED);
        down.fill(0);
        Bool supported = False;
        detectableRepeat = XkbSetDetectableAutoRepeat(display, True, &supported) && supported;
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
        listening = connection->syncAndTakeError() == 0;
    }

    void pressed(XKeyEvent& event)
    {
        if (event.keycode >= held.size() || held[event.keycode] != OIS::KC_UNASSIGNED) {
            return;
        }
        char buffer[8] = {};
        KeySym sym = NoSymbol;
        const int length = XLookupString(&event, buffer, sizeof buffer, &sym, nullptr);
        unsigned int text = 0;
        if (mTextMode != Off) {
            if (length > 0) {
                text = static_cast<unsigned char>(buffer[0]);
            } else if ((sym & 0xFF000000UL) == 0x01000000UL) {
                text = static_cast<unsigned int>(sym & 0x00FFFFFFUL);
            }
        }
        XKeyEvent plain = event;
        plain.state &= ~static_cast<unsigned int>(ShiftMask | LockMask);
        XLookupString(&plain, nullptr, 0, &sym, nullptr);
        const OIS::KeyCode key = keyOfSym(sym);
        if (key == OIS::KC_UNASSIGNED) {
            return;
        }
        held[event.keycode] = key;
        down[key] = 1;
        updateModifiers();
        if (mBuffered && mListener) {
            mListener->keyPressed(OIS::KeyEvent(this, key, text));
        }
    }

    void released(unsigned int code)
    {
        if (code >= held.size() || held[code] == OIS::KC_UNASSIGNED) {
            return;
        }
        const OIS::KeyCode key = held[code];
        held[code] = OIS::KC_UNASSIGNED;
        down[key] = std::count(held.begin(), held.end(), key) > 0 ? 1 : 0;
        updateModifiers();
        if (mBuffered && mListener) {
            mListener->keyReleased(OIS::KeyEvent(this, key, 0));
        }
    }

    // Without detectable repetition the server's repetition comes as a release and a press
    // with the same time; the release is no release then.
    bool isRepeatRelease(const XKeyEvent& release)
    {
        if (XEventsQueued(display, QueuedAfterReading) == 0) {
            return false;
        }
        XEvent next;
        XPeekEvent(display, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode &&
               next.xkey.time == release.time;
    }

    void updateModifiers()
    {
        mModifiers = 0;
        if (down[OIS::KC_LSHIFT] || down[OIS::KC_RSHIFT]) {
            mModifiers |= Shift;
        }
        if (down[OIS::KC_LCONTROL] || down[OIS::KC_RCONTROL]) {
            mModifiers |= Ctrl;
        }
        if (down[OIS::KC_LMENU] || down[OIS::KC_RMENU]) {
            mModifiers |= Alt;
        }
    }

    std::unique_ptr<Platform::X11Display> connection;
    Display* display;
    Window window;
    bool listening = false;
    bool detectableRepeat = false;
    // The key each X key code pressed, KC_UNASSIGNED while it is up.
    std::array<OIS::KeyCode, 256> held{};
    std::array<char, 256> down{};
    std::string name;
};

OIS::Keyboard* openWindowKeyboard(OIS::InputManager* creator, unsigned long window)
{
    return WindowKeyboard::open(creator, window);
}

// The mouse on the game window, read on a connection of its own. The stock X11 device keeps
// only a sum of the pointer's moves, counted from a start it assumes at (6, 6), so its
// positions stand off the pointer. Reading the pointer from the display when an event is
// dispatched instead places every event of a frame where the pointer went last: a press and
// release read in the frame after the pointer has moved on to the next button land on that
// button, and the click is lost. This device places each event where the display says it
// happened (each X event carries its position in the window), and reports a move before a
// button event at another place, so that listeners see the pointer arrive before it presses.
class WindowMouse final : public OIS::Mouse {
public:
    // Null without a display or when the window cannot be listened to.
    static WindowMouse* open(OIS::InputManager* creator, unsigned long window)
    {
        auto connection = std::make_unique<Platform::X11Display>();
        if (!connection->isOpen()) {
            return nullptr;
        }
        std::unique_ptr<WindowMouse> mouse(new WindowMouse(creator, std::move(connection), window));
        return mouse->listening ? mouse.release() : nullptr;
    }

    ~WindowMouse() override = default;
    WindowMouse(const WindowMouse&) = delete;
    WindowMouse& operator=(const WindowMouse&) = delete;

    void setBuffered(bool buffered) override { mBuffered = buffered; }
    OIS::Interface* queryInterface(OIS::Interface::IType) override { return nullptr; }
    void _initialize() override {}

    void capture() override
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case MotionNotify:
                moveTo(event.xmotion.x, event.xmotion.y);
                break;
            case ButtonPress:
                button(event.xbutton, true);
                break;
            case ButtonRelease:
                button(event.xbutton, false);
                break;
            default:
                break;
            }
        }
        reportMove();
    }

private:
    WindowMouse(OIS::InputManager* creator, std::unique_ptr<Platform::X11Display> c, unsigned long w)
        : OIS::Mouse("Qor game window", true, 0, creator), connection(std::move(c)),
          display(connection->get())
    {
        XSelectInput(display, w, ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
        // Only one client may take a window's button presses.
        listening = connection->syncAndTakeError() == 0;
    }

    void moveTo(int x, int y)
    {
        mState.X.rel += x - mState.X.abs;
        mState.Y.rel += y - mState.Y.abs;
        mState.X.abs = x;
        mState.Y.abs = y;
        moved = moved || mState.X.rel != 0 || mState.Y.rel != 0;
    }

    void reportMove()
    {
        if (moved && mBuffered && mListener) {
            mListener->mouseMoved(OIS::MouseEvent(this, mState));
        }
        moved = false;
        mState.X.rel = 0;
        mState.Y.rel = 0;
        mState.Z.rel = 0;
    }

    void button(const XButtonEvent& event, bool press)
    {
        // The wheel's steps come as presses of buttons 4 and 5, each with its release.
        if (event.button == Button4 || event.button == Button5) {
            if (press) {
                const int step = event.button == Button4 ? 120 : -120;
                mState.Z.rel += step;
                mState.Z.abs += step;
                moved = true;
            }
            return;
        }
        OIS::MouseButtonID id = OIS::MB_Left;
        switch (event.button) {
        case Button1:
            id = OIS::MB_Left;
            break;
        case Button2:
            id = OIS::MB_Middle;
            break;
        case Button3:
            id = OIS::MB_Right;
            break;
        default:
            return;
        }
        moveTo(event.x, event.y);
        reportMove();
        const int bit = 1 << id;
        mState.buttons = press ? (mState.buttons | bit) : (mState.buttons & ~bit);
        if (mBuffered && mListener) {
            const OIS::MouseEvent e(this, mState);
            press ? mListener->mousePressed(e, id) : mListener->mouseReleased(e, id);
        }
    }

    std::unique_ptr<Platform::X11Display> connection;
    Display* display;
    bool listening = false;
    // A move (or wheel step) not yet reported to the listener.
    bool moved = false;
};

OIS::Mouse* openWindowMouse(OIS::InputManager* creator, unsigned long window)
{
    return WindowMouse::open(creator, window);
}

} // namespace

} // namespace Kest

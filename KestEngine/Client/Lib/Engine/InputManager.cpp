#include "InputManager.h"

#include "EngineLog.h"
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
    // and the server's own key repetition stays on for every other program (the devices
    // drop its repeats; our own auto-repeat decides what repeats here).
    params.insert({"x11_mouse_grab", "false"});
    params.insert({"x11_mouse_hide", "false"});
    params.insert({"x11_keyboard_grab", "false"});
    params.insert({"XAutoRepeatOn", "true"});

    inputSystem = OIS::InputManager::createInputSystem(params);
    if (inputSystem->getNumberOfDevices(OIS::OISKeyboard) > 0) {
        keyboard = static_cast<OIS::Keyboard*>(inputSystem->createInputObject(OIS::OISKeyboard, true));
        keyboard->setEventCallback(this);
    }
    if (inputSystem->getNumberOfDevices(OIS::OISMouse) > 0) {
        mouse = static_cast<OIS::Mouse*>(inputSystem->createInputObject(OIS::OISMouse, true));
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
    if (mouse) {
        inputSystem->destroyInputObject(mouse);
        mouse = nullptr;
    }
    if (keyboard) {
        inputSystem->destroyInputObject(keyboard);
        keyboard = nullptr;
    }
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

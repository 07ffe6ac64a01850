#pragma once

#include "KestSingleton.h"

#include <OIS.h>
#include <OgreTimer.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ogre {
class RenderWindow;
}

namespace Kest {

// The answer of every key and mouse listener. Only Handled stops or marks an event; any
// other value counts as not handled.
class InputResult {
public:
    static const InputResult Handled;
    static const InputResult NotHandled;

    constexpr explicit InputResult(std::int32_t v) : value(v) {}
    constexpr bool operator==(const InputResult& other) const { return value == other.value; }
    constexpr bool operator!=(const InputResult& other) const { return value != other.value; }
    constexpr std::int32_t get() const { return value; }

private:
    std::int32_t value;
};

inline constexpr InputResult InputResult::Handled{20321};
inline constexpr InputResult InputResult::NotHandled{3981};

class KeyListener {
public:
    virtual ~KeyListener() = default;
    virtual InputResult keyPressed(const OIS::KeyEvent& e) = 0;
    virtual InputResult keyReleased(const OIS::KeyEvent& e) = 0;
};

class MouseListener {
public:
    virtual ~MouseListener() = default;
    // Wheel movement comes as a change of the Z axis.
    virtual InputResult mouseMoved(const OIS::MouseEvent& e) = 0;
    virtual InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) = 0;
    virtual InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) = 0;
    // Called instead of mousePressed for the second press of a double click.
    virtual InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) = 0;

    // Also called for events that a listener earlier in name order has handled.
    bool receiveHandled = false;
};

// Repeats a held key: the first repetition after initialDelay, then one every repeatDelay.
class AutoRepeatKey {
public:
    AutoRepeatKey(float repeatDelaySeconds = 0.035f, float initialDelaySeconds = 0.3f)
        : repeatDelay(repeatDelaySeconds), initialDelay(initialDelaySeconds)
    {
    }
    AutoRepeatKey(const AutoRepeatKey&) = default;
    AutoRepeatKey& operator=(const AutoRepeatKey&) = default;
    // Not deleted through this base: the input manager embeds it as a member.
    virtual void repeatKey(OIS::KeyCode key, unsigned int character) = 0;

    void begin(const OIS::KeyEvent& e);
    void end(const OIS::KeyEvent& e);
    // Advances by the frame's elapsed seconds; repetitions due are sent to repeatKey.
    void update(float seconds);

    OIS::KeyCode getKey() const { return key; }
    unsigned int getCharacter() const { return character; }

protected:
    ~AutoRepeatKey() = default;

private:
    OIS::KeyCode key = OIS::KC_UNASSIGNED;
    unsigned int character = 0;
    float elapsed = 0.0f;
    float delay = 0.0f;
    float repeatDelay;
    float initialDelay;
};

// Turns the game window's keyboard and mouse into calls on named listeners, called in the
// byte order of their names until one handles the event.
class InputManager : public OIS::KeyListener,
                     public OIS::MouseListener,
                     public OIS::JoyStickListener,
                     public Singleton<InputManager> {
public:
    InputManager();
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    void initialize(Ogre::RenderWindow* renderWindow);
    void initialize(void* windowHandle);
    void finalize();
    void capture();
    void setWindowExtents(int mouseAreaWidth, int mouseAreaHeight, int top, int left, int width, int height);
    void forceRefreshMoustState();

    void addKeyListener(Kest::KeyListener* listener, const std::string& name);
    void addMouseListener(Kest::MouseListener* listener, const std::string& name, bool receiveHandled);
    void addJoystickListener(OIS::JoyStickListener* listener, const std::string& name);

    void removeKeyListener(const std::string& name);
    void removeMouseListener(const std::string& name);
    void removeJoystickListener(const std::string& name);
    // Removes every registration of the listener, whatever its names.
    void removeKeyListener(Kest::KeyListener* listener);
    void removeMouseListener(Kest::MouseListener* listener);
    void removeJoystickListener(OIS::JoyStickListener* listener);

    void removeAllListeners();
    void removeAllKeyListeners();
    void removeAllMouseListeners();
    void removeAllJoystickListeners();

    OIS::Mouse* getMouse() { return mouse; }
    OIS::Keyboard* getKeyboard() { return keyboard; }
    OIS::JoyStick* getJoystick(unsigned int index);
    int getNumOfJoysticks() const { return static_cast<int>(joysticks.size()); }

    void enableKeyboard(bool enable) { keyboardEnabled = enable; }
    void enableMouse(bool enable) { mouseEnabled = enable; }
    void enableInjectChar(bool enable) { injectCharEnabled = enable; }
    bool isKeyboardEnabled() const { return keyboardEnabled; }
    bool isMouseEnabled() const { return mouseEnabled; }
    bool isInjectCharEnabled() const { return injectCharEnabled; }

    // Delivers a typed character as a key press without key code.
    bool injectChar(wchar_t c);

    AutoRepeatKey& getAutoRepeat() { return autoRepeat; }
    // Advances key auto-repeat by the frame's elapsed seconds.
    void updateAutoRepeat(float seconds) { autoRepeat.update(seconds); }

    int getLeft() const { return left; }
    int getTop() const { return top; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    unsigned long getWindowHandle() const { return windowHandle; }
    // When the keyboard or the mouse last reported anything (a move, a press, a release).
    std::chrono::steady_clock::time_point getLastInput() const { return lastInput; }

    // Device callbacks.
    bool keyPressed(const OIS::KeyEvent& e) override;
    bool keyReleased(const OIS::KeyEvent& e) override;
    bool mouseMoved(const OIS::MouseEvent& e) override;
    bool mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    bool mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    bool buttonPressed(const OIS::JoyStickEvent& e, int button) override;
    bool buttonReleased(const OIS::JoyStickEvent& e, int button) override;
    bool axisMoved(const OIS::JoyStickEvent& e, int axis) override;
    bool sliderMoved(const OIS::JoyStickEvent& e, int index) override;
    bool povMoved(const OIS::JoyStickEvent& e, int index) override;

private:
    class Repeater final : public AutoRepeatKey {
    public:
        explicit Repeater(InputManager& m) : owner(m) {}
        void repeatKey(OIS::KeyCode key, unsigned int character) override;

    private:
        InputManager& owner;
    };

    using KeyRegistry = std::map<std::string, Kest::KeyListener*>;
    using MouseRegistry = std::map<std::string, Kest::MouseListener*>;
    using JoystickRegistry = std::map<std::string, OIS::JoyStickListener*>;
    using ParamList = std::multimap<std::string, std::string>;

    void initialize_impl(ParamList& params, unsigned int windowWidth, unsigned int windowHeight);
    // The event's state, its position made relative to the window extents and clamped just
    // outside them.
    OIS::Object* mousePosConvert(const OIS::MouseEvent& e, OIS::MouseState& out) const;
    void dispatchKey(bool pressed, const OIS::KeyEvent& e);
    template <typename Call> void dispatchMouse(Call call);
    template <typename Call> bool dispatchJoystick(Call call);

    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::chrono::steady_clock::time_point lastInput{};
    bool clickPending = false;
    int clickX = 0;
    int clickY = 0;
    Ogre::Timer clickTimer;
    unsigned long windowHandle = 0;
    bool keyboardEnabled = true;
    bool injectCharEnabled = false;
    bool mouseEnabled = true;
    Repeater autoRepeat;
    OIS::Mouse* mouse = nullptr;
    OIS::Keyboard* keyboard = nullptr;
    OIS::InputManager* inputSystem = nullptr;
    std::vector<OIS::JoyStick*> joysticks;
    KeyRegistry keyListeners;
    MouseRegistry mouseListeners;
    JoystickRegistry joystickListeners;
};

} // namespace Kest

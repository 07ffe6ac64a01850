// The input manager on a real X window: its devices are opened on it, and the rules of
// dispatch, conversion, double clicks, switches and auto-repeat are driven with synthetic
// device events (and, where the devices' own state matters, with X events).
#include "EngineTestSupport.h"

#include "EngineLog.h"
#include "GameWindow/GameWindow.h"
#include "InputManager.h"
#include "Window/WindowControl.h"

#include <OgreLogManager.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// After the test framework, whose names Xlib's macros would hide.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace EngineTest;
using Kest::InputResult;

namespace {

// Every call any listener receives, in order.
using Journal = std::vector<std::string>;

// Appends each key event to a journal that several recorders can share, so one comparison shows
// which listeners ran and in what order. A press is written as name, "down", key code and text, a
// release as name, "up" and key code, and `result` is what dispatch is told afterwards.
class KeyRecorder : public Kest::KeyListener {
public:
    KeyRecorder(std::string n, Journal& j, InputResult r = InputResult::NotHandled)
        : name(std::move(n)), journal(j), result(r)
    {
    }
    InputResult keyPressed(const OIS::KeyEvent& e) override
    {
        journal.push_back(name + " down " + std::to_string(e.key) + " " + std::to_string(e.text));
        // Runs after the entry is written, so the journal shows this call even when the callback
        // removes or destroys listeners.
        if (onPress) {
            onPress();
        }
        return result;
    }
    InputResult keyReleased(const OIS::KeyEvent& e) override
    {
        journal.push_back(name + " up " + std::to_string(e.key));
        return result;
    }
    std::string name;
    // Held by reference: the journal must outlive the recorder, and clearing it between steps
    // affects every recorder that writes to it.
    Journal& journal;
    // Tests may change this after construction, and the next event then returns the new value.
    InputResult result;
    std::function<void()> onPress;
};

// The mouse counterpart of KeyRecorder. Its entries hold the absolute position as the listener
// received it, that is after the input manager's conversion to window coordinates.
class MouseRecorder : public Kest::MouseListener {
public:
    MouseRecorder(std::string n, Journal& j, InputResult r = InputResult::NotHandled)
        : name(std::move(n)), journal(j), result(r)
    {
    }
    InputResult mouseMoved(const OIS::MouseEvent& e) override
    {
        journal.push_back(name + " move " + position(e));
        // Called for moves and presses only; releases and double clicks are journaled without a
        // callback.
        if (onEvent) {
            onEvent();
        }
        return result;
    }
    InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override
    {
        journal.push_back(name + " press " + std::to_string(id) + " " + position(e));
        if (onEvent) {
            onEvent();
        }
        return result;
    }
    InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override
    {
        journal.push_back(name + " release " + std::to_string(id) + " " + position(e));
        return result;
    }
    InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override
    {
        journal.push_back(name + " double " + std::to_string(id) + " " + position(e));
        return result;
    }
    // Gives "x,y" from the absolute axes. Relative movement and the wheel are left out, so a test
    // that needs them has to read the event itself.
    static std::string position(const OIS::MouseEvent& e)
    {
        return std::to_string(e.state.X.abs) + "," + std::to_string(e.state.Y.abs);
    }
    std::string name;
    Journal& journal;
    InputResult result;
    std::function<void()> onEvent;
};

OIS::MouseState mouseAt(int x, int y, int relX = 0, int relY = 0, int relZ = 0)
{
    OIS::MouseState state;
    state.X.abs = x;
    state.Y.abs = y;
    state.X.rel = relX;
    state.Y.rel = relY;
    state.Z.rel = relZ;
    return state;
}

class InputManagerTest : public ::testing::Test {
protected:
    // The log has to exist before LogCapture is made, since the capture attaches itself to the
    // default log. The devices are opened after that, on a window that already exists.
    InputManagerTest()
    {
        // Makes this the default log, without debugger output and with file output suppressed, so
        // messages go to the listeners alone.
        logManager.createLog("Kest.log", true, false, true);
        log = std::make_unique<LogCapture>();
        input.initialize(window.handle());
        // A 200 x 100 window area at the top-left of the device's coordinates.
        input.setWindowExtents(200, 100, 0, 0, 200, 100);
    }

    void press(int x, int y, OIS::MouseButtonID id = OIS::MB_Left)
    {
        const OIS::MouseState state = mouseAt(x, y);
        // Calls the manager's handler directly with no device behind the event, so the rules of
        // dispatch are tested without waiting for the display and the device's own state stays as
        // it was.
        input.mousePressed(OIS::MouseEvent(nullptr, state), id);
    }
    void release(int x, int y, OIS::MouseButtonID id = OIS::MB_Left)
    {
        const OIS::MouseState state = mouseAt(x, y);
        input.mouseReleased(OIS::MouseEvent(nullptr, state), id);
    }
    void keyDown(OIS::KeyCode key, unsigned int text = 0)
    {
        // The event takes the manager's usual path, so the keyboard switch, the foreground rule
        // and the handling of text all apply to it.
        input.keyPressed(OIS::KeyEvent(nullptr, key, text));
    }
    void keyUp(OIS::KeyCode key) { input.keyReleased(OIS::KeyEvent(nullptr, key, 0)); }
    // Reads the devices as frames do until `done` holds (at most five seconds): the display
    // delivers events a moment after they were sent.
    void captureUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Reads once before the first check, so a condition that depends on events already waiting
        // can hold without a sleep. When time runs out the method simply returns, and the caller's
        // own expectations report the failure.
        input.capture();
        while (!done() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            input.capture();
        }
    }

    // Members are destroyed in reverse order, so the input manager goes before the window its
    // devices were opened on, and the capture leaves the log before the log manager is destroyed.
    // Keep this order when adding members.
    ScratchFolder scratch;
    Ogre::LogManager logManager;
    std::unique_ptr<LogCapture> log;
    TestWindow window{320, 240};
    Kest::InputManager input;
    Journal journal;
};

} // namespace

TEST_F(InputManagerTest, KeyListenersRunInByteOrderOfNamesUntilOneHandles)
{
    // Each case names the one listener that handles the press. Everyone up to and including that
    // listener must appear in the journal, and nobody after it.
    struct Case {
        const char* handler; // the listener that handles, or "" for none
        Journal expected;
    };
    // In byte order '!' (33) comes before 'B' (66), which comes before 'z' (122). The key code of
    // A is 30, and the text is 0 although 'a' is sent, because device text is held back by
    // default.
    const Case cases[] = {
        {"", {"!SceneKey down 30 0", "BattleKey down 30 0", "zChrome/KeyListener down 30 0"}},
        {"!SceneKey", {"!SceneKey down 30 0"}},
        {"BattleKey", {"!SceneKey down 30 0", "BattleKey down 30 0"}},
    };
    for (const Case& c : cases) {
        journal.clear();
        KeyRecorder battle("BattleKey", journal);
        KeyRecorder scene("!SceneKey", journal);
        KeyRecorder chrome("zChrome/KeyListener", journal);
        // The order of registration is battle, scene, chrome, which differs from the expected
        // order of calls, so only sorting by name can satisfy the test.
        for (KeyRecorder* r : {&battle, &scene, &chrome}) {
            // The empty handler name matches no recorder, so in the first case all three keep
            // NotHandled and all three are called.
            if (r->name == c.handler) {
                r->result = InputResult::Handled;
            }
            input.addKeyListener(r, r->name);
        }
        keyDown(OIS::KC_A, 'a');
        EXPECT_EQ(journal, c.expected) << "handled by '" << c.handler << "'";
        // The recorders are locals of this loop pass and the same names come back in the next one,
        // so the manager must drop them before they are destroyed.
        input.removeAllKeyListeners();
    }
}

TEST_F(InputManagerTest, AfterAHandledMouseEventOnlyListenersThatAskForItAreCalled)
{
    MouseRecorder a("A", journal, InputResult::Handled);
    MouseRecorder b("B", journal);
    MouseRecorder c("C", journal);
    // The third argument is stored in the listener's `receiveHandled`, which decides whether it
    // still gets events that an earlier listener has handled.
    input.addMouseListener(&a, "A", false);
    input.addMouseListener(&b, "B", false);
    input.addMouseListener(&c, "C", true);
    EXPECT_TRUE(c.receiveHandled);
    EXPECT_FALSE(b.receiveHandled);
    const OIS::MouseState state = mouseAt(5, 6, 1, 0);
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    EXPECT_EQ(journal, (Journal{"A move 5,6", "C move 5,6"}));
    // Any value other than Handled counts as not handled.
    journal.clear();
    // A now counts as not handling, so B is reached too. C asked for handled events and is called
    // in both rounds.
    a.result = InputResult(0);
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    EXPECT_EQ(journal, (Journal{"A move 5,6", "B move 5,6", "C move 5,6"}));
}

TEST_F(InputManagerTest, DoubleClicksNeedTheSamePointWithinTheDoubleClickTime)
{
    struct Press {
        int x, y;
        OIS::MouseButtonID button;
        // The pause before this press, not after it.
        int waitMs;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
        Journal expected;
    };
    // A double click replaces the second press in the journal and uses up the pending click, which
    // is why a third press is a plain press again. Only place and time are compared, not the
    // button: left then right reports button 1, the second one. The slow case relies on 600 ms
    // being longer than the double click time.
    const Case cases[] = {
        {"two presses on one spot, then a third",
         {{10, 10, OIS::MB_Left, 0}, {10, 10, OIS::MB_Left, 0}, {10, 10, OIS::MB_Left, 0}},
         {"L press 0 10,10", "L double 0 10,10", "L press 0 10,10"}},
        {"one pixel apart",
         {{10, 10, OIS::MB_Left, 0}, {11, 10, OIS::MB_Left, 0}},
         {"L press 0 10,10", "L press 0 11,10"}},
        {"left then right on one spot is a right double click",
         {{30, 40, OIS::MB_Left, 0}, {30, 40, OIS::MB_Right, 0}},
         {"L press 0 30,40", "L double 1 30,40"}},
        {"a press outside the window leaves the pending click alone",
         {{30, 40, OIS::MB_Left, 0}, {250, 40, OIS::MB_Left, 0}, {30, 40, OIS::MB_Left, 0}},
         {"L press 0 30,40", "L double 0 30,40"}},
        {"too slow",
         {{50, 50, OIS::MB_Left, 0}, {50, 50, OIS::MB_Left, 600}},
         {"L press 0 50,50", "L press 0 50,50"}},
    };
    MouseRecorder l("L", journal);
    input.addMouseListener(&l, "L", false);
    int separator = 0;
    for (const Case& c : cases) {
        journal.clear();
        for (const Press& p : c.presses) {
            // Sleeping before the press makes the wait part of the time measured between two
            // clicks; with 0 the presses follow at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(p.waitMs));
            press(p.x, p.y, p.button);
        }
        EXPECT_EQ(journal, c.expected) << c.what;
        // A press elsewhere ends any pending click before the next case.
        press(190, 90 - separator++);
    }
}

TEST_F(InputManagerTest, PositionsAreMadeRelativeToTheWindowExtentsAndClampedJustOutside)
{
    // The first two arguments are the mouse area. A window width and height of 0 take its values,
    // here 300 and 200.
    input.setWindowExtents(300, 200, 20, 10, 0, 0); // width and height follow the mouse area
    EXPECT_EQ(input.getWidth(), 300);
    EXPECT_EQ(input.getHeight(), 200);
    EXPECT_EQ(input.getMouse()->getMouseState().width, 300);
    // The third argument is the top edge and the fourth the left edge: with 20 and 10, the device
    // point 10,20 becomes 0,0 in the window.
    input.setWindowExtents(300, 200, 20, 10, 100, 50);
    EXPECT_EQ(input.getWidth(), 100);
    EXPECT_EQ(input.getHeight(), 50);
    // The device keeps the limits of the whole mouse area, although the window is now only 100
    // wide.
    EXPECT_EQ(input.getMouse()->getMouseState().width, 300);

    struct Case {
        int x, y;
        const char* converted;
    };
    // Subtracts 10 from x and 20 from y, then limits x to -1..101 and y to -1..51. So 500,-40
    // gives 490,-60 and ends as 101,-1: a point outside stays recognisable as outside, but by one
    // pixel at most.
    const Case cases[] = {
        {10, 20, "0,0"},  {110, 70, "100,50"}, {9, 20, "-1,0"},      {111, 20, "101,0"},
        {10, 19, "0,-1"}, {10, 71, "0,51"},    {500, -40, "101,-1"},
    };
    MouseRecorder m("M", journal);
    input.addMouseListener(&m, "M", false);
    for (const Case& c : cases) {
        journal.clear();
        const OIS::MouseState state = mouseAt(c.x, c.y, 3, -4, 120);
        input.mouseMoved(OIS::MouseEvent(nullptr, state));
        // Stops here if no event or more than one arrived, since the next line reads the first
        // entry.
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0], std::string("M move ") + c.converted) << c.x << "," << c.y;
    }
    // Relative movement and the wheel pass unchanged.
    struct Spy : Kest::MouseListener {
        InputResult mouseMoved(const OIS::MouseEvent& e) override
        {
            // Keeps the three relative axes, which MouseRecorder does not write to the journal.
            rel = {e.state.X.rel, e.state.Y.rel, e.state.Z.rel};
            return InputResult::NotHandled;
        }
        InputResult mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID) override
        {
            return InputResult::NotHandled;
        }
        InputResult mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID) override
        {
            return InputResult::NotHandled;
        }
        InputResult mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID) override
        {
            return InputResult::NotHandled;
        }
        std::vector<int> rel;
    } spy;
    // M is still registered and returns NotHandled, so the move goes on to the spy.
    input.addMouseListener(&spy, "Spy", false);
    const OIS::MouseState state = mouseAt(40, 40, 3, -4, 120);
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    EXPECT_EQ(spy.rel, (std::vector<int>{3, -4, 120}));
}

// Releases are exempt from both rules, so a listener that saw a press also learns of its end when
// the pointer has left the window or the mouse has been switched off in between.
TEST_F(InputManagerTest, PressesOutsideOrWhileDisabledAreDroppedButReleasesAlwaysArrive)
{
    MouseRecorder m("M", journal);
    input.addMouseListener(&m, "M", false);
    press(201, 50); // converted x = width + 1
    release(201, 50);
    EXPECT_EQ(journal, (Journal{"M release 0 201,50"}));

    journal.clear();
    // Switching the mouse off drops moves and presses even inside the window; 5,5 would otherwise
    // be accepted.
    input.enableMouse(false);
    const OIS::MouseState moved = mouseAt(5, 5, 1, 1);
    input.mouseMoved(OIS::MouseEvent(nullptr, moved));
    press(5, 5);
    release(5, 5);
    EXPECT_EQ(journal, (Journal{"M release 0 5,5"}));
}

// The steps run in order on one input manager, and switches set in one step last into the next
// ones. Their order is therefore part of the test.
TEST_F(InputManagerTest, KeyboardSwitchCharactersAndInjectedText)
{
    KeyRecorder k("K", journal);
    input.addKeyListener(&k, "K");
    // `act` drives the manager and `expected` is the complete journal of that step alone.
    struct Step {
        const char* what;
        std::function<void()> act;
        Journal expected;
    };
    const std::vector<Step> steps = {
        {"typed text is held back", [&] { keyDown(OIS::KC_A, 'a'); }, {"K down 30 0"}},
        {"injected text has no key", [&] { input.injectChar(L'a'); }, {"K down 0 97"}},
        {"with character injection on the device's text passes",
         [&] {
             // Switched on for a single key press and off again within the step, so the later
             // steps see the default behaviour.
             input.enableInjectChar(true);
             keyDown(OIS::KC_A, 'a');
             input.enableInjectChar(false);
         },
         {"K down 30 97"}},
        {"keyboard off: presses and ordinary releases are dropped",
         [&] {
             // Left off on purpose for all the following steps, which check what still gets
             // through.
             input.enableKeyboard(false);
             keyDown(OIS::KC_A, 'a');
             keyUp(OIS::KC_A);
         },
         {}},
        {"keyboard off: modifier releases still arrive",
         [&] {
             for (OIS::KeyCode key : {OIS::KC_LSHIFT, OIS::KC_RSHIFT, OIS::KC_LCONTROL, OIS::KC_RCONTROL,
                                      OIS::KC_LMENU, OIS::KC_RMENU}) {
                 // Shift, Control and Alt on both sides pass with the keyboard off, so a modifier
                 // held at the moment of switching cannot stay down for the listeners.
                 keyUp(key);
             }
         },
         {"K up 42", "K up 54", "K up 29", "K up 157", "K up 56", "K up 184"}},
        {"keyboard off: injected text still arrives", [&] { input.injectChar(L'b'); }, {"K down 0 98"}},
    };
    for (const Step& s : steps) {
        journal.clear();
        // The lambdas refer to the fixture, so each step runs against the state its predecessors
        // left behind.
        s.act();
        EXPECT_EQ(journal, s.expected) << s.what;
    }
}

// The foreground window is looked at for presses only. A release is passed on without the focus,
// which lets a key that went down in the window come up after the focus has moved.
TEST_F(InputManagerTest, KeyPressesNeedTheWindowInTheForeground)
{
    KeyRecorder k("K", journal);
    input.addKeyListener(&k, "K");
    TestWindow other(50, 50); // takes the focus
    keyDown(OIS::KC_A);
    keyUp(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"K up 30"}));
    // Hands the focus back to the window the devices were opened on, after which the same press is
    // accepted.
    window.focus();
    journal.clear();
    keyDown(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"K down 30 0"}));
}

TEST_F(InputManagerTest, HeldKeyRepeatsAfterThreeTenthsThenEveryThirdFrameAtSixtyFps)
{
    KeyRecorder k("K", journal);
    input.addKeyListener(&k, "K");
    // Starts the repetition directly, without a key press through the manager. The text 8 given
    // here is not passed on: the repeated presses arrive as key 14 with text 0.
    input.getAutoRepeat().begin(OIS::KeyEvent(nullptr, OIS::KC_BACK, 8));
    std::vector<int> repeatFrames;
    // At 1/60 s a frame, 18 frames make up the first delay of 0.3 s. After that two frames are
    // 0.033 s, short of the 0.035 s between repetitions, so every third frame repeats. The excess
    // is not carried over; otherwise frame 23 would follow 21 instead of 24.
    for (int frame = 1; frame <= 30; ++frame) {
        journal.clear();
        input.updateAutoRepeat(1.0f / 60.0f);
        if (!journal.empty()) {
            EXPECT_EQ(journal, (Journal{"K down 14 0"})) << "frame " << frame;
            repeatFrames.push_back(frame);
        }
    }
    EXPECT_EQ(repeatFrames, (std::vector<int>{18, 21, 24, 27, 30}));
    // A long frame repeats as often as fits after the first delay and drops the rest:
    // 0.2 s less 0.035 s leaves time for four repetitions.
    journal.clear();
    input.updateAutoRepeat(0.2f);
    // The remaining 0.165 s divided by 0.035 s is 4.7, hence four whole repetitions.
    EXPECT_EQ(journal.size(), 4u);
    // Only the release of the repeating key ends the repetition; releasing Delete leaves Backspace
    // repeating.
    input.getAutoRepeat().end(OIS::KeyEvent(nullptr, OIS::KC_DELETE, 0));
    EXPECT_EQ(input.getAutoRepeat().getKey(), OIS::KC_BACK) << "another key's release";
    input.getAutoRepeat().end(OIS::KeyEvent(nullptr, OIS::KC_BACK, 0));
    journal.clear();
    // A whole second would be enough for many repetitions, so an empty journal shows that the
    // repetition has really ended.
    input.updateAutoRepeat(1.0f);
    EXPECT_TRUE(journal.empty());
}

TEST_F(InputManagerTest, RegistriesLogTheirChangesAndRemovalByPointerDropsEveryName)
{
    KeyRecorder first("first", journal);
    KeyRecorder second("second", journal);
    // The first listener under a name keeps it. The second registration is logged and ignored, so
    // only `first` hears the key.
    input.addKeyListener(&first, "Dup");
    input.addKeyListener(&second, "Dup");
    keyDown(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"first down 30 0"}));
    const std::string firstAddress = Kest::pointerText(&first);
    const std::string secondAddress = Kest::pointerText(&second);
    EXPECT_EQ(firstAddress.size() >= 8, true);
    // LogCapture::contains compares whole messages, so these strings must match the logged text
    // letter for letter, spelling included.
    EXPECT_TRUE(log->contains("InputManager::addKeyListener OK, Dup, Point: " + firstAddress));
    EXPECT_TRUE(log->contains("InputManager::addKeyListener but name duplicate, droped, Dup, Point: " +
                              secondAddress));

    // One listener under two names: removal by pointer drops both.
    input.addKeyListener(&second, "Second/A");
    input.addKeyListener(&second, "Second/B");
    // Removal by pointer goes through all names and logs one line for each name it drops.
    input.removeKeyListener(&second);
    EXPECT_TRUE(log->contains("InputManager::removeKeyListener OK, Second/A, Point: " + secondAddress));
    EXPECT_TRUE(log->contains("InputManager::removeKeyListener OK, Second/B, Point: " + secondAddress));
    journal.clear();
    keyDown(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"first down 30 0"}));

    MouseRecorder m("m", journal);
    input.addMouseListener(&m, "M1", false);
    input.addMouseListener(&m, "M2", true);
    // The same rule for the mouse: both names disappear in one call, and the press that follows
    // finds no listener.
    input.removeMouseListener(&m);
    journal.clear();
    press(5, 5);
    EXPECT_TRUE(journal.empty());

    // Emptied so that the next expectation covers only the removal of the unknown name, which must
    // log nothing.
    log->clear();
    input.removeKeyListener("nobody");
    EXPECT_TRUE(log->lines().empty());
    input.removeKeyListener("Dup");
    EXPECT_TRUE(log->contains("InputManager::removeKeyListener OK, Dup, Point: " + firstAddress));
    // Both registries are empty by now, yet each of the three calls still logs its line.
    input.removeAllListeners();
    input.removeAllKeyListeners();
    input.removeAllMouseListeners();
    EXPECT_TRUE(log->contains("InputManager::removeAllListeners OK."));
    EXPECT_TRUE(log->contains("InputManager::removeAllKeyListeners OK."));
    EXPECT_TRUE(log->contains("InputManager::removeAllMouseListeners OK."));

    // No joystick is ever opened, so joystick listeners are not kept.
    EXPECT_EQ(input.getNumOfJoysticks(), 0);
    EXPECT_EQ(input.getJoystick(0), nullptr);
}

TEST_F(InputManagerTest, WithoutDevicesRegistrationIsIgnoredSilently)
{
    Kest::InputManager& none = input; // finalised below: devices closed, registries dropped
    KeyRecorder k("K", journal);
    none.addKeyListener(&k, "K");
    // Closes the devices and drops the registered listeners with them, so the getters return null
    // afterwards.
    none.finalize();
    EXPECT_EQ(none.getKeyboard(), nullptr);
    EXPECT_EQ(none.getMouse(), nullptr);
    log->clear();
    MouseRecorder m("M", journal);
    none.addKeyListener(&k, "K");
    none.addMouseListener(&m, "M", true);
    EXPECT_TRUE(log->lines().empty());
    // The listener asked for handled events, but an ignored registration must not touch the
    // listener either.
    EXPECT_FALSE(m.receiveHandled);
    keyDown(OIS::KC_A);
    EXPECT_TRUE(journal.empty());
    // Opening the devices again works.
    none.initialize(window.handle());
    // Registrations made before finalize do not come back with the devices; the listener has to be
    // added again.
    none.addKeyListener(&k, "K");
    keyDown(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"K down 30 0"}));
}

// The dispatch loop has to cope with its registry changing under it: a listener removed during an
// event is not called any more, and one added during an event waits for the next event.
TEST_F(InputManagerTest, ListenersMayRemoveAndAddListenersWhileAnEventIsDispatched)
{
    KeyRecorder a("a", journal);
    // Owned by a pointer so that the callback can really destroy it. A dispatch that still called
    // it would be using a dead object.
    auto b = std::make_unique<KeyRecorder>("b", journal);
    KeyRecorder c("c", journal);
    KeyRecorder late("late", journal);
    a.onPress = [&] {
        // Removed before it is destroyed, so that the manager no longer holds the pointer when the
        // object goes away.
        input.removeKeyListener("b");
        b.reset();
        // "bb" sorts between "b" and "c", still ahead of the running listener. It would be called
        // for this very press if additions took effect at once.
        input.addKeyListener(&late, "bb");
    };
    input.addKeyListener(&a, "a");
    input.addKeyListener(b.get(), "b");
    input.addKeyListener(&c, "c");
    keyDown(OIS::KC_A);
    EXPECT_EQ(journal, (Journal{"a down 30 0", "c down 30 0"}));

    MouseRecorder ma("a", journal);
    auto mb = std::make_unique<MouseRecorder>("b", journal);
    ma.onEvent = [&] {
        // The mouse side uses removal by pointer where the key side used removal by name, so both
        // ways are tried during a dispatch.
        input.removeMouseListener(mb.get());
        mb.reset();
    };
    input.addMouseListener(&ma, "a", false);
    input.addMouseListener(mb.get(), "b", false);
    journal.clear();
    press(5, 5);
    EXPECT_EQ(journal, (Journal{"a press 0 5,5"}));
}

TEST_F(InputManagerTest, XEventsReachTheListenersThroughTheDevices)
{
    KeyRecorder k("K", journal);
    input.addKeyListener(&k, "K");
    // Control goes down first and is released only after the first check, so the device must
    // report it as held while A is pressed and released.
    window.sendKey(XK_Control_L, true);
    window.sendKey(XK_a, true);
    window.sendKey(XK_a, false);
    input.capture();
    EXPECT_TRUE(input.getKeyboard()->isModifierDown(OIS::Keyboard::Ctrl));
    EXPECT_EQ(journal, (Journal{"K down 29 0", "K down 30 0", "K up 30"}));
    window.sendKey(XK_Control_L, false);
    input.capture();
    EXPECT_FALSE(input.getKeyboard()->isModifierDown(OIS::Keyboard::Ctrl));
}

// The device's moves and presses land where the pointer is in the window, from the first
// move on and after a refresh put the device's position back, so that a click hits what is
// drawn under the pointer.
TEST_F(InputManagerTest, TheDevicesEventsAreWhereThePointerIsInTheWindow)
{
    MouseRecorder m("M", journal);
    input.addMouseListener(&m, "M", false);
    struct Step {
        int x, y;
        bool refreshFirst;
    };
    // The last two steps refresh the device's state before moving, which covers the case where the
    // refresh has replaced the position the device had tracked.
    const Step steps[] = {{50, 40, false}, {120, 70, false}, {3, 2, false}, {199, 99, true}, {90, 10, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        if (s.refreshFirst) {
            // Comes before the journal is cleared, because a refresh reports a move of its own
            // that could be mistaken for the step's move.
            input.forceRefreshMoustState();
        }
        journal.clear();
        window.warpPointer(s.x, s.y);
        captureUntil([&] { return !journal.empty(); });
        const std::string at = std::to_string(s.x) + "," + std::to_string(s.y);
        // Ends the test when the wait ran out, since reading the last entry of an empty journal is
        // undefined.
        ASSERT_FALSE(journal.empty()) << "the move reached no listener";
        EXPECT_EQ(journal.back(), "M move " + at);
        journal.clear();
        window.sendButton(1, s.x, s.y, true);
        window.sendButton(1, s.x, s.y, false);
        // Waits for two entries, the press and its release, which may be read in different
        // captures.
        captureUntil([&] { return journal.size() >= 2; });
        EXPECT_EQ(journal, (Journal{"M press 0 " + at, "M release 0 " + at}));
        // Far apart, so that the next step's press is no double click.
        std::this_thread::sleep_for(std::chrono::milliseconds(Platform::getDoubleClickTimeMs() + 10));
    }
}

// A player's clicks as the display's test input plays them, each on a button far from the
// last one and the pointer moving on at once: a slow frame reads a click only after the
// pointer has left, and the click must still land on the button, once, not on where the
// pointer went next (nor outside the window, where it would be dropped). The wheel's steps
// come through the same device as moves of its Z axis.
TEST_F(InputManagerTest, AClickReadAfterThePointerMovedOnLandsWhereItWasMade)
{
    // A connection of its own for the fake input, separate from the one the window and the devices
    // use.
    Display* fake = XOpenDisplay(nullptr);
    ASSERT_TRUE(fake);
    int left = 0;
    int top = 0;
    Window child = 0;
    // XTest moves the pointer in screen coordinates, so the window's top-left corner on the root
    // window is needed to turn window positions into screen ones.
    XTranslateCoordinates(fake, reinterpret_cast<Window>(window.handle()), DefaultRootWindow(fake), 0, 0,
                          &left, &top, &child);
    auto pointTo = [&](int x, int y) {
        XTestFakeMotionEvent(fake, DefaultScreen(fake), left + x, top + y, CurrentTime);
    };
    auto button = [&](unsigned int b, bool press) { XTestFakeButtonEvent(fake, b, press, CurrentTime); };
    MouseRecorder m("M", journal);
    input.addMouseListener(&m, "M", false);
    struct Click {
        int x, y;         // the button
        int awayX, awayY; // where the pointer goes right after the release
    };
    // Corner to corner, to a place outside the window, and back beside the last button.
    const Click clicks[] = {{10, 10, 190, 90}, {180, 85, 5, 5},    {100, 50, 600, 400},
                            {20, 80, 20, 10},  {150, 15, 151, 16}, {60, 40, -50, 30}};
    for (const Click& c : clicks) {
        const std::string at = std::to_string(c.x) + "," + std::to_string(c.y);
        SCOPED_TRACE(at);
        journal.clear();
        pointTo(c.x, c.y);
        button(1, true);
        button(1, false);
        pointTo(c.awayX, c.awayY);
        // Returns once the server has processed the motion, the click and the motion away, so the
        // pointer has already left before the first capture.
        XSync(fake, False);
        // The whole click is on its way before the device reads any of it.
        captureUntil([&] {
            // Waits for a release rather than for a number of entries, because the number of moves
            // reported along the way is not fixed.
            return std::count_if(journal.begin(), journal.end(),
                                 [](const std::string& line) { return line.rfind("M release", 0) == 0; }) > 0;
        });
        Journal buttons;
        // Sets the moves aside, so the comparison shows exactly one press and one release, both at
        // the button's position.
        std::copy_if(journal.begin(), journal.end(), std::back_inserter(buttons),
                     [](const std::string& line) { return line.find(" move ") == std::string::npos; });
        EXPECT_EQ(buttons, (Journal{"M press 0 " + at, "M release 0 " + at}));
        // The listeners were told the pointer came to the button before it was pressed there.
        const auto press = std::find(journal.begin(), journal.end(), "M press 0 " + at);
        // Guards the step back to the previous entry, which must not go before the start of the
        // journal.
        ASSERT_NE(press, journal.begin());
        EXPECT_EQ(*std::prev(press), "M move " + at);
        // Far apart in time, so that no two clicks make a double click.
        std::this_thread::sleep_for(std::chrono::milliseconds(Platform::getDoubleClickTimeMs() + 10));
    }

    // Adds up the wheel movement and still journals each move through its base class.
    struct Wheel : MouseRecorder {
        using MouseRecorder::MouseRecorder;
        InputResult mouseMoved(const OIS::MouseEvent& e) override
        {
            z += e.state.Z.rel;
            return MouseRecorder::mouseMoved(e);
        }
        int z = 0;
    } wheel("W", journal);
    input.addMouseListener(&wheel, "W", false);
    pointTo(100, 50);
    // X reports wheel steps as buttons, 4 for up and 5 for down. Three up and one down leave two
    // steps of 120 each, so the sum is 240.
    for (unsigned int b : {4u, 4u, 5u, 4u}) {
        button(b, true);
        button(b, false);
    }
    XSync(fake, False);
    captureUntil([&] { return wheel.z == 240; });
    EXPECT_EQ(wheel.z, 240) << "two steps up, one down and one up again";
    XCloseDisplay(fake);
}

TEST_F(InputManagerTest, RefreshReportsThePointerPositionInTheWindow)
{
    MouseRecorder m("M", journal);
    input.addMouseListener(&m, "M", false);
    window.warpPointer(50, 60);
    // The test never calls capture, so both the reported move and the device's stored position
    // must come from the refresh itself.
    input.forceRefreshMoustState();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "M move 50,60");
    EXPECT_EQ(input.getMouse()->getMouseState().X.abs, 50);
    EXPECT_EQ(input.getMouse()->getMouseState().Y.abs, 60);
}

namespace {

// The game window and the input manager as the client sets them up: our own window reads
// the typed characters on its connection, the input manager's devices read the keys on
// theirs. Keys come through the XTest extension, the way the server delivers a real
// keyboard's keys to every client that listens on the window.
class GameWindowKeysTest : public ::testing::Test {
protected:
    // Leaves early when there is no display or no window. A constructor cannot end the test with
    // ASSERT, so each test checks `fake` and isCreated() first.
    GameWindowKeysTest()
    {
        logManager.createLog("Kest.log", true, false, true);
        log = std::make_unique<LogCapture>();
        fake = XOpenDisplay(nullptr);
        if (!fake || !gameWindow.create("Keys", 320, 240)) {
            return;
        }
        gameWindow.show();
        input.initialize(reinterpret_cast<void*>(gameWindow.id()));
        input.setWindowExtents(320, 240, 0, 0, 320, 240);
        input.addKeyListener(&recorder, "K");
        // Reads what showing the window and opening the devices have caused, so that a test starts
        // with these events behind it.
        settle();
    }
    ~GameWindowKeysTest() override
    {
        // The devices are closed while the window they were opened on still exists, and the window
        // is destroyed after them.
        input.finalize();
        gameWindow.destroy();
        if (fake) {
            XCloseDisplay(fake);
        }
    }

    void key(KeySym sym, bool press)
    {
        // XTest takes key codes, which depend on the keyboard mapping, so the key symbol is
        // translated through the display first.
        XTestFakeKeyEvent(fake, XKeysymToKeycode(fake, sym), press ? True : False, CurrentTime);
        XSync(fake, False);
    }
    // Lets the server deliver, then reads both connections as a frame would.
    void settle()
    {
        // XSync in key() covers only the sending connection. The pause gives the events time to
        // arrive on the two connections that are read here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        input.capture();
        gameWindow.pumpEvents(events);
    }
    // Picks the character events out of everything the game window has reported since `events` was
    // last cleared.
    std::vector<unsigned int> typed() const
    {
        std::vector<unsigned int> out;
        for (const Platform::GameWindowEvent& e : events) {
            if (e.type == Platform::GameWindowEvent::Char) {
                out.push_back(e.character);
            }
        }
        return out;
    }

    // Declared first, so it is constructed before and destroyed after all the other members,
    // including the window and the devices.
    FocusLock focusLock;
    ScratchFolder scratch;
    Ogre::LogManager logManager;
    std::unique_ptr<LogCapture> log;
    Display* fake = nullptr;
    Platform::GameWindow gameWindow;
    Kest::InputManager input;
    Journal journal;
    // Declared after the journal because it keeps a reference to it.
    KeyRecorder recorder{"K", journal};
    // Gathers events over several calls of settle(); a test clears it where a new count has to
    // begin.
    std::vector<Platform::GameWindowEvent> events;
};

} // namespace

TEST_F(GameWindowKeysTest, EveryKeyIsPressedAndReleasedOnceAndLettersAreTypedOnce)
{
    ASSERT_TRUE(fake && gameWindow.isCreated());
    ASSERT_TRUE(input.getKeyboard());
    struct Case {
        KeySym sym;
        OIS::KeyCode code;
        std::vector<unsigned int> typed; // what the game window reads as characters
    };
    // Return, Escape and both Enter keys type control characters, while F2 and the arrow type
    // nothing. The numeric keypad's Enter has a key code of its own but the same character, 13.
    const std::vector<Case> cases = {
        {XK_Return, OIS::KC_RETURN, {13}}, {XK_Escape, OIS::KC_ESCAPE, {27}},        {XK_F2, OIS::KC_F2, {}},
        {XK_Left, OIS::KC_LEFT, {}},       {XK_KP_Enter, OIS::KC_NUMPADENTER, {13}}, {XK_a, OIS::KC_A, {'a'}},
        {XK_1, OIS::KC_1, {'1'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(XKeysymToString(c.sym));
        journal.clear();
        events.clear();
        key(c.sym, true);
        settle();
        // The device's own state is checked between press and release, where the journal alone
        // could not show that the key counts as held.
        EXPECT_TRUE(input.getKeyboard()->isKeyDown(c.code));
        key(c.sym, false);
        settle();
        EXPECT_FALSE(input.getKeyboard()->isKeyDown(c.code));
        const std::string code = std::to_string(c.code);
        // The text is 0 even for letters: the characters come from the game window, and the key
        // listener must not deliver them a second time.
        EXPECT_EQ(journal, (Journal{"K down " + code + " 0", "K up " + code}));
        EXPECT_EQ(typed(), c.typed);
    }
}

TEST_F(GameWindowKeysTest, TheServersRepetitionOfAHeldKeyIsNoNewPress)
{
    ASSERT_TRUE(fake && gameWindow.isCreated());
    // Quick repetition for the test, the display's own settings back afterwards.
    unsigned int delay = 0;
    unsigned int interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(fake, XkbUseCoreKbd, &delay, &interval));
    // Repeats after 50 ms and then every 20 ms, so a key held for 400 ms gives about 17
    // repetitions, well above the three demanded below.
    XkbSetAutoRepeatRate(fake, XkbUseCoreKbd, 50, 20);
    key(XK_Return, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    key(XK_Return, false);
    settle();
    // Restored before any expectation is checked, because the setting belongs to the display and
    // would outlast the test.
    XkbSetAutoRepeatRate(fake, XkbUseCoreKbd, delay, interval);
    XSync(fake, False);
    // The game window's typed characters show that the server did repeat the key.
    EXPECT_GT(typed().size(), 3u);
    const std::string code = std::to_string(OIS::KC_RETURN);
    // However often the server repeated the key, the listener gets one press and one release.
    EXPECT_EQ(journal, (Journal{"K down " + code + " 0", "K up " + code}));
}

TEST_F(GameWindowKeysTest, KeysHeldWhenTheFocusLeavesAreReleased)
{
    ASSERT_TRUE(fake && gameWindow.isCreated());
    const Window other = XCreateSimpleWindow(fake, DefaultRootWindow(fake), 400, 0, 50, 50, 0, 0, 0);
    // X gives the focus only to a viewable window, so it has to be mapped before XSetInputFocus.
    XMapWindow(fake, other);
    XSync(fake, False);
    const std::string code = std::to_string(OIS::KC_LCONTROL);
    key(XK_Control_L, true);
    settle();
    // Without a held Control key the rest of the test would prove nothing, so it stops here.
    ASSERT_TRUE(input.getKeyboard()->isModifierDown(OIS::Keyboard::Ctrl));
    // Let go in another window: the game never sees the release.
    XSetInputFocus(fake, other, RevertToParent, CurrentTime);
    XSync(fake, False);
    // The other window has the focus, so this release goes there. The single "up" in the journal
    // must come from the loss of focus.
    key(XK_Control_L, false);
    settle();
    EXPECT_FALSE(input.getKeyboard()->isModifierDown(OIS::Keyboard::Ctrl));
    EXPECT_EQ(journal, (Journal{"K down " + code + " 0", "K up " + code}));
    // Back in the game, the next press is a press again.
    gameWindow.setInputFocus();
    journal.clear();
    key(XK_Control_L, true);
    key(XK_Control_L, false);
    // Press and release are read in the same frame here, and both must still be reported, in
    // order.
    settle();
    EXPECT_EQ(journal, (Journal{"K down " + code + " 0", "K up " + code}));
    XDestroyWindow(fake, other);
    XSync(fake, False);
}

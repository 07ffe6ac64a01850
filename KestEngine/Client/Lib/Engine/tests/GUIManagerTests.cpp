// The GUI manager on the real engine: input reaches CEGUI through the input manager, the
// clipboard shortcuts work on edit boxes through the X11 clipboard, CEGUI's log goes into
// the engine log, and the compatibility layer keeps the older names and forms working.
#include "EngineTestSupport.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "InputManager.h"
#include "KestUtil.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/ScriptModules/Lua/ScriptModule.h>
#include <OgreLogManager.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace EngineTest;
using Kest::InputResult;

namespace {

// Sits after the GUI in name order: it sees a key only when the GUI did not handle it.
class Bystander : public Kest::KeyListener {
public:
    InputResult keyPressed(const OIS::KeyEvent& e) override
    {
        // Nothing empties this list, so a test that expects a key to be absent is checking every
        // press since the fixture was built.
        pressed.push_back(e.key);
        return InputResult::NotHandled;
    }
    InputResult keyReleased(const OIS::KeyEvent&) override { return InputResult::NotHandled; }
    std::vector<OIS::KeyCode> pressed;
};

// googletest builds a new fixture for each test, so each one starts with its own engine, its own
// copy of the layout and an empty bystander. Tests may change read-only flags, text or
// subscriptions without putting them back.
class GUIManagerTest : public ::testing::Test {
protected:
    GUIManagerTest()
    {
        // The prefix is joined to the front of the layout's root name, GuiTest, which is why the
        // lookups below ask for names that start with "1_GuiTest".
        root = Kest::GUICompat::loadLayout("GuiTest.layout", "1_");
        // CEGUI sends input to the tree under the context's root window. Until this is set, no key
        // or mouse event can reach the boxes.
        Kest::GUICompat::context().setRootWindow(root);
        // The casts here and on the next line are unchecked, so the layout must keep these two
        // windows as a single-line and a multi-line edit box. A name that is not there makes
        // getWindow throw, so setup stops here rather than leaving a null pointer for a test to
        // use.
        single = static_cast<CEGUI::Editbox*>(Kest::GUICompat::getWindow("1_GuiTest/Single"));
        multi = static_cast<CEGUI::MultiLineEditbox*>(Kest::GUICompat::getWindow("1_GuiTest/Multi"));
        staticText = Kest::GUICompat::getWindow("1_GuiTest/Static");
        button = Kest::GUICompat::getWindow("1_GuiTest/Button");
        input().addKeyListener(&bystander, "zBystander");
    }

    static Kest::InputManager& input() { return Kest::InputManager::getSingleton(); }

    // A key typed with Ctrl held, through the X server and the keyboard device.
    void ctrlKey(unsigned long keysym)
    {
        // The modifier surrounds the letter: Control goes down first and comes up last. All four
        // events are queued before the single capture(), so the input code has to follow the
        // modifier event by event; by the end of the read Control is already up again.
        f.window.sendKey(XK_Control_L, true);
        f.window.sendKey(keysym, true);
        f.window.sendKey(keysym, false);
        f.window.sendKey(XK_Control_L, false);
        input().capture();
    }

    // Hands a move straight to the input manager, without the X server or the mouse device. The
    // absolute position is what places the pointer; X.rel is a fixed 1 whatever the distance. The
    // wheel travels in Z.rel, where 120 is one notch of an ordinary wheel.
    void moveMouse(int x, int y, int wheel = 0)
    {
        OIS::MouseState state;
        state.X.abs = x;
        state.Y.abs = y;
        state.X.rel = 1;
        state.Z.rel = wheel;
        input().mouseMoved(OIS::MouseEvent(nullptr, state));
    }

    // Looks through the whole record, with no regard to whether Ctrl was down at the time. A test
    // must therefore not also send the same key in a way that is meant to reach the bystander.
    bool ctrlKeyReachedBystander(OIS::KeyCode key) const
    {
        return std::find(bystander.pressed.begin(), bystander.pressed.end(), key) != bystander.pressed.end();
    }

    // The window pointers below belong to CEGUI and are not deleted here; they are good for as
    // long as this engine lives and the layout is not destroyed.
    EngineFixture f;
    Bystander bystander;
    CEGUI::Window* root = nullptr;
    CEGUI::Editbox* single = nullptr;
    CEGUI::MultiLineEditbox* multi = nullptr;
    CEGUI::Window* staticText = nullptr;
    CEGUI::Window* button = nullptr;
};

// CEGUI strings hold code points, and c_str() gives them encoded as UTF-8, so the results can be
// compared with byte literals.
std::string utf8(const CEGUI::String& s)
{
    return s.c_str();
}

} // namespace

// Runs one table through both kinds of edit box. Each row sets up text, limits and selection,
// pastes once, and checks the return value, the text and, if the paste was accepted, the caret.
TEST_F(GUIManagerTest, PasteReplacesTheSelectionWithinTheBoxRules)
{
    // Selection, length limit and caret are counted in characters, not bytes. Equal start and end
    // mean a bare caret with nothing selected.
    struct Case {
        const char* what;
        bool multiLine;
        const char* text;
        size_t selectionStart, selectionEnd;
        size_t maxLength;
        bool readOnly;
        const char* pasted;
        bool ok;
        const char* result;
        size_t caret;
    };
    // In the first row the paste loses both characters of its line break and becomes "defg"; put
    // in at 2 it gives "ab" + "defg" + "c", with the caret at 2 + 4 = 6. In the multi-line row the
    // break stays and counts: 1 + 3 = 4. The last row pastes six bytes that are two characters, so
    // the caret ends at 2.
    const Case cases[] = {
        {"line breaks leave a single-line box", false, "abc", 2, 2, 100, false, "de\r\nfg", true, "abdefgc",
         6},
        {"cut to the longest text", false, "", 0, 0, 5, false, "0123456789", true, "01234", 5},
        {"the selection is replaced", false, "hello world", 6, 11, 100, false, "there", true, "hello there",
         11},
        {"an empty paste deletes the selection", false, "hello", 1, 4, 100, false, "", true, "ho", 1},
        {"read-only boxes refuse", false, "keep", 0, 4, 100, true, "x", false, "keep", 0},
        {"multi-line boxes keep line breaks", true, "ab\n", 1, 1, 100, false, "x\ny", true, "ax\nyb\n", 4},
        {"non-ASCII text", false, "", 0, 0, 100, false, "\xE4\xBD\xA0\xE5\xA5\xBD", true,
         "\xE4\xBD\xA0\xE5\xA5\xBD", 2},
    };
    for (const Case& c : cases) {
        CEGUI::Window* box = c.multiLine ? static_cast<CEGUI::Window*>(multi) : single;
        // The text goes in before the caret and the selection, which are positions in it; CEGUI
        // also drops the selection when the text changes. Setting text from code works on a
        // read-only box, so a row can follow the one that made the box read-only.
        box->setText(reinterpret_cast<const CEGUI::utf8*>(c.text));
        if (c.multiLine) {
            multi->setReadOnly(c.readOnly);
            multi->setMaxTextLength(c.maxLength);
            multi->setCaretIndex(c.selectionStart);
            multi->setSelection(c.selectionStart, c.selectionEnd);
        } else {
            single->setReadOnly(c.readOnly);
            single->setMaxTextLength(c.maxLength);
            single->setCaretIndex(c.selectionStart);
            single->setSelection(c.selectionStart, c.selectionEnd);
        }
        EXPECT_EQ(Kest::GUIManager::pasteText(box, Kest::AString(c.pasted)), c.ok) << c.what;
        EXPECT_EQ(utf8(box->getText()), c.result) << c.what;
        // A refused paste promises an unchanged text and nothing about the caret, so the caret
        // column of the read-only row is not compared.
        if (c.ok) {
            const size_t caret = c.multiLine ? multi->getCaretIndex() : single->getCaretIndex();
            EXPECT_EQ(caret, c.caret) << c.what;
        }
    }
    // Windows that are not edit boxes, and a null window, are answered with false rather than an
    // exception, so a caller may pass whatever has the focus.
    EXPECT_FALSE(Kest::GUIManager::pasteText(button, Kest::AString("x")));
    EXPECT_FALSE(Kest::GUIManager::pasteText(nullptr, Kest::AString("x")));
}

// Copying reads the box without changing it, so read-only boxes allow it too. The selection is
// given in characters and must come out whole even where a character takes several bytes.
TEST_F(GUIManagerTest, CopyTakesTheSelectionOfAnyEditBoxAndNothingElse)
{
    // The literal is split because a hex escape takes in as many hex digits as follow, and "cd"
    // would be read as part of the last byte. The cast selects CEGUI's UTF-8 constructor; from a
    // plain char pointer each byte would become a character of its own.
    single->setText(reinterpret_cast<const CEGUI::utf8*>("ab\xE4\xBD\xA0"
                                                         "cd"));
    single->setReadOnly(true);
    // Characters 1 to 3 of the five are b, the Chinese one and c. Counted in bytes, the same range
    // would end inside the Chinese character.
    single->setSelection(1, 4);
    Kest::AString copied;
    ASSERT_TRUE(Kest::GUIManager::copySelection(single, copied));
    EXPECT_EQ(copied.getWString(), L"b\x4F60"
                                   L"c");
    multi->setText("one\ntwo");
    // Counting the line break as one character, positions 2 to 4 of "one\ntwo" are "e", the break
    // and "t". The result replaces what the earlier copy left in the same string.
    multi->setSelection(2, 5);
    ASSERT_TRUE(Kest::GUIManager::copySelection(multi, copied));
    EXPECT_EQ(copied.getString(), "e\nt");
    EXPECT_FALSE(Kest::GUIManager::copySelection(staticText, copied));
}

// One box goes through copy, cut, paste, select all and a cut while read-only. The steps build on
// each other, since each works with the text and the clipboard that the one before it left.
TEST_F(GUIManagerTest, ClipboardShortcutsOnEditBoxesGoThroughTheX11Clipboard)
{
    single->activate();
    single->setText("hello world");
    single->setSelection(0, 5);

    ctrlKey(XK_c);
    EXPECT_EQ(Kest::getClipboardText().getString(), "hello");
    EXPECT_EQ(utf8(single->getText()), "hello world");

    single->setSelection(6, 11);
    ctrlKey(XK_x);
    EXPECT_EQ(Kest::getClipboardText().getString(), "world");
    EXPECT_EQ(utf8(single->getText()), "hello ");

    // Clearing the selection and moving the caret to the front makes the paste a plain insertion
    // at 0: "world" + "hello ". With a selection left over, the paste would replace it instead.
    single->setSelection(0, 0);
    single->setCaretIndex(0);
    ctrlKey(XK_v);
    EXPECT_EQ(utf8(single->getText()), "worldhello ");
    // A paste also writes a diagnostic line at critical level. Its fields follow each other
    // without separators, so the text expected below joins the window title, the "My Window:"
    // label, the window handle and the target's full name directly.
    const LogCapture::Line* diagnostic = f.log->find("Ctrl+V fired, ForegroundWindow:");
    ASSERT_NE(diagnostic, nullptr);
    EXPECT_EQ(diagnostic->level, Ogre::LML_CRITICAL);
    EXPECT_NE(diagnostic->text.find("ActiveWindowTitle:Qor engine testMy Window:" +
                                    Kest::handleText(f.window.id()) + "Target CEGUIWindow:1_GuiTest/Single"),
              std::string::npos)
        << diagnostic->text;

    ctrlKey(XK_a);
    EXPECT_EQ(single->getSelectionStartIndex(), 0u);
    EXPECT_EQ(single->getSelectionLength(), single->getText().length());

    // Cutting from a read-only box copies and leaves the text; the key is still handled.
    single->setReadOnly(true);
    // The text is now "worldhello ", so the first five characters are "world".
    single->setSelection(0, 5);
    ctrlKey(XK_x);
    EXPECT_EQ(Kest::getClipboardText().getString(), "world");
    EXPECT_EQ(utf8(single->getText()), "worldhello ");
    // All four shortcuts count as handled by the GUI, so a listener behind it must not have seen
    // any of the letters, including the X of the refused cut.
    for (OIS::KeyCode key : {OIS::KC_C, OIS::KC_X, OIS::KC_V, OIS::KC_A}) {
        EXPECT_FALSE(ctrlKeyReachedBystander(key)) << key;
    }
}

// A shortcut is taken only where there is an edit box to act on. Elsewhere the same keys go the
// ordinary way: a key down to the focused window and then, if nobody handles it, on to the next
// listener.
TEST_F(GUIManagerTest, ShortcutsOutsideEditBoxesFallThroughToOrdinaryKeys)
{
    std::vector<CEGUI::Key::Scan> keyDowns;
    std::vector<CEGUI::String::value_type> characters;
    // Returning false leaves the event unhandled. If the recorder claimed it, the key would stop
    // at the GUI and the bystander check below would fail.
    auto recordKey = [&](const CEGUI::EventArgs& e) {
        keyDowns.push_back(static_cast<const CEGUI::KeyEventArgs&>(e).scancode);
        return false;
    };
    auto recordChar = [&](const CEGUI::EventArgs& e) {
        characters.push_back(static_cast<const CEGUI::KeyEventArgs&>(e).codepoint);
        return false;
    };
    staticText->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(recordKey));
    staticText->activate();
    ctrlKey(XK_a);
    // A search rather than an exact match, which leaves room for the key down of Control itself.
    EXPECT_NE(std::find(keyDowns.begin(), keyDowns.end(), CEGUI::Key::A), keyDowns.end());
    EXPECT_TRUE(ctrlKeyReachedBystander(OIS::KC_A));

    // A letter typed with Ctrl held gives a key down but no character.
    single->subscribeEvent(CEGUI::Window::EventCharacterKey, CEGUI::Event::Subscriber(recordChar));
    single->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(recordKey));
    single->activate();
    single->setText("");
    // The same recorder now serves the edit box as well, so the earlier keys are dropped to make
    // sure that the B found below comes from this step.
    keyDowns.clear();
    input().enableInjectChar(true); // the device's own text would otherwise be held back
    ctrlKey(XK_b);
    EXPECT_NE(std::find(keyDowns.begin(), keyDowns.end(), CEGUI::Key::B), keyDowns.end());
    EXPECT_TRUE(characters.empty());
    EXPECT_EQ(utf8(single->getText()), "");
    // Without Ctrl the character arrives.
    input().injectChar(L'q');
    EXPECT_EQ(utf8(single->getText()), "q");
}

// The input manager holds one repeating key at a time, and KC_UNASSIGNED means none. The table
// covers editing keys with a focused box, keys that must not repeat, and an editing key with
// nothing focused.
TEST_F(GUIManagerTest, EditingKeysStartAndStopKeyRepeatOnlyWithAFocusedWindow)
{
    Kest::AutoRepeatKey& repeat = input().getAutoRepeat();
    struct Case {
        bool focused;
        OIS::KeyCode key;
        bool repeats;
    };
    const Case cases[] = {
        {true, OIS::KC_BACK, true},  {true, OIS::KC_UP, true},      {true, OIS::KC_LEFT, true},
        {true, OIS::KC_RIGHT, true}, {true, OIS::KC_DOWN, true},    {true, OIS::KC_DELETE, true},
        {true, OIS::KC_A, false},    {true, OIS::KC_RETURN, false}, {false, OIS::KC_BACK, false},
    };
    for (const Case& c : cases) {
        if (c.focused) {
            single->activate();
        } else {
            // Without a root window the context has no active window, which is the unfocused case;
            // activating some other window would still leave a focus.
            Kest::GUICompat::context().setRootWindow(nullptr);
        }
        input().keyPressed(OIS::KeyEvent(nullptr, c.key, 0));
        // Compares two truths: the pressed key is the repeating one exactly when the row says so.
        // For KC_A the repeat key must be something other than KC_A.
        EXPECT_EQ(repeat.getKey() == c.key, c.repeats) << c.key;
        input().keyReleased(OIS::KeyEvent(nullptr, c.key, 0));
        EXPECT_EQ(repeat.getKey(), OIS::KC_UNASSIGNED) << c.key;
        // Puts the layout back after the unfocused row; the checks after the loop need the box to
        // be reachable again. In the other rows it changes nothing.
        Kest::GUICompat::context().setRootWindow(root);
    }
    // Repetitions come back as presses and reach the edit box.
    single->activate();
    single->setText("abcd");
    single->setCaretIndex(4);
    // The press itself removes "d". The key is not released, so it is still the repeating key when
    // time is moved on below.
    input().keyPressed(OIS::KeyEvent(nullptr, OIS::KC_BACK, 0));
    EXPECT_EQ(utf8(single->getText()), "abc");
    // Time is passed in by hand, so the test does not wait. 0.3 seconds is enough for one
    // repetition and too short for a second: "abc" becomes "ab", not "a".
    input().updateAutoRepeat(0.3f);
    EXPECT_EQ(utf8(single->getText()), "ab");
}

// Drives the input manager directly and checks what CEGUI's windows receive: a click made of a
// press and a release, the scaled wheel, and the translated button numbers.
TEST_F(GUIManagerTest, MouseReachesCeguiWithButtonsAndWheelSteps)
{
    int clicks = 0;
    button->subscribeEvent(CEGUI::PushButton::EventClicked,
                           CEGUI::Event::Subscriber([&](const CEGUI::EventArgs&) {
                               ++clicks;
                               return true;
                           }));
    // Brings the pointer onto the button first; the press and the release then carry the same
    // point, so they add up to one click.
    moveMouse(270, 25);
    OIS::MouseState at;
    at.X.abs = 270;
    at.Y.abs = 25;
    input().mousePressed(OIS::MouseEvent(nullptr, at), OIS::MB_Left);
    input().mouseReleased(OIS::MouseEvent(nullptr, at), OIS::MB_Left);
    EXPECT_EQ(clicks, 1);

    float wheel = 0;
    multi->subscribeEvent(CEGUI::Window::EventMouseWheel,
                          CEGUI::Event::Subscriber([&](const CEGUI::EventArgs& e) {
                              wheel = static_cast<const CEGUI::MouseEventArgs&>(e).wheelChange;
                              return true;
                          }));
    // The first move only puts the pointer on the multi-line box, because CEGUI gives the wheel to
    // the window under the pointer. The second stays there and turns the wheel by 120, which
    // arrives as 3 steps.
    moveMouse(100, 100);
    moveMouse(100, 100, 120);
    EXPECT_FLOAT_EQ(wheel, 3.0f);

    // OIS buttons as CEGUI's.
    struct Case {
        OIS::MouseButtonID button;
        CEGUI::MouseButton expected;
    };
    // The first four buttons each have a partner in CEGUI. MB_Button4 has none of its own here and
    // arrives as the left button.
    const Case cases[] = {{OIS::MB_Left, CEGUI::LeftButton},
                          {OIS::MB_Right, CEGUI::RightButton},
                          {OIS::MB_Middle, CEGUI::MiddleButton},
                          {OIS::MB_Button3, CEGUI::X1Button},
                          {OIS::MB_Button4, CEGUI::LeftButton}};
    CEGUI::MouseButton seen = CEGUI::NoButton;
    CEGUI::Window* panel = Kest::GUICompat::getWindow("1_GuiTest/Panel");
    panel->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                          CEGUI::Event::Subscriber([&](const CEGUI::EventArgs& e) {
                              seen = static_cast<const CEGUI::MouseEventArgs&>(e).button;
                              return true;
                          }));
    // CEGUI turns a quick second press into a double click instead of a press; each case
    // waits out a shortened double-click time and presses somewhere else.
    Kest::GUICompat::context().setMouseButtonMultiClickTimeout(0.001);
    // The five presses go down the panel at x = 450, with y = 325, 340, 355, 370 and 385. All of
    // these points must stay on the panel if the layout changes, since the handler is subscribed
    // there.
    int y = 325;
    for (const Case& c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Reset for each row, so that a press that never arrives shows as NoButton instead of
        // passing on the value of the row before.
        seen = CEGUI::NoButton;
        moveMouse(450, y);
        OIS::MouseState state;
        state.X.abs = 450;
        state.Y.abs = y;
        input().mousePressed(OIS::MouseEvent(nullptr, state), c.button);
        input().mouseReleased(OIS::MouseEvent(nullptr, state), c.button);
        EXPECT_EQ(seen, c.expected) << c.button;
        y += 15;
    }
}

// Through the X server and the mouse device: within one read the device reports the
// buttons before the pointer move that came first, so each button must bring its position.
TEST_F(GUIManagerTest, ButtonsQueuedAfterAMoveInOneFrameActWhereThePointerWent)
{
    int clicks = 0;
    button->subscribeEvent(CEGUI::PushButton::EventClicked,
                           CEGUI::Event::Subscriber([&](const CEGUI::EventArgs&) {
                               ++clicks;
                               return true;
                           }));
    const unsigned int left = 1; // X's first pointer button
    const CEGUI::MouseCursor& cursor = Kest::GUICompat::context().getMouseCursor();
    // Device and CEGUI agree that the pointer rests on the multi-line box, off the button.
    f.window.warpPointer(100, 100);
    input().capture();
    input().forceRefreshMoustState();
    // The rest depends on this starting point: if the pointer were already on the button, a press
    // handled at the old position would click as well and the test would prove nothing. Hence an
    // assertion that ends the test.
    ASSERT_EQ(cursor.getPosition(), CEGUI::Vector2f(100, 100));

    // Move onto the button and click it, all in one frame.
    f.window.warpPointer(270, 25);
    f.window.sendButton(left, 270, 25, true);
    f.window.sendButton(left, 270, 25, false);
    // The move, the press and the release are all waiting when this one read happens. A press
    // acted on at the old point, (100, 100), would go to the multi-line box and leave the count at
    // 0.
    input().capture();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(cursor.getPosition(), CEGUI::Vector2f(270, 25));

    // Pressed on the button, then moved off and released in one frame: no click. A new
    // point and a wait keep the press from counting as a double click.
    Kest::GUICompat::context().setMouseButtonMultiClickTimeout(0.001);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.window.warpPointer(300, 30);
    f.window.sendButton(left, 300, 30, true);
    // The press gets a read of its own, so the button is already held down when the next read
    // brings the move and the release together. A release handled at (300, 30) would complete the
    // click and raise the count to 2.
    input().capture();
    f.window.warpPointer(400, 100);
    f.window.sendButton(left, 400, 100, false);
    input().capture();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(cursor.getPosition(), CEGUI::Vector2f(400, 100));
}

// The position is in screen pixels: just under the whole box for a single-line box, under the
// caret's own line for a multi-line one, and (-1, -1) when the focus is not on an edit box.
TEST_F(GUIManagerTest, CaretPositionIsBelowTheCaretOfTheFocusedEditBox)
{
    Kest::GUIManager& gui = Kest::GUIManager::getSingleton();
    button->activate();
    CEGUI::Vector2f none = gui.getCaretPosition();
    EXPECT_EQ(none, CEGUI::Vector2f(-1, -1));

    single->activate();
    single->setText("abcd");
    single->setCaretIndex(2);
    const CEGUI::Rectf outer = single->getUnclippedOuterRect().get();
    const CEGUI::Vector2f p = gui.getCaretPosition();
    // The caret stands after two characters, so x is the width of "ab" in the box's font, measured
    // from the left edge of the box.
    EXPECT_FLOAT_EQ(p.d_x, single->getFont()->getTextExtent("ab") + outer.left());
    EXPECT_FLOAT_EQ(p.d_y, outer.bottom());

    multi->activate();
    multi->setText("first\nsecond\n");
    // "first" and its line break take up 6 characters, so index 9 is 3 characters into the second
    // line.
    multi->setCaretIndex(9); // "sec|ond" on the second line
    const CEGUI::Vector2f m = gui.getCaretPosition();
    const CEGUI::Rectf area = multi->getTextRenderArea();
    const CEGUI::Rectf mouter = multi->getUnclippedOuterRect().get();
    const CEGUI::Font* font = multi->getFont();
    EXPECT_FLOAT_EQ(m.d_x, font->getTextExtent("sec") + area.left() + mouter.left());
    // The caret is on the second line, whose lower edge lies two line heights below the top of the
    // text. The text area is relative to the window, so the window's own corner is added to both
    // coordinates.
    EXPECT_FLOAT_EQ(m.d_y, 2 * font->getLineSpacing() + area.top() + mouter.top());
}

// Both helpers pass quietly over a window name that is not there, where getWindow would throw.
// Each is tried with a missing name first and then with the real button, and a single fired event
// must count once.
TEST_F(GUIManagerTest, SubscriptionsToWindowsThatMayNotExist)
{
    int clicks = 0;
    auto onClick = [&](const CEGUI::EventArgs&) {
        ++clicks;
        return true;
    };
    Kest::GUIManager::subscribeEventIfObjectExist("1_GuiTest/NoSuchButton", CEGUI::PushButton::EventClicked,
                                                  CEGUI::Event::Subscriber(onClick));
    Kest::GUIManager::subscribeEventIfObjectExist("1_GuiTest/Button", CEGUI::PushButton::EventClicked,
                                                  CEGUI::Event::Subscriber(onClick));
    CEGUI::WindowEventArgs args(button);
    // Fires the event on the window directly, without any mouse input, so the count depends on the
    // subscription alone.
    button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    EXPECT_EQ(clicks, 1);

    auto* lua = static_cast<Kest::GUIScriptModule*>(CEGUI::System::getSingleton().getScriptingModule());
    // executeScriptGlobal calls a global function by name and returns its integer, so the Lua
    // counter needs clickCount() to be read from here.
    lua->executeString("clicked = 0 function onButton(e) clicked = clicked + 1 end "
                       "function clickCount() return clicked end");
    Kest::GUIManager::subscribeScriptedEventIfObjectExist("1_GuiTest/Missing",
                                                          CEGUI::PushButton::EventClicked, "onButton");
    Kest::GUIManager::subscribeScriptedEventIfObjectExist("1_GuiTest/Button", CEGUI::PushButton::EventClicked,
                                                          "onButton");
    // The handler subscribed in C++ is still attached and runs again on this event; the script's
    // own counter is the one that must read 1.
    button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    EXPECT_EQ(lua->executeScriptGlobal("clickCount"), 1);
}

// Sends one message per CEGUI level through the logger at two thresholds and checks the tag, the
// text and the engine's level. Errors and warnings both become critical lines.
TEST_F(GUIManagerTest, CeguiLogLinesGoToTheEngineLogWithTheirLevel)
{
    struct Case {
        CEGUI::LoggingLevel level;
        const char* line;
        Ogre::LogMessageLevel engineLevel;
        bool written; // at CEGUI's default level (standard)
    };
    const Case cases[] = {
        {CEGUI::Errors, "(Error)\tmsg", Ogre::LML_CRITICAL, true},
        {CEGUI::Warnings, "(Warn)\tmsg", Ogre::LML_CRITICAL, true},
        {CEGUI::Standard, "(Std) \tmsg", Ogre::LML_NORMAL, true},
        {CEGUI::Informative, "(Info) \tmsg", Ogre::LML_NORMAL, false},
        {CEGUI::Insane, "(Insan)\tmsg", Ogre::LML_TRIVIAL, false},
    };
    // Trivial lines only reach the log at its most detailed level.
    Ogre::LogManager::getSingleton().setLogDetail(Ogre::LL_BOREME);
    CEGUI::Logger& logger = CEGUI::Logger::getSingleton();
    // Makes sure that CEGUI's logger singleton is the engine's own class; otherwise the lines
    // would go elsewhere and the counts below would say nothing about the translation.
    ASSERT_NE(dynamic_cast<Kest::MyGUILogger*>(&logger), nullptr);
    for (CEGUI::LoggingLevel threshold : {CEGUI::Standard, CEGUI::Insane}) {
        logger.setLoggingLevel(threshold);
        for (const Case& c : cases) {
            f.log->clear();
            logger.logEvent("msg", c.level);
            // At the standard threshold the first three rows are written and the last two dropped;
            // at Insane, the most detailed level, all five are written.
            const bool expectWritten = threshold == CEGUI::Insane || c.written;
            // The log was cleared just before, so one event gives one line or none. It has to be
            // an assertion, because the lines below read element 0.
            ASSERT_EQ(f.log->lines().size(), expectWritten ? 1u : 0u) << c.line;
            if (expectWritten) {
                EXPECT_EQ(f.log->lines()[0].text, c.line);
                EXPECT_EQ(f.log->lines()[0].level, c.engineLevel);
            }
        }
    }
    logger.setLoggingLevel(CEGUI::Standard);
}

// The skin's item lists (mail, quests, the forge, the auction house) go with their rows and
// their content pane exactly once: nothing asks the window manager for a window it has no
// more, and a window that took a gone pane's place stays.
TEST_F(GUIManagerTest, ItemListsOfTheSkinGoWithTheirPaneOnlyOnce)
{
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    // The second round makes a list of the same name under the same parent, which CEGUI refuses if
    // the first list is still there.
    for (int round = 0; round < 2; ++round) {
        auto* list = static_cast<CEGUI::ItemListbox*>(windows.createWindow("Skined/ItemListbox", "List"));
        root->addChild(list);
        for (int row = 0; row < 3; ++row) {
            list->addItem(static_cast<CEGUI::ItemEntry*>(windows.createWindow("Skined/ListboxItem")));
        }
        // Drops the lines from building the list, so the search at the end covers its destruction
        // and what follows.
        f.log->clear();
        windows.destroyWindow(list);
        // Made after the list is destroyed but before the dead pool is emptied, so a late second
        // clean-up of the list's parts would run while this window is alive. The name hides the
        // fixture's key listener inside this loop.
        CEGUI::Window* bystander = windows.createWindow("DefaultWindow", "Bystander");
        root->addChild(bystander);
        windows.cleanDeadPool();
        EXPECT_TRUE(windows.isAlive(bystander));
        windows.destroyWindow(bystander);
        for (const LogCapture::Line& line : f.log->lines()) {
            EXPECT_EQ(line.text.find("does not exist"), std::string::npos) << line.text;
        }
    }
}

// --- Compatibility layer -------------------------------------------------------------------

TEST(GUICompat, ImageReferencesAndPropertyNames)
{
    // A plain pair of input and expected output, used for image references and again for the
    // property names below.
    struct ImageCase {
        const char* in;
        const char* out;
    };
    // The older "set:... image:..." form becomes "set/image", with extra spaces dropped. Text that
    // is already in the new form, lacks the image part or is empty comes back unchanged, so
    // converting twice does no harm.
    const ImageCase images[] = {
        {"set:TaharezLook image:full_image", "TaharezLook/full_image"},
        {"set:Login image:btnNormal", "Login/btnNormal"},
        {"  set:A   image:B  ", "A/B"},
        {"TaharezLook/full_image", "TaharezLook/full_image"},
        {"set:OnlySet", "set:OnlySet"},
        {"", ""},
    };
    for (const ImageCase& c : images) {
        EXPECT_EQ(Kest::GUICompat::convertImageReference(c.in), c.out) << c.in;
    }
    // Names with no older form, such as Text and Visible, pass through as they are, so callers can
    // convert any property name without checking it first.
    const ImageCase names[] = {
        {"UnifiedAreaRect", "Area"},
        {"UnifiedPosition", "Position"},
        {"UnifiedSize", "Size"},
        {"UnifiedMinSize", "MinSize"},
        {"UnifiedMaxSize", "MaxSize"},
        {"ZOrderChangeEnabled", "ZOrderingEnabled"},
        {"MouseButtonDownAutoRepeat", "MouseAutoRepeatEnabled"},
        {"RiseOnClick", "RiseOnClickEnabled"},
        {"Tooltip", "TooltipText"},
        {"Text", "Text"},
        {"Visible", "Visible"},
    };
    for (const ImageCase& c : names) {
        EXPECT_EQ(Kest::GUICompat::convertPropertyName(c.in), c.out) << c.in;
    }
}

// Goes through the name lookup and then the property layer on one layout. findWindow answers null
// for an unknown name and getWindow throws, so the choice between them decides how a missing
// window shows up.
TEST_F(GUIManagerTest, FullNamesOfLayoutsLoadedWithAPrefixAndOlderPropertyForms)
{
    using Kest::GUICompat::findWindow;
    EXPECT_EQ(findWindow("1_GuiTest"), root);
    EXPECT_EQ(findWindow("1_GuiTest/Panel/Caption"), root->getChild("Panel/Caption"));
    // Without the prefix, names are paths from the sheet.
    EXPECT_EQ(findWindow("Panel/Caption"), root->getChild("Panel/Caption"));
    // The root's own name carries the prefix, so copies can share a parent.
    EXPECT_EQ(root->getName(), "1_GuiTest");
    EXPECT_EQ(findWindow("1_GuiTest/Panel"), root->getChild("Panel"));
    EXPECT_EQ(findWindow("1_GuiTest/Nothing"), nullptr);
    EXPECT_THROW(Kest::GUICompat::getWindow("1_GuiTest/Nothing"), CEGUI::UnknownObjectException);
    EXPECT_EQ(Kest::GUICompat::fullName(button), "1_GuiTest/Button");
    // A window's "Alias" is a full name of its own, for it and its children, under the prefix;
    // its path stays its full name.
    CEGUI::Window* panel = root->getChild("Panel");
    EXPECT_EQ(findWindow("1_GuiTest/Box"), panel);
    EXPECT_EQ(findWindow("1_GuiTest/Box/Caption"), panel->getChild("Caption"));
    EXPECT_EQ(findWindow("1_Heading"), panel->getChild("Caption"));
    EXPECT_EQ(Kest::GUICompat::fullName(panel->getChild("Caption")), "1_GuiTest/Panel/Caption");

    // A second copy under another prefix has names of its own.
    CEGUI::Window* second = Kest::GUICompat::loadLayout("GuiTest.layout", "2_");
    // The second copy is not attached to any parent, and its full names are found all the same; a
    // lookup by prefix does not depend on the window being in the displayed tree.
    EXPECT_EQ(findWindow("2_GuiTest/Button"), second->getChild("Button"));
    EXPECT_EQ(findWindow("1_GuiTest/Button"), button);
    EXPECT_EQ(findWindow("2_Heading"), second->getChild("Panel/Caption"));
    EXPECT_EQ(findWindow("1_Heading"), panel->getChild("Caption"));
    // Destroyed windows lose their names.
    CEGUI::WindowManager::getSingleton().destroyWindow(second);
    // destroyWindow moves windows to CEGUI's dead pool and this call frees them. Afterwards
    // neither path names nor aliases of the copy may still lead to them.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    EXPECT_EQ(findWindow("2_GuiTest/Button"), nullptr);
    EXPECT_EQ(findWindow("2_GuiTest"), nullptr);
    EXPECT_EQ(findWindow("2_Heading"), nullptr);
    EXPECT_EQ(findWindow("2_GuiTest/Box/Caption"), nullptr);

    CEGUI::Window* caption = findWindow("1_GuiTest/Panel/Caption");
    // The four pairs are left, top, right and bottom, each as scale and offset. The caption
    // becomes 105 - 5 = 100 wide and 26 - 6 = 20 high, and that height is read back further down.
    Kest::GUICompat::setProperty(caption, "UnifiedAreaRect", "{{0,5},{0,6},{0,105},{0,26}}");
    EXPECT_EQ(caption->getArea(),
              CEGUI::URect(CEGUI::UDim(0, 5), CEGUI::UDim(0, 6), CEGUI::UDim(0, 105), CEGUI::UDim(0, 26)));
    // The older single-axis properties change one part and leave the rest: y stays at 6 here, and
    // setting the width below leaves the height at 20.
    Kest::GUICompat::setProperty(caption, "UnifiedXPosition", "{0.5,7}");
    EXPECT_EQ(caption->getXPosition(), CEGUI::UDim(0.5f, 7));
    EXPECT_EQ(caption->getYPosition(), CEGUI::UDim(0, 6));
    Kest::GUICompat::setProperty(caption, "UnifiedWidth", "{0,50}");
    EXPECT_EQ(Kest::GUICompat::getProperty(caption, "UnifiedWidth"), "{0,50}");
    EXPECT_EQ(Kest::GUICompat::getProperty(caption, "UnifiedHeight"), "{0,20}");
    CEGUI::Window* image = CEGUI::WindowManager::getSingleton().createWindow("QorLook/StaticImage", "Img");
    root->addChild(image);
    Kest::GUICompat::setProperty(image, "Image", "set:QorLook image:White");
    // Read through CEGUI itself rather than the compatibility layer, which shows that the value
    // was converted when it was stored.
    EXPECT_EQ(image->getProperty("Image"), "QorLook/White");
}

// A program may leave the engine to a static object's destructor (the benchmarks do): the
// GUI's windows then go after every static made later, the window names' registry among
// them. The child process runs the test alone, so its registry is made after the engine.
TEST(GUIWindowNames, AnEngineLeftToAStaticDestructorStillTakesItsNamedWindowsDown)
{
    // In this style googletest starts the program afresh for the child instead of only forking, so
    // no statics made by earlier tests are carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects, so the engine and its two named windows
    // are taken down after the block ends. The child must still finish with code 0; a crash during
    // that teardown would end it by a signal and fail the test.
    EXPECT_EXIT(
        {
            static EngineFixture engine(true, 320, 240);
            CEGUI::Window* root = Kest::GUICompat::createWindow("DefaultWindow", "ExitRoot");
            Kest::GUICompat::createWindow("DefaultWindow", "ExitRoot/Child", root);
            Kest::GUICompat::context().setRootWindow(root);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

/*
 * Connects CEGUI to the engine: it forwards CEGUI's log to the engine log, starts and shuts down
 * the GUI system on the Ogre window, and turns OIS mouse and key events into CEGUI input.
 * Initialize has to run before the GUI can be used, and Finalize undoes it in an order that keeps
 * windows, script module and renderer from outliving what they depend on. The renderer pointer
 * doubles as the sign that the GUI is up. Input goes through the nested listener into the GUI
 * context; Ctrl shortcuts are tried first on the focused edit box and reach CEGUI only when they
 * do not apply. Copy, paste and caret handling share one snapshot of the box's state, because
 * CEGUI's two edit box classes are unrelated.
 */
#include "GUIManager.h"

#include "EngineContext.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIScriptModule.h"
#include "KestUtil.h"
#include "Window/WindowControl.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRenderSystem.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <cstdio>

namespace Kest {

namespace OgreHelper {

bool groupExists(const std::string& name)
{
    // Compared byte for byte: "GUI" and "gui" are two groups to the game.
    for (const Ogre::String& group : Ogre::ResourceGroupManager::getSingleton().getResourceGroups()) {
        if (group == name) {
            return true;
        }
    }
    return false;
}

} // namespace OgreHelper

// --- Logger -----------------------------------------------------------------------------

namespace {

std::string addressText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%p)", p);
    return text;
}

// A banner line of 79 characters: the text centred between "+" and "+".
std::string bannerLine(const std::string& text)
{
    // The text may be at most 77 characters, since the subtraction is unsigned. An odd remainder
    // goes to the right: 26 characters leave 51 blanks, 25 before and 26 after.
    const std::size_t inner = 77;
    const std::size_t before = (inner - text.size()) / 2;
    const std::size_t after = inner - text.size() - before;
    return "+" + std::string(before, ' ') + text + std::string(after, ' ') + "+";
}

std::string bannerRow()
{
    std::string row;
    // 39 pairs make 78 characters and the closing "+" makes 79, the width of bannerLine's result.
    for (int i = 0; i < 39; ++i) {
        row += "+-";
    }
    return row + "+";
}

} // namespace

MyGUILogger::MyGUILogger()
{
    logEvent(bannerRow());
    logEvent("+                     Crazy Eddie's GUI System - Event log                    +");
    logEvent(bannerLine("(http://www.cegui.org.uk/)"));
    logEvent(bannerRow() + "\n");
    logEvent("CEGUI::Logger singleton created. " + addressText(this));
}

MyGUILogger::~MyGUILogger()
{
    logEvent("CEGUI::Logger singleton destroyed. " + addressText(this));
}

void MyGUILogger::logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level)
{
    // CEGUI's levels rise with detail, from Errors to Insane, so a larger value than the one set
    // means the message is too detailed. With the level at Standard, Informative messages are
    // dropped and Warnings pass.
    if (level > getLoggingLevel()) {
        return;
    }
    // Stands for a value outside the enumeration, which would otherwise leave the line without a
    // prefix.
    const char* prefix = "(Unkwn)\t";
    Ogre::LogMessageLevel engineLevel = Ogre::LML_NORMAL;
    switch (level) {
    case CEGUI::Errors:
        prefix = "(Error)\t";
        engineLevel = Ogre::LML_CRITICAL;
        break;
    // Warnings get the same engine level as errors; only the prefix tells the two apart in the
    // log.
    case CEGUI::Warnings:
        prefix = "(Warn)\t";
        engineLevel = Ogre::LML_CRITICAL;
        break;
    case CEGUI::Standard:
        prefix = "(Std) \t";
        break;
    case CEGUI::Informative:
        prefix = "(Info) \t";
        break;
    case CEGUI::Insane:
        prefix = "(Insan)\t";
        engineLevel = Ogre::LML_TRIVIAL;
        break;
    }
    // The stream is a member used again for each message, so the previous text has to be emptied
    // first or the messages would pile up in one line.
    line.str(std::string());
    line << prefix << message.c_str();
    engineLog(line.str(), engineLevel);
}

// CEGUI requires this override, but the messages go to the engine log, so there is no file to open
// and the name is ignored.
void MyGUILogger::setLogFilename(const CEGUI::String&, bool) {}

// --- GUI manager ------------------------------------------------------------------------

GUIManager::GUIManager() = default;

GUIManager::~GUIManager()
{
    // Finalize may have run already; the renderer is null then and the GUI teardown is skipped.
    Finalize();
}

void GUIManager::Initialize(Ogre::RenderWindow* window, Ogre::SceneManager* scene)
{
    renderWindow = window;
    sceneManager = scene;
    // Creates the renderer and CEGUI's System with its singletons, which the rest of this method
    // uses. System makes a default logger of its own when no Logger exists yet, so a MyGUILogger
    // has to be constructed before this call.
    renderer = &CEGUI::OgreRenderer::bootstrapSystem(*renderWindow);
    // Comes after the bootstrap because the window factories live in CEGUI, and before schemes are
    // loaded, which map looks onto these types.
    GUICompat::registerWindowTypes();
    renderWindow->addListener(&scissorReset);
    // CEGUI's System does not take ownership of the module; Finalize deletes it.
    scriptModule = new GUIScriptModule();
    CEGUI::System::getSingleton().setScriptingModule(scriptModule);
    // Drawing starts once the splash screen has something to show.
    renderer->setRenderingEnabled(false);

    for (const char* group :
         {"imagesets", "fonts", "schemes", "looknfeels", "layouts", "lua_scripts", "schemas"}) {
        // Ogre throws when a group is created twice, so groups that the game has already set up
        // are left as they are.
        if (!OgreHelper::groupExists(group)) {
            Ogre::ResourceGroupManager::getSingleton().createResourceGroup(group, true);
        }
    }
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");
    CEGUI::ScriptModule::setDefaultResourceGroup("lua_scripts");
    if (CEGUI::XMLParser* parser = CEGUI::System::getSingleton().getXMLParser()) {
        // Not every XML parser module has this property, and CEGUI throws when an unknown one is
        // set.
        if (parser->isPropertyPresent("SchemaDefaultResourceGroup")) {
            parser->setProperty("SchemaDefaultResourceGroup", "schemas");
        }
    }

    InputManager& input = InputManager::getSingleton();
    // Finalize removes the listeners by these same names, so a name changed here must be changed
    // there too.
    input.addKeyListener(&inputListener, "CEGUI/KeyListener");
    input.addMouseListener(&inputListener, "CEGUI/MouseListener", false);
}

// Each step relies on what is still alive: windows go first, then the script module, the registry
// of window names, and last the GUI system itself. Without a renderer only the input listeners are
// removed.
void GUIManager::Finalize()
{
    if (renderer) {
        // Scripted subscriptions hold references into the Lua state; the windows carrying
        // them must go while that state still exists.
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        windows.destroyAllWindows();
        // destroyAllWindows merely moves the windows to a dead pool. Emptying the pool here
        // deletes them, and their subscriptions with them, before the script module is gone.
        windows.cleanDeadPool();
        // Detached before the delete, because CEGUI lets the old module destroy its bindings
        // during this call and so needs it alive.
        CEGUI::System::getSingleton().setScriptingModule(nullptr);
        delete scriptModule;
        scriptModule = nullptr;
        // The registered names refer to windows that have just been deleted, so no lookup may find
        // them any more.
        GUICompat::clearRegistry();
        CEGUI::OgreRenderer::destroySystem();
        renderer = nullptr;
        // The render window must still exist here; Finalize therefore has to run before it is
        // destroyed.
        renderWindow->removeListener(&scissorReset);
    }
    // The pointer form allows for an input manager that has already been destroyed.
    if (InputManager* input = InputManager::getSingletonPtr()) {
        input->removeKeyListener("CEGUI/KeyListener");
        input->removeMouseListener("CEGUI/MouseListener");
    }
}

void GUIManager::windowMovedOrResized()
{
    // Window events can arrive before Initialize or after Finalize, when there is no CEGUI System
    // to notify. A mere move passes on the size unchanged.
    if (renderer && renderWindow) {
        CEGUI::System::getSingleton().notifyDisplaySizeChanged(CEGUI::Sizef(
            static_cast<float>(renderWindow->getWidth()), static_cast<float>(renderWindow->getHeight())));
    }
}

void GUIManager::subscribeEventIfObjectExist(const CEGUI::String& windowName, const CEGUI::String& eventName,
                                             CEGUI::SubscriberSlot slot)
{
    // A missing window is no error here: findWindow gives null where getWindow would throw.
    if (CEGUI::Window* window = GUICompat::findWindow(windowName)) {
        // The subscription lives as long as the window; the connection is not kept.
        window->subscribeEvent(eventName, slot);
    } else {
        // Nobody takes the handler over: the slot's functor is ours to free.
        slot.cleanup();
    }
}

void GUIManager::subscribeScriptedEventIfObjectExist(const CEGUI::String& windowName,
                                                     const CEGUI::String& eventName,
                                                     const CEGUI::String& handlerName)
{
    // The handler is passed on by name to the script module that Initialize installed, so there is
    // no functor to free when the window is missing.
    if (CEGUI::Window* window = GUICompat::findWindow(windowName)) {
        window->subscribeScriptedEvent(eventName, handlerName);
    }
}

namespace {

enum class EditKind { None, MultiLine, SingleLine };

// Judges by the type name alone; readBoxState confirms the class with a cast. The slash keeps the
// patterns apart: "/MultiLineEditbox" does not contain "/Editbox", so the order of the tests does
// not matter.
EditKind editKind(const CEGUI::Window* window)
{
    const CEGUI::String& type = window->getType();
    if (type.find("/MultiLineEditbox") != CEGUI::String::npos) {
        return EditKind::MultiLine;
    }
    if (type.find("/Editbox") != CEGUI::String::npos || type.find("/Inputbox") != CEGUI::String::npos) {
        return EditKind::SingleLine;
    }
    return EditKind::None;
}

// What the two edit box classes share, read through one interface.
struct EditState {
    CEGUI::Window* window = nullptr;
    bool multiLine = false;
    // Indices and lengths count code points, as CEGUI::String does, not UTF-8 bytes. With nothing
    // selected CEGUI reports the caret position as the start and 0 as the length, so a paste goes
    // in at the caret.
    size_t selectionStart = 0;
    size_t selectionLength = 0;
    size_t maxLength = 0;
    bool readOnly = false;
    size_t caret = 0;
};

// The two edit box classes have the same accessors but no common base that declares them.
template <typename Box>
bool readBoxState(CEGUI::Window* window, bool multiLine, EditState& state)
{
    // The type name may promise an edit box that the object is not; the cast then gives null and
    // the state must not be used.
    auto* box = dynamic_cast<Box*>(window);
    if (!box) {
        return false;
    }
    state.multiLine = multiLine;
    state.selectionStart = box->getSelectionStartIndex();
    state.selectionLength = box->getSelectionLength();
    state.maxLength = box->getMaxTextLength();
    state.readOnly = box->isReadOnly();
    state.caret = box->getCaretIndex();
    return true;
}

// The window is stored even when the result is false, so callers have to check the result before
// they use the state.
bool readEditState(CEGUI::Window* window, EditState& state)
{
    state.window = window;
    switch (editKind(window)) {
    case EditKind::MultiLine:
        return readBoxState<CEGUI::MultiLineEditbox>(window, true, state);
    case EditKind::SingleLine:
        return readBoxState<CEGUI::Editbox>(window, false, state);
    case EditKind::None:
        break;
    }
    return false;
}

// The state must come from a successful readEditState: the static casts rely on the dynamic cast
// made there.
void setCaret(const EditState& state, size_t index)
{
    if (state.multiLine) {
        static_cast<CEGUI::MultiLineEditbox*>(state.window)->setCaretIndex(index);
    } else {
        static_cast<CEGUI::Editbox*>(state.window)->setCaretIndex(index);
    }
}

void removeAll(CEGUI::String& text, CEGUI::utf32 c)
{
    size_t at = 0;
    // The position stays put after an erase because the next character slides into it. In "a\n\nb"
    // both line breaks are found at index 1, leaving "ab".
    while ((at = text.find(c, at)) != CEGUI::String::npos) {
        text.erase(at, 1);
    }
}

CEGUI::String fromUtf8(const std::string& utf8)
{
    // The cast selects the constructor that decodes UTF-8; the one for plain char would make a
    // character of each byte. The text ends at the first null byte.
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(utf8.c_str()));
}

// The keys that keyPressed hands to the auto-repeat and keyReleased takes back. Both use this one
// list, so a repeat that was begun can also be ended.
bool isRepeatKey(OIS::KeyCode key)
{
    switch (key) {
    case OIS::KC_BACK:
    case OIS::KC_UP:
    case OIS::KC_LEFT:
    case OIS::KC_RIGHT:
    case OIS::KC_DOWN:
    case OIS::KC_DELETE:
        return true;
    default:
        return false;
    }
}

bool modifierDown(OIS::Keyboard::Modifier modifier)
{
    InputManager* input = InputManager::getSingletonPtr();
    OIS::Keyboard* keyboard = input ? input->getKeyboard() : nullptr;
    return keyboard && keyboard->isModifierDown(modifier);
}

CEGUI::MouseButton ceguiButton(OIS::MouseButtonID id)
{
    switch (id) {
    case OIS::MB_Left:
        return CEGUI::LeftButton;
    case OIS::MB_Right:
        return CEGUI::RightButton;
    case OIS::MB_Middle:
        return CEGUI::MiddleButton;
    case OIS::MB_Button3:
        return CEGUI::X1Button;
    default:
        return CEGUI::LeftButton;
    }
}

InputResult result(bool handled)
{
    return handled ? InputResult::Handled : InputResult::NotHandled;
}

// The mouse device reports a frame's button events as it reads them but its pointer move
// only after the whole batch, so a press can carry a position CEGUI has not been told yet;
// without this the press would land where the pointer was before the move.
void movePointerTo(CEGUI::GUIContext& context, const OIS::MouseEvent& e)
{
    const CEGUI::Vector2f at(static_cast<float>(e.state.X.abs), static_cast<float>(e.state.Y.abs));
    // Injected only when the position differs, so a click with a still pointer causes no extra
    // move event in CEGUI.
    if (context.getMouseCursor().getPosition() != at) {
        context.injectMousePosition(at.d_x, at.d_y);
    }
}

} // namespace

// The result tells whether the window is an edit box, not whether anything was selected: an empty
// selection gives true and an empty text.
bool GUIManager::copySelection(CEGUI::Window* window, AString& out)
{
    EditState state;
    if (!window || !readEditState(window, state)) {
        return false;
    }
    const CEGUI::String selected = window->getText().substr(state.selectionStart, state.selectionLength);
    std::wstring wide;
    utf8ToWide(selected.c_str(), wide);
    out = AString(wide);
    return true;
}

// Replaces the selection, or inserts at the caret when there is none: "ey" over the "ell" of
// "hello" gives "heyo". An empty text simply deletes the selection, which is how Ctrl+X cuts.
// False means no edit box, a read-only one, or a text that a single-line box refused.
bool GUIManager::pasteText(CEGUI::Window* window, const AString& text)
{
    EditState state;
    if (!window || !readEditState(window, state) || state.readOnly) {
        return false;
    }
    CEGUI::String inserted = fromUtf8(text.toUtf8());
    if (!state.multiLine) {
        removeAll(inserted, '\n');
        removeAll(inserted, '\r');
    }
    CEGUI::String newText = window->getText();
    newText.replace(state.selectionStart, state.selectionLength, inserted);
    if (newText.length() > state.maxLength) {
        // The cut falls on the end of the whole text, not on the inserted part. With a limit of 8,
        // "XYZ" pasted at index 2 of "abcdef" gives "abXYZcdef" and then "abXYZcde", with the
        // caret at 5.
        newText.resize(state.maxLength);
    }
    if (state.multiLine) {
        window->setText(newText);
    } else {
        try {
            window->setText(newText);
        } catch (const CEGUI::Exception&) {
            // The caret is left alone, since the new text was not accepted.
            return false;
        }
    }
    // The caret goes behind what was inserted (line breaks dropped from a single-line box
    // do not count); the box limits it to its text.
    setCaret(state, state.selectionStart + inserted.length());
    return true;
}

// Gives a point in screen pixels at the lower edge of the caret's line, or of the box if it is
// single-line. (-1, -1) means that there is no caret to locate.
CEGUI::Vector2f GUIManager::getCaretPosition()
{
    const CEGUI::Vector2f none(-1.0f, -1.0f);
    // The renderer is tested first because the GUI context behind focusedWindow exists only while
    // CEGUI is up.
    CEGUI::Window* focused = renderer ? GUICompat::focusedWindow() : nullptr;
    if (!focused) {
        return none;
    }
    const CEGUI::Rectf outer = focused->getUnclippedOuterRect().get();
    const CEGUI::Font* font = focused->getFont();
    switch (editKind(focused)) {
    case EditKind::MultiLine: {
        auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(focused);
        // Without formatted lines the index into them below would be out of range.
        if (!box || !font || box->getFormattedLines().empty()) {
            return none;
        }
        const size_t caret = box->getCaretIndex();
        // Only the text between the start of the caret's line and the caret is measured. If the
        // second line starts at 12 and the caret is at 15, three characters give x, and y is two
        // line spacings down.
        const size_t line = box->getLineNumberFromIndex(caret);
        const size_t lineStart = box->getFormattedLines()[line].d_startIdx;
        const CEGUI::Rectf area = box->getTextRenderArea();
        float x = font->getTextExtent(box->getText().substr(lineStart, caret - lineStart));
        float y = static_cast<float>(line + 1) * font->getLineSpacing();
        // The text area is relative to the window, so the window's own corner is added; scrolling
        // moves the text left and up, so the scroll positions are subtracted.
        x += area.left() + outer.left() - box->getHorzScrollbar()->getScrollPosition();
        y += area.top() + outer.top() - box->getVertScrollbar()->getScrollPosition();
        return CEGUI::Vector2f(x, y);
    }
    case EditKind::SingleLine: {
        auto* box = dynamic_cast<CEGUI::Editbox*>(focused);
        if (!box || !font) {
            return none;
        }
        const float x = font->getTextExtent(box->getText().substr(0, box->getCaretIndex())) + outer.left();
        return CEGUI::Vector2f(x, outer.bottom());
    }
    case EditKind::None:
        break;
    }
    return none;
}

// Scissor state stays in the render system until it is changed. Switched off before the target is
// updated, a clip rectangle left from earlier drawing cannot cut the new frame.
void GUIManager::ScissorReset::preRenderTargetUpdate(const Ogre::RenderTargetEvent&)
{
    if (Ogre::RenderSystem* system = Ogre::Root::getSingleton().getRenderSystem()) {
        system->setScissorTest(false);
    }
}

// --- Input listener ---------------------------------------------------------------------

InputResult GUIManager::GUIInputListener::mouseMoved(const OIS::MouseEvent& e)
{
    CEGUI::GUIContext& context = GUICompat::context();
    bool handled = false;
    // One event can carry both a wheel turn and a move, so the two are tested separately. The
    // factor scales the wheel: a change of 120 is passed on as 3.
    if (e.state.Z.rel != 0) {
        handled = GUIScriptModule::guardHandlers(
            [&] { return context.injectMouseWheelChange(static_cast<float>(e.state.Z.rel) * 0.025f); });
    }
    if (e.state.X.rel != 0 || e.state.Y.rel != 0) {
        // The injection stands to the left of the "||" on purpose: with "handled" first, a wheel
        // turn already handled would keep the pointer move from reaching CEGUI.
        handled = GUIScriptModule::guardHandlers([&] {
                      return context.injectMousePosition(static_cast<float>(e.state.X.abs),
                                                         static_cast<float>(e.state.Y.abs));
                  }) ||
                  handled;
    }
    return result(handled);
}

InputResult GUIManager::GUIInputListener::mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    CEGUI::GUIContext& context = GUICompat::context();
    movePointerTo(context, e);
    return result(
        GUIScriptModule::guardHandlers([&] { return context.injectMouseButtonDown(ceguiButton(id)); }));
}

InputResult GUIManager::GUIInputListener::mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    // CEGUI recognises double clicks itself from the timing of the button downs.
    return mousePressed(e, id);
}

InputResult GUIManager::GUIInputListener::mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    CEGUI::GUIContext& context = GUICompat::context();
    // A release needs the right position as much as a press does, since CEGUI uses the pointer
    // position to decide which window gets it.
    movePointerTo(context, e);
    return result(
        GUIScriptModule::guardHandlers([&] { return context.injectMouseButtonUp(ceguiButton(id)); }));
}

// Shortcuts that succeed return early, so CEGUI sees neither the key nor a character. Those that
// fail fall through and are injected like any other key.
InputResult GUIManager::GUIInputListener::keyPressed(const OIS::KeyEvent& e)
{
    CEGUI::Window* focused = GUICompat::focusedWindow();
    if (focused) {
        if (modifierDown(OIS::Keyboard::Ctrl)) {
            switch (e.key) {
            case OIS::KC_C: {
                AString text;
                if (copySelection(focused, text)) {
                    setClipboardText(text);
                    return InputResult::Handled;
                }
                break;
            }
            case OIS::KC_X: {
                AString text;
                if (copySelection(focused, text)) {
                    setClipboardText(text);
                    // In a read-only box the paste is refused, so Ctrl+X only copies there and
                    // still counts as handled.
                    pasteText(focused, AString(""));
                    return InputResult::Handled;
                }
                break;
            }
            case OIS::KC_V: {
                const unsigned long foreground = Platform::getForegroundWindow();
                std::string title = Platform::getWindowTitle(foreground);
                // Keeps a very long window title from swelling the log line.
                if (title.size() > 255) {
                    title.resize(255);
                }
                EngineContext* engine = EngineContext::current();
                const unsigned long own =
                    engine ? reinterpret_cast<unsigned long>(engine->GetWindowHWND()) : 0;
                engineLog("Ctrl+V fired, ForegroundWindow:" + handleText(foreground) +
                              "ActiveWindowTitle:" + title + "My Window:" + handleText(own) +
                              "Target CEGUIWindow:" + GUICompat::fullName(focused).c_str(),
                          Ogre::LML_CRITICAL);
                // False for a read-only box or a window that is no edit box; the key then goes on
                // to CEGUI.
                if (pasteText(focused, getClipboardText())) {
                    return InputResult::Handled;
                }
                break;
            }
            case OIS::KC_A:
                if (editKind(focused) != EditKind::None) {
                    const size_t length = focused->getText().length();
                    if (auto* multi = dynamic_cast<CEGUI::MultiLineEditbox*>(focused)) {
                        multi->setSelection(0, length);
                        return InputResult::Handled;
                    }
                    if (auto* single = dynamic_cast<CEGUI::Editbox*>(focused)) {
                        single->setSelection(0, length);
                        return InputResult::Handled;
                    }
                }
                break;
            default:
                break;
            }
        }
        if (isRepeatKey(e.key)) {
            AutoRepeatKey& repeat = InputManager::getSingleton().getAutoRepeat();
            // A further event for the key and character already repeating does not begin the
            // repeat again.
            if (repeat.getKey() != e.key || repeat.getCharacter() != e.text) {
                repeat.begin(e);
            }
        }
    }
    CEGUI::GUIContext& context = GUICompat::context();
    bool handled = false;
    // An event may carry only a character and no key code. Otherwise the cast suffices, because
    // OIS and CEGUI both number keys by the DirectInput scan codes.
    if (e.key != OIS::KC_UNASSIGNED) {
        handled = GUIScriptModule::guardHandlers(
            [&] { return context.injectKeyDown(static_cast<CEGUI::Key::Scan>(e.key)); });
    }
    // With Ctrl or Alt held the key is a command, and its character must not end up in an edit
    // box. The key down goes first, and the character is injected even when that was handled.
    if (e.text != 0 && !modifierDown(OIS::Keyboard::Alt) && !modifierDown(OIS::Keyboard::Ctrl)) {
        handled = GUIScriptModule::guardHandlers(
                      [&] { return context.injectChar(static_cast<CEGUI::String::value_type>(e.text)); }) ||
                  handled;
    }
    return result(handled);
}

InputResult GUIManager::GUIInputListener::keyReleased(const OIS::KeyEvent& e)
{
    // Focus is not checked here, unlike on the press: the focused window may have gone while the
    // key was held, and the repeat must still end.
    if (isRepeatKey(e.key)) {
        if (InputManager* input = InputManager::getSingletonPtr()) {
            input->getAutoRepeat().end(e);
        }
    }
    // The release is passed on even when the press was used up by a shortcut, so CEGUI may see a
    // key up without its key down.
    return result(GUIScriptModule::guardHandlers(
        [&] { return GUICompat::context().injectKeyUp(static_cast<CEGUI::Key::Scan>(e.key)); }));
}

} // namespace Kest

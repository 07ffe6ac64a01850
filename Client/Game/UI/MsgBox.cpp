/*
 * Builds a modal box from a layout, waits for one answer and then deletes itself. Construction
 * loads the layout under a fresh prefix, wires the buttons, trims them to the style and hangs the
 * box on the loading screen's target or the active sheet. Buttons, close button and Enter all end
 * in onButtonClicked, which deletes the object, and the destructor then lets the window go. If the
 * window is destroyed first, onWindowDestroyed clears root so that the destructor leaves it alone.
 */
#include "MsgBox.h"

#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"

#include <CEGUI/CEGUI.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

const char* const MsgBox::kLayout = "MessageBox.layout";

namespace {

// Goes up with each box and never back down when one closes, so boxes open together get different
// window names.
unsigned boxCount = 0;

// The window that the loading screen names in its "LoadingTarget" while it shows, when
// that is a live window; null otherwise.
CEGUI::Window* loadingTarget(const CEGUI::Window* sheet)
{
    if (!sheet->isUserStringDefined("LoadingTarget")) {
        return nullptr;
    }
    const CEGUI::String& text = sheet->getUserString("LoadingTarget");
    // strtoull reports an overflow through errno but does not clear it on success, so an old error
    // would spoil the test below.
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    // Turns away zero, an overflow, a text without digits and one with something after the number:
    // "4096" passes, "4096x" stops at the x and fails.
    if (number == 0 || errno != 0 || end == text.c_str() || *end != '\0') {
        return nullptr;
    }
    auto* candidate = reinterpret_cast<CEGUI::Window*>(static_cast<std::uintptr_t>(number));
    // The number is only compared, never followed, until the window manager knows it.
    return CEGUI::WindowManager::getSingleton().isAlive(candidate) ? candidate : nullptr;
}

} // namespace

bool localiseBoxLayoutProperty(CEGUI::Window* window, CEGUI::String& name, CEGUI::String& value,
                               void* userData)
{
    // A box's tooltips are shown as the layout writes them: only its texts are localised.
    if (name != "Text") {
        // True has the property set with whatever value holds by now.
        return true;
    }
    const auto* texts = static_cast<const BoxTexts*>(userData);
    if (texts && value == "TITLE") {
        assignToCEGUIString(expandTextReferences(texts->first), value);
        return true;
    }
    // The title's mark must match whole, this one only in its first three characters: "MSG" and
    // "MSG2" both get the text, while "TITLE2" falls through to the general localising.
    if (texts && value.compare(0, 3, "MSG") == 0) {
        assignToCEGUIString(expandTextReferences(texts->second), value);
        return true;
    }
    return localiseLayoutProperty(window, name, value, userData);
}

CEGUI::Window* loadBoxLayout(const char* layout, unsigned& counter, const BoxTexts& texts,
                             std::string& prefix)
{
    // Raised before use, so a counter that starts at 0 gives the first box "1_". The caller needs
    // the prefix afterwards to find the box's windows.
    ++counter;
    prefix = std::to_string(counter) + "_";
    CEGUI::Window* root = Kest::GUICompat::loadLayout(layout, prefix, "", &localiseBoxLayoutProperty,
                                                      const_cast<BoxTexts*>(&texts));
    root->setModalState(true);
    return root;
}

void clickBoxButton(const CEGUI::String& buttonName, const CEGUI::EventArgs& keyArgs)
{
    // A missing or hidden button is not clicked, so a key cannot give an answer that the box does
    // not offer.
    CEGUI::Window* button = Kest::GUICompat::findWindow(buttonName);
    if (button && button->isVisible()) {
        CEGUI::WindowEventArgs click(button);
        click.handled = keyArgs.handled;
        // The handlers may delete the box that owns the button, so nothing is done with it after
        // this.
        button->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    }
}

MsgBox::MsgBox(const Kest::AString& title, const Kest::AString& text, int style)
{
    // The temporary BoxTexts lives until this statement ends, which covers the whole load.
    root = loadBoxLayout(kLayout, boxCount, BoxTexts(title, text), prefix);
    okButton = Kest::GUICompat::getWindow(prefix + "MessageBox/btnOK");
    noButton = Kest::GUICompat::getWindow(prefix + "MessageBox/btnNo");
    cancelButton = Kest::GUICompat::getWindow(prefix + "MessageBox/btnCancel");
    frame = Kest::GUICompat::getWindow(prefix + "MessageBox");

    // One slot per subscription: a slot owns its functor and frees it with the event.
    using Own = CEGUI::Event::Subscriber;
    // CEGUI runs subscribers without a group after the grouped ones, so this handler, which
    // deletes the box, comes after those in kCallerGroup.
    okButton->subscribeEvent(CEGUI::PushButton::EventClicked, Own(&MsgBox::onButtonClicked, this));
    noButton->subscribeEvent(CEGUI::PushButton::EventClicked, Own(&MsgBox::onButtonClicked, this));
    cancelButton->subscribeEvent(CEGUI::PushButton::EventClicked, Own(&MsgBox::onButtonClicked, this));
    frame->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, Own(&MsgBox::onButtonClicked, this));
    // Kept so that the destructor can cut this one before it destroys the window itself.
    destroyedConnection =
        root->subscribeEvent(CEGUI::Window::EventDestructionStarted, Own(&MsgBox::onWindowDestroyed, this));
    if (style != 3) {
        frame->subscribeEvent(CEGUI::Window::EventKeyDown,
                              CEGUI::Event::Subscriber(&MsgBox::onKeyDown, this));
        // The layout's root is the frame itself: one subscription, or Enter would answer twice.
        if (root != frame) {
            root->subscribeEvent(CEGUI::Window::EventKeyDown,
                                 CEGUI::Event::Subscriber(&MsgBox::onKeyDown, this));
        }
    }

    switch (style) {
    case 0:
        noButton->hide();
        cancelButton->hide();
        // OK is the only button left and takes the place of the hidden Cancel.
        okButton->setXPosition(cancelButton->getXPosition());
        break;
    case 1:
        cancelButton->hide();
        okButton->setText(toCEGUIString(getText("UI_BTN_YES")));
        frame->setProperty("CloseButtonEnabled", "False");
        break;
    // With no buttons, no close button and no key handler, this box stays until its window is
    // destroyed.
    case 3:
        cancelButton->hide();
        noButton->hide();
        okButton->hide();
        frame->setProperty("CloseButtonEnabled", "False");
        break;
    default:
        okButton->setText(toCEGUIString(getText("UI_BTN_YES")));
        break;
    }

    CEGUI::Window* parent = Kest::GUICompat::activeSheet();
    if (!parent) {
        return;
    }
    if (CEGUI::Window* target = loadingTarget(parent)) {
        parent = target;
    }
    parent->addChild(root);
    // Always-on-top windows are ordered among themselves: the box joins them first and is then
    // brought to their front. Activating it lets key presses reach it.
    root->setAlwaysOnTop(true);
    root->moveToFront();
    root->activate();
}

MsgBox::~MsgBox()
{
    if (!root) {
        return;
    }
    // Must come before destroyWindow, whose destruction event would otherwise call
    // onWindowDestroyed and delete this object a second time.
    destroyedConnection->disconnect();
    root->setModalState(false);
    root->hide();
    // Freed by the window manager once the click that answered the box has been handled.
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
}

void MsgBox::subscribeOK(const CEGUI::SubscriberSlot& slot)
{
    // The slot must not delete the box, because onButtonClicked still runs for the same click. A
    // second call adds a handler and keeps the first.
    okButton->subscribeEvent(CEGUI::PushButton::EventClicked, kCallerGroup, slot);
}

bool MsgBox::onButtonClicked(const CEGUI::EventArgs&)
{
    delete this;
    return true;
}

bool MsgBox::onWindowDestroyed(const CEGUI::EventArgs&)
{
    // The window is already being destroyed; with root null the destructor returns before touching
    // it.
    root = nullptr;
    delete this;
    return true;
}

bool MsgBox::onKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Return) {
        // Runs the caller's handler and then onButtonClicked, which deletes this box.
        clickBoxButton(prefix + "MessageBox/btnOK", args);
    }
    // Other keys count as handled too. After Enter this object is gone, so no member may be used
    // here.
    return true;
}

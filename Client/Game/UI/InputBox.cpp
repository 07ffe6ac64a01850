/*
 * Shows a one-line prompt built from a layout and turns the user's answer into a game event. The
 * constructor fills the field, wires buttons and keys to the handlers and lays the box over the
 * active sheet. Enter and Escape go through the OK and Cancel buttons, so an answer takes the same
 * path from mouse or keyboard. A handler that ends the box fires its event, if it has one, before
 * deleting the object, because the destructor takes the windows down.
 */
#include "InputBox.h"

#include "DynamicProperty.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MsgBox.h"

#include <CEGUI/CEGUI.h>

const char* const InputBox::kLayout = "InputBox.layout";

namespace {
unsigned boxCount = 0;
}

InputBox::InputBox(const Kest::AString& title, const Kest::AString& text, const Kest::AString& initialInput)
{
    root = loadBoxLayout(kLayout, boxCount, BoxTexts(title, text), prefix);

    input = Kest::GUICompat::getWindow(prefix + "InputBox/txtInput");
    input->activate();
    input->setText(toCEGUIString(initialInput));
    if (auto* editbox = dynamic_cast<CEGUI::Editbox*>(input)) {
        // The whole initial text is selected, so the first character typed replaces it. CEGUI cuts
        // the selection's end down to the text's length.
        editbox->setSelection(0, editbox->getMaxTextLength());
    }

    using Kest::GUIManager;
    const CEGUI::String frameName = prefix + "InputBox";
    GUIManager::subscribeEventIfObjectExist(frameName, CEGUI::Window::EventKeyDown,
                                            CEGUI::Event::Subscriber(&InputBox::onKeyDown, this));
    // When root is the frame itself it is already subscribed above; a second subscription would
    // run the handler twice for one key.
    if (root != Kest::GUICompat::findWindow(frameName)) {
        root->subscribeEvent(CEGUI::Window::EventKeyDown,
                             CEGUI::Event::Subscriber(&InputBox::onKeyDown, this));
    }
    input->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&InputBox::onKeyDown, this));
    GUIManager::subscribeEventIfObjectExist(frameName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&InputBox::onClose, this));
    GUIManager::subscribeEventIfObjectExist(prefix + "InputBox/btnOK", CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&InputBox::onOK, this));
    GUIManager::subscribeEventIfObjectExist(prefix + "InputBox/btnCancel", CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&InputBox::onCancel, this));

    if (CEGUI::Window* sheet = Kest::GUICompat::activeSheet()) {
        sheet->addChild(root);
        root->setAlwaysOnTop(true);
        root->moveToFront();
        root->activate();
        // Activating root came after the field's first activation, so the field is activated
        // again, last, to receive the typing.
        input->activate();
    }
}

InputBox::~InputBox()
{
    root->setModalState(false);
    root->hide();
    // The field and buttons are children of root and go with it.
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
}

bool InputBox::onKeyDown(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Return) {
        // The click can end in the deletion of this box, so no member is used after it.
        clickBoxButton(prefix + "InputBox/btnOK", args);
        return true;
    }
    if (key.scancode == CEGUI::Key::Escape) {
        clickBoxButton(prefix + "InputBox/btnCancel", args);
        return true;
    }
    return false;
}

bool InputBox::onOK(const CEGUI::EventArgs&)
{
    DynamicProperty answer;
    answer.set("input", PropertyValue(std::string(input->getText().c_str())));
    // Without an event name nothing is fired, but the box still closes.
    if (EventManager* events = EventManager::getSingletonPtr(); events && !eventName.empty()) {
        events->fireEvent(eventName, answer, true);
    }
    delete this;
    return true;
}

bool InputBox::onCancel(const CEGUI::EventArgs&)
{
    if (EventManager* events = EventManager::getSingletonPtr(); events && !cancelEventName.empty()) {
        events->fireEvent(cancelEventName, DynamicProperty(), true);
    }
    delete this;
    return true;
}

bool InputBox::onClose(const CEGUI::EventArgs&)
{
    delete this;
    return true;
}

/*
 * Turns two server messages into windows and sends the player's answers back. Each message handler
 * checks the fields first, then builds a MsgBox or a Dialog and stores the server's id with that
 * window. The later click or close event finds the id again through the window or through the
 * event's own arguments, and a request goes out through sendRequest. The static box handlers and
 * the page handler therefore share nothing with the code that opened the window. The id has to be
 * stored when the window is made, because a missing or empty id means that no answer is sent.
 */
#include "ScriptCtrl.h"

#include "GUICompat.h"
#include "KestString.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "NpcTalkDialog.h"
#include "TalkMessages.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <exception>

using MessageFields::String;

// Not set in the constructor; the destructor clears it only when it points to the object being
// destroyed.
ScriptCtrl* ScriptCtrl::instance = nullptr;

namespace {

const char* const kBoxIdKey = "msgbox_id";
const char* const kPageIdKey = "dialog_id";

// Writes the message number under "0" and sends the bag. Without a message processor the request
// is dropped silently, so callers cannot tell whether it went out.
void sendRequest(DynamicProperty& request, int number)
{
    request.set("0", PropertyValue(number));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// 262 with the answer and the id of the box the clicked window belongs to: the box's root
// holds the id; a button's parent is that root, and the close button's event comes from
// the root itself.
bool answerBox(const CEGUI::EventArgs& args, const char* answer)
{
    try {
        // A button does not hold the id itself, so the lookup goes up exactly one level. A button
        // nested deeper in the box would find no id and send nothing.
        CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
        CEGUI::Window* root = clicked && clicked->isUserStringDefined(kBoxIdKey) ? clicked
                              : clicked                                          ? clicked->getParent()
                                                                                 : nullptr;
        if (!root || !root->isUserStringDefined(kBoxIdKey)) {
            return true;
        }
        const std::string id = ceguiStringToUtf8(root->getUserString(kBoxIdKey));
        if (id.empty()) {
            return true;
        }
        DynamicProperty request;
        request.set("1", PropertyValue(answer));
        request.set("2", PropertyValue(id));
        sendRequest(request, TalkMessages::kBoxAnswer);
    } catch (const std::exception& e) {
        // Nothing was received here that could be logged, so an empty bag stands in for the
        // arguments. Catching here keeps the exception out of CEGUI's event dispatch.
        DynamicProperty nothing;
        MessageFields::logDropped("_p_" + std::to_string(TalkMessages::kBoxAnswer), nothing, e.what());
    }
    return true;
}

} // namespace

ScriptCtrl::ScriptCtrl(StateTarget target) : stateTarget(std::move(target))
{
    subscribeEvent("_p_" + std::to_string(TalkMessages::kScriptBox), &ScriptCtrl::onMessageBox);
    subscribeEvent("_p_" + std::to_string(TalkMessages::kScriptPage), &ScriptCtrl::onScriptDialog);
}

ScriptCtrl::~ScriptCtrl()
{
    // Destroying a second controller must not clear the pointer to the one that is published.
    if (instance == this) {
        instance = nullptr;
    }
}

int ScriptCtrl::boxStyle(const std::string& word)
{
    if (word == "YesNo") {
        return 1;
    }
    if (word == "YesNoCancel") {
        return 2;
    }
    return 0;
}

bool ScriptCtrl::isPlainDialogName(const std::string& name)
{
    if (name.empty() || name.size() > TalkMessages::kMaxDialogName) {
        return false;
    }
    // The ranges are spelled out so that the result does not depend on the locale. Bytes of
    // multi-byte UTF-8 characters match none of them: "Quest_" passes this loop, while "../x"
    // fails at its first character.
    for (const char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            return false;
        }
    }
    return Dialog::isServerPrefixAllowed(name);
}

int ScriptCtrl::onMessageBox(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}})) {
            return 0;
        }
        // The box deletes itself when it is answered or closed.
        auto* box = new MsgBox(getText("UI_MSGBOX_SELECTTILE"), Kest::AString(args.get("1").getString()),
                               boxStyle(args.get("2").getString()));
        // Set on the root window because answerBox looks there, both for a button's parent and for
        // the frame's close event.
        box->root->setUserString(kBoxIdKey, utf8ToCEGUIString(args.get("3").getString()));
        // Every button gets its answer, also those the style hides: a hidden button is
        // never clicked.
        typedef CEGUI::Event::Subscriber Subscriber;
        box->subscribeOK(Subscriber(&ScriptCtrl::onBoxYes));
        box->noButton->subscribeEvent(CEGUI::PushButton::EventClicked, MsgBox::kCallerGroup,
                                      Subscriber(&ScriptCtrl::onBoxNo));
        box->cancelButton->subscribeEvent(CEGUI::PushButton::EventClicked, MsgBox::kCallerGroup,
                                          Subscriber(&ScriptCtrl::onBoxCancel));
        // Closing the frame counts as "Cancel" in every style, so even a box of style 0 can answer
        // with something other than "Yes".
        box->frame->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, MsgBox::kCallerGroup,
                                   Subscriber(&ScriptCtrl::onBoxCancel));
        return 0;
    });
}

bool ScriptCtrl::onBoxYes(const CEGUI::EventArgs& args)
{
    return answerBox(args, "Yes");
}

bool ScriptCtrl::onBoxNo(const CEGUI::EventArgs& args)
{
    return answerBox(args, "No");
}

bool ScriptCtrl::onBoxCancel(const CEGUI::EventArgs& args)
{
    return answerBox(args, "Cancel");
}

int ScriptCtrl::onScriptDialog(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        if (!MessageFields::accept(name, args, {{"1", String}, {"2", String}, {"3", String}})) {
            return 0;
        }
        const std::string& text = args.get("1").getString();
        const std::string& dialogName = args.get("2").getString();
        if (!Dialog::shouldOpen(text)) {
            return 0;
        }
        // The name becomes the window's and the choice event's name.
        if (!isPlainDialogName(dialogName)) {
            // The quoted name is cut to 64 bytes, since a refused name can have any length.
            MessageFields::logDropped(
                name, args, "the dialog name \"" + dialogName.substr(0, 64) + "\" is not a plain name");
            return 0;
        }
        // If a page of the same name is still open, its own selected event fires during this
        // construction and is answered with the old page's id.
        auto* dialog = new Dialog(dialogName, getText("UI_DIALOG_COMMTITLE").toUtf8(), text);
        // A dialog that could not build its window has no root and nothing that would close it
        // later, so it is deleted here.
        if (!dialog->getRootWindow()) {
            delete dialog;
            return 0;
        }
        // The dialog's data bag is merged into the arguments of its events, which is how
        // onDialogSelected gets the id back.
        dialog->data.add(kPageIdKey, PropertyValue(args.get("3").getString()));
        const std::string selected = dialogName + "Dialog_Selected";
        // Pages may reuse a name, and the subscription outlives the page. Subscribing again for
        // each page would risk answering one choice more than once.
        if (!isSubscribedEvent(selected)) {
            subscribeEvent(selected, &ScriptCtrl::onDialogSelected);
        }
        return 0;
    });
}

int ScriptCtrl::onDialogSelected(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 1, [&] {
        const DynamicProperty::const_iterator id = args.find(kPageIdKey);
        // The type is checked before the string is read. Without a usable id the page still
        // closes, but no request is sent.
        if (id == args.end() || id->second.type() != String || id->second.getString().empty()) {
            return 1;
        }
        // The command is not looked at: "Cmd" and the input fields keep their own keys.
        DynamicProperty request = args;
        // The id travels under "1" instead. The fixed keys are written after the copy, so an input
        // field named "0", "1" or "2" cannot replace them.
        request.remove(kPageIdKey);
        request.set("1", PropertyValue(id->second.getString()));
        // Without a callback the request carries 0, the same value as when no state panel is open.
        request.set("2", PropertyValue(stateTarget ? stateTarget() : 0.0));
        sendRequest(request, TalkMessages::kPageChoice);
        return 1;
    });
}

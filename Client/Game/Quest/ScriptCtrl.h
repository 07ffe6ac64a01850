#pragma once

#include "EventManager.h"

#include <functional>
#include <string>

namespace CEGUI {
class EventArgs;
}

// The server scripts' questions: a message box with one to three answers (260, answered
// with 262) and a talk page with choices and input fields (263, answered with 265). Each
// carries the script's id, kept with its window ("msgbox_id" of the box's root window,
// "dialog_id" in the page's dialog bag), so the controller keeps no state of its own. One of
// the game's feature controllers. Main thread only.
class ScriptCtrl : public SafeSubscriber {
public:
    // The id of the character whose state panel is open (0 while none is).
    typedef std::function<double()> StateTarget;

    // The controller of the running game, published by the game's registry.
    static ScriptCtrl* instance;

    explicit ScriptCtrl(StateTarget stateTarget = StateTarget());
    ~ScriptCtrl() override;
    ScriptCtrl(const ScriptCtrl&) = delete;
    ScriptCtrl& operator=(const ScriptCtrl&) = delete;

    // The box style of a style word: "Yes" 0, "YesNo" 1, "YesNoCancel" 2, matched exactly;
    // any other word 0.
    static int boxStyle(const std::string& word);
    // Whether a page's dialog name may name windows and events: 1 to 32 letters, digits
    // and "_", and not the NPC talk's own name.
    static bool isPlainDialogName(const std::string& name);

    // Message 260.
    int onMessageBox(const std::string& name, const DynamicProperty& args);
    // Message 263.
    int onScriptDialog(const std::string& name, const DynamicProperty& args);
    // A choice in (or the close of) a script page: 265 when the page has an id. 1: the page
    // closes.
    int onDialogSelected(const std::string& name, const DynamicProperty& args);

    // The box's answers, run before the box's own handling closes it, while it still
    // exists. They need nothing of the controller, so a box left open when the game ends
    // still answers safely.
    static bool onBoxYes(const CEGUI::EventArgs& args);
    static bool onBoxNo(const CEGUI::EventArgs& args);
    static bool onBoxCancel(const CEGUI::EventArgs& args);

private:
    StateTarget stateTarget;
};

#pragma once

#include "DynamicProperty.h"

#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The conversation window of the game screens: a title and a body of formatted text whose
// choices report prefix + "Dialog_Selected" (with "Cmd" and the input fields) and whose
// end reports prefix + "Dialog_Deleted". One dialog per prefix; the opener keeps no
// pointer, the dialog deletes itself when it is answered or closed. Main thread only.
class Dialog {
public:
    static const char* const kLayout; // "NpcTalkDialog.layout"

    // An empty prefix asks for a unique one (a counter and "_"). Content that is empty or
    // "!close", or a prefix with characters other than letters, digits and "_", builds no
    // window; openers need not make such a dialog at all (see shouldOpen).
    Dialog(const std::string& prefix, const std::string& title, const std::string& content);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Whether content gives a dialog a window (not empty, not "!close").
    static bool shouldOpen(const std::string& content);
    // A prefix that the server chose: letters, digits and "_" only, and never "Npc", which
    // belongs to the NPC talk.
    static bool isServerPrefixAllowed(const std::string& prefix);

    bool onCommand(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);

    CEGUI::Window* getRootWindow() const { return root; }
    const std::string& getPrefix() const { return prefix; }

    // Keys of every event of the dialog; the opener adds its own after construction.
    DynamicProperty data;

    static int counter;
    static float lastX;
    static float lastY;

private:
    // Hides and destroys the window, remembers where it was and reports prefix +
    // "Dialog_Deleted"; once.
    void closeWindow();
    // Deletes the dialog now, or, while one of its own events is being fired, as soon as
    // that firing returns.
    void finish();
    int fire(const std::string& suffix, const DynamicProperty& args);
    // The title and the text, made into the dialog's windows.
    void fill(const std::string& title, const std::string& content);

    CEGUI::Window* root = nullptr;
    CEGUI::Window* body = nullptr;
    std::string prefix;
    int firing = 0;
    bool finishRequested = false;
    bool closing = false;
};

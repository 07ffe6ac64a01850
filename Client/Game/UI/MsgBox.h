#pragma once

#include "KestString.h"

#include <CEGUI/Event.h>
#include <CEGUI/EventArgs.h>
#include <CEGUI/String.h>
#include <CEGUI/SubscriberSlot.h>

#include <string>
#include <utility>

namespace CEGUI {
class Window;
}

// The title and the text of a box, handed to its layout's property callback.
typedef std::pair<Kest::AString, Kest::AString> BoxTexts;

// The property callback of the box layouts: a "Text" of "TITLE" gets the title and one
// that begins with "MSG" the text (references expanded in both); every other "Text" goes
// through localiseLayoutProperty, and every other property, a tooltip too, is set as
// written. userData points to the BoxTexts.
bool localiseBoxLayoutProperty(CEGUI::Window* window, CEGUI::String& name, CEGUI::String& value,
                               void* userData);

// What the boxes share: the layout loaded under the next prefix of the box kind's own
// counter ("1_", "2_", ...), texts in place, made modal; and a button clicked for a key, as
// a mouse click would (the caller's handlers first, then the box's own).
CEGUI::Window* loadBoxLayout(const char* layout, unsigned& counter, const BoxTexts& texts,
                             std::string& prefix);
void clickBoxButton(const CEGUI::String& buttonName, const CEGUI::EventArgs& keyArgs);

// The client's modal message box. Callers create it with new and forget it: it deletes
// itself when any of its buttons, its close button or Enter answers it. Styles: 0 OK;
// 1 Yes and No without a close button; 2 (and any other value) Yes, No and Cancel;
// 3 no button at all (fatal situations: the player can only quit).
class MsgBox {
public:
    MsgBox(const Kest::AString& title, const Kest::AString& text, int style);
    ~MsgBox();
    MsgBox(const MsgBox&) = delete;
    MsgBox& operator=(const MsgBox&) = delete;

    // The caller's OK (Yes) handler: it runs before the box goes, while its windows still
    // exist. A No handler is subscribed the same way on noButton, in group 1.
    void subscribeOK(const CEGUI::SubscriberSlot& slot);

    bool onButtonClicked(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);
    // A box nobody answered goes with its window when something else destroys it (the
    // sheet closing, the GUI shutting down).
    bool onWindowDestroyed(const CEGUI::EventArgs& args);

    CEGUI::Window* root = nullptr;
    CEGUI::Window* frame = nullptr;
    CEGUI::Window* okButton = nullptr;
    CEGUI::Window* noButton = nullptr;
    CEGUI::Window* cancelButton = nullptr;
    std::string prefix;
    CEGUI::Event::Connection destroyedConnection;

    static const char* const kLayout; // "MessageBox.layout"
    // The GUI subscriber group of callers' handlers: it runs before the box's own.
    static constexpr CEGUI::Event::Group kCallerGroup = 1;
};

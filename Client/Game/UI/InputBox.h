#pragma once

#include "KestString.h"

#include <CEGUI/EventArgs.h>

#include <string>

namespace CEGUI {
class Window;
}

// The client's modal one-line prompt. Callers create it with new, name the event that is
// to carry the answer, and listen for that event: OK or Enter fires it at once with "input"
// (the field's text, UTF-8); Cancel or Escape fires the cancel event (when one is named)
// with an empty bag; the close button fires nothing. Then the box deletes itself.
class InputBox {
public:
    InputBox(const Kest::AString& title, const Kest::AString& text, const Kest::AString& initialInput);
    virtual ~InputBox();
    InputBox(const InputBox&) = delete;
    InputBox& operator=(const InputBox&) = delete;

    void setEventName(std::string name) { eventName = std::move(name); }
    void setCancelEventName(std::string name) { cancelEventName = std::move(name); }

    bool onOK(const CEGUI::EventArgs& args);
    bool onCancel(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);
    bool onKeyDown(const CEGUI::EventArgs& args);

    CEGUI::Window* root = nullptr;
    // The text field; callers may set its validation string.
    CEGUI::Window* input = nullptr;
    std::string prefix;
    std::string eventName;
    std::string cancelEventName;

    static const char* const kLayout; // "InputBox.layout"
};

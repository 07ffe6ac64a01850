#pragma once

#include "KestString.h"

#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The main screen's non-modal request popup (friend requests, team and duel invitations):
// a title, a text that may carry a web link, and OK and Cancel, which answer by firing
// okEventName or cancelEventName with the request's data as "exData". With a time limit it
// answers Cancel by itself when the limit runs out. Callers create it with new, assign the
// two event names and forget it: it deletes itself when it is answered or closed.
class NoticeMsg {
public:
    NoticeMsg(const std::string& exData, const Kest::AString& title, const Kest::AString& text,
              const Kest::AString& link, float timeLimit);
    virtual ~NoticeMsg();
    NoticeMsg(const NoticeMsg&) = delete;
    NoticeMsg& operator=(const NoticeMsg&) = delete;

    bool onTextClicked(const CEGUI::EventArgs& args);
    bool onOK(const CEGUI::EventArgs& args);
    bool onCancel(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);
    // The timer's callback: the time-out answers as Cancel does.
    void onTimeout(float elapsed);

    CEGUI::Window* window = nullptr;
    std::string prefix;
    std::string okEventName;
    std::string cancelEventName;

    static const char* const kLayout; // "NoticeMsg.layout"
    // The timer runs only for limits above this many seconds.
    static constexpr float kMinTimeLimit = 0.0001f;

private:
    // Fires the event with the popup's "exData" and deletes the popup, when the popup is
    // shown and has request data; otherwise nothing happens.
    void answer(const std::string& eventName);
    std::string timerName() const { return prefix + "NoticeMsg"; }
};

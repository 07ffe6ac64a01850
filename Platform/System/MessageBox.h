#pragma once

#include "X11Display.h"

#include <string>

namespace Platform {

enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageBoxIcon { NoIcon, Error, Warning, Information, Question };

// The answers, numbered as the game's callers expect them.
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// A modal dialog with the text, the caption and the buttons, shown over `owner` (0: the
// active window, if any). Returns the answer of the button pressed. Closing the dialog
// answers Cancel when there is such a button, otherwise OK for an OK-only box; a Yes/No
// box cannot be closed without an answer.
// When QOR_NONINTERACTIVE=1 is set or no display can be opened, the caption and text are
// written to stderr and `defaultAnswer` is returned (0 stands for the first button's
// answer), so that nothing ever waits for a user who is not there.
int showMessageBox(WindowId owner, const std::string& textUtf8, const std::string& captionUtf8,
                   MessageBoxButtons buttons = MessageBoxButtons::Ok,
                   MessageBoxIcon icon = MessageBoxIcon::NoIcon, int defaultAnswer = 0);

} // namespace Platform

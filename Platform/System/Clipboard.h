#pragma once

#include <string>

namespace Platform {

// Puts UTF-8 text on a selection (the clipboard unless told otherwise). A background
// thread keeps the selection and serves it (as UTF8_STRING, TEXT and STRING) until
// another client takes it over or the process ends. Returns false when there is no
// display or the selection could not be taken.
bool setClipboardText(const std::string& utf8, const char* selection = "CLIPBOARD");

// Reads a selection as UTF-8 text (UTF8_STRING, or STRING converted from Latin-1 when the
// owner offers only that; incremental transfers are followed). Returns false when there
// is no display, no owner, the owner does not answer within a second or offers no text.
bool getClipboardText(std::string& utf8, const char* selection = "CLIPBOARD");

} // namespace Platform

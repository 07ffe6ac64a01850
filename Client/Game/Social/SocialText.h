#pragma once

#include <string>

namespace SocialText {

// True when the text is well-formed UTF-8: shortest forms only, no surrogates, nothing
// beyond U+10FFFF. Texts from the server that are not are dropped before they are shown.
bool isValidUtf8(const std::string& text);

} // namespace SocialText

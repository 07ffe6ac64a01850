#pragma once

#include "KestString.h"

#include <cstdint>
#include <string>
#include <vector>

// The client's own text helpers, beside the engine's utilities in KestUtil.h.
namespace AString {
// Replaces every occurrence of `from` in `target`; a replacement is never searched again.
void replace(const Kest::AString& from, const Kest::AString& to, Kest::AString& target,
             bool caseSensitive);
} // namespace AString

// The three-letter abbreviation of the user's language ("ENU"), "" when unknown.
std::string getUserLanguage();
// Opens a web address with the desktop's handler (http and https only).
void shellOpen(const Kest::AString& target);
Kest::AString urlDecode(const Kest::AString& text);
void splitSeconds(std::int64_t seconds, std::int32_t& days, std::int32_t& hours,
                  std::int32_t& minutes, std::int32_t& secs);
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter,
                                     unsigned maxPieces = 0);
std::string trimSpaces(const std::string& text);
std::string removeSpaces(const std::string& text);

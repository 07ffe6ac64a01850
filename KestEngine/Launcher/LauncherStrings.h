#pragma once

// The updater's string table in its four languages (1028, 1033, 1041, 2052).

#include <string>

namespace LauncherText {

enum Id {
    WindowTitle = 103,
    StatusUpdating = 104,
    StatusFailed = 105,
    StatusChecking = 106,
    CannotStartDirectly = 107,
    ListFileError = 108,
    WindowClass = 109,
    GameFilesMissing = 111,
    CannotOpenFile = 112,
    StatusStopped = 113,
    MenuFile = 200,
    MenuExit = 201,
    MenuHelp = 202,
    MenuAbout = 203,
};

// The text of `id` in `language` (English for a language without a table), UTF-8, at
// most `maxChars` characters as the string loader gives it; empty for an unknown id.
std::string load(int id, int language, std::size_t maxChars = 100);

} // namespace LauncherText

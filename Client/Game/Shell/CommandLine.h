#pragma once

#include "System/X11Display.h"

#include <functional>
#include <string>
#include <vector>

class GlobalDefine;

// True when the window named by the command line is the updater's launcher window.
using LauncherWindowCheck = std::function<bool(Platform::WindowId)>;

// The window check used by the program: the window's class is "NEX LAUNCHER", read into a
// buffer of 19 characters.
bool isLauncherWindow(Platform::WindowId window);

// The leading decimal digits of a field as a number; no digit gives 0.
unsigned long long leadingNumber(const std::string& field);

// Splits the line at every space and stores its fields in `settings` (see the forms in
// the client's start-up). False when the line is refused: a launcher handle with 3 or 4
// fields, or one that names no launcher window; `why` then says which, for the player.
bool applyCommandLine(const std::string& line, GlobalDefine& settings,
                      const LauncherWindowCheck& isLauncher = isLauncherWindow, std::string* why = nullptr);

// Why an empty command line is refused.
extern const char* const kEmptyCommandLineRefusal;

// The program's arguments as the one command-line text (joined by single spaces).
std::string joinArguments(int argc, char** argv);

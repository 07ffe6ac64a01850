#pragma once

#include <utility>
#include <vector>

// Keys sent to a window through the X server, for what the keyboard device itself must see
// (its modifier state). Apart from the tests' sources, whose UI headers use names that Xlib
// takes as macros and types.
namespace XKeys {

enum class KeyName { LeftAlt, Enter };

// Each key pressed (true) or released, in order; false without a display.
bool sendKeys(unsigned long window, const std::vector<std::pair<KeyName, bool>>& keys);

} // namespace XKeys

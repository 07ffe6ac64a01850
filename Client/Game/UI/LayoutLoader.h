#pragma once

#include "KestString.h"

#include <CEGUI/String.h>

#include <string>

namespace CEGUI {
class Window;
}

// The one road by which the client builds windows from layouts, with every "Text" and
// "Tooltip" of a layout localised as it is read, and the conversions between the engine's
// string and CEGUI's that all UI code uses. Main thread only.

CEGUI::String toCEGUIString(const Kest::AString& text);
// The narrow form is left empty; only the wide form is current.
Kest::AString toAString(const CEGUI::String& text);
CEGUI::String& assignToCEGUIString(const Kest::AString& text, CEGUI::String& target);
// UTF-8 bytes to CEGUI's string and back.
CEGUI::String utf8ToCEGUIString(const std::string& text);
std::string ceguiStringToUtf8(const CEGUI::String& text);

// The property callback of layout loads: "Text" and "Tooltip" values have their
// LNG(<TEXT_ID>) references expanded; every other property is set as written.
bool localiseLayoutProperty(CEGUI::Window* window, CEGUI::String& name, CEGUI::String& value, void* userData);

// Loads a layout under a window-name prefix: every window of it is found by the prefix and
// its name path ("1_" + "MessageBox/btnOK"). The root is attached to nothing. CEGUI's
// exceptions (missing file, bad XML, unknown type) reach the caller.
CEGUI::Window* loadLayout(const CEGUI::String& filename, const CEGUI::String& prefix = "");

// A dialog's root window: the window of that name when it stands, else its layout loaded;
// either way kept from its parent's destruction. Null, after one log line naming the owner,
// when the GUI is not running or the layout cannot be read.
CEGUI::Window* findOrLoadDialog(const CEGUI::String& rootName, const CEGUI::String& layout, const std::string& owner);

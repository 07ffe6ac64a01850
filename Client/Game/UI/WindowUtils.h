#pragma once

#include "KestString.h"

#include <CEGUI/RegexMatcher.h>
#include <CEGUI/String.h>
#include <OgreTexture.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace CEGUI {
class Combobox;
class Window;
} // namespace CEGUI

// Window helpers the client's dialogs share. Main thread only.

// Names of the dialogs that Escape closes, the last one on top. Dialogs append the name
// of their root window each time they show it and never remove it; closeTopWindow skips
// the names of windows that are gone or hidden.
extern std::vector<CEGUI::String> closeWindowStack;

// Closes the topmost visible dialog of closeWindowStack (fires its close event as an
// Escape key would), then drops the entries of missing or hidden windows above the next
// visible one. At most one dialog closes per call.
void closeTopWindow();

// Puts the windows side by side along the top of their parent from x = startX, `gap`
// pixels apart; only the pixel part of each width counts.
void layoutWindowsInRow(const std::vector<CEGUI::Window*>& windows, float gap, float startX);

// Sets the text and makes the window as wide as the first line of it, plus one pixel.
void setTextAndFitWidth(CEGUI::Window* window, const CEGUI::String& text);

// Sets the mouse pass-through flag of every descendant of the window (not the window).
void setMousePassThroughRecursive(CEGUI::Window* window, bool passThrough);

// The index of the first item whose text is the combobox's text; 0 when none is.
unsigned findComboboxItemIndex(CEGUI::Combobox* combobox);

// Destroys every direct child whose full name matches the pattern ("*" and "?",
// case-sensitive, the whole name).
void destroyChildrenMatching(CEGUI::Window* parent, const std::string& pattern);

// Numbers for display: grouped by the process-wide locale's digit grouping (the classic
// locale gives plain digits). Stored and sent texts use the plain form of the helpers.
namespace Display {
std::string intToString(const std::uint32_t& value);
}

// The two largest units of a time span ("1d 1h", "5m 0s", "59s"); empty when it is zero
// or negative. The unit texts are TIME_DAY, TIME_HOUR, TIME_MINUTE and TIME_SEC.
Kest::AString formatTimeSpan(std::int64_t seconds);

// Loads an image into a texture the graphics card can hold: one wider than the render
// system's texture limit becomes a limit x limit texture named after the file with
// "_resized". Ogre's exceptions (missing or undecodable file) reach the caller.
Ogre::TexturePtr loadImageTexture(const Kest::AString& filename);
// As loadImageTexture with a given limit, which the above reads from the render system.
Ogre::TexturePtr loadImageTexture(const Kest::AString& filename, unsigned limit);

// The main screen's root window: the parent of the item tooltip, notices, dialogs,
// captcha and rising texts. Whoever builds the main screen sets where it comes from;
// null until then.
CEGUI::Window* mainScreenRootWindow();
void setMainScreenRootWindowSource(std::function<CEGUI::Window*()> source);

// Sets an image property ("Image", "HoverImage", "MouseCursorImage", ...) from an image
// reference ("set:X image:Y" or "X/Y"; empty clears it). Image names come from server
// messages and data files: one the skin does not define is logged and the property left
// as it was, where the GUI library would throw. False then.
bool setImageProperty(CEGUI::Window* window, const CEGUI::String& property, const std::string& reference);

// What an edit box accepts, as a regular expression the whole text must match: the
// installed GUI library has no regular expressions of its own for edit boxes.
class TextPattern : public CEGUI::RegexMatcher {
public:
    TextPattern() = default;
    explicit TextPattern(const CEGUI::String& regex) { setRegexString(regex); }
    void setRegexString(const CEGUI::String& regex) override;
    const CEGUI::String& getRegexString() const override { return text; }
    MatchState getMatchStateOfString(const CEGUI::String& str) const override;

private:
    CEGUI::String text;
    std::regex pattern;
};

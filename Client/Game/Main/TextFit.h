#pragma once

#include <CEGUI/String.h>

#include <string>
#include <vector>

namespace CEGUI {
class Window;
}

// Whether a window's caption fits the room it is drawn in: the text's lines as the window
// renders them, in the font its look draws them with, against the area its look (or its
// static-text frame) gives the text, less the side edges of a frame drawn under it. The
// layouts' check and the window probe measure with this one rule, so a label that a layout
// sizes and a label that code fills in are judged alike.
namespace TextFit {

// Windows whose text is typed, listed or scrolled: their texts, and their parts', are no
// captions and are not measured.
bool scrollsOrWraps(const CEGUI::Window& w);

// Why the window's own caption does not fit ("width 130 > 96 (font X)", "height ...", or a
// character its font has no glyph for); empty when it fits, is empty, or is not measured.
std::string overrun(const CEGUI::Window& w);

// `text` as the window can show it on one line: whole when it fits the room the window's look
// gives its caption, else cut at its end and closed with an ellipsis. For names and other
// plain texts of any length that a label of fixed size shows (a role's name may have 24
// characters, wider than most labels that show it).
CEGUI::String fitted(const CEGUI::Window& w, const CEGUI::String& text);

struct Misfit {
    std::string path; // the full window name
    std::string text;
    std::string why;
};

// Every caption under `root` (itself included, shown or hidden) that does not fit, leaving
// out what scrolls or wraps and everything inside it.
void check(const CEGUI::Window& root, std::vector<Misfit>& misfits);

} // namespace TextFit

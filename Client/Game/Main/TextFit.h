#pragma once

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

struct Misfit {
    std::string path; // the full window name
    std::string text;
    std::string why;
};

// Every caption under `root` (itself included, shown or hidden) that does not fit, leaving
// out what scrolls or wraps and everything inside it.
void check(const CEGUI::Window& root, std::vector<Misfit>& misfits);

} // namespace TextFit

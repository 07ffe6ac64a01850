#pragma once

#include <CEGUI/String.h>

#include <string>
#include <vector>

namespace CEGUI {
class Window;
}

// Whether the texts a window draws can be read whole: its caption, the rows of its list or
// tree, the line of its edit box. A caption is measured in the font its look draws it with
// against the area its look (or its static-text frame) gives the text, less the side edges of
// a frame drawn under it and a few pixels clear of them; the text placed as the window places
// it must also lie inside what its parents leave visible, descenders included. The layouts'
// check and the window probe measure with these rules, so a label that a layout sizes and a
// label that code fills in are judged alike. Beside that, windows drawn over one another are
// found where neither is meant to lie over the other.
namespace TextFit {

// Windows whose own text is typed or scrolled rather than shown as a caption (edit boxes,
// lists, trees, combo boxes, spinners): their texts are measured by rules of their own.
bool scrollsOrWraps(const CEGUI::Window& w);

// Why the window's texts cannot be read whole ("width 130 > 96 (font X)", "height ...", a
// character its font has no glyph for, a list's row wider than the list, a text cut off by a
// parent); empty when everything fits or the window draws no text.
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

// Every window under `root` (itself included, shown or hidden) whose texts do not fit.
void check(const CEGUI::Window& root, std::vector<Misfit>& misfits);

// Two shown windows drawn over one another where neither is meant to lie over the other:
// both take the pointer (a click could mean either), both show text that runs into the
// other's, or a window drawn in front hides text behind it. A window lies over others by
// design when it, or the branch of the tree it stands in below the two windows' nearest
// common parent, is a frame, a tooltip, a menu or a drop list, stays on top ("AlwaysOnTop"),
// is a part that a widget's look makes, or names the other branch in its user string
// "LiesOver" (a hint drawn over its edit box).
struct Overlap {
    const CEGUI::Window* window; // the window whose text or click is spoilt
    const CEGUI::Window* other;
    std::string why;
};
std::vector<Overlap> overlaps(const CEGUI::Window& root);

// A tree row type that draws its text elsewhere than the stock row does (which indents by
// its depth) says where the text ends, in the tree's pixels, so that what is measured is
// what is drawn.
class DrawnRow {
public:
    virtual ~DrawnRow() = default;
    virtual float drawnRight(float rowHeight) const = 0;
};

} // namespace TextFit

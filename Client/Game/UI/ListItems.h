#pragma once

#include <CEGUI/BasicRenderedStringParser.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/widgets/ListboxTextItem.h>
#include <CEGUI/widgets/TreeItem.h>

#include "TextFit.h"

#include <cstddef>
#include <vector>

namespace CEGUI {

// Word wrapping in time linear in the text's length. CEGUI 0.8's RenderedStringWordWrapper
// measures the whole rest of the text again for every line it breaks off, and copies it: a
// 100 KB chat line took seconds, 1 MB minutes, in one frame. This one walks the text once:
// each word is measured once, a word wider than the width is cut between characters by
// walking its characters once, and each line is measured once more for its size. It breaks
// where CEGUI breaks: between words (the blanks before a word belong to it), a word wider
// than the width alone on its line is cut between characters, and the blanks at a break are
// dropped.
class LinearWordWrapper {
public:
    // Breaks the source's lines into lines at most width pixels wide, with the fonts of its
    // text parts (the reference window's font for a part without one).
    void format(const RenderedString& source, const Window* ref, float width);
    void draw(const Window* ref, GeometryBuffer& buffer, const Vector2f& position,
              const ColourRect* modColours, const Rectf* clip) const;

    std::size_t getLineCount() const { return lineSizes.size(); }
    // The widest line, and the lines' heights added up.
    Sizef getExtent() const { return extent; }
    // The lines made, for tests: one line of the rendered string per line.
    const RenderedString& getLines() const { return lines; }
    // How many characters the last format handed to the font to measure: a fixed multiple
    // of the text's length at most, whatever its words.
    std::size_t getMeasuredCharacters() const { return measured; }

private:
    RenderedString lines;
    std::vector<Sizef> lineSizes;
    Sizef extent{0, 0};
    std::size_t measured = 0;
};

// A list box row whose text wraps to the width of its list (chat lines). Its size is
// worked out when its text changes, for the list's width at that moment.
class ListboxWordWrapItem : public ListboxTextItem {
public:
    explicit ListboxWordWrapItem(const String& text);

    Sizef getPixelSize() const override;
    void draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
              const Rectf* clipper) const override;

    const LinearWordWrapper& getWrapper() const { return wrapper; }

private:
    mutable Sizef pixelSize{0, 0};
    mutable LinearWordWrapper wrapper;
};

// CEGUI's markup parser drops a tag it cannot read, and an empty one ("[]") with it. Rows
// that mark themselves with "[]" (the army list's online members) need the mark on screen:
// this parser shows an empty tag as written and reads every other tag as CEGUI does.
class EmptyTagKeepingParser : public BasicRenderedStringParser {
protected:
    void processControlString(RenderedString& rs, const String& ctrl_str) override;
};

// A list box row whose text shows "[]" as written; the rest of its markup works as in any
// text row.
class ListboxMarkedTextItem : public ListboxTextItem {
public:
    explicit ListboxMarkedTextItem(const String& text);

    Sizef getPixelSize() const override;
    void draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
              const Rectf* clipper) const override;

    // The text as drawn, parsed when it has changed.
    const RenderedString& getRenderedText() const;
};

// A tree row with its own drawing: icon and text from 10 pixels off the tree's left
// edge whatever its depth. (CEGUI 0.8's tree sets a row's expand button area itself, after
// drawing it, through a setter a row cannot override: rows with children keep that area.)
class QorTreeItem : public TreeItem, public TextFit::DrawnRow {
public:
    using TreeItem::TreeItem;

    void draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
              const Rectf* clipper) const override;
    float drawnRight(float rowHeight) const override;

private:
    static constexpr float kLeft = 10.0f;
};

} // namespace CEGUI

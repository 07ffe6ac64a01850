/*
 * Provides list and tree items with their own text layout and drawing, and the word wrapper behind
 * one of them. The wrapper's format breaks a parsed string into lines and stores them with their
 * sizes; its draw only replays that result, so format has to run first. The items share the base
 * class's stale flag for the parsed string: whichever of measuring or drawing comes first parses
 * the text, and later calls reuse it until the flag is cleared.
 */
#include "ListItems.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>

namespace CEGUI {

namespace {

// The parts and lines of a rendered string, which CEGUI 0.8 keeps to itself and its
// subclasses; read through pointers to the members, never through a cast.
struct RenderedStringParts : RenderedString {
    static const ComponentList& components(const RenderedString& text)
    {
        // Naming the protected member through the derived struct is what makes the access legal;
        // the resulting pointer belongs to the base class, so it applies to any RenderedString.
        return text.*(&RenderedStringParts::d_components);
    }
    static const LineList& lineList(const RenderedString& text)
    {
        return text.*(&RenderedStringParts::d_lines);
    }
};

} // namespace

// Walks the source once, part by part and word by word, keeping in x the width used on the current
// line. Text is not copied word by word: pieceStart marks where the pending run begins, and flush
// appends the run when a line ends or the part does. At width 100, with words 60 wide and a blank
// of 5, "aaa bbb" places "aaa" at x = 60; 60 + 5 + 60 is too wide, so "aaa" is flushed and "bbb"
// starts the next line with x = 60.
void LinearWordWrapper::format(const RenderedString& source, const Window* ref, float width)
{
    // The object is reused, so everything left by an earlier call is cleared first.
    lines = RenderedString();
    lineSizes.clear();
    extent = Sizef(0, 0);
    measured = 0;
    // The characters of each line made, for the count of what the line's size measures.
    std::vector<std::size_t> lineChars(1, 0);
    float x = 0;
    // True until something is placed on the line. An item too wide for an empty line stays there,
    // since a further break would gain no room.
    bool lineEmpty = true;
    const auto newLine = [&] {
        lines.appendLineBreak();
        lineChars.push_back(0);
        x = 0;
        lineEmpty = true;
    };
    const String& blanks = TextUtils::DefaultWrapDelimiters;
    const auto& parts = RenderedStringParts::components(source);
    const auto& sourceLines = RenderedStringParts::lineList(source);
    for (std::size_t l = 0; l < sourceLines.size(); ++l) {
        if (l > 0) {
            newLine();
        }
        // A source line is a pair: the index of its first part and the number of its parts.
        const std::size_t partsEnd = sourceLines[l].first + sourceLines[l].second;
        for (std::size_t i = sourceLines[l].first; i < partsEnd; ++i) {
            const RenderedStringComponent& part = *parts[i];
            const auto* text = dynamic_cast<const RenderedStringTextComponent*>(&part);
            // The part's own font wins over the window's.
            const Font* font =
                text ? (text->getFont() ? text->getFont() : (ref ? ref->getFont() : nullptr)) : nullptr;
            if (!text || !font) {
                // An image (or a text without a font): whole, on the next line when this one
                // has something and it does not fit beside it.
                const float partWidth = part.getPixelSize(ref).d_width;
                if (!lineEmpty && x + partWidth > width) {
                    newLine();
                }
                lines.appendComponent(part);
                x += partWidth;
                lineEmpty = false;
                continue;
            }
            const String& all = text->getText();
            const std::size_t length = all.length();
            x += text->getLeftPadding() + text->getRightPadding();
            // The part's characters from pieceStart on are on the current line. Each piece is
            // a copy of the part with its text left out, so that no line copies the whole text.
            std::size_t pieceStart = 0;
            RenderedStringTextComponent blankPiece(String(), text->getFont());
            blankPiece.setColours(text->getColours());
            blankPiece.setPadding(text->getPadding());
            blankPiece.setVerticalFormatting(text->getVerticalFormatting());
            blankPiece.setAspectLock(text->getAspectLock());
            const auto flush = [&](std::size_t upTo) {
                // An empty run adds no component, so flushing at a point already reached is
                // harmless.
                if (upTo > pieceStart) {
                    RenderedStringTextComponent piece(blankPiece);
                    piece.setText(all.substr(pieceStart, upTo - pieceStart));
                    lines.appendComponent(piece);
                    lineChars.back() += upTo - pieceStart;
                }
            };
            const auto measure = [&](std::size_t from, std::size_t to) {
                // measured counts the characters handed to the font, as a gauge of the work done.
                measured += to - from;
                return from < to ? font->getTextExtent(all.substr(from, to - from)) : 0.0f;
            };
            std::size_t pos = 0;
            while (pos < length) {
                std::size_t wordStart = all.find_first_not_of(blanks, pos);
                if (wordStart == String::npos) {
                    wordStart = length;
                }
                std::size_t wordEnd = all.find_first_of(blanks, wordStart);
                if (wordEnd == String::npos) {
                    wordEnd = length;
                }
                const float blank = measure(pos, wordStart);
                const float word = measure(wordStart, wordEnd);
                // The blanks before a word count towards the fit together with the word, and x
                // moves past both.
                if (x + blank + word <= width) {
                    x += blank + word;
                    lineEmpty = false;
                    pos = wordEnd;
                    continue;
                }
                std::size_t at = pos;
                if (!lineEmpty) {
                    // The word begins the next line, without the blanks before it.
                    flush(pos);
                    newLine();
                    // The run restarts at the word itself, which drops the blanks at the break
                    // from both lines.
                    pieceStart = at = wordStart;
                    if (word <= width) {
                        x = word;
                        lineEmpty = false;
                        pos = wordEnd;
                        continue;
                    }
                }
                // Alone on its line and still too wide: cut it between characters, walking
                // them once; at least one character a line.
                for (;;) {
                    // With characters 10 wide and a width of 35, the pixel falls in the fourth
                    // character, so a word of ten is cut into lines of 3, 3, 3 and 1.
                    const std::size_t reached = font->getCharAtPixel(all, at, width - x);
                    measured += std::min(reached, length - 1) - at + 1;
                    std::size_t cut = std::min(reached, wordEnd);
                    // Not even one character fits. Without this step the cut would stay where it
                    // is and the loop would not end.
                    if (cut == at) {
                        cut = at + 1;
                    }
                    // The rest of the word fits; it stays in the pending run, so that the next
                    // word can follow on the same line.
                    if (cut >= wordEnd) {
                        x += measure(at, wordEnd);
                        lineEmpty = false;
                        break;
                    }
                    flush(cut);
                    newLine();
                    pieceStart = at = cut;
                }
                pos = wordEnd;
            }
            // The last run of the part is still pending here.
            flush(length);
        }
    }
    // Sizes are taken from the finished lines, so a line holding several parts or an image gets
    // its real height. lineSizes stays parallel to the lines, as draw relies on.
    for (std::size_t i = 0; i < lines.getLineCount(); ++i) {
        const Sizef size = lines.getPixelSize(ref, i);
        measured += lineChars[i];
        lineSizes.push_back(size);
        extent.d_width = std::max(extent.d_width, size.d_width);
        extent.d_height += size.d_height;
    }
}

void LinearWordWrapper::draw(const Window* ref, GeometryBuffer& buffer, const Vector2f& position,
                             const ColourRect* modColours, const Rectf* clip) const
{
    Vector2f at(position);
    for (std::size_t i = 0; i < lineSizes.size(); ++i) {
        lines.draw(ref, i, buffer, at, modColours, clip, 0.0f);
        at.d_y += lineSizes[i].d_height;
    }
}

void EmptyTagKeepingParser::processControlString(RenderedString& rs, const String& ctrl_str)
{
    // An empty tag is put back as the two characters the text had; all other tags go to the base
    // parser.
    if (ctrl_str.empty()) {
        appendRenderedText(rs, "[]");
        return;
    }
    BasicRenderedStringParser::processControlString(rs, ctrl_str);
}

ListboxMarkedTextItem::ListboxMarkedTextItem(const String& text) : ListboxTextItem(text) {}

const RenderedString& ListboxMarkedTextItem::getRenderedText() const
{
    // The base item parses with its own parser only while the rendered string is stale:
    // parsed here first, it draws and measures this one.
    if (!d_renderedStringValid) {
        // One parser serves every item of this type. The cast is there because parse takes a
        // non-const font.
        static EmptyTagKeepingParser parser;
        d_renderedString = parser.parse(getTextVisual(), const_cast<Font*>(getFont()), &d_textCols);
        d_renderedStringValid = true;
    }
    return d_renderedString;
}

Sizef ListboxMarkedTextItem::getPixelSize() const
{
    // Parsing ahead sets the valid flag, so the base call uses this item's string. Without a font
    // there is nothing to parse with.
    if (getFont()) {
        getRenderedText();
    }
    return ListboxTextItem::getPixelSize();
}

void ListboxMarkedTextItem::draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
                                 const Rectf* clipper) const
{
    if (getFont()) {
        getRenderedText();
    }
    ListboxTextItem::draw(buffer, targetRect, alpha, clipper);
}

// The last argument turns on auto-delete: the list deletes the item when it removes it.
ListboxWordWrapItem::ListboxWordWrapItem(const String& text) : ListboxTextItem(text, 0, nullptr, false, true)
{
}

// Wraps the text to the width of the owning list and keeps the result. Wrapping happens again only
// when the parsed string has gone stale; until then the stored size is returned.
Sizef ListboxWordWrapItem::getPixelSize() const
{
    const auto* list = dynamic_cast<const Listbox*>(getOwnerWindow());
    if (!list || !getFont()) {
        return Sizef(0, 0);
    }
    if (!d_renderedStringValid) {
        parseTextString();
        const Sizef area = list->getListRenderArea().getSize();
        wrapper.format(d_renderedString, list, area.d_width - 4);
        // The reported height is 2 less than the lines need, and draw lowers the clip edge by 2 in
        // return. Three lines of 16 report 46 and may still draw down to 48.
        pixelSize = Sizef(wrapper.getExtent().d_width, wrapper.getExtent().d_height - 2);
    }
    return pixelSize;
}

void ListboxWordWrapItem::draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
                               const Rectf* clipper) const
{
    if (d_selected && d_selectBrush) {
        d_selectBrush->render(buffer, targetRect, clipper, getModulateAlphaColourRect(d_selectCols, alpha));
    }
    const Font* font = getFont();
    if (!font) {
        return;
    }
    Rectf textClip = clipper ? *clipper : targetRect;
    textClip.d_max.d_y += 2;
    Vector2f position(targetRect.d_min);
    position.d_y += std::round((font->getLineSpacing() - font->getFontHeight()) * 0.5f);
    if (!d_renderedStringValid) {
        // Called for its side effect: it parses and wraps, so the wrapper has lines to draw.
        getPixelSize();
    }
    ColourRect modulated(0xFFFFFFFF);
    modulated.modulateAlpha(alpha);
    wrapper.draw(getOwnerWindow(), buffer, position, &modulated, &textClip);
}

void QorTreeItem::draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
                       const Rectf* clipper) const
{
    // The tree's geometry is in its own coordinates: its left edge is at x = 0.
    Rectf content(targetRect);
    // The row's own left edge is replaced, so every item starts at kLeft whatever its depth in the
    // tree.
    content.d_min.d_x = kLeft;
    Rectf clip = clipper ? *clipper : targetRect;
    clip.d_min.d_x = 0;
    if (d_iconImage) {
        // The icon is a square as high as the row; the selection brush and the text begin to its
        // right.
        const float side = targetRect.getHeight();
        const Rectf iconRect(content.d_min, Sizef(side, side));
        d_iconImage->render(buffer, iconRect, &clip,
                            getModulateAlphaColourRect(ColourRect(0xFFFFFFFF), alpha));
        content.d_min.d_x += side;
    }
    if (d_selected && d_selectBrush) {
        d_selectBrush->render(buffer, content, &clip, getModulateAlphaColourRect(d_selectCols, alpha));
    }
    const Font* font = getFont();
    if (!font) {
        return;
    }
    Vector2f position(content.d_min);
    position.d_y -= (font->getLineSpacing() - font->getBaseline()) * 0.5f;
    if (!d_renderedStringValid) {
        parseTextString();
    }
    ColourRect modulated(0xFFFFFFFF);
    modulated.modulateAlpha(alpha);
    for (size_t line = 0; line < d_renderedString.getLineCount(); ++line) {
        d_renderedString.draw(d_owner, line, buffer, position, &modulated, &clip, 0.0f);
        position.d_y += d_renderedString.getPixelSize(d_owner, line).d_height;
    }
}

// Must add up the same parts as draw: the fixed left edge, the square icon if there is one, and
// the text. rowHeight has to be the height of the rectangle draw gets; with a row of 20 and a text
// of 80, the result is kLeft + 100 with an icon and kLeft + 80 without.
float QorTreeItem::drawnRight(float rowHeight) const
{
    return kLeft + (d_iconImage ? rowHeight : 0.0f) + getPixelSize().d_width;
}

} // namespace CEGUI

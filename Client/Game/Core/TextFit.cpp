#include "TextFit.h"

#include "GUICompat.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/RenderedStringWordWrapper.h>
#include <CEGUI/falagard/WidgetLookManager.h>
#include <CEGUI/falagard/XMLEnumHelper.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace TextFit {

namespace {

// Half a pixel for the rounding of glyph advances.
constexpr float kSlack = 0.5f;
// The room a button's caption keeps clear of the side edges of the frame drawn under it. The
// stock button's edge images end in upright lines at their inner side: a caption closer than
// this reads as touching them. (A tab's edge images draw their line at the outer side.)
constexpr float kButtonPadding = 4.0f;
// Windows whose rectangles share less than this in either direction only touch.
constexpr float kLeastOverlap = 2.0f;
// Where the stock tree draws a row's text: past the expand button, one step further right
// for each level of depth.
constexpr float kTreeIndent = 20.0f;
// Rows of a list or tree named in a reason: enough to find them, few enough to read.
constexpr int kRowsNamed = 3;

std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

bool wraps(CEGUI::HorizontalTextFormatting f)
{
    return f == CEGUI::HTF_WORDWRAP_LEFT_ALIGNED || f == CEGUI::HTF_WORDWRAP_RIGHT_ALIGNED ||
           f == CEGUI::HTF_WORDWRAP_CENTRE_ALIGNED || f == CEGUI::HTF_WORDWRAP_JUSTIFIED;
}

// Where a window draws its own text (in the window's pixels), in which font, and how it
// places the text there.
struct TextArea {
    CEGUI::Rectf rect;
    const CEGUI::Font* font;
    CEGUI::HorizontalTextFormatting horz;
    CEGUI::VerticalTextFormatting vert;
};

const CEGUI::WidgetLookFeel* lookOf(const CEGUI::Window& w)
{
    if (w.getLookNFeel().empty()) {
        return nullptr;
    }
    return &CEGUI::WidgetLookManager::getSingleton().getWidgetLook(w.getLookNFeel());
}

// A static text draws its text itself, in the named area its frame setting chooses (as its
// renderer picks it, without scroll bars: one that scrolls is left out).
bool staticTextArea(const CEGUI::Window& w, std::vector<TextArea>& areas)
{
    // The renderer module is loaded at run time: known by name, not by class.
    if (w.getWindowRendererName() != "Core/StaticText") {
        return false;
    }
    if (w.getProperty("VertScrollbar") == "true" || w.getProperty("HorzScrollbar") == "true") {
        return true;
    }
    const CEGUI::WidgetLookFeel* look = lookOf(w);
    if (!look) {
        return true;
    }
    const CEGUI::String name =
        w.getProperty("FrameEnabled") == "true" ? "WithFrameTextRenderArea" : "NoFrameTextRenderArea";
    const CEGUI::String found = look->isNamedAreaDefined(name) ? name : "WithFrameTextRenderArea";
    areas.push_back(
        {look->getNamedArea(found).getArea().getPixelRect(w), w.getFont(),
         CEGUI::PropertyHelper<CEGUI::HorizontalTextFormatting>::fromString(w.getProperty("HorzFormatting")),
         CEGUI::PropertyHelper<CEGUI::VerticalTextFormatting>::fromString(w.getProperty("VertFormatting"))});
    return true;
}

// The font a text component draws in: the one a property of the window names, its own, or
// the window's.
const CEGUI::Font* componentFont(const CEGUI::TextComponent& text, const CEGUI::Window& w)
{
    CEGUI::FontManager& fonts = CEGUI::FontManager::getSingleton();
    if (!text.getFontPropertySource().empty()) {
        const CEGUI::String name = w.getProperty(text.getFontPropertySource());
        return fonts.isDefined(name) ? &fonts.get(name) : nullptr;
    }
    if (!text.getFont().empty()) {
        return fonts.isDefined(text.getFont()) ? &fonts.get(text.getFont()) : nullptr;
    }
    return w.getFont();
}

// The imagery sections a look draws in any of its states, each found in the look that names
// it in that state (a state of an inherited look draws that look's sections, whatever the
// inheriting look defines under the same names).
std::vector<const CEGUI::ImagerySection*> drawnSections(const CEGUI::WidgetLookFeel& look)
{
    CEGUI::WidgetLookManager& looks = CEGUI::WidgetLookManager::getSingleton();
    std::vector<const CEGUI::ImagerySection*> sections;
    for (const CEGUI::String& state : look.getStateImageryNames(true)) {
        for (auto layer = look.getStateImagery(state).getLayerIterator(); !layer.isAtEnd(); ++layer) {
            // The iterators hand out copies: keep the layer while its sections are walked.
            const CEGUI::LayerSpecification kept = *layer;
            for (auto entry = kept.getSectionIterator(); !entry.isAtEnd(); ++entry) {
                const CEGUI::SectionSpecification named = *entry;
                const CEGUI::ImagerySection* section = &looks.getWidgetLook(named.getOwnerWidgetLookFeel())
                                                            .getImagerySection(named.getSectionName());
                if (std::find(sections.begin(), sections.end(), section) == sections.end()) {
                    sections.push_back(section);
                }
            }
        }
    }
    return sections;
}

// A text drawn over a frame of the look (a button's sides) has the room between the frame's
// side edges, whose images draw the frame's upright lines, on a button less a few pixels clear
// of them. The top and bottom edges are left to the text: a line's height holds the font's
// leading, which may cross them unseen.
CEGUI::Rectf insideFrames(const std::vector<const CEGUI::ImagerySection*>& sections, const CEGUI::Rectf& area,
                          const CEGUI::Window& w)
{
    const float padding = dynamic_cast<const CEGUI::PushButton*>(&w) ? kButtonPadding : 0.0f;
    float left = 0;
    float right = 0;
    auto edgeWidth = [&w](const CEGUI::FrameComponent& frame, CEGUI::FrameImageComponent part) {
        const CEGUI::Image* image = frame.getImage(part, w);
        return image ? image->getRenderedSize().d_width : 0.0f;
    };
    for (const CEGUI::ImagerySection* section : sections) {
        auto it = section->getFrameComponentIterator();
        for (; !it.isAtEnd(); ++it) {
            const CEGUI::FrameComponent& frame = *it;
            const CEGUI::Rectf outer = frame.getComponentArea().getPixelRect(w);
            if (outer.left() > area.left() || outer.top() > area.top() || outer.right() < area.right() ||
                outer.bottom() < area.bottom()) {
                continue;
            }
            const float leftEdge = edgeWidth(frame, CEGUI::FIC_LEFT_EDGE);
            const float rightEdge = edgeWidth(frame, CEGUI::FIC_RIGHT_EDGE);
            if (leftEdge > 0) {
                left = std::max(left, outer.left() + leftEdge + padding - area.left());
            }
            if (rightEdge > 0) {
                right = std::max(right, area.right() - (outer.right() - rightEdge - padding));
            }
        }
    }
    return CEGUI::Rectf(area.left() + left, area.top(), area.right() - right, area.bottom());
}

// Any other look draws the window's text through the text components of its imagery that
// have no text of their own.
void lookTextAreas(const CEGUI::Window& w, std::vector<TextArea>& areas)
{
    const CEGUI::WidgetLookFeel* look = lookOf(w);
    if (!look) {
        return;
    }
    const std::vector<const CEGUI::ImagerySection*> sections = drawnSections(*look);
    for (const CEGUI::ImagerySection* section : sections) {
        auto it = section->getTextComponentIterator();
        for (; !it.isAtEnd(); ++it) {
            const CEGUI::TextComponent& text = *it;
            if (!text.getText().empty() || !text.getTextPropertySource().empty()) {
                continue;
            }
            const CEGUI::Rectf rect = insideFrames(sections, text.getComponentArea().getPixelRect(w), w);
            const bool seen =
                std::any_of(areas.begin(), areas.end(), [&](const TextArea& a) { return a.rect == rect; });
            if (!seen) {
                areas.push_back({rect, componentFont(text, w), text.getHorizontalFormatting(w),
                                 text.getVerticalFormatting(w)});
            }
        }
    }
}

std::vector<TextArea> captionAreas(const CEGUI::Window& w)
{
    std::vector<TextArea> areas;
    if (!staticTextArea(w, areas)) {
        lookTextAreas(w, areas);
    }
    return areas;
}

// The characters of a text that its font cannot draw (markup is not drawn).
std::string missingGlyphs(const CEGUI::Window& w, const CEGUI::Font& font)
{
    const CEGUI::String& text = w.getTextVisual();
    std::string missing;
    bool inMarkup = false;
    for (size_t i = 0; i < text.length(); ++i) {
        const CEGUI::utf32 c = text[i];
        if (w.isTextParsingEnabled() && (c == '[' || (inMarkup && c == ']'))) {
            inMarkup = c == '[';
            continue;
        }
        if (inMarkup || c == '\n' || c == ' ') {
            continue;
        }
        if (!font.getGlyphData(c)) {
            missing += str(CEGUI::String(1, c));
        }
    }
    return missing;
}

// The caption as the window draws it in `area`: its own rendered string, or its text parsed
// again in the font of a look that names another.
CEGUI::RenderedString shownString(const CEGUI::Window& w, const TextArea& area)
{
    if (area.font == w.getFont()) {
        return w.getRenderedString();
    }
    return w.getRenderedStringParser().parse(w.getTextVisual(), area.font, nullptr);
}

CEGUI::Sizef extent(const CEGUI::RenderedString& shown, const CEGUI::Window& w)
{
    CEGUI::Sizef size(0, 0);
    for (size_t line = 0; line < shown.getLineCount(); ++line) {
        const CEGUI::Sizef lineSize = shown.getPixelSize(&w, line);
        size.d_width = std::max(size.d_width, lineSize.d_width);
        size.d_height += lineSize.d_height;
    }
    return size;
}

// The parts and lines of a rendered string, which CEGUI 0.8 keeps to itself and its
// subclasses; read through pointers to the members, never through a cast.
struct RenderedStringParts : CEGUI::RenderedString {
    static const ComponentList& components(const CEGUI::RenderedString& text)
    {
        return text.*(&RenderedStringParts::d_components);
    }
    static const LineList& lines(const CEGUI::RenderedString& text)
    {
        return text.*(&RenderedStringParts::d_lines);
    }
};

// Where the text's glyphs lie in the window, placed in the area as its formatting places it:
// each text part of each line from the top of its font's ascent to the bottom of its
// descent (an image in the line, or a taller font, moves the part within the line as the
// part's alignment says). Empty when no part holds text.
CEGUI::Rectf inkRect(const CEGUI::RenderedString& shown, const CEGUI::Window& w, const TextArea& area)
{
    const auto& parts = RenderedStringParts::components(shown);
    const auto& lines = RenderedStringParts::lines(shown);
    float height = 0;
    for (size_t line = 0; line < lines.size(); ++line) {
        height += shown.getPixelSize(&w, line).d_height;
    }
    float y = area.rect.top();
    if (area.vert == CEGUI::VTF_BOTTOM_ALIGNED) {
        y = area.rect.bottom() - height;
    } else if (area.vert == CEGUI::VTF_CENTRE_ALIGNED) {
        y = area.rect.top() + (area.rect.getHeight() - height) * 0.5f;
    }
    bool found = false;
    CEGUI::Rectf ink;
    for (size_t line = 0; line < lines.size(); ++line) {
        const CEGUI::Sizef lineSize = shown.getPixelSize(&w, line);
        float x = area.rect.left();
        if (area.horz == CEGUI::HTF_RIGHT_ALIGNED) {
            x = area.rect.right() - lineSize.d_width;
        } else if (area.horz == CEGUI::HTF_CENTRE_ALIGNED) {
            x = area.rect.left() + (area.rect.getWidth() - lineSize.d_width) * 0.5f;
        }
        for (size_t i = lines[line].first; i < lines[line].first + lines[line].second; ++i) {
            const CEGUI::RenderedStringComponent& part = *parts[i];
            const CEGUI::Sizef size = part.getPixelSize(&w);
            const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&part);
            const CEGUI::Font* font = text && text->getFont() ? text->getFont() : w.getFont();
            if (text && font && !text->getText().empty()) {
                const CEGUI::Rectf& padding = part.getPadding();
                float top = y;
                if (part.getVerticalFormatting() == CEGUI::VF_BOTTOM_ALIGNED) {
                    top = y + lineSize.d_height - size.d_height;
                } else if (part.getVerticalFormatting() == CEGUI::VF_CENTRE_ALIGNED) {
                    top = y + (lineSize.d_height - size.d_height) * 0.5f;
                }
                top += padding.top();
                const CEGUI::Rectf glyphs(x + padding.left(), top, x + size.d_width - padding.right(),
                                          top + font->getFontHeight());
                ink = found ? CEGUI::Rectf(std::min(ink.left(), glyphs.left()),
                                           std::min(ink.top(), glyphs.top()),
                                           std::max(ink.right(), glyphs.right()),
                                           std::max(ink.bottom(), glyphs.bottom()))
                            : glyphs;
                found = true;
            }
            x += size.d_width;
        }
        y += lineSize.d_height;
    }
    return found ? ink : CEGUI::Rectf();
}

// The nearest parent that scrolls what it holds, if any.
const CEGUI::Window* scrollingParent(const CEGUI::Window& w)
{
    for (const CEGUI::Window* p = w.getParent(); p; p = p->getParent()) {
        if (dynamic_cast<const CEGUI::ItemListBase*>(p) || dynamic_cast<const CEGUI::ScrollablePane*>(p)) {
            return p;
        }
    }
    return nullptr;
}

bool scrollsAcross(const CEGUI::Window& scroller)
{
    const CEGUI::Scrollbar* bar = nullptr;
    if (const auto* list = dynamic_cast<const CEGUI::ScrolledItemListBase*>(&scroller)) {
        bar = list->getHorzScrollbar();
    } else if (const auto* pane = dynamic_cast<const CEGUI::ScrollablePane*>(&scroller)) {
        bar = pane->getHorzScrollbar();
    }
    return bar && bar->isEffectiveVisible();
}

// The text's glyphs against what the window's parents leave of it on the screen: a label that
// stands past its parent's edge, a row wider than its list. What a parent scrolls may be cut
// in the direction it scrolls.
std::string cutByParents(const CEGUI::Window& w, const CEGUI::Rectf& ink)
{
    const CEGUI::Rectf origin = w.getUnclippedOuterRect().get();
    const CEGUI::Rectf glyphs = CEGUI::Rectf(ink.getPosition() + origin.getPosition(), ink.getSize());
    const CEGUI::Rectf& seen = w.getOuterRectClipper();
    if (seen.getWidth() <= 0 || seen.getHeight() <= 0) {
        return {}; // not drawn at all: scrolled out of its list, or its parents have no room yet
    }
    const CEGUI::Window* scroller = scrollingParent(w);
    const bool across = !scroller || !scrollsAcross(*scroller);
    const bool down = !scroller;
    std::ostringstream why;
    if (across && (glyphs.left() < seen.left() - kSlack || glyphs.right() > seen.right() + kSlack)) {
        why << "cut at the side: the text spans " << glyphs.left() << " to " << glyphs.right() << ", "
            << seen.left() << " to " << seen.right() << " shows ";
    }
    if (down && (glyphs.top() < seen.top() - kSlack || glyphs.bottom() > seen.bottom() + kSlack)) {
        why << "cut at the top or bottom: the glyphs span " << glyphs.top() << " to " << glyphs.bottom()
            << ", " << seen.top() << " to " << seen.bottom() << " shows ";
    }
    return why.str();
}

std::string captionOverrun(const CEGUI::Window& w)
{
    if (w.getText().empty() || w.getPixelSize().d_width <= 0 || w.getPixelSize().d_height <= 0) {
        return {};
    }
    for (const TextArea& area : captionAreas(w)) {
        if (!area.font) {
            continue;
        }
        const CEGUI::RenderedString shown = shownString(w, area);
        std::ostringstream why;
        if (wraps(area.horz)) {
            // A wrapped text may be as wide as its words; its lines must fit the height.
            CEGUI::RenderedStringWordWrapper<CEGUI::LeftAlignedRenderedString> wrapped(shown);
            wrapped.format(&w, area.rect.getSize());
            const float height = wrapped.getVerticalExtent(&w);
            if (height > area.rect.getHeight() + kSlack) {
                why << "wrapped height " << height << " > " << area.rect.getHeight() << " ";
            }
        } else {
            const CEGUI::Sizef size = extent(shown, w);
            if (size.d_width > area.rect.getWidth() + kSlack) {
                why << "width " << size.d_width << " > " << area.rect.getWidth() << " ";
            }
            if (size.d_height > area.rect.getHeight() + kSlack) {
                why << "height " << size.d_height << " > " << area.rect.getHeight() << " ";
            }
            const CEGUI::Rectf ink = inkRect(shown, w, area);
            if (why.str().empty() && ink.getWidth() > 0) {
                why << cutByParents(w, ink);
            }
        }
        const std::string missing = missingGlyphs(w, *area.font);
        if (!missing.empty()) {
            why << "no glyph in " << str(area.font->getName()) << " for \"" << missing << "\" ";
        }
        if (!why.str().empty()) {
            return why.str() + "(font " + str(area.font->getName()) + ")";
        }
    }
    return {};
}

// An edit box centres its line in its text area and cuts what stands out of it: the area
// must be as tall as the font's ascent and descent, or the tops of capitals, descenders and
// underscores are cut off.
std::string editboxOverrun(const CEGUI::Window& w)
{
    const CEGUI::WidgetLookFeel* look = lookOf(w);
    const CEGUI::Font* font = w.getFont();
    if (!look || !font || !look->isNamedAreaDefined("TextArea") || w.getPixelSize().d_height <= 0) {
        return {};
    }
    const float room = look->getNamedArea("TextArea").getArea().getPixelRect(w).getHeight();
    if (font->getFontHeight() > room + kSlack) {
        std::ostringstream why;
        why << "height " << font->getFontHeight() << " > " << room << " (font " << str(font->getName())
            << ")";
        return why.str();
    }
    return {};
}

void nameRow(std::ostringstream& why, int& named, const CEGUI::String& text, float width, float room)
{
    if (named++ < kRowsNamed) {
        why << "row \"" << str(text) << "\" width " << width << " > " << room << " ";
    }
}

// A row wider than its list brings up the list's scroll bar across it: the row is read only by
// scrolling, cut at the list's edge. Lists that are to scroll across say so.
std::string listOverrun(const CEGUI::Listbox& list)
{
    if (list.isHorzScrollbarAlwaysShown()) {
        return {};
    }
    const float room = list.getListRenderArea().getWidth();
    std::ostringstream why;
    int named = 0;
    for (size_t i = 0; i < list.getItemCount(); ++i) {
        const CEGUI::ListboxItem* row = list.getListboxItemFromIndex(i);
        const float width = row->getPixelSize().d_width;
        if (width > room + kSlack) {
            nameRow(why, named, row->getText(), width, room);
        }
    }
    return why.str();
}

// The tree keeps its rows and the area it draws them in to itself; a member pointer taken in
// a derived class reads them without changing the tree.
struct TreeParts : CEGUI::Tree {
    static const std::vector<CEGUI::TreeItem*>& rows(const CEGUI::Tree& tree)
    {
        return tree.*(&TreeParts::d_listItems);
    }
    static CEGUI::Rectf area(const CEGUI::Tree& tree) { return (tree.*(&TreeParts::getTreeRenderArea))(); }
};

void treeRowsOverrun(const std::vector<CEGUI::TreeItem*>& rows, int depth, float room,
                     std::ostringstream& why, int& named)
{
    for (CEGUI::TreeItem* row : rows) {
        const CEGUI::Sizef size = row->getPixelSize();
        const auto* drawn = dynamic_cast<const DrawnRow*>(row);
        const float right =
            drawn ? drawn->drawnRight(size.d_height) : kTreeIndent * (depth + 1) + size.d_width;
        if (right > room + kSlack) {
            nameRow(why, named, row->getText(), right, room);
        }
        if (row->getIsOpen()) {
            treeRowsOverrun(row->getItemList(), depth + 1, room, why, named);
        }
    }
}

std::string treeOverrun(const CEGUI::Tree& tree)
{
    if (tree.isHorzScrollbarAlwaysShown()) {
        return {};
    }
    // The rows are drawn from the tree's left edge to the right of its row area.
    const float room = TreeParts::area(tree).right();
    std::ostringstream why;
    int named = 0;
    treeRowsOverrun(TreeParts::rows(tree), 0, room, why, named);
    return why.str();
}

// --- Windows drawn over one another -------------------------------------------------------

// What a shown window brings to the screen where it stands.
struct Shown {
    const CEGUI::Window* window;
    CEGUI::Rectf rect; // the part of it that its parents let show, on the screen
    bool input;        // takes the pointer
    bool text;         // shows text
    CEGUI::Rectf textRect;
    bool imagery; // draws more than text
};

bool takesPointer(const CEGUI::Window& w)
{
    if (w.isMousePassThroughEnabled()) {
        return false;
    }
    return dynamic_cast<const CEGUI::ButtonBase*>(&w) || dynamic_cast<const CEGUI::Editbox*>(&w) ||
           dynamic_cast<const CEGUI::MultiLineEditbox*>(&w) || dynamic_cast<const CEGUI::Listbox*>(&w) ||
           dynamic_cast<const CEGUI::ItemListBase*>(&w) || dynamic_cast<const CEGUI::ItemEntry*>(&w) ||
           dynamic_cast<const CEGUI::Tree*>(&w) || dynamic_cast<const CEGUI::Spinner*>(&w) ||
           dynamic_cast<const CEGUI::Scrollbar*>(&w) || dynamic_cast<const CEGUI::Slider*>(&w);
}

bool drawsImagery(const CEGUI::Window& w)
{
    const CEGUI::WidgetLookFeel* look = lookOf(w);
    if (!look || w.getEffectiveAlpha() <= 0) {
        return false;
    }
    const CEGUI::String renderer = w.getWindowRendererName();
    if (renderer == "Core/StaticImage" || renderer == "Core/StaticText") {
        return w.getProperty("FrameEnabled") == "true" || w.getProperty("BackgroundEnabled") == "true" ||
               (w.isPropertyPresent("Image") && !w.getProperty("Image").empty());
    }
    for (const CEGUI::ImagerySection* section : drawnSections(*look)) {
        if (!section->getFrameComponentIterator().isAtEnd() ||
            !section->getImageryComponentIterator().isAtEnd()) {
            return true;
        }
    }
    return false;
}

CEGUI::Rectf onScreen(const CEGUI::Window& w, const CEGUI::Rectf& local)
{
    const CEGUI::Vector2f origin = w.getUnclippedOuterRect().get().getPosition();
    return CEGUI::Rectf(local.getPosition() + origin, local.getSize());
}

// Where the window's text lies on the screen, if it shows any.
bool textRect(const CEGUI::Window& w, CEGUI::Rectf& rect)
{
    if (dynamic_cast<const CEGUI::Editbox*>(&w) || dynamic_cast<const CEGUI::MultiLineEditbox*>(&w)) {
        if (w.getText().empty()) {
            return false;
        }
        const CEGUI::WidgetLookFeel* look = lookOf(w);
        rect = look && look->isNamedAreaDefined("TextArea")
                   ? onScreen(w, look->getNamedArea("TextArea").getArea().getPixelRect(w))
                   : w.getUnclippedOuterRect().get();
        return true;
    }
    if (const auto* list = dynamic_cast<const CEGUI::Listbox*>(&w)) {
        rect = onScreen(w, list->getListRenderArea());
        return list->getItemCount() > 0;
    }
    if (const auto* tree = dynamic_cast<const CEGUI::Tree*>(&w)) {
        rect = onScreen(w, TreeParts::area(*tree));
        return tree->getItemCount() > 0;
    }
    if (scrollsOrWraps(w) || w.getText().empty()) {
        return false;
    }
    bool found = false;
    for (const TextArea& area : captionAreas(w)) {
        if (!area.font) {
            continue;
        }
        const CEGUI::Rectf ink = wraps(area.horz) ? area.rect : inkRect(shownString(w, area), w, area);
        if (ink.getWidth() <= 0) {
            continue;
        }
        const CEGUI::Rectf here = onScreen(w, ink);
        rect =
            found ? CEGUI::Rectf(std::min(rect.left(), here.left()), std::min(rect.top(), here.top()),
                                 std::max(rect.right(), here.right()), std::max(rect.bottom(), here.bottom()))
                  : here;
        found = true;
    }
    return found;
}

// `clip`: what the window's parent shows of its children. A window drawn through a surface of
// its own (one that is turned, as the talent chart's lines are) reports its whole rectangle
// as its clipper, though the surface is drawn cut to the parent.
void collectShown(const CEGUI::Window& w, std::vector<Shown>& shown, const CEGUI::Rectf* clip)
{
    if (!w.isVisible()) {
        return;
    }
    CEGUI::Rectf rect = w.getOuterRectClipper();
    if (clip && w.isClippedByParent()) {
        rect = rect.getIntersection(*clip);
    }
    if (rect.getWidth() > 0 && rect.getHeight() > 0) {
        Shown s{&w, rect, takesPointer(w), false, CEGUI::Rectf(), drawsImagery(w)};
        s.text = textRect(w, s.textRect);
        if (s.text) {
            s.textRect = s.textRect.getIntersection(rect);
            s.text = s.textRect.getWidth() > 0 && s.textRect.getHeight() > 0;
        }
        if (s.input || s.text || s.imagery) {
            shown.push_back(s);
        }
    }
    CEGUI::Rectf inner = w.getInnerRectClipper();
    if (clip && w.isClippedByParent()) {
        inner = inner.getIntersection(*clip);
    }
    for (size_t i = 0; i < w.getChildCount(); ++i) {
        const CEGUI::Window& child = *w.getChildAtIdx(i);
        collectShown(child, shown, child.isNonClient() ? &rect : &inner);
    }
}

bool meets(const CEGUI::Rectf& a, const CEGUI::Rectf& b)
{
    const CEGUI::Rectf both = a.getIntersection(b);
    return both.getWidth() >= kLeastOverlap && both.getHeight() >= kLeastOverlap;
}

// A window that stands over whatever lies under it by design.
bool liesOverByDesign(const CEGUI::Window& w)
{
    return w.isAlwaysOnTop() || dynamic_cast<const CEGUI::FrameWindow*>(&w) ||
           dynamic_cast<const CEGUI::Tooltip*>(&w) || dynamic_cast<const CEGUI::PopupMenu*>(&w) ||
           dynamic_cast<const CEGUI::ComboDropList*>(&w);
}

// Whether the window, standing beside `other` in their nearest common parent, lies over it by
// design: a part its widget's look puts there, or one that names `other` ("*": any of its
// siblings, as a map's markers stand where the world's characters stand) as what it lies over.
bool liesOver(const CEGUI::Window& branch, const CEGUI::Window& other)
{
    if (branch.isAutoWindow()) {
        return true;
    }
    if (!branch.isUserStringDefined("LiesOver")) {
        return false;
    }
    const CEGUI::String& over = branch.getUserString("LiesOver");
    return over == "*" || over == other.getName();
}

// Whether the two windows (neither inside the other) stand where they do by design: some
// window between one of them and their nearest common parent lies over things, or the
// branch of one lies over the other's.
bool overlapMeant(const CEGUI::Window& a, const CEGUI::Window& b)
{
    std::vector<const CEGUI::Window*> chainA;
    for (const CEGUI::Window* w = &a; w; w = w->getParent()) {
        chainA.push_back(w);
    }
    const CEGUI::Window* branchB = nullptr;
    const CEGUI::Window* common = nullptr;
    for (const CEGUI::Window* w = &b; w; w = w->getParent()) {
        if (std::find(chainA.begin(), chainA.end(), w) != chainA.end()) {
            common = w;
            break;
        }
        if (liesOverByDesign(*w)) {
            return true;
        }
        branchB = w;
    }
    const CEGUI::Window* branchA = nullptr;
    for (const CEGUI::Window* w : chainA) {
        if (w == common) {
            break;
        }
        if (liesOverByDesign(*w)) {
            return true;
        }
        branchA = w;
    }
    if (!branchA || !branchB) {
        return true; // one holds the other
    }
    return liesOver(*branchA, *branchB) || liesOver(*branchB, *branchA);
}

} // namespace

bool scrollsOrWraps(const CEGUI::Window& w)
{
    return dynamic_cast<const CEGUI::Editbox*>(&w) || dynamic_cast<const CEGUI::MultiLineEditbox*>(&w) ||
           dynamic_cast<const CEGUI::Listbox*>(&w) || dynamic_cast<const CEGUI::ItemListBase*>(&w) ||
           dynamic_cast<const CEGUI::Combobox*>(&w) || dynamic_cast<const CEGUI::Tree*>(&w) ||
           dynamic_cast<const CEGUI::Spinner*>(&w);
}

std::string overrun(const CEGUI::Window& w)
{
    if (dynamic_cast<const CEGUI::Editbox*>(&w)) {
        return editboxOverrun(w);
    }
    if (const auto* list = dynamic_cast<const CEGUI::Listbox*>(&w)) {
        return listOverrun(*list);
    }
    if (const auto* tree = dynamic_cast<const CEGUI::Tree*>(&w)) {
        return treeOverrun(*tree);
    }
    if (scrollsOrWraps(w)) {
        return {};
    }
    return captionOverrun(w);
}

CEGUI::String fitted(const CEGUI::Window& w, const CEGUI::String& text)
{
    const std::vector<TextArea> areas = captionAreas(w);
    if (areas.empty() || !areas.front().font || wraps(areas.front().horz)) {
        return text; // wraps, scrolls or draws no caption
    }
    const CEGUI::Font* font = areas.front().font;
    const float room = areas.front().rect.getWidth() + kSlack;
    // Measured as the window draws it: an escaped bracket shows as one character.
    const auto width = [&](const CEGUI::String& candidate) {
        const CEGUI::RenderedString shown = w.getRenderedStringParser().parse(candidate, font, nullptr);
        float widest = 0;
        for (size_t line = 0; line < shown.getLineCount(); ++line) {
            widest = std::max(widest, shown.getPixelSize(&w, line).d_width);
        }
        return widest;
    };
    // The text's first `length` characters, never ending in half an escape.
    const auto start = [&text](size_t length) {
        size_t slashes = 0;
        while (slashes < length && text[length - 1 - slashes] == '\\') {
            ++slashes;
        }
        return text.substr(0, slashes % 2 == 1 ? length - 1 : length);
    };
    // Each measurement costs the length measured, and a name may come with tens of thousands
    // of characters: longer and longer starts are measured (doubling each time) until one no
    // longer fits, so that a text far wider than the room costs about what the room holds,
    // never the whole text. A text whose every start fits fits whole.
    size_t tooLong = 0;
    for (size_t length = std::min<size_t>(text.length(), 16);; length = std::min(text.length(), length * 2)) {
        if (width(start(length)) > room) {
            tooLong = length;
            break;
        }
        if (length == text.length()) {
            return text;
        }
    }
    // A text with markup of its own is formatted by the code that sets it, which knows where it
    // may be cut; only plain (escaped) texts are cut here.
    if (w.isTextParsingEnabled()) {
        for (size_t i = 0; i < text.length(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '[') {
                return text;
            }
        }
    }
    const CEGUI::String ellipsis =
        font->getGlyphData(0x2026) ? CEGUI::String(1, 0x2026) : CEGUI::String("...");
    // The longest start that fits with the ellipsis, by halving: one measurement per halving.
    size_t fits = 0;
    size_t fails = tooLong;
    while (fails - fits > 1) {
        const size_t middle = fits + (fails - fits) / 2;
        if (width(start(middle) + ellipsis) <= room) {
            fits = middle;
        } else {
            fails = middle;
        }
    }
    return start(fits) + ellipsis;
}

void check(const CEGUI::Window& root, std::vector<Misfit>& misfits)
{
    for (size_t i = 0; i < root.getChildCount(); ++i) {
        check(*root.getChildAtIdx(i), misfits);
    }
    const std::string why = overrun(root);
    if (!why.empty()) {
        misfits.push_back({str(Kest::GUICompat::fullName(&root)), str(root.getTextVisual()), why});
    }
}

std::vector<Overlap> overlaps(const CEGUI::Window& root)
{
    std::vector<Shown> shown;
    collectShown(root, shown, nullptr);
    std::vector<Overlap> found;
    for (size_t i = 0; i < shown.size(); ++i) {
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const Shown* back = &shown[i];
            const Shown* front = &shown[j];
            if (!meets(back->rect, front->rect)) {
                continue;
            }
            if (back->window->isAncestor(front->window) || front->window->isAncestor(back->window)) {
                continue;
            }
            if (back->window->isInFront(*front->window)) {
                std::swap(back, front);
            }
            std::string why;
            if (back->text && front->text && meets(back->textRect, front->textRect)) {
                why = "its text runs into the text of ";
            } else if (back->text && front->imagery && meets(back->textRect, front->rect)) {
                why = "its text is hidden under ";
            } else if (back->input && front->input) {
                why = "takes the pointer under ";
            }
            if (why.empty() || overlapMeant(*back->window, *front->window)) {
                continue;
            }
            found.push_back(
                {back->window, front->window, why + str(Kest::GUICompat::fullName(front->window))});
        }
    }
    return found;
}

} // namespace TextFit

#include "TextFit.h"

#include "GUICompat.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/falagard/WidgetLookManager.h>

#include <algorithm>
#include <sstream>

namespace TextFit {

namespace {

// Half a pixel for the rounding of glyph advances.
constexpr float kSlack = 0.5f;

std::string str(const CEGUI::String& text)
{
    return std::string(text.c_str());
}

bool wraps(CEGUI::HorizontalTextFormatting f)
{
    return f == CEGUI::HTF_WORDWRAP_LEFT_ALIGNED || f == CEGUI::HTF_WORDWRAP_RIGHT_ALIGNED ||
           f == CEGUI::HTF_WORDWRAP_CENTRE_ALIGNED || f == CEGUI::HTF_WORDWRAP_JUSTIFIED;
}

// Where a window draws its own text, and in which font.
struct TextArea {
    CEGUI::Rectf rect;
    const CEGUI::Font* font;
};

// A static text draws its text itself, in the named area its frame setting chooses (as its
// renderer picks it, without scroll bars: one that scrolls is left out).
bool staticTextArea(const CEGUI::Window& w, std::vector<TextArea>& areas)
{
    // The renderer module is loaded at run time: known by name, not by class.
    if (w.getWindowRendererName() != "Core/StaticText") {
        return false;
    }
    const std::string format = str(w.getProperty("HorzFormatting"));
    if (format.find("WordWrap") == 0 || w.getProperty("VertScrollbar") == "true" ||
        w.getProperty("HorzScrollbar") == "true") {
        return true;
    }
    const CEGUI::WidgetLookFeel& look =
        CEGUI::WidgetLookManager::getSingleton().getWidgetLook(w.getLookNFeel());
    const CEGUI::String name =
        w.getProperty("FrameEnabled") == "true" ? "WithFrameTextRenderArea" : "NoFrameTextRenderArea";
    const CEGUI::String found = look.isNamedAreaDefined(name) ? name : "WithFrameTextRenderArea";
    areas.push_back({look.getNamedArea(found).getArea().getPixelRect(w), w.getFont()});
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
// side edges, whose images draw the frame's upright lines. The top and bottom edges are left
// to the text: a line's height holds the font's leading, which may cross them unseen.
CEGUI::Rectf insideFrames(const std::vector<const CEGUI::ImagerySection*>& sections, const CEGUI::Rectf& area,
                          const CEGUI::Window& w)
{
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
            left = std::max(left, outer.left() + edgeWidth(frame, CEGUI::FIC_LEFT_EDGE) - area.left());
            right = std::max(right, area.right() - (outer.right() - edgeWidth(frame, CEGUI::FIC_RIGHT_EDGE)));
        }
    }
    return CEGUI::Rectf(area.left() + left, area.top(), area.right() - right, area.bottom());
}

// Any other look draws the window's text through the text components of its imagery that
// have no text of their own.
void lookTextAreas(const CEGUI::Window& w, std::vector<TextArea>& areas)
{
    if (w.getLookNFeel().empty()) {
        return;
    }
    const CEGUI::WidgetLookFeel& look =
        CEGUI::WidgetLookManager::getSingleton().getWidgetLook(w.getLookNFeel());
    const std::vector<const CEGUI::ImagerySection*> sections = drawnSections(look);
    for (const CEGUI::ImagerySection* section : sections) {
        auto it = section->getTextComponentIterator();
        for (; !it.isAtEnd(); ++it) {
            const CEGUI::TextComponent& text = *it;
            if (!text.getText().empty() || !text.getTextPropertySource().empty() ||
                wraps(text.getHorizontalFormatting(w))) {
                continue;
            }
            const CEGUI::Rectf rect = insideFrames(sections, text.getComponentArea().getPixelRect(w), w);
            const bool seen =
                std::any_of(areas.begin(), areas.end(), [&](const TextArea& a) { return a.rect == rect; });
            if (!seen) {
                areas.push_back({rect, componentFont(text, w)});
            }
        }
    }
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

} // namespace

bool scrollsOrWraps(const CEGUI::Window& w)
{
    return dynamic_cast<const CEGUI::Editbox*>(&w) || dynamic_cast<const CEGUI::MultiLineEditbox*>(&w) ||
           dynamic_cast<const CEGUI::Listbox*>(&w) || dynamic_cast<const CEGUI::ItemListBase*>(&w) ||
           dynamic_cast<const CEGUI::Combobox*>(&w) || dynamic_cast<const CEGUI::Tree*>(&w) ||
           dynamic_cast<const CEGUI::Spinner*>(&w) || dynamic_cast<const CEGUI::Tooltip*>(&w);
}

std::string overrun(const CEGUI::Window& w)
{
    if (scrollsOrWraps(w) || w.getText().empty() || w.getPixelSize().d_width <= 0 ||
        w.getPixelSize().d_height <= 0) {
        return {};
    }
    std::vector<TextArea> areas;
    if (!staticTextArea(w, areas)) {
        lookTextAreas(w, areas);
    }
    for (const TextArea& area : areas) {
        if (!area.font) {
            continue;
        }
        // The same string the window draws: its own, or its text parsed again in the font of
        // a look that names another.
        CEGUI::RenderedString parsed;
        const CEGUI::RenderedString* shown = &w.getRenderedString();
        if (area.font != w.getFont()) {
            parsed = w.getRenderedStringParser().parse(w.getTextVisual(), area.font, nullptr);
            shown = &parsed;
        }
        float width = 0;
        float height = 0;
        for (size_t line = 0; line < shown->getLineCount(); ++line) {
            const CEGUI::Sizef size = shown->getPixelSize(&w, line);
            width = std::max(width, size.d_width);
            height += size.d_height;
        }
        std::ostringstream why;
        if (width > area.rect.getWidth() + kSlack) {
            why << "width " << width << " > " << area.rect.getWidth() << " ";
        }
        if (height > area.rect.getHeight() + kSlack) {
            why << "height " << height << " > " << area.rect.getHeight() << " ";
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

CEGUI::String fitted(const CEGUI::Window& w, const CEGUI::String& text)
{
    std::vector<TextArea> areas;
    if (!staticTextArea(w, areas)) {
        lookTextAreas(w, areas);
    }
    if (areas.empty() || !areas.front().font) {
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
    if (width(text) <= room) {
        return text;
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
    CEGUI::String cut = text;
    while (!cut.empty() && width(cut + ellipsis) > room) {
        cut.erase(cut.length() - 1);
        // Never leave half an escape behind.
        size_t slashes = 0;
        while (slashes < cut.length() && cut[cut.length() - 1 - slashes] == '\\') {
            ++slashes;
        }
        if (slashes % 2 == 1) {
            cut.erase(cut.length() - 1);
        }
    }
    return cut + ellipsis;
}

void check(const CEGUI::Window& root, std::vector<Misfit>& misfits)
{
    if (scrollsOrWraps(root)) {
        return;
    }
    for (size_t i = 0; i < root.getChildCount(); ++i) {
        check(*root.getChildAtIdx(i), misfits);
    }
    const std::string why = overrun(root);
    if (!why.empty()) {
        misfits.push_back({str(Kest::GUICompat::fullName(&root)), str(root.getTextVisual()), why});
    }
}

} // namespace TextFit

// Every layout the game ships, loaded as the game loads it (texts localised while the layout
// is read, the skin's default font) in each language and at the default window size and at
// 1024 x 768: no label, button, check box, radio button, tab button or title may show a text
// wider or taller than the area its look gives the text, measured with the font the window
// draws it in, nor a character its font has no glyph for. Texts that code fills in at run
// time are not in the layouts and are not seen here; edit boxes, lists and word-wrapped texts
// wrap or scroll by design and are left out.
#include "UITestSupport.h"

#include "LayoutLoader.h"
#include "WholeNumberSpinner.h"

#include <CEGUI/falagard/WidgetLookManager.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <sstream>

using namespace UITest;

namespace {

struct Screen {
    const char* language;
    int width;
    int height;
};

std::ostream& operator<<(std::ostream& out, const Screen& s)
{
    return out << s.language << " " << s.width << "x" << s.height;
}

// The game window's size when the settings name none, and 1024 x 768.
const Screen kScreens[] = {{"ENG", 1200, 750}, {"ENG", 1024, 768}, {"CHS", 1200, 750}, {"CHS", 1024, 768}};

// Half a pixel for the rounding of glyph advances.
constexpr float kSlack = 0.5f;

std::vector<std::string> shippedLayouts()
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(QOR_LAYOUT_DIR)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".layout") == 0) {
                files.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Windows whose text is typed, listed or scrolled: their texts (and their parts') are no
// captions.
bool scrollsOrWraps(const CEGUI::Window& w)
{
    return dynamic_cast<const CEGUI::Editbox*>(&w) || dynamic_cast<const CEGUI::MultiLineEditbox*>(&w) ||
           dynamic_cast<const CEGUI::Listbox*>(&w) || dynamic_cast<const CEGUI::ItemListBase*>(&w) ||
           dynamic_cast<const CEGUI::Combobox*>(&w) || dynamic_cast<const CEGUI::Tree*>(&w) ||
           dynamic_cast<const CEGUI::Spinner*>(&w) || dynamic_cast<const CEGUI::Tooltip*>(&w);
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
bool staticTextArea(CEGUI::Window& w, std::vector<TextArea>& areas)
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
void lookTextAreas(CEGUI::Window& w, std::vector<TextArea>& areas)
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

struct Misfit {
    std::string path;
    std::string text;
    std::string why;
};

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

void checkWindow(CEGUI::Window& w, std::vector<Misfit>& misfits)
{
    if (scrollsOrWraps(w)) {
        return;
    }
    for (size_t i = 0; i < w.getChildCount(); ++i) {
        checkWindow(*w.getChildAtIdx(i), misfits);
    }
    if (w.getText().empty() || w.getPixelSize().d_width <= 0 || w.getPixelSize().d_height <= 0) {
        return;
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
            misfits.push_back({str(Kest::GUICompat::fullName(&w)), str(w.getTextVisual()),
                               why.str() + "(font " + str(area.font->getName()) + ")"});
            return;
        }
    }
}

using TextFitCheckTest = UIFixture;

TEST_F(TextFitCheckTest, FindsEachTextThatOverrunsItsWindowAndNoneThatFits)
{
    // One window of each kind the check measures, too small and large enough, beside the
    // kinds it leaves alone. A stock button's caption has the room between its side edges.
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Fit">
  <Window type="Skined/TinyLabel" name="wideLabel"><Property name="Area" value="{{0,0},{0,0},{0,40},{0,30}}" />
    <Property name="Text" value="A rather long caption" /></Window>
  <Window type="Skined/TinyLabel" name="label"><Property name="Area" value="{{0,0},{0,40},{0,200},{0,70}}" />
    <Property name="Text" value="A rather long caption" /></Window>
  <Window type="Skined/TinyLabel" name="flatLabel"><Property name="Area" value="{{0,0},{0,80},{0,200},{0,90}}" />
    <Property name="Text" value="Short" /></Window>
  <Window type="Skined/TinyLabel" name="numbers"><Property name="Area" value="{{0,0},{0,100},{0,200},{0,130}}" />
    <Property name="Font" value="QOR_Num10" /><Property name="Text" value="12&#x4E2D;" /></Window>
  <Window type="Skined/TinyLabel" name="wrapped"><Property name="Area" value="{{0,0},{0,140},{0,40},{0,240}}" />
    <Property name="HorzFormatting" value="WordWrapLeftAligned" /><Property name="Text" value="A rather long caption" /></Window>
  <Window type="Skined/Button" name="overEdges"><Property name="Area" value="{{0,250},{0,0},{0,290},{0,30}}" />
    <Property name="Text" value="Abcd" /></Window>
  <Window type="Skined/Button" name="button"><Property name="Area" value="{{0,250},{0,40},{0,350},{0,70}}" />
    <Property name="Text" value="Abcd" /></Window>
  <Window type="Skined/CompactButton" name="compact"><Property name="Area" value="{{0,250},{0,80},{0,296},{0,110}}" />
    <Property name="Text" value="Abcd" /></Window>
  <Window type="Skined/Checkbox" name="check"><Property name="Area" value="{{0,250},{0,120},{0,300},{0,150}}" />
    <Property name="Text" value="A rather long caption" /></Window>
  <Window type="Skined/StaticText" name="framed"><Property name="Area" value="{{0,250},{0,160},{0,300},{0,190}}" />
    <Property name="Text" value="Framed text" /></Window>
  <Window type="Skined/Editbox" name="typed"><Property name="Area" value="{{0,250},{0,200},{0,270},{0,230}}" />
    <Property name="Text" value="A rather long entry" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    std::vector<Misfit> misfits;
    checkWindow(*root, misfits);
    std::map<std::string, std::string> found;
    for (const Misfit& m : misfits) {
        found[m.path] = m.why;
    }
    struct Case {
        const char* window;
        const char* why; // empty: fits, or is not measured
    };
    const Case cases[] = {
        {"Fit/wideLabel", "width"},  {"Fit/label", ""},   {"Fit/flatLabel", "height"},
        {"Fit/numbers", "no glyph"}, {"Fit/wrapped", ""}, {"Fit/overEdges", "width"},
        {"Fit/button", ""},          {"Fit/compact", ""}, {"Fit/check", "width"},
        {"Fit/framed", "width"},     {"Fit/typed", ""},
    };
    for (const Case& c : cases) {
        const auto it = found.find(c.window);
        if (*c.why) {
            ASSERT_TRUE(it != found.end()) << c.window;
            EXPECT_NE(it->second.find(c.why), std::string::npos) << c.window << ": " << it->second;
        } else {
            EXPECT_TRUE(it == found.end()) << c.window << ": " << (it == found.end() ? "" : it->second);
        }
    }
    EXPECT_EQ(found.size(), 6u);
}

class LayoutTextFitTest : public UIFixture, public ::testing::WithParamInterface<Screen> {
protected:
    LayoutTextFitTest() : UIFixture(GetParam().language, GetParam().width, GetParam().height)
    {
        // The battlefield selection registers its spinner's window type before it loads
        // its layout; so does this test.
        WholeNumberSpinner::registerType();
    }
};

TEST_P(LayoutTextFitTest, EveryStaticTextOfEveryLayoutFitsItsWindow)
{
    const CEGUI::Sizef screen = sheet->getPixelSize();
    ASSERT_EQ(screen.d_width, GetParam().width);
    ASSERT_EQ(screen.d_height, GetParam().height);
    const std::vector<std::string> layouts = shippedLayouts();
    ASSERT_GT(layouts.size(), 50u) << QOR_LAYOUT_DIR;
    for (const std::string& layout : layouts) {
        CEGUI::Window* root = nullptr;
        try {
            root = loadLayout(utf8(layout));
        } catch (const CEGUI::Exception& e) {
            ADD_FAILURE() << layout << " does not load: " << e.what();
            continue;
        }
        sheet->addChild(root);
        std::vector<Misfit> misfits;
        checkWindow(*root, misfits);
        std::ostringstream list;
        for (const Misfit& m : misfits) {
            list << "\n  " << m.path << " \"" << m.text << "\": " << m.why;
        }
        EXPECT_TRUE(misfits.empty()) << layout << " (" << GetParam() << "):" << list.str();
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LayoutTextFitTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& screen) {
                             return std::string(screen.param.language) + "_" +
                                    std::to_string(screen.param.width) + "x" +
                                    std::to_string(screen.param.height);
                         });

} // namespace

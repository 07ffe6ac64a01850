// Every layout the game ships, loaded as the game loads it (texts localised while the layout
// is read, the skin's default font) in each language and at the default window size and at
// 1024 x 768: no label, button, check box, radio button, tab button or title may show a text
// wider or taller than the area its look gives the text (a button's caption a few pixels clear
// of its frame's sides), measured with the font the window draws it in, nor a character its
// font has no glyph for; a word-wrapped text's lines fit its height, an edit box's text area
// holds its font's ascent and descent. Texts that code fills in at run time are not in the
// layouts: the window probe measures those with the same rules while the game runs, the rows
// of lists and trees and the windows drawn over one another among them.
#include "UITestSupport.h"

#include "LayoutLoader.h"
#include "ListItems.h"
#include "TextFit.h"
#include "UiProbe.h"
#include "WholeNumberSpinner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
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

using TextFitCheckTest = UIFixture;

// The area a tree draws its rows in, which it keeps to itself; a member pointer taken in a
// derived class reads it.
struct TreeArea : CEGUI::Tree {
    static CEGUI::Rectf of(const CEGUI::Tree& tree) { return (tree.*(&TreeArea::getTreeRenderArea))(); }
};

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
  <Window type="Skined/TinyLabel" name="roomyWrapped"><Property name="Area" value="{{0,50},{0,140},{0,130},{0,240}}" />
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
  <Window type="Skined/Editbox" name="flatTyped"><Property name="Area" value="{{0,250},{0,240},{0,350},{0,262}}" />
    <Property name="Text" value="gjpq_y" /></Window>
  <Window type="Skined/Button" name="tightButton"><Property name="Text" value="Abcd" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    // Room for the caption between the stock button's side edges, two pixels clear of each:
    // too close.
    CEGUI::Window* tight = root->getChild("tightButton");
    const float caption = tight->getRenderedString().getPixelSize(tight, 0).d_width;
    const float edge =
        CEGUI::ImageManager::getSingleton().get("TaharezLook/ButtonLeftNormal").getRenderedSize().d_width;
    tight->setArea(CEGUI::URect(cegui_absdim(250), cegui_absdim(280),
                                cegui_absdim(250 + std::ceil(caption) + 2 * std::ceil(edge) + 4),
                                cegui_absdim(310)));
    std::vector<TextFit::Misfit> misfits;
    TextFit::check(*root, misfits);
    std::map<std::string, std::string> found;
    for (const TextFit::Misfit& m : misfits) {
        found[m.path] = m.why;
    }
    struct Case {
        const char* window;
        const char* why; // empty: fits, or is not measured
    };
    const Case cases[] = {
        {"Fit/wideLabel", "width"},
        {"Fit/label", ""},
        {"Fit/flatLabel", "height"},
        {"Fit/numbers", "no glyph"},
        // Six lines of a letter or two: taller than the label.
        {"Fit/wrapped", "wrapped height"},
        {"Fit/roomyWrapped", ""},
        {"Fit/overEdges", "width"},
        {"Fit/button", ""},
        {"Fit/compact", ""},
        {"Fit/check", "width"},
        {"Fit/framed", "width"},
        {"Fit/typed", ""},
        // 22 pixels less the box's frame: descenders and underscores cut.
        {"Fit/flatTyped", "height"},
        {"Fit/tightButton", "width"},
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
    EXPECT_EQ(found.size(), 9u) << testing::PrintToString(found);
}

// The window probe, which the end-to-end tours read, measures the texts code sets with the
// same rule: a shown caption that overruns carries "overrun", a list's entry wider than its
// list among them; one that fits and a hidden one do not.
TEST_F(TextFitCheckTest, TheWindowProbeMarksEachShownCaptionThatOverruns)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Probed">
  <Window type="Skined/TinyLabel" name="wide"><Property name="Area" value="{{0,0},{0,0},{0,40},{0,30}}" /></Window>
  <Window type="Skined/TinyLabel" name="flat"><Property name="Area" value="{{0,0},{0,40},{0,200},{0,48}}" /></Window>
  <Window type="Skined/TinyLabel" name="fits"><Property name="Area" value="{{0,0},{0,60},{0,200},{0,90}}" /></Window>
  <Window type="DefaultWindow" name="hidden"><Property name="Visible" value="false" />
    <Window type="Skined/TinyLabel" name="inner"><Property name="Area" value="{{0,0},{0,0},{0,40},{0,30}}" /></Window>
  </Window>
  <Window type="Skined/ItemListbox" name="list"><Property name="Area" value="{{0,250},{0,0},{0,450},{0,200}}" />
    <Window type="Skined/ListboxItem" name="row"><Property name="Area" value="{{0,0},{0,0},{0,20},{0,10}}" /></Window>
  </Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    // The texts arrive at run time, as a screen's data does.
    for (const char* name : {"wide", "flat", "fits", "inner", "row"}) {
        root->getChildRecursive(name)->setText("A rather long caption");
    }
    std::map<std::string, std::string> overruns;
    std::set<std::string> listed;
    for (const Json::Value& entry : UiProbe::describe(root)) {
        const std::string name = entry["name"].asString();
        const std::string leaf = name.substr(name.find_last_of('/') + 1);
        listed.insert(leaf);
        if (entry.isMember("overrun")) {
            overruns[leaf] = entry["overrun"].asString();
        }
    }
    EXPECT_EQ(0u, listed.count("inner"));
    ASSERT_EQ(1u, listed.count("row"));
    ASSERT_EQ(3u, overruns.size()) << testing::PrintToString(overruns);
    EXPECT_NE(std::string::npos, overruns["wide"].find("width")) << overruns["wide"];
    EXPECT_NE(std::string::npos, overruns["row"].find("width")) << overruns["row"];
    EXPECT_NE(std::string::npos, overruns["flat"].find("height")) << overruns["flat"];
    EXPECT_NE(std::string::npos, overruns["flat"].find("(font ")) << overruns["flat"];
}

// A name longer than its label is cut at its end with an ellipsis and then fits, never inside an
// escape; one that fits stays whole; a text with markup of its own, and any text of a label
// that wraps, stays as it is.
TEST_F(TextFitCheckTest, ATextTooWideForItsLabelIsCutWithAnEllipsisAndThenFits)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Names">
  <Window type="Skined/TinyLabel" name="name"><Property name="Area" value="{{0,0},{0,0},{0,110},{0,19}}" />
    <Property name="Font" value="DroidSansFallback12" /></Window>
  <Window type="Skined/TinyLabel" name="wrapped"><Property name="Area" value="{{0,0},{0,40},{0,110},{0,100}}" />
    <Property name="HorzFormatting" value="WordWrapLeftAligned" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    struct Case {
        const char* window;
        const char* text;
        bool cut;
    };
    // Role names have at most 24 characters.
    const Case cases[] = {
        {"name", "Keeper", false},
        {"name", "Maximilian Wolfgang Bach", true},
        {"name", "WWWWWWWWWWWWWWWWWWWWWWWW", true},
        {"name", "\u6D4B\u8BD5\u89D2\u8272\u540D\u5B57\u975E\u5E38\u975E\u5E38\u957F\u7684\u540D\u5B57",
         true},
        {"name", "\\[GM\\] Maximilian Wolfgang", true},
        {"name", "[colour='FFFF0000']Maximilian Wolfgang Bach", false},
        {"wrapped", "Maximilian Wolfgang Bach", false},
    };
    for (const Case& c : cases) {
        CEGUI::Window* w = root->getChild(c.window);
        const CEGUI::String whole = utf8(c.text);
        const CEGUI::String shown = TextFit::fitted(*w, whole);
        if (!c.cut) {
            EXPECT_EQ(str(whole), str(shown)) << c.window;
            continue;
        }
        ASSERT_LT(shown.length(), whole.length()) << c.text;
        EXPECT_EQ(CEGUI::utf32(0x2026), shown[shown.length() - 1]) << str(shown);
        EXPECT_EQ(str(whole.substr(0, shown.length() - 1)), str(shown.substr(0, shown.length() - 1)));
        w->setText(shown);
        EXPECT_EQ("", TextFit::overrun(*w)) << str(shown);
        // Not cut shorter than it must be: one more character would not fit.
        w->setText(whole.substr(0, shown.length()) + CEGUI::String(1, 0x2026));
        EXPECT_NE("", TextFit::overrun(*w)) << c.text;
    }
}

// The markup reader of a window that counts what it is asked to read.
struct CountingParser : CEGUI::BasicRenderedStringParser {
    CEGUI::RenderedString parse(const CEGUI::String& text, const CEGUI::Font* font,
                                const CEGUI::ColourRect* colours) override
    {
        ++calls;
        characters += text.length();
        return CEGUI::BasicRenderedStringParser::parse(text, font, colours);
    }
    std::size_t calls = 0;
    std::size_t characters = 0;
};

// A name of tens of thousands of characters (a server's, another player's) is cut by halving
// the candidates, each measured once: a few dozen measurements of about what the label holds,
// not one measurement of the whole rest for each character cut.
TEST_F(TextFitCheckTest, ANameOfAnyLengthIsFittedInAMeasurementPerHalving)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="LongNames">
  <Window type="Skined/TinyLabel" name="name"><Property name="Area" value="{{0,0},{0,0},{0,110},{0,19}}" />
    <Property name="Font" value="DroidSansFallback12" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    CEGUI::Window* w = root->getChild("name");
    CountingParser parser;
    w->setCustomRenderedStringParser(&parser);
    for (const std::size_t length : {std::size_t(25), std::size_t(4096), std::size_t(65536)}) {
        SCOPED_TRACE(length);
        CEGUI::String whole;
        for (std::size_t i = 0; i < length; ++i) {
            whole += CEGUI::utf32(i % 3 == 2 ? '\\' : 'a' + i % 26);
        }
        whole += 'z';
        parser.calls = parser.characters = 0;
        const CEGUI::String shown = TextFit::fitted(*w, whole);
        ASSERT_LT(shown.length(), whole.length());
        EXPECT_EQ(str(whole.substr(0, shown.length() - 1)), str(shown.substr(0, shown.length() - 1)));
        // The starts measured double from 16 characters until one is too wide, then the cut is
        // halved: about two measurements per power of two of what the label shows.
        EXPECT_LE(parser.calls, 20u);
        EXPECT_LE(parser.characters, 40 * shown.length());
        w->setText(shown);
        EXPECT_EQ("", TextFit::overrun(*w)) << str(shown);
    }
    w->setCustomRenderedStringParser(nullptr);
}

// A text that fits its own window may still be cut by a parent that shows less of it: a label
// standing past its parent's side, descenders under its parent's bottom edge. What a list
// scrolls is cut at its top and bottom by design; its width is not.
TEST_F(TextFitCheckTest, FindsEachTextThatItsParentsCutAndNoneThatTheyShowWhole)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Cut">
  <Window type="DefaultWindow" name="narrow"><Property name="Area" value="{{0,0},{0,0},{0,60},{0,30}}" />
    <Window type="Skined/TinyLabel" name="past"><Property name="Area" value="{{0,0},{0,0},{0,200},{0,30}}" />
      <Property name="Text" value="A rather long caption" /></Window>
    <Window type="Skined/TinyLabel" name="inside"><Property name="Area" value="{{0,0},{0,0},{0,200},{0,30}}" />
      <Property name="Text" value="Short" /></Window>
  </Window>
  <Window type="DefaultWindow" name="low"><Property name="Area" value="{{0,0},{0,40},{0,200},{0,62}}" />
    <Window type="Skined/TinyLabel" name="descenders"><Property name="Area" value="{{0,0},{0,0},{0,200},{0,30}}" />
      <Property name="VertFormatting" value="CentreAligned" /><Property name="Text" value="gjpq_y" /></Window>
    <Window type="Skined/TinyLabel" name="raised"><Property name="Area" value="{{0,0},{0,0},{0,200},{0,30}}" />
      <Property name="VertFormatting" value="TopAligned" /><Property name="Text" value="gjpq_y" /></Window>
  </Window>
  <Window type="Skined/ItemListbox" name="list"><Property name="Area" value="{{0,250},{0,0},{0,400},{0,60}}" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    // Rows as a screen adds them: more than the list shows, one of them as wide as the list
    // but with a text that runs past it.
    auto* list = static_cast<CEGUI::ItemListBase*>(root->getChild("list"));
    for (int i = 0; i < 6; ++i) {
        CEGUI::Window* row = CEGUI::WindowManager::getSingleton().createWindow("Skined/ListboxItem",
                                                                               "row" + std::to_string(i));
        row->setProperty("ImageWidth", "0");
        row->setText(i == 4 ? "Herbs for Mira and for her sister" : "Herbs");
        list->addItem(static_cast<CEGUI::ItemEntry*>(row));
    }
    render();
    struct Case {
        const char* window;
        const char* why; // empty: shown whole
    };
    const Case cases[] = {
        {"Cut/narrow/past", "cut at the side"},
        {"Cut/narrow/inside", ""},
        {"Cut/low/descenders", "cut at the top or bottom"},
        {"Cut/low/raised", ""},
        {"row0", ""},
        // Below the list's bottom: scrolled out of view, not cut.
        {"row5", ""},
        {"row4", "width"},
    };
    for (const Case& c : cases) {
        CEGUI::Window* w =
            root->getChildRecursive(c.window[0] == 'r' ? c.window : std::strrchr(c.window, '/') + 1);
        ASSERT_TRUE(w) << c.window;
        const std::string why = TextFit::overrun(*w);
        if (*c.why) {
            EXPECT_NE(std::string::npos, why.find(c.why)) << c.window << ": " << why;
        } else {
            EXPECT_EQ("", why) << c.window;
        }
    }
}

// A list's or a tree's rows against the room the list gives them: a row wider than its list is
// cut at its edge (read only by scrolling across), unless the list is made to scroll across. A tree's stock
// rows are indented by their depth; a row type that draws itself elsewhere is measured where it draws.
TEST_F(TextFitCheckTest, FindsEachRowWiderThanItsListOrTree)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Rows">
  <Window type="Skined/Listbox" name="list"><Property name="Area" value="{{0,0},{0,0},{0,160},{0,120}}" /></Window>
  <Window type="Skined/Listbox" name="fits"><Property name="Area" value="{{0,0},{0,130},{0,160},{0,250}}" /></Window>
  <Window type="Skined/Listbox" name="across"><Property name="Area" value="{{0,0},{0,260},{0,160},{0,380}}" />
    <Property name="ForceHorzScrollbar" value="true" /></Window>
  <Window type="Skined/Tree" name="tree"><Property name="Area" value="{{0,200},{0,0},{0,360},{0,120}}" /></Window>
  <Window type="Skined/Tree" name="drawn"><Property name="Area" value="{{0,200},{0,130},{0,360},{0,250}}" /></Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    const CEGUI::String wide = "Herbs for Mira and for her sister Nell";
    for (const char* name : {"list", "across"}) {
        auto* list = static_cast<CEGUI::Listbox*>(root->getChild(name));
        list->addItem(new CEGUI::ListboxTextItem("Herbs"));
        list->addItem(new CEGUI::ListboxTextItem(wide));
    }
    static_cast<CEGUI::Listbox*>(root->getChild("fits"))
        ->addItem(new CEGUI::ListboxTextItem("Herbs for Mira"));
    // A branch whose row fits, whose open child row does not: the stock row at depth one.
    auto* tree = static_cast<CEGUI::Tree*>(root->getChild("tree"));
    auto* branch = new CEGUI::TreeItem("Quests");
    tree->addItem(branch);
    branch->addItem(new CEGUI::TreeItem(wide));
    branch->toggleIsOpen();
    // The game's own rows start ten pixels in whatever their depth: a text too wide for the
    // stock row's indent at depth one fits.
    auto* drawn = static_cast<CEGUI::Tree*>(root->getChild("drawn"));
    auto* drawnBranch = new CEGUI::QorTreeItem("Quests");
    drawn->addItem(drawnBranch);
    render();
    const CEGUI::Font& font = *drawn->getFont();
    const float room = TreeArea::of(*drawn).right();
    CEGUI::String fitting = "W";
    while (10 + font.getTextExtent(fitting + "W") < room - 1) {
        fitting += "W";
    }
    ASSERT_GT(2 * 20 + font.getTextExtent(fitting), room);
    auto* drawnLeaf = new CEGUI::QorTreeItem(fitting);
    drawnBranch->addItem(drawnLeaf);
    drawnBranch->toggleIsOpen();
    render();
    struct Case {
        const char* window;
        const char* why;
    };
    const Case cases[] = {
        {"list", "row \"Herbs for Mira and for her sister Nell\" width"}, {"fits", ""},  {"across", ""},
        {"tree", "row \"Herbs for Mira and for her sister Nell\" width"}, {"drawn", ""},
    };
    for (const Case& c : cases) {
        const std::string why = TextFit::overrun(*root->getChild(c.window));
        if (*c.why) {
            EXPECT_NE(std::string::npos, why.find(c.why)) << c.window << ": " << why;
            EXPECT_EQ(std::string::npos, why.find("\"Herbs\"")) << c.window << ": " << why;
        } else {
            EXPECT_EQ("", why) << c.window;
        }
    }
}

// Shown windows drawn over one another where neither is meant to lie over the other: two that
// take the pointer, two whose texts run into each other, a text under a window drawn in front
// of it, within one dialog or across two screens' windows (team slots over the gift's
// countdown). A frame, a window that stays on top, a part a widget makes for itself, a hint
// that names the box it lies over and a map's markers are meant to; so is a label drawn over a
// background, and a chart's turned line is cut to its chart as it is drawn.
TEST_F(TextFitCheckTest, FindsWindowsThatSpoilEachOthersTextOrClickAndNoneMeantToOverlap)
{
    const char* const layout = R"(<?xml version="1.0" ?>
<GUILayout version="4"><Window type="DefaultWindow" name="Over">
  <Window type="Skined/Button" name="okUnder"><Property name="Area" value="{{0,0},{0,0},{0,80},{0,30}}" />
    <Property name="Text" value="OK" /></Window>
  <Window type="Skined/Button" name="cancel"><Property name="Area" value="{{0,60},{0,0},{0,140},{0,30}}" />
    <Property name="Text" value="Cancel" /></Window>
  <Window type="Skined/Button" name="touching"><Property name="Area" value="{{0,140},{0,0},{0,220},{0,30}}" />
    <Property name="Text" value="Next" /></Window>
  <Window type="Skined/TinyLabel" name="nameUnder"><Property name="Area" value="{{0,0},{0,40},{0,150},{0,60}}" />
    <Property name="Text" value="Herbs for Mira" /></Window>
  <Window type="Skined/TinyLabel" name="level"><Property name="Area" value="{{0,60},{0,40},{0,200},{0,60}}" />
    <Property name="Text" value="Level 12" /></Window>
  <Window type="Skined/TinyLabel" name="countdown"><Property name="Area" value="{{0,0},{0,70},{0,100},{0,90}}" />
    <Property name="Text" value="01:01:59" /></Window>
  <Window type="Skined/StaticImage" name="slot"><Property name="Area" value="{{0,10},{0,65},{0,50},{0,105}}" /></Window>
  <Window type="Skined/StaticImage" name="back"><Property name="Area" value="{{0,0},{0,110},{0,200},{0,160}}" /></Window>
  <Window type="Skined/TinyLabel" name="onBack"><Property name="Area" value="{{0,10},{0,120},{0,190},{0,140}}" />
    <Property name="Text" value="Fee 100" /></Window>
  <Window type="Skined/Editbox" name="message"><Property name="Area" value="{{0,0},{0,170},{0,200},{0,200}}" /></Window>
  <Window type="Skined/TinyLabel" name="hint"><Property name="Area" value="{{0,6},{0,174},{0,190},{0,196}}" />
    <Property name="Text" value="What are you doing?" /><Property name="MousePassThroughEnabled" value="True" />
    <UserString name="LiesOver" value="message" /></Window>
  <Window type="Skined/Button" name="underDialog"><Property name="Area" value="{{0,250},{0,0},{0,330},{0,30}}" />
    <Property name="Text" value="Bag" /></Window>
  <Window type="Skined/FrameWindow" name="dialog"><Property name="Area" value="{{0,240},{0,10},{0,440},{0,200}}" />
    <Property name="Text" value="Quests" /></Window>
  <Window type="Skined/TinyLabel" name="underBar"><Property name="Area" value="{{0,250},{0,210},{0,400},{0,230}}" />
    <Property name="Text" value="Quests" /></Window>
  <Window type="Skined/StaticImage" name="bar"><Property name="Area" value="{{0,240},{0,205},{0,440},{0,235}}" />
    <Property name="AlwaysOnTop" value="True" /></Window>
  <Window type="Skined/Button" name="hidden"><Property name="Area" value="{{0,0},{0,0},{0,80},{0,30}}" />
    <Property name="Text" value="Gone" /><Property name="Visible" value="False" /></Window>
  <Window type="DefaultWindow" name="hud"><Property name="Area" value="{{0,0},{0,250},{0,200},{0,350}}" />
    <Window type="Skined/TinyLabel" name="giftTime"><Property name="Area" value="{{0,0},{0,50},{0,80},{0,70}}" />
      <Property name="Text" value="00:29:58" /></Window>
  </Window>
  <Window type="DefaultWindow" name="team"><Property name="Area" value="{{0,0},{0,290},{0,60},{0,400}}" />
    <Window type="Skined/Panel" name="member"><Property name="Area" value="{{0,20},{0,4},{0,60},{0,44}}" /></Window>
  </Window>
  <Window type="DefaultWindow" name="walker"><Property name="Area" value="{{0,250},{0,250},{0,350},{0,290}}" />
    <UserString name="LiesOver" value="*" />
    <Window type="Skined/TinyLabel" name="walkerName"><Property name="Area" value="{{0,0},{0,20},{1,0},{1,0}}" />
      <Property name="Text" value="Walker" /></Window>
  </Window>
  <Window type="DefaultWindow" name="runner"><Property name="Area" value="{{0,270},{0,250},{0,370},{0,290}}" />
    <UserString name="LiesOver" value="*" />
    <Window type="Skined/TinyLabel" name="runnerName"><Property name="Area" value="{{0,0},{0,20},{1,0},{1,0}}" />
      <Property name="Text" value="Runner" /></Window>
  </Window>
  <Window type="Skined/Button" name="besideChart"><Property name="Area" value="{{0,400},{0,250},{0,430},{0,275}}" />
    <Property name="Text" value="&lt;" /></Window>
  <Window type="DefaultWindow" name="chart"><Property name="Area" value="{{0,400},{0,290},{0,520},{0,360}}" />
    <Window type="Skined/StaticImage" name="line"><Property name="Area" value="{{0,-20},{0,-40},{0,100},{0,10}}" />
      <Property name="FrameEnabled" value="False" /><Property name="BackgroundEnabled" value="False" /></Window>
  </Window>
</Window></GUILayout>)";
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromString(layout);
    Kest::GUICompat::registerWindowTree(root);
    sheet->addChild(root);
    root->getChild("slot")->setProperty("Image", "QorLook/White");
    root->getChild("message")->setText("Fishing");
    // A turned line of a chart is drawn through a surface of its own, cut to the chart.
    CEGUI::Window* line = root->getChild("chart/line");
    line->setProperty("Image", "QorLook/White");
    line->setRotation(CEGUI::Quaternion::eulerAnglesDegrees(0.0f, 0.0f, 30.0f));
    render();
    std::map<std::string, std::vector<std::string>> found;
    for (const TextFit::Overlap& o : TextFit::overlaps(*root)) {
        found[str(o.window->getName())].push_back(o.why);
    }
    struct Case {
        const char* window;
        const char* why; // empty: nothing spoils it
    };
    const Case cases[] = {
        {"okUnder", "takes the pointer under Over/cancel"},
        {"cancel", ""},
        {"touching", ""},
        {"nameUnder", "its text runs into the text of Over/level"},
        {"level", ""},
        {"countdown", "its text is hidden under Over/slot"},
        {"onBack", ""},
        {"message", ""},
        {"hint", ""},
        {"underDialog", ""},
        {"underBar", ""},
        {"giftTime", "its text is hidden under Over/team/member"},
        // Markers that stand where the world's characters stand.
        {"walkerName", ""},
        {"runnerName", ""},
        {"besideChart", ""},
    };
    for (const Case& c : cases) {
        const auto it = found.find(c.window);
        if (*c.why) {
            ASSERT_TRUE(it != found.end()) << c.window << ": " << testing::PrintToString(found);
            EXPECT_EQ(std::vector<std::string>{c.why}, it->second) << c.window;
        } else {
            EXPECT_TRUE(it == found.end()) << c.window << ": " << testing::PrintToString(it->second);
        }
    }
    EXPECT_EQ(4u, found.size()) << testing::PrintToString(found);

    // The probe writes each beside the window it spoils.
    std::map<std::string, std::string> probed;
    for (const Json::Value& entry : UiProbe::describe(root)) {
        if (entry.isMember("overlap")) {
            probed[entry["name"].asString()] = entry["overlap"].asString();
        }
    }
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"Sheet/Over/okUnder", "takes the pointer under Over/cancel"},
                  {"Sheet/Over/nameUnder", "its text runs into the text of Over/level"},
                  {"Sheet/Over/countdown", "its text is hidden under Over/slot"},
                  {"Sheet/Over/hud/giftTime", "its text is hidden under Over/team/member"}}),
              probed);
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
        std::vector<TextFit::Misfit> misfits;
        TextFit::check(*root, misfits);
        std::ostringstream list;
        for (const TextFit::Misfit& m : misfits) {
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

// Every layout the game ships, loaded as the game loads it (texts localised while the layout
// is read, the skin's default font) in each language and at the default window size and at
// 1024 x 768: no label, button, check box, radio button, tab button or title may show a text
// wider or taller than the area its look gives the text, measured with the font the window
// draws it in, nor a character its font has no glyph for. Texts that code fills in at run
// time are not in the layouts: the window probe measures those with the same rule while the
// game runs. Edit boxes, lists and word-wrapped texts wrap or scroll by design and are left
// out.
#include "UITestSupport.h"

#include "LayoutLoader.h"
#include "TextFit.h"
#include "UiProbe.h"
#include "WholeNumberSpinner.h"

#include <algorithm>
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

// The window probe, which the end-to-end tours read, measures the texts code sets with the
// same rule: a shown caption that overruns carries "overrun"; one that fits, a hidden one and
// the entries inside a list do not.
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
    ASSERT_EQ(1u, listed.count("row")) << "the list's entry is shown but not measured";
    ASSERT_EQ(2u, overruns.size()) << testing::PrintToString(overruns);
    EXPECT_NE(std::string::npos, overruns["wide"].find("width")) << overruns["wide"];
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

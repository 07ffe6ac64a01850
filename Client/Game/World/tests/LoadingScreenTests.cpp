// The loading screen on the real engine and GUI under the display: the tips file's lines,
// the rotating "Tips" setting, the picture fitted at 16:10 as CEGUI holds it and as drawn,
// the sheet it takes and gives back, and the message boxes opened while it shows.
#include "UITestSupport.h"

#include "LoadingContent.h"
#include "LoadingScreen.h"
#include "MsgBox.h"

#include <CEGUI/RendererModules/Ogre/Texture.h>

#include <OgreResourceGroupManager.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace UITest;

namespace {

namespace Loading = QorContent::Loading;

// A tips file of the given bytes in a folder of its own.
class TipsFile {
public:
    // The folder is named after this object's own address, so two of these alive at once never
    // share one.
    explicit TipsFile(const std::string& bytes)
        : folder(std::filesystem::temp_directory_path() /
                 ("qor-tips-" + std::to_string(reinterpret_cast<std::uintptr_t>(this))))
    {
        std::filesystem::create_directories(folder);
        // Binary mode writes "\r\n" and the byte order mark exactly as given. The temporary stream
        // closes at the end of the statement, so the bytes are on disk before a reader opens the
        // file.
        std::ofstream(path(), std::ios::binary) << bytes;
    }
    // The file lasts only as long as this object, so the tests declare it before the screen that
    // is given its path.
    ~TipsFile() { std::filesystem::remove_all(folder); }
    std::string path() const { return (folder / "Tips.ENG.txt").string(); }
    Kest::AString name() const { return Kest::AString(path()); }

private:
    std::filesystem::path folder;
};

// Counts the event from construction on, so it has to exist before the first show that a test
// wants counted.
struct CloseCounter : SafeSubscriber {
    CloseCounter() { subscribeEvent("UI_CloseAllSceneWindow", &CloseCounter::onClose); }
    int onClose(const std::string&, const DynamicProperty&)
    {
        ++count;
        return 0;
    }
    int count = 0;
};

class LoadingScreenTest : public UIFixture {
protected:
    // The folder is added in the constructor, so it is known before a test body makes its
    // LoadingScreen. A derived fixture passes another window size through the parameters.
    explicit LoadingScreenTest(int width = 800, int height = 600) : UIFixture("ENG", width, height)
    {
        // The generated pictures, as the installation has them among the GUI's images.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            std::string(QOR_CONTENT_DIR) + "/" + Loading::FOLDER, "FileSystem", "imagesets");
    }

    // Reads the text from the window itself, so a test checks the tip on display apart from the
    // index stored in the settings.
    std::string tipShown(const LoadingScreen& screen)
    {
        return str(screen.getRoot()->getChild("Tips")->getText());
    }
    // The root window of the GUI context, which show replaces and hide sets again.
    static CEGUI::Window* currentSheet() { return Kest::GUICompat::context().getRootWindow(); }

    // The screen writes the next tip's index back into this object. It is a fixture member, so it
    // outlives the screens made in a test body and starts empty for each test.
    DynamicProperty settings;
};

} // namespace

TEST(LoadingTips, LinesOfTheFileBecomeTipsWithoutCarriageReturnsOrByteOrderMark)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> tips;
    };
    // Carriage returns go wherever they stand, so "a\rb" gives "ab". A newline ends a line and
    // does not open another: "A\r\n\r\nB\r\n" gives "A", "" and "B" with no fourth tip, and "\n"
    // alone gives one empty tip. The literal before "first" is split because a hex escape takes
    // every hex digit that follows, and would swallow the "f".
    const Case cases[] = {
        {"A\r\n\r\nB\r\n", {"A", "", "B"}},
        {"\xEF\xBB\xBF"
         "first\nsecond",
         {"first", "second"}},
        {"\xEF\xBB\xBF", {}},
        {"", {}},
        {"\n", {""}},
        {"a\rb\r\n", {"ab"}},
        {"\xE6\x8F\x90\xE7\xA4\xBA\r\n", {"\xE6\x8F\x90\xE7\xA4\xBA"}},
    };
    for (const Case& c : cases) {
        TipsFile file(c.bytes);
        EXPECT_EQ(LoadingScreen::readTips(file.name()), c.tips) << c.bytes;
    }
    // A file that cannot be opened gives an empty list and no error. Later tests use the same path
    // to get a screen without tips.
    EXPECT_TRUE(LoadingScreen::readTips(Kest::AString("/nonexistent/Tips.ENG.txt")).empty());
    // The folder is joined as text, with its ".." parts left in. Here it resolves to
    // /game/Locale/Tips.CHS.txt.
    EXPECT_EQ(LoadingScreen::tipsFileFor(Kest::AString("/game/Bin/Rel/../../"), "CHS").getString(),
              "/game/Bin/Rel/../../Locale/Tips.CHS.txt");
}

TEST(LoadingTips, TheInstalledTipsFilesReadAsFourTipsEach)
{
    for (const char* language : {"ENG", "CHS"}) {
        const std::vector<std::string> tips = LoadingScreen::readTips(
            LoadingScreen::tipsFileFor(Kest::AString(QOR_INSTALL_ROOT "/"), language));
        // A wrong count ends the test here, with the language in the message.
        ASSERT_EQ(tips.size(), 4u) << language;
        for (const std::string& tip : tips) {
            EXPECT_FALSE(tip.empty());
            EXPECT_EQ(tip.find_first_of("\r\n"), std::string::npos);
            EXPECT_NE(tip.compare(0, 3, "\xEF\xBB\xBF"), 0);
        }
    }
}

TEST_F(LoadingScreenTest, TheTipSettingRotatesAndAnIndexOutOfRangeStartsAgain)
{
    TipsFile file("one\r\ntwo\r\nthree\r\n");
    struct Case {
        PropertyValue setting;
        const char* firstTip;
        int storedAfterFirst;
        const char* secondTip;
        int storedAfterSecond;
    };
    // With three tips the valid indexes are 0 to 2. A setting of 2 shows "three" and stores 3, one
    // past the end; the next show finds 3 out of range, shows "one" and stores 1. Negative
    // numbers, numbers too large and text that is no number all start at the first tip too.
    const Case cases[] = {
        {PropertyValue(2), "three", 3, "one", 1}, {PropertyValue(0), "one", 1, "two", 2},
        {PropertyValue(-5), "one", 1, "two", 2},  {PropertyValue(40), "one", 1, "two", 2},
        {PropertyValue(3), "one", 1, "two", 2},   {PropertyValue("two"), "one", 1, "two", 2},
    };
    for (const Case& c : cases) {
        settings.set("Tips", c.setting);
        LoadingScreen screen(file.name(), settings);
        screen.show(0);
        EXPECT_EQ(tipShown(screen), c.firstTip);
        EXPECT_EQ(settings.get("Tips").getInteger(), c.storedAfterFirst);
        // The hide is needed between the two shows, since show does nothing on a screen already
        // shown and the tip would not move on.
        screen.hide(nullptr);
        screen.show(0);
        EXPECT_EQ(tipShown(screen), c.secondTip);
        EXPECT_EQ(settings.get("Tips").getInteger(), c.storedAfterSecond);
        screen.hide(nullptr);
    }
}

TEST_F(LoadingScreenTest, WithoutTipsTheTipLineKeepsItsTextAndTheSettingGoesToZero)
{
    // Starts away from zero, so that the zero expected at the end must have been written by show.
    settings.set("Tips", PropertyValue(2));
    LoadingScreen screen(Kest::AString("/nonexistent/Tips.ENG.txt"), settings);
    // The text is set beforehand to tell a line left alone from one that was cleared or filled.
    screen.getRoot()->getChild("Tips")->setText("kept");
    screen.show(0);
    EXPECT_EQ(tipShown(screen), "kept");
    EXPECT_EQ(settings.get("Tips").getInteger(), 0);
}

TEST_F(LoadingScreenTest, ShowTakesTheSheetOnceAndHideGivesItBack)
{
    TipsFile file("A\r\nB\r\n");
    CloseCounter closes;
    CEGUI::Window* target = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Target");
    sheet->addChild(target);
    LoadingScreen screen(file.name(), settings);
    // "0" stands for no target, both before the first show and after a hide.
    EXPECT_EQ(str(screen.getRoot()->getUserString("LoadingTarget")), "0");
    EXPECT_FALSE(screen.getRoot()->isVisible());

    screen.hide(nullptr); // hidden: nothing
    EXPECT_EQ(currentSheet(), sheet);

    // The target window is passed as the number of its address, and the screen keeps that number
    // as decimal text in a user string.
    const auto address = reinterpret_cast<std::uintptr_t>(target);
    screen.show(address);
    // The repeated show must change nothing: one close event is counted, and the tip index is 1,
    // not 2.
    screen.show(address);
    EXPECT_TRUE(screen.isShown());
    EXPECT_EQ(closes.count, 1);
    EXPECT_EQ(settings.get("Tips").getInteger(), 1);
    EXPECT_EQ(currentSheet(), screen.getRoot());
    EXPECT_TRUE(screen.getRoot()->isVisible());
    EXPECT_EQ(str(screen.getRoot()->getUserString("LoadingTarget")), std::to_string(address));

    // A box opened meanwhile stands on the screen's target, not on the loading sheet.
    auto* box = new MsgBox(Kest::AString("T"), Kest::AString("M"), 0);
    EXPECT_EQ(box->root->getParent(), target);
    box->onButtonClicked(CEGUI::EventArgs());

    screen.hide(nullptr);
    EXPECT_FALSE(screen.isShown());
    EXPECT_EQ(currentSheet(), sheet);
    EXPECT_FALSE(screen.getRoot()->isVisible());
    EXPECT_EQ(str(screen.getRoot()->getUserString("LoadingTarget")), "0");

    // Given a sheet, hide hands over to it.
    CEGUI::Window* other = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Other");
    // Showing again after a hide counts as a new show, so the close event is fired a second time.
    screen.show(0);
    EXPECT_EQ(closes.count, 2);
    screen.hide(other);
    EXPECT_EQ(currentSheet(), other);
    // The context must stop using the other window as its root before that window is destroyed.
    Kest::GUICompat::context().setRootWindow(sheet);
    CEGUI::WindowManager::getSingleton().destroyWindow(other);
}

TEST_F(LoadingScreenTest, ThePictureIsTheTopLeftOfItsTextureAndIsReadAgainAtEachLaterShow)
{
    LoadingScreen screen(Kest::AString("/nonexistent/Tips.ENG.txt"), settings);
    const CEGUI::Image& image =
        CEGUI::ImageManager::getSingleton().get("Loading_Image_Imageset/testloadingImage");
    // The used part is 960 x 600 pixels of the 1024 x 1024 texture, which is 16:10.
    EXPECT_EQ(image.getRenderedSize(), CEGUI::Sizef(1024.0f * 0.9375f, 1024.0f * 0.5859375f));
    EXPECT_TRUE(
        CEGUI::ImageManager::getSingleton().isDefined("Loading_Image_BG_Imageset/blackbackgroundimage"));

    // Looks the texture up by name on each call, because a show may have put a new Ogre texture
    // behind the same CEGUI name.
    const auto texture = [] {
        CEGUI::Texture& t =
            Kest::GUIManager::getSingleton().getRenderer()->getTexture("Loading_Image_Imageset");
        return static_cast<CEGUI::OgreTexture&>(t).getOgreTexture();
    };
    // Held, so that a new texture cannot take a freed one's address.
    const Ogre::TexturePtr before = texture();
    screen.show(0);
    const Ogre::TexturePtr first = texture();
    screen.hide(nullptr);
    screen.show(0);
    const Ogre::TexturePtr second = texture();
    EXPECT_EQ(first, before) << "the first show draws the picture the screen was made with";
    EXPECT_EQ(first->getNumMipmaps(), 0u) << "the GUI samples no mipmaps";
    EXPECT_NE(second, first) << "a later show reads the file again, which an update may have replaced";
    EXPECT_EQ(str(screen.getRoot()->getChild("LoadingImg")->getProperty("Image")),
              "Loading_Image_Imageset/testloadingImage");
}

namespace {

// The window size in pixels, and the edges expected for the picture as fractions of that window.
struct WindowCase {
    int width, height;
    float left, top, right, bottom;
};

class LoadingScreenFit : public LoadingScreenTest, public ::testing::WithParamInterface<WindowCase> {
protected:
    // The test parameter is already set when the fixture is constructed, so each case opens its
    // window at its own size.
    LoadingScreenFit() : LoadingScreenTest(GetParam().width, GetParam().height) {}
};

// Compares in steps of 0 to 255 and lets each channel differ by less than 12, so small differences
// from filtering and rounding pass.
bool near(const Ogre::ColourValue& c, Loading::Rgb expected)
{
    return std::fabs(c.r * 255.0f - expected.r) < 12.0f && std::fabs(c.g * 255.0f - expected.g) < 12.0f &&
           std::fabs(c.b * 255.0f - expected.b) < 12.0f;
}

} // namespace

TEST_P(LoadingScreenFit, ThePictureKeeps16To10InTheMiddleOfTheWindow)
{
    const WindowCase& c = GetParam();
    LoadingScreen screen(Kest::AString("/nonexistent/Tips.ENG.txt"), settings);
    screen.show(0);
    const CEGUI::URect area = screen.getRoot()->getChild("LoadingImg")->getArea();
    EXPECT_NEAR(area.d_min.d_x.d_scale, c.left, 1e-6);
    EXPECT_NEAR(area.d_min.d_y.d_scale, c.top, 1e-6);
    EXPECT_NEAR(area.d_max.d_x.d_scale, c.right, 1e-6);
    EXPECT_NEAR(area.d_max.d_y.d_scale, c.bottom, 1e-6);
    EXPECT_EQ(area.d_min.d_x.d_offset + area.d_min.d_y.d_offset + area.d_max.d_x.d_offset +
                  area.d_max.d_y.d_offset,
              0.0f);

    render();
    const Ogre::Image shot = screenshot("loading-" + std::to_string(c.width) + ".png");
    // Takes fractions of the window. Scaling by the size less one keeps 1.0 on the last pixel: 0.5
    // of a width of 1280 gives 639.5, read at column 639.
    const auto at = [&](float fx, float fy) {
        return shot.getColourAt(static_cast<std::uint32_t>(fx * (c.width - 1)),
                                static_cast<std::uint32_t>(fy * (c.height - 1)), 0);
    };
    // The picture's colour in the middle, never the unused part of its texture.
    EXPECT_TRUE(near(at(0.5f, 0.5f), Loading::PICTURE_COLOUR));
    EXPECT_TRUE(near(at(0.5f, 0.3f), Loading::PICTURE_COLOUR));
    // Black bars where the window is wider or taller than 16:10.
    if (c.left > 0.0f) {
        // Samples the middle of the left bar: at 1920 wide the bar is 96 pixels and the sample
        // falls in column 47.
        EXPECT_TRUE(near(at(c.left * 0.5f, 0.5f), {0, 0, 0}));
    }
    if (c.top > 0.0f) {
        EXPECT_TRUE(near(at(0.5f, c.top * 0.5f), {0, 0, 0}));
    }
    // Were the whole texture stretched over the picture, its unused right and bottom would show
    // near 0.98.
    for (float f : {0.02f, 0.98f}) {
        EXPECT_FALSE(near(at(f, f), Loading::UNUSED_COLOUR));
    }
    screen.hide(nullptr);
}

// The edges follow from the largest 16:10 area that fits. At 1920 x 1080 it is 1728 wide, 0.9 of
// the window, leaving 0.05 on each side. At 1024 x 768 it is 640 high, 0.8333 of the window,
// leaving 0.0833 above and below. 1280 x 800 is 16:10 already and has no bars.
INSTANTIATE_TEST_SUITE_P(Windows, LoadingScreenFit,
                         ::testing::Values(WindowCase{1280, 800, 0.0f, 0.0f, 1.0f, 1.0f},
                                           WindowCase{1920, 1080, 0.05f, 0.0f, 0.95f, 1.0f},
                                           WindowCase{1024, 768, 0.0f, 0.0833333333f, 1.0f, 0.9166666667f}));

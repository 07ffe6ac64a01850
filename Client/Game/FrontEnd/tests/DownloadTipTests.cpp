// The download tips on the engine's GUI under the display: the speed line, hiding, moving
// to the current sheet, and image sets refreshed when their picture arrives.
#include "DownloadTip.h"

#include "EngineTestSupport.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MultiThreadDownload.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <CEGUI/RendererModules/Ogre/Texture.h>
#include <OgreColourValue.h>
#include <OgreImage.h>
#include <OgreResourceGroupManager.h>
#include <OgreTexture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// One engine, one language table and one folder of generated pictures serve every test here, so
// whatever a test leaves behind is still there for the next. Pictures start blue and are later
// overwritten in red. The tests then read the red channel back from the loaded texture, which
// tells a refreshed image set from one that still holds its placeholder.
class DownloadTips : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixture = new EngineTest::EngineFixture(true);
        languages = new LanguageTable(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        pictures = fixture->scratch.path() + "/pictures";
        std::filesystem::create_directories(pictures);
        // The placeholders, before the folder is indexed.
        for (const char* name : {"foo.tga", "bar.tga", "face.png"}) {
            // Blue has no red at all, so a red channel near 0 means the placeholder is still
            // loaded.
            writePicture(name, Ogre::ColourValue(0, 0, 1));
        }
        // Two sets over foo.tga, one over each of the others.
        const std::pair<const char*, const char*> sets[] = {
            {"FooSet", "foo.tga"}, {"FooTooSet", "foo.tga"}, {"BarSet", "bar.tga"}, {"FaceSet", "face.png"}};
        // Each set is named like its own file, which lets imagesetOf find both the file and the
        // texture from one name. The single image covers the whole 4x4 picture.
        for (const auto& [set, file] : sets) {
            // The stream is a temporary, so the file is closed and complete at the end of this
            // statement, before the folder is added as a resource location.
            std::ofstream(pictures + "/" + set + ".imageset")
                << "<?xml version=\"1.0\" ?>\n<Imageset version=\"2\"\n    name=\"" << set
                << "\" imagefile=\"" << file
                << "\">\n<Image name=\"all\" xPos=\"0\" yPos=\"0\" width=\"4\" height=\"4\" "
                   "/>\n</Imageset>\n";
        }
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
            pictures, "FileSystem", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of creation: the engine was there before the table and
        // goes after it.
        delete languages;
        languages = nullptr;
        delete fixture;
        fixture = nullptr;
    }

    // A 4x4 picture of one colour, as a file of the default group. The image codec writes
    // PNG only; TGA files are written by hand: an uncompressed true-colour header, then
    // B, G, R, A per pixel.
    static void writePicture(const std::string& name, const Ogre::ColourValue& colour)
    {
        // The length check comes first because size() - 4 would wrap around for a shorter name and
        // compare would throw.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0) {
            // Built from a list because a string literal would end at its first zero byte. The
            // header takes 18 bytes: type 2, width 4, height 4, 32 bits per pixel with 8 of alpha.
            // With 16 pixels of 4 bytes the file comes to 82 bytes.
            std::string bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 8};
            for (int i = 0; i < 16; ++i) {
                bytes += static_cast<char>(colour.b * 255.0f);
                bytes += static_cast<char>(colour.g * 255.0f);
                bytes += static_cast<char>(colour.r * 255.0f);
                bytes += static_cast<char>(0xFF);
            }
            std::ofstream(pictures + "/" + name, std::ios::binary) << bytes;
            return;
        }
        Ogre::Image image(Ogre::PF_BYTE_RGBA, 4, 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                image.setColourAt(colour, x, y, 0);
            }
        }
        image.save(pictures + "/" + name);
    }
    // An image set loaded from its file, as the skin loads them.
    static CEGUI::OgreTexture& imagesetOf(const std::string& set)
    {
        CEGUI::ImageManager::getSingleton().loadImageset(
            set + ".imageset", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        // The cast holds only while CEGUI draws through its Ogre renderer. The renderer owns the
        // texture; callers just borrow the reference.
        return static_cast<CEGUI::OgreTexture&>(CEGUI::System::getSingleton().getRenderer()->getTexture(set));
    }
    static float redOf(CEGUI::OgreTexture& texture)
    {
        Ogre::Image image;
        // Reads the texture's own pixels, not the file, so a picture rewritten on disk makes no
        // difference until the texture is loaded again.
        texture.getOgreTexture()->convertToImage(image);
        return image.getColourAt(1, 1, 0).r;
    }

    static EngineTest::EngineFixture* fixture;
    static LanguageTable* languages;
    static std::string pictures;
};

EngineTest::EngineFixture* DownloadTips::fixture = nullptr;
LanguageTable* DownloadTips::languages = nullptr;
std::string DownloadTips::pictures;

TEST_F(DownloadTips, TheTipShowsTheSpeedOnTheCurrentSheetAndHidesWithoutOne)
{
    auto* tip = new DownloadTip();
    // Creating the tip is enough to register it as the global download listener.
    ASSERT_EQ(Kest::MultiThreadDownload::getSingleton().getGlobalListener(), tip);
    CEGUI::Window* window = tip->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->getParent(), nullptr) << "the tip belongs to no sheet until downloads run";
    EXPECT_TRUE(window->isMousePassThroughEnabled());

    CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
    CEGUI::Window* login = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "LoginSheet");
    context.setRootWindow(login);
    // The first report attaches the tip to the root window of that moment, so the sheet has to be
    // set before it.
    tip->onSpeed(3.14159, 2);
    EXPECT_EQ(window->getParent(), login);
    EXPECT_TRUE(window->isVisible());
    // The speed is cut to two decimals, 3.14159 to 3.14, and the font tags give the digits a font
    // of their own.
    const std::wstring line = getText("UI_INGAME_UPDATE").getWString() +
                              L" [font='QOR_Num10']3.14[font='DroidSansFallback10']K/s...";
    EXPECT_EQ(DownloadTip::speedLine(3.14159), line);
    EXPECT_EQ(Kest::GUICompat::getWindow("Downloading/labInfo")->getText(),
              toCEGUIString(Kest::AString(line)));

    // Each round first shows the tip with a valid speed, so the hiding must come from the second
    // call. NaN is a case of its own because every ordered comparison with it is false.
    for (double none : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        tip->onSpeed(3.0, 1);
        tip->onSpeed(none, 1);
        EXPECT_FALSE(window->isVisible()) << none;
    }
    tip->onSpeed(1.0, 1);
    tip->onFinishAll();
    EXPECT_FALSE(window->isVisible());

    // A new sheet takes the tip at the next report; the old sheet's end leaves it alive.
    CEGUI::Window* game = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "GameSheet");
    context.setRootWindow(game);
    CEGUI::WindowManager::getSingleton().destroyWindow(login);
    // destroyWindow only queues a window; the pool frees it here. The tip was still a child of the
    // login sheet, so the checks below would touch a dead window had it gone too.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    tip->onSpeed(8.0, 1);
    EXPECT_EQ(window->getParent(), game);
    EXPECT_TRUE(window->isVisible());

    delete tip;
    EXPECT_EQ(Kest::MultiThreadDownload::getSingleton().getGlobalListener(), nullptr);
    // The context lets go of the sheet before it is destroyed and so keeps no pointer to it.
    context.setRootWindow(nullptr);
    CEGUI::WindowManager::getSingleton().destroyWindow(game);
}

TEST_F(DownloadTips, ArrivedPicturesRefreshOnlyTheImageSetsThatShowThem)
{
    // The expected name is in lower case and without its last three characters, here ".d1". "ab"
    // is too short for that and gives an empty name.
    EXPECT_EQ(downloadedPictureName(Kest::AString("Foo.TGA.d1")), "foo.tga");
    EXPECT_EQ(downloadedPictureName(Kest::AString("ab")), "");

    CEGUI::OgreTexture& foo = imagesetOf("FooSet");
    CEGUI::OgreTexture& fooToo = imagesetOf("FooTooSet");
    CEGUI::OgreTexture& bar = imagesetOf("BarSet");
    CEGUI::OgreTexture& face = imagesetOf("FaceSet");
    ASSERT_LT(redOf(foo), 0.1f);

    // The real pictures arrive.
    writePicture("foo.tga", Ogre::ColourValue(1, 0, 0));
    // This picture turns red on disk as well, but no task ever names it. If a refresh reached too
    // far, BarSet would turn red and show it.
    writePicture("bar.tga", Ogre::ColourValue(1, 0, 0));
    writePicture("face.png", Ogre::ColourValue(1, 0, 0));
    Kest::MultiThreadDownload::DownloadInfo task;

    // During start-up only ".tga" pictures count, and a name with nothing after its
    // extension is none of the engine's downloads.
    BeforDownloadTipClass startup;
    // Without "xyz" this is "face.png", a real picture that start-up passes over for its extension
    // alone.
    task.fileName = Kest::AString("face.pngxyz");
    startup.onFinishTask(task);
    EXPECT_LT(redOf(face), 0.1f);
    task.fileName = Kest::AString("foo.tga");
    startup.onFinishTask(task);
    EXPECT_LT(redOf(foo), 0.1f);
    // The capitals and the ".7z" ending still lead to "foo.tga", and one finished task refreshes
    // both sets that use it.
    task.fileName = Kest::AString("FOO.tga.7z");
    startup.onFinishTask(task);
    EXPECT_GT(redOf(foo), 0.9f);
    EXPECT_GT(redOf(fooToo), 0.9f) << "every set of the picture";
    EXPECT_LT(redOf(bar), 0.1f) << "another picture's set is left alone";

    auto* tip = new DownloadTip();
    // The same name that start-up ignored now refreshes its set, since the full tip is not limited
    // to ".tga".
    task.fileName = Kest::AString("face.pngxyz");
    tip->onFinishTask(task);
    EXPECT_GT(redOf(face), 0.9f);
    EXPECT_LT(redOf(bar), 0.1f);
    delete tip;
    // The engine outlives this test, so the sets would otherwise stay registered under their
    // names.
    for (const char* set : {"FooSet", "FooTooSet", "BarSet", "FaceSet"}) {
        CEGUI::ImageManager::getSingleton().destroyImageCollection(set);
    }
}

} // namespace

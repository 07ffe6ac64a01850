/*
 * Covers the whole window with a picture and one tip line by swapping the GUI's root window. The
 * constructor builds the windows, textures and image definitions and reads the tips. After that,
 * show and hide alternate, and the shown flag turns a repeated call of either into nothing. The
 * sheet found by show is kept so that hide or release can put it back. The tip index lives in the
 * caller's settings, which must stay valid as long as the screen does.
 */
#include "LoadingScreen.h"

#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <CEGUI/RendererModules/Ogre/Texture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kPictureFile = "loading_pic.jpg";
constexpr const char* kBackgroundFile = "black_pixel.tga";
constexpr const char* kPictureSet = "Loading_Image_Imageset";
constexpr const char* kPictureImage = "testloadingImage";
constexpr const char* kBackgroundSet = "Loading_Image_BG_Imageset";
constexpr const char* kBackgroundImage = "blackbackgroundimage";
// The picture fills this share of its texture (960 x 600 of 1024 x 1024).
constexpr float kPictureWidthShare = 0.9375f;
constexpr float kPictureHeightShare = 0.5859375f;

CEGUI::OgreRenderer& renderer()
{
    return *Kest::GUIManager::getSingleton().getRenderer();
}

// Nine significant digits are enough to carry a float through text and back unchanged.
std::string real9(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

} // namespace

// Nothing is inserted between folder and file, so the folder must end with its separator: "data/"
// and "en" give "data/Locale/Tips.en.txt".
Kest::AString LoadingScreen::tipsFileFor(const Kest::AString& rootFolder, const std::string& language)
{
    return Kest::AString(rootFolder.getString() + "Locale/Tips." + language + ".txt");
}

std::vector<std::string> LoadingScreen::readTips(const Kest::AString& file)
{
    std::vector<std::string> result;
    std::ifstream in(file.getString(), std::ios::binary);
    if (!in) {
        return result;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A text shorter than three bytes simply compares unequal here, so an empty file is no special
    // case.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string tip = text.substr(start, end - start);
        tip.erase(std::remove(tip.begin(), tip.end(), '\r'), tip.end());
        result.push_back(std::move(tip));
        // Steps over the line break. "a\r\n\nb\n" gives "a", "" and "b"; then start equals the
        // size and the loop ends without a fourth tip.
        start = end + 1;
    }
    return result;
}

LoadingScreen::LoadingScreen(const Kest::AString& tipsFile, DynamicProperty& settingsBag)
    : windows(&CEGUI::WindowManager::getSingleton()), settings(settingsBag)
{
    // A missing picture or layout leaves nothing behind.
    try {
        // A root window that already exists is taken over instead of loading the layout again;
        // release destroys it in either case.
        root = Kest::GUICompat::findWindow("LoadingScreenRoot");
        if (!root) {
            root = loadLayout("LoadingScreen.layout");
        }
        // The layout makes it known to the rest of the game as "LoadingScreen/LoadingImg".
        picture = root->getChild("LoadingImg");
        tipsWindow = root->getChild("Tips");
        createImagesets();
        root->getChild("Back/BackgroundImage")
            ->setProperty("Image", CEGUI::String(kBackgroundSet) + "/" + kBackgroundImage);
        root->setMousePassThroughEnabled(true);
        root->setUserString("LoadingTarget", "0");
        tips = readTips(tipsFile);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the clean-up has
        // to be called here.
        release();
        throw;
    }
}

LoadingScreen::~LoadingScreen()
{
    release();
}

// Serves both the destructor and a constructor that failed partway, hence the null checks. It goes
// from user to used: the windows let go of the images, then the image definitions go, then the
// textures they cut from.
void LoadingScreen::release()
{
    if (root && picture) {
        picture->setProperty("Image", "");
        root->getChild("Back/BackgroundImage")->setProperty("Image", "");
    }
    Kest::GUICompat::destroyImageset(kPictureSet);
    Kest::GUICompat::destroyImageset(kBackgroundSet);
    if (pictureTexture) {
        renderer().destroyTexture(*pictureTexture);
        pictureTexture = nullptr;
    }
    if (backgroundTexture) {
        renderer().destroyTexture(*backgroundTexture);
        backgroundTexture = nullptr;
    }
    if (root) {
        if (CEGUI::Window* parent = root->getParent()) {
            parent->removeChild(root);
        }
        CEGUI::System& gui = CEGUI::System::getSingleton();
        // True when the screen is destroyed while showing: the earlier sheet returns before the
        // root is destroyed, so the context is not left with a dead window.
        if (gui.getDefaultGUIContext().getRootWindow() == root) {
            gui.getDefaultGUIContext().setRootWindow(previousSheet);
        }
        windows->destroyWindow(root);
        root = nullptr;
    }
}

void LoadingScreen::createImagesets()
{
    Ogre::TexturePtr texture = loadImageTexture(Kest::AString(kPictureFile));
    // The member is set at once so that release finds the texture if a later step throws. The
    // false leaves ownership of the Ogre texture outside the CEGUI one.
    pictureTexture = &renderer().createTexture(kPictureSet, texture, false);
    pictureFresh = true;
    definePicture();

    // The background is any black picture, stretched; it is loaded once for the game.
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    Ogre::TexturePtr black = textures.getByName(kBackgroundFile, Ogre::RGN_AUTODETECT);
    if (!black) {
        black = textures.load(kBackgroundFile, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    backgroundTexture = &renderer().createTexture(kBackgroundSet, black, false);
    const CEGUI::Sizef size = backgroundTexture->getOriginalDataSize();
    Kest::GUICompat::defineImage(kBackgroundSet, kBackgroundImage, *backgroundTexture,
                                 CEGUI::Rectf(0.0f, 0.0f, size.d_width, size.d_height));
}

// Runs again after each reload, since the rectangle is in pixels of the current file: 1024 x 1024
// gives 960 x 600, the 16:10 shape that fitPicture keeps.
void LoadingScreen::definePicture()
{
    const CEGUI::Sizef size = pictureTexture->getOriginalDataSize();
    Kest::GUICompat::defineImage(
        kPictureSet, kPictureImage, *pictureTexture,
        CEGUI::Rectf(0.0f, 0.0f, size.d_width * kPictureWidthShare, size.d_height * kPictureHeightShare));
}

void LoadingScreen::reloadPicture()
{
    // The picture may have been replaced by an update since the last show: the old texture
    // leaves the texture manager so that the file is read again.
    auto& texture = static_cast<CEGUI::OgreTexture&>(*pictureTexture);
    Ogre::TexturePtr old = texture.getOgreTexture();
    Ogre::TextureManager::getSingleton().remove(old);
    Ogre::TexturePtr fresh = loadImageTexture(Kest::AString(kPictureFile));
    // The CEGUI texture object stays and only its Ogre texture changes, so pictureTexture remains
    // valid.
    texture.setOgreTexture(fresh, false);
    definePicture();
}

// Centres the largest 16:10 area in the window, as shares of its size. At 1024 x 768 the picture
// is 640 high, so t is 128 / 768 / 2 = 0.0833 and it spans 0.0833 to 0.9167 vertically. At 1920 x
// 1080 it is 1728 wide, so l is 0.05 and it spans 0.05 to 0.95 horizontally.
void LoadingScreen::fitPicture()
{
    const Ogre::RenderWindow& window = Kest::QOREngine::getSingleton().GetWindow();
    const double w = window.getWidth();
    const double h = window.getHeight();
    std::string area;
    if (w / h < 1.6) {
        const double t = ((h - w / 1.6) / h) * 0.5;
        area = "{{0,0},{" + real9(t) + ",0},{1,0},{" + real9(1.0 - t) + ",0}}";
    } else {
        const double l = ((w - h * 16.0 / 10.0) / w) * 0.5;
        area = "{{" + real9(l) + ",0},{0,0},{" + real9(1.0 - l) + ",0},{1,0}}";
    }
    Kest::GUICompat::setProperty(picture, "UnifiedAreaRect", area);
}

void LoadingScreen::show(std::uint64_t target)
{
    // Without this, a second call would store the root itself as previousSheet, and hide would
    // have no other sheet to return to.
    if (shown) {
        return;
    }
    // Done before the sheet changes, so a picture that fails to load throws while the old sheet is
    // still in place.
    if (!pictureFresh) {
        reloadPicture();
    }
    pictureFresh = false;
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    previousSheet = gui.getRootWindow();
    root->setUserString("LoadingTarget", std::to_string(target));
    picture->setProperty("Image", CEGUI::String(kPictureSet) + "/" + kPictureImage);
    gui.setRootWindow(root);
    root->show();
    fitPicture();
    shown = true;

    long long index = 0;
    // A missing entry or one of another type counts as index 0.
    if (settings.isExist("Tips") && settings.get("Tips").type() == MessageFields::Int) {
        index = settings.get("Tips").getInteger();
    }
    // Also wraps around: with three tips, the shows store 1, 2 and 3, and the next show finds 3
    // out of range and starts at 0 again. Without tips it stores 0 and the tip window keeps its
    // text.
    if (index < 0 || index >= static_cast<long long>(tips.size())) {
        index = 0;
        settings.set("Tips", PropertyValue(0));
    }
    if (!tips.empty()) {
        tipsWindow->setText(utf8ToCEGUIString(tips[static_cast<std::size_t>(index)]));
        settings.set("Tips", PropertyValue(static_cast<int>(index + 1)));
    }
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("UI_CloseAllSceneWindow", DynamicProperty());
    }
}

void LoadingScreen::hide(CEGUI::Window* sheet)
{
    if (!shown) {
        return;
    }
    root->setUserString("LoadingTarget", "0");
    // The sheet is replaced before the root is hidden, so the context does not have a hidden
    // window as its sheet in between.
    Kest::GUICompat::context().setRootWindow(sheet ? sheet : previousSheet);
    root->hide();
    shown = false;
}

/*
 * Shows a scrolling map picture inside a fixed frame and keeps it in step with events. A map
 * change stores the map's size in tiles and swaps the texture, and a position event then turns a
 * world position into an offset of the picture, using that stored size and the picture's size on
 * screen. Both depend on the windows, so initLayout must have succeeded first; mRoot is the sign
 * of that. The followed point comes from mSelfMarker, which setSelfTarget attaches to an
 * observable. Clicks fold the minimap or fire events for other parts of the interface.
 */
#include "MiniMap.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "MiniMapPlayerCharacter.h"
#include "SceneNumbers.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreResourceGroupManager.h>
#include <OgreTextureManager.h>

#include <cmath>

// Names the CEGUI texture as well as the image set over it, so one picture has to be released
// before the next is created.
const char* const MiniMap::kImageset = "MiniMap_Imageset";
const char* const MiniMap::kImage = "MiniMap_Image";

namespace {

using MessageFields::Float;
using MessageFields::String;

const char* const kSelfIcon = "MiniMap/frameMap/imgSelfIcon";
const char* const kSceneSuffix = ".scene";

// Null when the GUI manager does not exist, as can happen at shutdown, so callers check the result
// before using it.
CEGUI::OgreRenderer* guiRenderer()
{
    Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr();
    return gui ? gui->getRenderer() : nullptr;
}

CEGUI::UDim pixels(float value)
{
    return CEGUI::UDim(0.0f, value);
}

void bindClick(const char* window, bool (MiniMap::*handler)(const CEGUI::EventArgs&), MiniMap* map)
{
    Kest::GUIManager::subscribeEventIfObjectExist(window, CEGUI::PushButton::EventClicked,
                                                  CEGUI::SubscriberSlot(handler, map));
}

} // namespace

MiniMap::MiniMap()
{
    subscribeEvent("UI_ChangeMiniMap", &MiniMap::onChangeMiniMap);
    subscribeEvent("UI_ChangeMiniMapPos", &MiniMap::onChangeMiniMapPos);
    subscribeEvent("UI_MiniMapUIPos", &MiniMap::onMiniMapUIPos);
}

MiniMap::~MiniMap()
{
    // The picture goes while the windows still exist, because releasePicture clears the Image
    // property of mMapImage. Destroying the root afterwards takes its child windows with it.
    releasePicture();
    mSelfMarker.reset();
    if (mRoot) {
        CEGUI::WindowManager::getSingleton().destroyWindow(mRoot);
    }
}

void MiniMap::initLayout(CEGUI::Window* mainScreenRoot)
{
    if (mRoot) {
        return;
    }
    // The root stays in a local until each required window has been found. A non-null mRoot
    // therefore guarantees that the other window pointers are set, and the handlers test mRoot
    // alone.
    CEGUI::Window* root = nullptr;
    try {
        root = loadLayout("MiniMap.layout");
        mMapImage = Kest::GUICompat::createWindow("Skined/StaticImage", "MiniMap/frameMap/imgMap",
                                                  Kest::GUICompat::getWindow("MiniMap/frameMap"));
        mMapFrame = Kest::GUICompat::getWindow("MiniMap/frameMap");
        mFrameShow = Kest::GUICompat::getWindow("MiniMap/FrameShow");
        mFrameHide = Kest::GUICompat::getWindow("MiniMap/FrameHide");
        mGPSButton = Kest::GUICompat::getWindow("MiniMap/btGPS");
    } catch (const CEGUI::Exception& e) {
        Kest::engineLog(std::string("[MiniMap]\tno minimap: ") + e.getMessage().c_str());
        if (root) {
            CEGUI::WindowManager::getSingleton().destroyWindow(root);
        }
        // With the half-built layout destroyed, these pointers would dangle. mRoot is still null,
        // so a later call tries again from the start.
        mMapImage = mMapFrame = mFrameShow = mFrameHide = mGPSButton = nullptr;
        return;
    }
    mRoot = root;
    mFrameShow->show();
    mFrameHide->hide();
    mMapImage->setProperty("FrameEnabled", "False");
    mMapImage->setProperty("BackgroundEnabled", "False");
    mMapImage->setMousePassThroughEnabled(true);
    const CEGUI::USize size(pixels(kDefaultImageSize), pixels(kDefaultImageSize));
    // CEGUI clamps a window to its maximum size, so the limit is set before the area.
    mMapImage->setMaxSize(size);
    mMapImage->setArea(CEGUI::UVector2(pixels(0.0f), pixels(0.0f)), size);
    if (mainScreenRoot) {
        mainScreenRoot->addChild(mRoot);
    }
    // Created once mRoot is set, which lets setSelfTarget use the marker after checking mRoot
    // alone.
    mSelfMarker = std::make_unique<MiniMapPlayerCharacter>();
    bindClick("MiniMap/btClose", &MiniMap::onCloseClicked, this);
    bindClick("MiniMap/btGPS", &MiniMap::onGPSClicked, this);
    bindClick("MiniMap/btActive", &MiniMap::onActiveClicked, this);
    // Clicks on the decoration reach the scene.
    mRoot->setMousePassThroughEnabled(true);
    mFrameShow->setMousePassThroughEnabled(true);
    if (CEGUI::Window* back = Kest::GUICompat::findWindow("MiniMap/imgBack")) {
        back->setMousePassThroughEnabled(true);
    }
}

void MiniMap::setSelfTarget(Cortex::Observable& target, int mode)
{
    if (!mRoot) {
        return;
    }
    // Leaving the old observable first keeps the marker from following two targets at once.
    if (Cortex::Observable* watched = mSelfMarker->getObservable()) {
        watched->detach(mSelfMarker.get());
    }
    // The mode is set before the marker is attached and updated, so the first update already
    // follows the new rule.
    mSelfMarker->setMode(mode);
    target.attach(mSelfMarker.get());
    // The map scrolls to the target at once.
    mSelfMarker->update(2);
    if (CEGUI::Window* icon = Kest::GUICompat::findWindow(kSelfIcon)) {
        icon->setVisible(mode == MiniMapPlayerCharacter::kFollowEntity);
    }
}

// Turns "town.scene" into "town_minimap.dds", and "town" gives the same result. The suffix is cut
// only from a longer name, so ".scene" itself is kept whole, while "..scene" shrinks to "." and is
// refused. Path separators, colons and embedded zero characters give an empty result, which
// onChangeMiniMap treats as no picture.
std::string MiniMap::pictureName(const std::string& mapName)
{
    std::string base = mapName;
    if (base.size() > std::char_traits<char>::length(kSceneSuffix) &&
        base.compare(base.size() - std::char_traits<char>::length(kSceneSuffix), std::string::npos,
                     kSceneSuffix) == 0) {
        base.erase(base.size() - std::char_traits<char>::length(kSceneSuffix));
    }
    if (base.empty() || base == "." || base == ".." || base.find_first_of("/\\:") != std::string::npos ||
        base.find('\0') != std::string::npos) {
        return std::string();
    }
    return base + "_minimap.dds";
}

// Can be called with nothing loaded, since each half checks its own flag or pointer and resets it.
// Without a renderer the texture pointer is simply dropped.
void MiniMap::releasePicture()
{
    // The image refers to the texture: it goes first.
    if (mImageset) {
        Kest::GUICompat::destroyImageset(kImageset);
        mImageset = false;
        if (mMapImage) {
            mMapImage->setProperty("Image", "");
        }
    }
    if (mTexture) {
        if (CEGUI::OgreRenderer* renderer = guiRenderer()) {
            renderer->destroyTexture(*mTexture);
        }
        mTexture = nullptr;
    }
}

// Returns 0 once the new picture is on screen and 1 otherwise. The size is stored and the old
// picture released before the new file is looked up, so a missing file leaves the right map size
// with no picture, not the previous map's picture.
int MiniMap::onChangeMiniMap(const std::string& name, const DynamicProperty& args)
{
    if (!mRoot) {
        return 1;
    }
    if (!MessageFields::accept(name, args, {{"filename", String}, {"width", Float}, {"height", Float}})) {
        return 1;
    }
    // The map's size in tiles: a size no floor has (none, or past the scene's reach) leaves
    // the map with no size, so that no mark is placed on it.
    const double tilesAcross = args.get("width").getDouble();
    const double tilesDown = args.get("height").getDouble();
    const double most = Kest::SceneNumbers::kReach / kUnitWorldSize;
    // Comparisons with NaN are false, so a NaN size counts as unsized too.
    const bool sized = tilesAcross > 0.0 && tilesAcross <= most && tilesDown > 0.0 && tilesDown <= most;
    if (!sized) {
        MessageFields::logDropped(name, args, "the map's size is no floor's");
    }
    mMapWidth = sized ? tilesAcross : 0.0;
    mMapHeight = sized ? tilesDown : 0.0;
    releasePicture();
    const std::string file = pictureName(args.get("filename").getString());
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (file.empty() || !groups.resourceExistsInAnyGroup(file)) {
        return 1;
    }
    CEGUI::OgreRenderer* renderer = guiRenderer();
    if (!renderer) {
        return 1;
    }
    try {
        Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
        Ogre::TexturePtr texture = textures.getByName(file, Ogre::RGN_AUTODETECT);
        // A texture that Ogre already holds loaded is reused; otherwise it is read from its file.
        if (!texture || !texture->isLoaded()) {
            texture = textures.load(file, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME,
                                    Ogre::TEX_TYPE_2D, Ogre::MIP_DEFAULT, 1.0f);
        }
        // The last argument leaves ownership of the Ogre texture with Ogre. CEGUI refuses a second
        // texture of the same name, which is why releasePicture has to run earlier.
        mTexture = &renderer->createTexture(kImageset, texture, false);
    } catch (const std::exception& e) {
        Kest::engineLog("[MiniMap]\tno picture " + file + ": " + e.what());
        return 1;
    }
    const CEGUI::Sizef size = mTexture->getOriginalDataSize();
    Kest::GUICompat::defineImage(kImageset, kImage, *mTexture,
                                 CEGUI::Rectf(0.0f, 0.0f, size.d_width, size.d_height));
    mImageset = true;
    float width = 0.0f;
    float height = 0.0f;
    imageSize(width, height);
    const CEGUI::USize shown(pixels(width), pixels(height));
    if (size.d_width == kPlaceholderWidth) {
        mMapImage->setArea(CEGUI::UVector2(pixels(0.0f), pixels(0.0f)), shown);
    } else {
        // The limit moves before the size. A picture 512 wide would otherwise be cut to the 256
        // set in initLayout.
        mMapImage->setMaxSize(shown);
        mMapImage->setSize(shown);
    }
    Kest::GUICompat::setProperty(mMapImage, "Image", CEGUI::String("set:") + kImageset + " image:" + kImage);
    return 0;
}

// Needs mTexture to be set, which both callers ensure. The width alone decides: a texture 32 wide
// is shown at 256 x 256 whatever its height, while one of 512 x 384 keeps its size.
void MiniMap::imageSize(float& width, float& height) const
{
    const CEGUI::Sizef size = mTexture->getOriginalDataSize();
    if (size.d_width == kPlaceholderWidth) {
        width = height = kDefaultImageSize;
    } else {
        width = size.d_width;
        height = size.d_height;
    }
}

int MiniMap::onChangeMiniMapPos(const std::string& name, const DynamicProperty& args)
{
    if (!mRoot || !mTexture) {
        return 1;
    }
    if (!MessageFields::accept(name, args, {{"x", Float}, {"y", Float}})) {
        return 1;
    }
    // A map of no size has no place to show: the picture stays where it is.
    const double worldWidth = mMapWidth * kUnitWorldSize;
    const double worldHeight = mMapHeight * kUnitWorldSize;
    const double x = args.get("x").getDouble();
    const double y = args.get("y").getDouble();
    if (!(worldWidth > 0.0) || !(worldHeight > 0.0)) {
        return 1;
    }
    // The picture moves with a place on the map, never past its edges.
    if (!(x >= 0.0 && x <= worldWidth && y >= 0.0 && y <= worldHeight)) {
        MessageFields::logDropped(name, args, "the place is outside the map");
        return 1;
    }
    float width = 0.0f;
    float height = 0.0f;
    imageSize(width, height);
    const CEGUI::Sizef frame = mMapFrame->getPixelSize();
    // Puts the followed place at the frame's centre. With a frame 160 wide, a picture 512 wide and
    // a world 8192 wide, x = 2048 gives 80 - 0.25 * 512 = -48. At x = 0 the result is 80, so the
    // picture's left edge sits at the centre.
    const double left = frame.d_width * 0.5 - x / worldWidth * width;
    const double top = frame.d_height * 0.5 - y / worldHeight * height;
    mMapImage->setPosition(
        CEGUI::UVector2(pixels(static_cast<float>(left)), pixels(static_cast<float>(top))));
    return 0;
}

int MiniMap::onMiniMapUIPos(const std::string& name, const DynamicProperty& args)
{
    if (!mRoot || !MessageFields::accept(name, args, {{"Type", String}, {"BigMap", Float, true}})) {
        return 0;
    }
    const std::string type = args.get("Type").getString();
    if (type == "City") {
        // The offset counts from the parent's right edge: in a parent 1024 wide the minimap starts
        // at 848. The battle position below differs in height by 50 pixels, and any other type
        // leaves the minimap as it is.
        mRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(1.0f, -176.0f), pixels(30.0f)));
        // NaN is not greater than 0: hidden.
        const bool bigMap = args.isExist("BigMap") && args.get("BigMap").getDouble() > 0.0;
        mGPSButton->setVisible(bigMap);
    } else if (type == "Battle") {
        mRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(1.0f, -176.0f), pixels(80.0f)));
        mGPSButton->hide();
    }
    return 0;
}

bool MiniMap::onCloseClicked(const CEGUI::EventArgs&)
{
    if (!mRoot) {
        return false;
    }
    // One button serves both directions, so the windows below are set from the new state and not
    // toggled one by one, which keeps them in agreement.
    mExpanded = !mExpanded;
    mFrameShow->setVisible(mExpanded);
    mFrameHide->setVisible(!mExpanded);
    // Collapsed, the minimap folds up into the bar with its buttons: the frame that holds the
    // picture and the backdrop go with the expanded border (the picture itself keeps its
    // place), or the collapsed minimap would be an empty frame over the scene.
    mMapFrame->setVisible(mExpanded);
    if (CEGUI::Window* back = Kest::GUICompat::findWindow("MiniMap/imgBack")) {
        back->setVisible(mExpanded);
    }
    if (CEGUI::Window* button = Kest::GUICompat::findWindow("MiniMap/btClose")) {
        button->setText(mExpanded ? "-" : "+");
    }
    return true;
}

bool MiniMap::onGPSClicked(const CEGUI::EventArgs&)
{
    if (mRoot) {
        DynamicProperty args;
        EventManager::getSingleton().fireEvent("UI_Show_BigMap", args);
    }
    return true;
}

bool MiniMap::onActiveClicked(const CEGUI::EventArgs&)
{
    DynamicProperty args;
    EventManager::getSingleton().fireEvent("UI_OpenActiveDialog", args);
    return true;
}

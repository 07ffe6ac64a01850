/*
 * Draws a character into an offscreen texture, copies out the portrait, cuts it into named GUI
 * images and keeps the result in a cache. getPortrait turns a description into a key; a cached key
 * is answered at once, otherwise render draws the figure in a scene of its own and an entry is
 * filled before the cache learns of it. The cache calls back into release to free a portrait and
 * into isShown to ask whether a window displays it. The entries map and the cache share the same
 * keys, so both have to change together. getPortraitDataUri offers the same portrait as an encoded
 * PNG.
 */
#include "ProfileGenerator.h"

#include "Base64.h"
#include "Character.h"
#include "CharacterManager.h"
#include "CharacterSet.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GameObject2D.h"
#include "IGameObject.h"
#include "KestUtil.h"
#include "MessageFields.h"
#include "TerraSceneManager.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreCamera.h>
#include <OgreException.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreLight.h>
#include <OgreRenderSystem.h>
#include <OgreRenderTexture.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>

#include <stdexcept>
#include <vector>

const char* const ProfileGenerator::kSceneName = "ProfileGeneratorScene";
const char* const ProfileGenerator::kManagerName = "ProfileGeneratorCharacterManager";
const char* const ProfileGenerator::kCameraName = "ProfileGeneratorCamera";
const char* const ProfileGenerator::kLightName = "ProfileGeneratorLight";

namespace {

// Names the temporary render texture and also the half-body image, so it has to equal the first
// suffix in kImages: getPortrait's result refers to that image by it.
const std::string kRenderSuffix = "_prof";
const std::string kCopySuffix = "_prof_copy";
const std::string kSetSuffix = "_profset";

// The three images over the 128 x 256 portrait: the half-body, the icon and the face.
struct ImageArea {
    const char* suffix;
    // Left, top, width and height in pixels of the portrait.
    float x, y, w, h;
};
// Each area has to stay inside the portrait: the half-body ends at column 6 + 116 = 122 and row 61
// + 165 = 226. The face is the upper 48 rows of the icon.
const ImageArea kImages[] = {
    {"_prof", 6, 61, 116, 165},
    {"_prof_icon", 34, 71, 64, 64},
    {"_prof_face", 34, 71, 64, 48},
};

// 1080 units from the figure at 45 degrees of elevation, looking at its chest.
const Ogre::Vector3 kCameraPosition(0.0f, 763.67535f, 763.67535f);
const Ogre::Vector3 kCameraTarget(0.0f, 50.0f, 0.0f);
// 7.5 degrees. The target is about 1045 units from the camera, so the picture covers about 137
// units there; moving the camera changes the figure's size unless this follows.
const Ogre::Radian kFieldOfView(0.1308997f);
const float kFacingDegrees = 310.0f;
// PropertyValue::type of a text ("str").
const int kText = 3;

Ogre::TextureManager& textures()
{
    return Ogre::TextureManager::getSingleton();
}

void removeTexture(const std::string& name)
{
    // Takes the texture out of the manager only; its memory lives on while a TexturePtr still
    // holds it, so callers drop theirs first.
    if (textures().resourceExists(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME)) {
        textures().remove(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
}

// The image set name of a window's "Image", or empty.
std::string shownImageset(const CEGUI::Window& window)
{
    // CEGUI throws when asked for a property a window does not have.
    if (!window.isPropertyPresent("Image")) {
        return std::string();
    }
    const std::string image = window.getProperty("Image").c_str();
    // "abc_profset/abc_prof" gives "abc_profset"; a name without a slash belongs to no set.
    const std::size_t slash = image.find('/');
    return slash == std::string::npos ? std::string() : image.substr(0, slash);
}

} // namespace

// The cache's callbacks capture this, so the generator has to stay at one address for as long as
// the cache lives.
ProfileGenerator::ProfileGenerator(std::size_t capacity)
    : cache(
          capacity, [this](const std::string& key) { release(key); },
          [this](const std::string& key) { return isShown(key); })
{
    Ogre::Root& root = Ogre::Root::getSingleton();
    // Checked before anything is created, so this throw leaves nothing to undo.
    Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr();
    if (!registry) {
        throw std::logic_error("ProfileGenerator: no character manager registry");
    }
    sceneManager = root.createSceneManager(Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, kSceneName);
    characterManager =
        registry->createManager(kManagerName, static_cast<Kest::TerraSceneManager*>(sceneManager));
    // The destructor does not run for a constructor that throws, so the scene manager has to be
    // destroyed here.
    if (!characterManager) {
        root.destroySceneManager(sceneManager);
        throw std::logic_error("ProfileGenerator: the character manager " + std::string(kManagerName) +
                               " exists already");
    }
    sceneManager->setShadowTechnique(Ogre::SHADOWTYPE_NONE);
    sceneManager->setAmbientLight(Ogre::ColourValue(0.3f, 0.3f, 0.3f, 1.0f));
    Ogre::Light* light = sceneManager->createLight(kLightName);
    light->setType(Ogre::Light::LT_POINT);
    light->setDiffuseColour(Ogre::ColourValue(1.0f, 1.0f, 1.0f, 1.0f));
    Ogre::SceneNode* lightNode = sceneManager->getRootSceneNode()->createChildSceneNode(kLightName);
    lightNode->setPosition(-500.0f, 500.0f, -500.0f);
    lightNode->attachObject(light);
    camera = sceneManager->createCamera(kCameraName);
    // Matches the square render target; another ratio would stretch the figure.
    camera->setAspectRatio(1.0f);
    Ogre::SceneNode* cameraNode = sceneManager->getRootSceneNode()->createChildSceneNode(kCameraName);
    cameraNode->setFixedYawAxis(true);
    cameraNode->attachObject(camera);
    // The newest generator takes this over, and the destructor clears it only if it is still its
    // own, so destroying an older one leaves the newer in place.
    latest = this;
}

ProfileGenerator::~ProfileGenerator()
{
    if (latest == this) {
        latest = nullptr;
    }
    // The character manager was built on the scene manager, so it goes first.
    if (Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr()) {
        registry->destroyManager(characterManager);
    }
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->destroySceneManager(sceneManager);
    }
    // Before the cache is cleared: unshowAll recognises its windows by the keys in entries, and no
    // window may still point at an image about to be destroyed.
    unshowAll();
    cache.clear();
}

std::string ProfileGenerator::makePortraitKey(const DynamicProperty& description, DynamicProperty& bag,
                                              bool includeWeapons)
{
    return Portrait::makeKey(description, bag, includeWeapons);
}

bool ProfileGenerator::isKept(const DynamicProperty& description) const
{
    // A "CharID" that is missing or not a number makes the character an ordinary one, and the
    // lookup is not reached.
    return MessageFields::check(description, {{"CharID", MessageFields::Number}}).empty() &&
           keptCharacterIds.count(MessageFields::number(description, "CharID")) != 0;
}

// For a key K the result is "set:K_profset image:K_prof", whether the portrait was cached or has
// just been drawn. The icon and face images of the same set are reached by their own suffixes.
std::string ProfileGenerator::getPortrait(const DynamicProperty& description, bool includeWeapons)
{
    DynamicProperty bag;
    const std::string key = makePortraitKey(description, bag, includeWeapons);
    // The figure is built from file names: a part named by anything but a text is left
    // off; without a motherboard file there is no figure at all.
    for (auto& [name, value] : bag) {
        if (value.type() != kText) {
            if (name == "Motherboard") {
                throw std::invalid_argument("ProfileGenerator: \"Motherboard\" is not a text");
            }
            Kest::engineLog("ProfileGenerator: \"" + name + "\" is not a text; the portrait leaves it off");
            value = PropertyValue(std::string());
        }
    }
    // Set after the loop above, which would blank a numeric "CharID" as a badly typed part.
    bag.set("CharID", description.get("CharID"));
    const std::string result = "set:" + key + kSetSuffix + " image:" + key + kRenderSuffix;
    const bool kept = isKept(description);
    if (cache.touch(key)) {
        // A portrait first made while its character was not kept is pinned by a later request.
        if (kept) {
            cache.pin(key);
        }
        return result;
    }

    // Builds the figure in this generator's own scene instead of the one on screen.
    bag.set("CharacterManager", PropertyValue(std::string(kManagerName)));
    Ogre::TexturePtr texture = render(key, description, bag);

    PortraitEntry& entry = entries[key];
    entry.key = key;
    entry.imagesetName = key + kSetSuffix;
    entry.texture = texture;
    CEGUI::OgreRenderer* renderer = Kest::GUIManager::getSingleton().getRenderer();
    // The false leaves ownership of the Ogre texture here, so release has to remove it separately
    // from the GUI texture.
    entry.guiTexture = &renderer->createTexture(texture->getName(), texture, false);
    for (const ImageArea& area : kImages) {
        Kest::GUICompat::defineImage(
            entry.imagesetName, key + area.suffix, *entry.guiTexture,
            CEGUI::Rectf(CEGUI::Vector2f(area.x, area.y), CEGUI::Sizef(area.w, area.h)));
    }
    // Last: the portrait is whole before anything can be let go of to make room.
    cache.insert(key, kept);
    return result;
}

// Gives back the finished portrait texture, which no longer depends on the figure or the render
// target. The description chooses the kind of game object; the bag, with the bad parts blanked,
// dresses it.
Ogre::TexturePtr ProfileGenerator::render(const std::string& key, const DynamicProperty& description,
                                          const DynamicProperty& bag)
{
    GameObjectPtr object = createGameObject(description);
    if (object) {
        object->create(bag);
    }
    // No object, or one of another kind, gives no character. The steps below run all the same, so
    // the caller still gets a texture and caches it.
    auto* figure = dynamic_cast<GameObject2D*>(object.get());
    Kest::Character* character = figure ? figure->getCharacter() : nullptr;
    if (character) {
        // AngleUnitsToRadians reads the number in Ogre's global angle unit, which is degrees
        // unless the program changes it.
        character->mFacing = Ogre::Radian(Ogre::Math::AngleUnitsToRadians(kFacingDegrees));
        character->setPosition(Ogre::Vector3::ZERO);
        character->setVisible(true);
        if (Kest::SpriteSet* sprites = character->getSet() ? character->getSet()->getSpriteSet() : nullptr) {
            sprites->_updateBounds();
        }
    } else {
        Kest::engineLog("ProfileGenerator: no figure for " + key + "; its portrait stays empty");
    }

    // A portrait may be asked for in the middle of a frame: a click in the city is taken while
    // the frame is queued, before the GUI draws, and the state panel renders the clicked
    // figure at once. The GUI then draws into the viewport it found active, which the render
    // target, gone with its texture, would leave unset.
    struct ViewportKept {
        // Read before the render target exists and put back by the destructor on every way out,
        // exceptions included. Declared before target, so it is destroyed after it.
        Ogre::RenderSystem* system = Ogre::Root::getSingleton().getRenderSystem();
        Ogre::Viewport* drawing = system->_getViewport();
        ~ViewportKept()
        {
            // Null when no viewport was active; then there is nothing to put back.
            if (drawing) {
                system->_setViewport(drawing);
            }
        }
    } kept;

    const std::string renderName = key + kRenderSuffix;
    // Ogre refuses to create a second texture of the same name in a group, so a leftover has to go
    // first.
    removeTexture(renderName);
    Ogre::TexturePtr target = textures().createManual(
        renderName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, kRenderSize,
        kRenderSize, 0, Ogre::PF_A8R8G8B8, Ogre::TU_RENDERTARGET);
    Ogre::RenderTexture* rt = target->getBuffer()->getRenderTarget();
    // Otherwise Ogre would draw this target again with each frame it renders.
    rt->setAutoUpdated(false);
    Ogre::Viewport* viewport = rt->addViewport(camera);
    viewport->setClearEveryFrame(true, Ogre::FBT_COLOUR | Ogre::FBT_DEPTH);
    // Zero alpha keeps the surroundings of the figure transparent in the GUI and in the PNG.
    viewport->setBackgroundColour(Ogre::ColourValue(0.0f, 0.0f, 0.0f, 0.0f));
    viewport->setOverlaysEnabled(false);
    Ogre::SceneNode* cameraNode = camera->getParentSceneNode();
    cameraNode->setPosition(kCameraPosition);
    cameraNode->lookAt(kCameraTarget, Ogre::Node::TS_WORLD);
    camera->setFOVy(kFieldOfView);

    // CEGUI's renderer leaves the render system clipping to the last area of the game window
    // it drew; a portrait asked for between frames would be cut to that area, in the city
    // mostly nothing of it. The render target is drawn whole.
    Ogre::Root::getSingleton().getRenderSystem()->setScissorTest(false);
    // Drawn twice, with the character manager brought up to date in between. The viewport clears
    // colour and depth each time, so only the second drawing stays in the picture.
    rt->update();
    characterManager->forceUpdate();
    rt->update();

    // Uncompressed on every render system: the portraits are small, and a compressed copy
    // would blur the faces the icons cut out.
    const std::string copyName = key + kCopySuffix;
    removeTexture(copyName);
    Ogre::TexturePtr portrait =
        textures().createManual(copyName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME,
                                Ogre::TEX_TYPE_2D, kWidth, kHeight, 0, Ogre::PF_A8R8G8B8, Ogre::TU_STATIC);
    // Images left over under this key go before getPortrait defines them again on the new texture.
    Kest::GUICompat::destroyImageset(key + kSetSuffix);
    const Ogre::HardwarePixelBufferSharedPtr buffer = portrait->getBuffer();
    const Ogre::PixelBox& locked =
        buffer->lock(Ogre::Box(0, 0, kWidth, kHeight), Ogre::HardwareBuffer::HBL_DISCARD);
    try {
        // Cuts the strip from the middle of the width, starting at the top row. A 256 wide render
        // and a 128 wide portrait, for instance, give left = 64 and columns 64 to 191.
        const unsigned left = (kRenderSize - kWidth) / 2;
        target->getBuffer()->blitToMemory(Ogre::Box(left, 0, left + kWidth, kHeight), locked);
    } catch (const Ogre::RenderingAPIException& e) {
        Kest::engineLog("ProfileGenerator: the render of " + key +
                        " could not be read: " + e.getDescription());
    } catch (...) {
        buffer->unlock();
        removeTexture(renderName);
        throw;
    }
    buffer->unlock();
    // The last reference held here has to go before the removal, or the texture would outlive it.
    target.reset();
    removeTexture(renderName);
    // The character leaves the portrait scene with its game object.
    object.reset();
    return portrait;
}

// The text is encoded once and kept in the entry, so it lasts exactly as long as the portrait.
// Weapons are always included, and the key is made with the same flag as the getPortrait call, so
// both find the same entry.
std::string ProfileGenerator::getPortraitDataUri(const DynamicProperty& description)
{
    DynamicProperty bag;
    const std::string key = makePortraitKey(description, bag, true);
    if (!cache.touch(key)) {
        getPortrait(description, true);
    }
    PortraitEntry& entry = entries.at(key);
    if (entry.dataUri.empty()) {
        const unsigned w = static_cast<unsigned>(entry.texture->getWidth());
        const unsigned h = static_cast<unsigned>(entry.texture->getHeight());
        // Four bytes per pixel: 128 x 256 takes 131072 bytes. The cast comes first so that the
        // whole product is computed as size_t.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        Ogre::Image image;
        // The image only wraps the vector's memory, so the vector has to outlive it; the blit
        // below writes the pixels through it.
        image.loadDynamicImage(pixels.data(), w, h, 1, Ogre::PF_A8R8G8B8);
        entry.texture->getBuffer()->blitToMemory(image.getPixelBox());
        const Ogre::DataStreamPtr png = image.encode("png");
        const std::string bytes = png->getAsString();
        entry.dataUri = "data:image/png;base64," + Kest::base64Encode(bytes.data(), bytes.size());
    }
    return entry.dataUri;
}

bool ProfileGenerator::isShown(const std::string& key) const
{
    const auto found = entries.find(key);
    if (found == entries.end() || !CEGUI::WindowManager::getSingletonPtr()) {
        return false;
    }
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) {
        // Only the set name is compared, so a window showing the half-body, the icon or the face
        // counts alike.
        if (shownImageset(*it.getCurrentValue()) == found->second.imagesetName) {
            return true;
        }
    }
    return false;
}

void ProfileGenerator::unshowAll() const
{
    if (!CEGUI::WindowManager::getSingletonPtr()) {
        return;
    }
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) {
        CEGUI::Window& window = *it.getCurrentValue();
        const std::string set = shownImageset(window);
        // "abc_profset" has 11 characters and the suffix 8, so end is 3 and the key "abc". A name
        // shorter than the suffix, or equal to it, gives 0 and is passed over.
        const std::size_t end = set.size() >= kSetSuffix.size() ? set.size() - kSetSuffix.size() : 0;
        // The lookup in entries leaves alone a set that merely ends in the same suffix.
        if (end > 0 && set.compare(end, kSetSuffix.size(), kSetSuffix) == 0 &&
            entries.count(set.substr(0, end))) {
            window.setProperty("Image", "");
        }
    }
}

// Frees one portrait from the outside in: images, GUI texture, Ogre texture, entry. An unknown key
// is ignored, and each manager is checked first because it may already be gone when the program
// shuts down.
void ProfileGenerator::release(const std::string& key)
{
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    PortraitEntry& entry = found->second;
    if (entry.guiTexture) {
        // The images first: they point at the texture.
        Kest::GUICompat::destroyImageset(entry.imagesetName);
        if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr(); gui && gui->getRenderer()) {
            gui->getRenderer()->destroyTexture(*entry.guiTexture);
        }
        entry.guiTexture = nullptr;
    }
    if (entry.texture) {
        // Copied first, since the name is still needed after the pointer is dropped.
        const std::string name = entry.texture->getName();
        entry.texture.reset();
        if (Ogre::TextureManager::getSingletonPtr()) {
            removeTexture(name);
        }
    }
    // Last, because entry refers into this element.
    entries.erase(found);
}

/*
 * Registers the terrain content, builds scenes and render textures for it, and reads drawn frames
 * back as RGBA bytes. The content has to be registered before a page is added, because the
 * material names and cliff prefixes handed to the page refer to it. A page is shaped first, then
 * added to a top-down scene, then shot; drawing, read-back and optional saving all happen in that
 * last call. The offscreen view uses the same draw and read-back step on a scene it does not own.
 * Names built from process-wide counters let several scenes and targets exist side by side.
 */
#include "TerrainPageSupport.h"

#include "MergeableMeshDatabase.h"
#include "TerraSceneManager.h"
#include "TileFloor.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace TerrainTest {

TerrainContent::TerrainContent()
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(folder(), "FileSystem", kGroup);
    groups.initialiseResourceGroup(kGroup);
    // If a database already exists it stays in use and the member remains null, so the reset in
    // the destructor cannot take away a singleton made elsewhere.
    if (!Kest::MergeableMeshDatabase::getSingletonPtr()) {
        database = std::make_unique<Kest::MergeableMeshDatabase>();
    }
}

TerrainContent::~TerrainContent()
{
    database.reset();
    Ogre::ResourceGroupManager::getSingleton().removeResourceLocation(folder(), kGroup);
}

std::string TerrainContent::folder()
{
    return std::string(QOR_CONTENT_DIR) + "/" + QorContent::Terrain::FOLDER;
}

std::vector<std::string> TerrainContent::materials()
{
    std::vector<std::string> out;
    for (const auto& surface : QorContent::Terrain::SURFACES) {
        out.emplace_back(surface.material);
    }
    return out;
}

Kest::TilePageMesh::CliffDefines TerrainContent::cliffDefines()
{
    Kest::TilePageMesh::CliffDefines out;
    for (const auto& set : QorContent::Terrain::CLIFF_SETS) {
        out.emplace_back(set.prefix, set.material);
    }
    return out;
}

namespace {

// One frame of the target, read back as RGBA rows.
std::vector<unsigned char> drawAndRead(Ogre::RenderTarget& target, unsigned width, unsigned height)
{
    // Both kinds of target have automatic updates switched off, so the frame has to be drawn
    // explicitly before its contents are copied.
    target.update();
    std::vector<unsigned char> rgba(std::size_t(width) * height * 4);
    Ogre::PixelBox box(width, height, 1, Ogre::PF_BYTE_RGBA, rgba.data());
    // One box serves as source area and as destination: it covers the whole frame and points into
    // rgba, which already holds four bytes for each pixel.
    target.copyContentsToMemory(box, box);
    return rgba;
}

} // namespace

void saveShot(const std::vector<unsigned char>& rgba, unsigned width, unsigned height, const std::string& name)
{
    const char* folder = std::getenv("QOR_RENDER_TEST_SHOTS");
    if (!folder) {
        return;
    }
    // The target's alpha is what blending left in it, not what the screen shows: the
    // picture is kept opaque, or a viewer would mix its own background into it.
    std::vector<unsigned char> opaque = rgba;
    // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4. The caller's
    // pixels stay untouched because this works on a copy.
    for (std::size_t i = 3; i < opaque.size(); i += 4) {
        opaque[i] = 255;
    }
    Ogre::Image image;
    // The image uses the vector's memory without taking it over, so opaque must outlive the save.
    image.loadDynamicImage(opaque.data(), width, height, 1, Ogre::PF_BYTE_RGBA);
    image.save(std::string(folder) + "/terrain_" + name + ".png");
}

TopDownScene::TopDownScene(unsigned pixels, float extent, std::string name)
    : size(pixels), name(std::move(name))
{
    // Ogre refuses duplicate names, so the counter numbers the scene manager and its texture.
    static int made = 0;
    const std::string id = std::to_string(made++);
    scene = Ogre::Root::getSingleton().createSceneManager("DefaultSceneManager", "TerrainTestScene" + id);
    camera = scene->createCamera("TopDown");
    camera->setProjectionType(Ogre::PT_ORTHOGRAPHIC);
    camera->setAspectRatio(1);
    camera->setOrthoWindow(extent, extent);
    camera->setNearClipDistance(1);
    // With the eye at height 5000, the clip range covers heights from 4999 down to -15000.
    camera->setFarClipDistance(20000);
    // Looking down -y with +x to the right and -z up, so rows of the picture run along +z.
    Ogre::SceneNode* eye = scene->getRootSceneNode()->createChildSceneNode(
        Ogre::Vector3(extent / 2, 5000, extent / 2),
        Ogre::Quaternion(Ogre::Vector3::UNIT_X, Ogre::Vector3::NEGATIVE_UNIT_Z, Ogre::Vector3::UNIT_Y));
    eye->attachObject(camera);
    texture = Ogre::TextureManager::getSingleton().createManual(
        "TerrainTestTarget" + id, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
        size, size, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
    target = texture->getBuffer()->getRenderTarget();
    // Nothing is drawn until shoot() asks for it, so edits made between two shots show up together
    // in the later one.
    target->setAutoUpdated(false);
    Ogre::Viewport* viewport = target->addViewport(camera);
    viewport->setBackgroundColour(Ogre::ColourValue::Black);
    viewport->setOverlaysEnabled(false);
}

TopDownScene::~TopDownScene()
{
    // The pages belong to the caller, so they are detached rather than destroyed along with their
    // nodes.
    for (Ogre::SceneNode* node : nodes) {
        node->detachAllObjects();
        scene->destroySceneNode(node);
    }
    // The viewport refers to the camera, which goes with the scene manager, so it is removed
    // first.
    target->removeAllViewports();
    Ogre::TextureManager::getSingleton().remove(texture);
    Ogre::Root::getSingleton().destroySceneManager(scene);
}

void TopDownScene::add(Kest::TilePageMesh& page)
{
    // The custom cliff meshes are checked against the same definitions that Initialize receives
    // next. The page must already have its shape here, and its name must be unused among the
    // scene's nodes, since the node takes it too.
    page._checkCustomMesh(TerrainContent::cliffDefines());
    page.Initialize(scene, TerrainContent::materials(), TerrainContent::cliffDefines());
    page.SetSeaMaterial(QorContent::Terrain::SEA_MATERIAL);
    page.setRenderQueueGroup(scene->getWorldGeometryRenderQueue());
    Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode(page.getName());
    node->attachObject(&page);
    nodes.push_back(node);
}

std::vector<unsigned char> TopDownScene::shoot()
{
    std::vector<unsigned char> rgba = drawAndRead(*target, size, size);
    saveShot(rgba, size, size, name + "_" + std::to_string(shots++));
    return rgba;
}

OffscreenView::OffscreenView(Ogre::SceneManager& owner, unsigned w, unsigned h)
    : scene(owner), width(w), height(h)
{
    static int made = 0;
    const std::string id = std::to_string(made++);
    camera = scene.createCamera("OffscreenCamera" + id);
    camera->setNearClipDistance(1);
    camera->setFarClipDistance(50000);
    texture = Ogre::TextureManager::getSingleton().createManual(
        "OffscreenTarget" + id, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, w, h, 0,
        Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
    target = texture->getBuffer()->getRenderTarget();
    target->setAutoUpdated(false);
    Ogre::Viewport* viewport = target->addViewport(camera);
    viewport->setBackgroundColour(Ogre::ColourValue::Black);
    viewport->setOverlaysEnabled(false);
    // Both sizes are converted before dividing; an integer division would turn 640 by 480 into a
    // ratio of 1.
    camera->setAspectRatio(Ogre::Real(w) / Ogre::Real(h));
}

OffscreenView::~OffscreenView()
{
    // The viewport lets go of the camera before the camera is destroyed. The scene itself stays,
    // as it is only borrowed.
    target->removeAllViewports();
    Ogre::TextureManager::getSingleton().remove(texture);
    scene.destroyCamera(camera);
}

std::vector<unsigned char> OffscreenView::update()
{
    return drawAndRead(*target, width, height);
}

void buildRollingHills(Kest::TerraSceneManager& scene, int tiles,
                       const std::function<void(Kest::TileFloor&)>& alsoInTheEdit)
{
    Kest::TileFloor& floor = scene.mFloor;
    for (const std::string& material : TerrainContent::materials()) {
        floor.AddMaterial(material);
    }
    floor.Resize(tiles, tiles);
    scene.buildWorldGeometry();
    floor.BeginUpdate();
    // A floor of n tiles has n + 1 vertices along a side, so both loops include the upper bound.
    // At x = 0 the sine is 0 and the height 150; at x = 8, y = 0 it is close to 270.
    for (int x = 0; x <= tiles; ++x) {
        for (int y = 0; y <= tiles; ++y) {
            floor.SetHeight(std::uint16_t(x), std::uint16_t(y),
                            120 * std::sin(float(x) * 0.2f) * std::cos(float(y) * 0.15f) + 150);
        }
    }
    if (alsoInTheEdit) {
        alsoInTheEdit(floor);
    }
    floor.EndUpdate();
}

void shapeSamplePage(Kest::TilePageMesh& page)
{
    // Both ends of the ranges are included, so 3..10 by 3..9 visits 56 vertices.
    const auto each = [&page](int x0, int x1, int y0, int y1, auto&& f) {
        for (int x = x0; x <= x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                f(*page.GetTileVertex(std::uint16_t(x), std::uint16_t(y)));
            }
        }
    };
    each(3, 10, 3, 9, [](Kest::TileVertex& v) { v.SetSurface(1); });
    each(20, 28, 4, 12, [](Kest::TileVertex& v) { v.SetHeight(-100, false); });
    each(8, 12, 18, 22, [](Kest::TileVertex& v) { v.SetLayer(1, 0, true); });
    each(8, 12, 18, 22, [](Kest::TileVertex& v) { v.SetHeight(QorContent::Terrain::LAYER_HEIGHT, false); });
    // The calls above write straight to the vertices, so the cliffs are brought up to date once,
    // after the layer and the heights are in place.
    page.UpdateCliffs();
}

} // namespace TerrainTest

// Baked light on the terrain under Xvfb: a page's overlay doubling the product of map and
// ground, light maps held back until the page is built, the map read back under a point,
// the blend across page borders, and the compile of a two-page floor on four workers.
#include "CompileThread.h"
#include "LightMap.h"
#include "LightMapManager.h"
#include "LogCapture.h"
#include "OpcodeManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"
#include "TileFloor.h"
#include "TileVertex.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderQueue.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Kest::TileFloor;
using Kest::TilePageMesh;

namespace {

using Pixels = std::vector<std::uint32_t>;

// A light map of w x h pixels, ARGB words row by row from the given function.
Ogre::TexturePtr makeMap(const std::string& name, unsigned w, unsigned h,
                         const std::function<std::uint32_t(unsigned, unsigned)>& pixel)
{
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().createManual(
        name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D, w, h, 0,
        Ogre::PF_A8R8G8B8, Ogre::TU_DEFAULT);
    Pixels words(std::size_t(w) * h);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            words[y * w + x] = pixel(x, y);
        }
    }
    texture->getBuffer()->blitFromMemory(Ogre::PixelBox(w, h, 1, Ogre::PF_A8R8G8B8, words.data()));
    return texture;
}

std::uint32_t grey(unsigned level)
{
    return 0xFF000000u | (level << 16) | (level << 8) | level;
}

Pixels readMap(const Ogre::TexturePtr& texture)
{
    Pixels words(std::size_t(texture->getWidth()) * texture->getHeight());
    texture->getBuffer()->blitToMemory(
        Ogre::PixelBox(texture->getWidth(), texture->getHeight(), 1, Ogre::PF_A8R8G8B8, words.data()));
    return words;
}

// Whether the page puts its light-map overlay into a render queue for the next frame.
bool overlayQueued(TilePageMesh& page)
{
    struct Seen : Ogre::RenderQueue::RenderableListener {
        const Ogre::Renderable* overlay = nullptr;
        bool queued = false;
        bool renderableQueued(Ogre::Renderable* r, Ogre::uint8, Ogre::ushort, Ogre::Technique**,
                              Ogre::RenderQueue*) override
        {
            queued = queued || r == overlay;
            return true;
        }
    } seen;
    seen.overlay = page.getRenderables().back().renderable.get();
    Ogre::RenderQueue queue;
    queue.setRenderableListener(&seen);
    page._updateRenderQueue(&queue);
    return seen.queued;
}

Ogre::Pass* overlayPass(const TilePageMesh& page)
{
    return page.getLightMapMaterial()->getTechnique(0)->getPass("LightMap");
}

class PageLightMaps : public TerrainTest::TerrainEngineTest {
protected:
    void TearDown() override
    {
        Kest::LightMapManager::getSingleton().destroyAllLightMap();
        // Overlay materials are named by page position and outlive their pages.
        Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
        for (const char* name :
             {"TileLightMapMaterial_0_0", "TileLightMapMaterial_1_0", "TileLightMapMaterial_2_0",
              "TileLightMapMaterial_0_1", "TileLightMapMaterial_1_1", "TileLightMapMaterial_2_1"}) {
            if (materials.resourceExists(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME)) {
                materials.remove(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
            }
        }
        for (const std::string& name : made) {
            // The light-map manager removes the maps it applied.
            Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
            if (textures.resourceExists(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME)) {
                textures.remove(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
            }
        }
    }

    Ogre::TexturePtr map(const std::string& name, unsigned w, unsigned h,
                         const std::function<std::uint32_t(unsigned, unsigned)>& pixel)
    {
        made.push_back(name);
        return makeMap(name, w, h, pixel);
    }

    // A white sun shining along `direction` over a dim ambient light, static since bakes
    // take static lights only: "CompileSun" on the node returned.
    static Ogre::SceneNode* addSun(Kest::TerraSceneManager& scene, const Ogre::Vector3& direction)
    {
        scene.setAmbientLight(Ogre::ColourValue(0.2f, 0.2f, 0.2f));
        Ogre::Light* sun = scene.createLight("CompileSun");
        sun->setType(Ogre::Light::LT_DIRECTIONAL);
        sun->setDiffuseColour(Ogre::ColourValue::White);
        static_cast<Kest::TerraLight*>(sun)->setStatic(1);
        Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode("CompileSunNode");
        node->attachObject(sun);
        node->setDirection(direction.normalisedCopy(), Ogre::Node::TS_WORLD);
        scene.getRootSceneNode()->_update(true, false);
        return node;
    }

    static TilePageMesh::PageLightMaps record(const Ogre::TexturePtr& terrain)
    {
        TilePageMesh::PageLightMaps maps;
        maps.terrain = terrain;
        return maps;
    }

    std::vector<std::string> made;
};

// Each pixel of the ground becomes twice the product of what the surfaces drew and the
// map: a mid-grey map keeps the unlit ground, a dark one halves it, a white one doubles it
// (up to full); taken off, the page looks exactly as before.
TEST_F(PageLightMaps, TheOverlayDoublesTheProductOfGroundAndMapAndComesOffCleanly)
{
    constexpr unsigned kPixels = 64;
    TerrainTest::TopDownScene view(kPixels, 2048, "light_map_overlay");
    TilePageMesh page("LightMapOverlay", 32, 32, nullptr, nullptr);
    // Meadow with a patch of clay; no sea, which is drawn over the overlay.
    for (std::uint16_t x = 3; x <= 20; ++x) {
        for (std::uint16_t y = 3; y <= 9; ++y) {
            page.GetTileVertex(x, y)->SetSurface(1);
        }
    }
    view.add(page);
    // Taking light maps off lights the surfaces; under a white ambient light they show as
    // they are.
    view.scene->setAmbientLight(Ogre::ColourValue::White);
    page.unapplyLightMap();
    // Without a map the overlay would leave every pixel as it is: it is not drawn at all.
    EXPECT_FALSE(overlayQueued(page));
    const std::vector<unsigned char> plain = view.shoot();

    page.applyLightMap(record(map("OverlayNeutral", 64, 64, [](unsigned, unsigned) { return grey(0x80); })));
    for (const auto& element : page.getRenderables()) {
        EXPECT_FALSE(element.renderable->getMaterial()->getTechnique(0)->getPass(0)->getLightingEnabled());
    }
    EXPECT_EQ(overlayPass(page)->getSourceBlendFactor(), Ogre::SBF_DEST_COLOUR);
    EXPECT_EQ(overlayPass(page)->getDestBlendFactor(), Ogre::SBF_SOURCE_COLOUR);
    EXPECT_TRUE(overlayQueued(page));
    const std::vector<unsigned char> neutral = view.shoot();

    page.unapplyLightMap();
    page.applyLightMap(record(
        map("OverlayHalves", 64, 64, [](unsigned x, unsigned) { return grey(x < 32 ? 0x40 : 0xFF); })));
    const std::vector<unsigned char> shaded = view.shoot();
    int compared = 0;
    for (unsigned y = 0; y < kPixels; ++y) {
        for (unsigned x : {4u, 12u, 24u, 40u, 52u, 60u}) {
            for (unsigned c = 0; c < 3; ++c) {
                const std::size_t at = (y * kPixels + x) * 4 + c;
                const double expected = x < 32 ? neutral[at] * 0.5 : std::min(255.0, neutral[at] * 2.0);
                ASSERT_NEAR(shaded[at], expected, 6) << "pixel " << x << "," << y << " channel " << c;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 64 * 6 * 3);

    page.unapplyLightMap();
    EXPECT_TRUE(page.getRenderables()
                    .front()
                    .renderable->getMaterial()
                    ->getTechnique(0)
                    ->getPass(0)
                    ->getLightingEnabled());
    EXPECT_EQ(overlayPass(page)->getTextureUnitState("LightMap"), nullptr);
    EXPECT_EQ(overlayPass(page)->getSourceBlendFactor(), Ogre::SBF_ZERO);
    EXPECT_EQ(overlayPass(page)->getDestBlendFactor(), Ogre::SBF_ONE);
    EXPECT_FALSE(overlayQueued(page));
    EXPECT_EQ(view.shoot(), plain);
}

// Handed over before the page is built, only the last record waits, and building the
// page puts it on.
TEST_F(PageLightMaps, ARecordHandedOverBeforeTheBuildIsAppliedByIt)
{
    TerrainTest::TopDownScene view(16, 256, "light_map_pending");
    TilePageMesh page("LightMapPending", 4, 4, nullptr, nullptr);
    const Ogre::TexturePtr first = map("PendingFirst", 64, 64, [](unsigned, unsigned) { return grey(10); });
    const Ogre::TexturePtr second = map("PendingSecond", 64, 64, [](unsigned, unsigned) { return grey(20); });
    page.applyLightMap(record(first));
    page.applyLightMap(record(second));
    EXPECT_EQ(page.getPendingLightMaps().terrain, second);

    view.add(page);
    EXPECT_FALSE(page.getPendingLightMaps().terrain);
    Ogre::TextureUnitState* unit = overlayPass(page)->getTextureUnitState("LightMap");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->_getTexturePtr(), second);
    EXPECT_EQ(unit->getColourBlendMode().operation, Ogre::LBX_MODULATE);

    // Every pass of the page: the surfaces and the overlay, then the overlay once more.
    std::vector<Ogre::Pass*> passes;
    page.getAllPass(passes);
    ASSERT_EQ(passes.size(), page.getRenderables().size() + 1);
    EXPECT_EQ(passes[passes.size() - 2], overlayPass(page));
    EXPECT_EQ(passes.back(), overlayPass(page));
}

// The map is read back once and looked up by page-local world units, clamped onto it; a
// page without a map answers white and says so once, not on every question.
TEST_F(PageLightMaps, TheColourUnderAPointComesFromTheMapClampedOntoIt)
{
    TerrainTest::TopDownScene view(16, 2048, "light_map_read");
    TilePageMesh page("LightMapRead", 32, 32, nullptr, nullptr);
    view.add(page);
    {
        EngineTest::LogCapture log;
        EXPECT_EQ(page.getLightMapColour(100, 100), Ogre::ColourValue::White);
        EXPECT_EQ(page.getLightMapColour(900, 100), Ogre::ColourValue::White);
        EXPECT_EQ(log.count("This map have not any lightmap!!!"), 1u) << log.text();
    }
    // Column in red (low byte) and green (high bits), row in blue.
    page.applyLightMap(record(map("ReadColumns", 512, 4, [](unsigned x, unsigned y) {
        return 0xFF000000u | ((x & 0xFF) << 16) | ((x >> 8) << 8) | (y * 60);
    })));
    struct Case {
        float x, z;
        unsigned column, row;
    };
    const Case cases[] = {
        {2047.9f, 0, 511, 0},   {-5, 0, 0, 0},   {4096, 0, 511, 0},
        {1024, 1000, 256, 1},   {3, 2047, 0, 3}, {std::numeric_limits<float>::quiet_NaN(), -1e30f, 0, 0},
        {1e30f, 1e30f, 511, 3},
    };
    for (const Case& c : cases) {
        const Ogre::ColourValue colour = page.getLightMapColour(c.x, c.z);
        const auto byte = [](float channel) { return unsigned(std::lround(channel * 255)); };
        EXPECT_EQ(byte(colour.r) | (byte(colour.g) << 8), c.column) << c.x << "," << c.z;
        EXPECT_EQ(byte(colour.b), c.row * 60) << c.x << "," << c.z;
    }
}

// Two pages side by side, dark and bright: the seam blends both ways from the maps as
// baked, the pages' outer edges keep their own level, and the result is the one-pixel
// Gaussian of the centre page between its neighbours.
TEST_F(PageLightMaps, ThePageBorderIsBlendedFromTheMapsAsBaked)
{
    constexpr unsigned kSide = 8;
    TileFloor::LightMaps maps(2);
    maps[0].push_back(record(map("SeamLeft", kSide, kSide, [](unsigned, unsigned) { return grey(0x20); })));
    maps[1].push_back(record(map("SeamRight", kSide, kSide, [](unsigned, unsigned) { return grey(0xE0); })));

    // The left page's mosaic: its own level all round but for the right neighbour's block.
    const std::size_t side = 3 * kSide;
    Pixels mosaic(side * side, grey(0x20));
    for (std::size_t y = kSide; y < 2 * kSide; ++y) {
        for (std::size_t x = 2 * kSide; x < side; ++x) {
            mosaic[y * side + x] = grey(0xE0);
        }
    }
    Kest::LightMap::gaussianBlur(Ogre::PixelBox(side, side, 1, Ogre::PF_A8R8G8B8, mosaic.data()), 1, 1, 1);

    TileFloor::blendSeams(maps);
    const Pixels left = readMap(maps[0][0].terrain);
    const Pixels right = readMap(maps[1][0].terrain);
    for (unsigned y = 0; y < kSide; ++y) {
        for (unsigned x = 0; x < kSide; ++x) {
            ASSERT_EQ(left[y * kSide + x], mosaic[(kSide + y) * side + kSide + x]) << x << "," << y;
        }
        const unsigned leftEdge = left[y * kSide + kSide - 1] & 0xFF;
        const unsigned rightEdge = right[y * kSide] & 0xFF;
        EXPECT_NEAR(double(left[y * kSide] & 0xFF), 0x20, 1) << "the floor's outer edge keeps its level";
        EXPECT_NEAR(double(right[y * kSide + kSide - 1] & 0xFF), 0xE0, 1);
        EXPECT_GT(leftEdge, 0x20u + 20);
        EXPECT_LT(rightEdge, 0xE0u - 20);
        // Both sides read the other as baked, so the blend is symmetric about the middle.
        EXPECT_NEAR(double(leftEdge + rightEdge), double(0x20 + 0xE0), 2.0) << y;
    }
}

// A floor of two pages with one directional light and a rock standing on the first: the
// compile starts and ends its four workers, the rock's shadow is in the first page's map,
// and the calling thread's collision world is left empty.
TEST_F(PageLightMaps, ACompiledFloorShowsTheShadowOfWhatStandsOnIt)
{
    Kest::TerraSceneManager& scene = environment->engine->SceneManager();
    TileFloor& floor = scene.mFloor;
    for (const std::string& material : TerrainTest::TerrainContent::materials()) {
        ASSERT_TRUE(floor.AddMaterial(material));
    }
    TileFloor::LightMaps maps;
    EXPECT_EQ(floor.compile(maps, 0.3125f, 1), 0) << "nothing to bake before the build";
    EXPECT_TRUE(maps.empty());

    floor.Resize(34, 2); // pages 32 and 2 tiles wide
    scene.buildWorldGeometry();
    floor.BeginUpdate();
    floor.GetStaticObjMgr(320, 64)->AddObject("CliffRock_BBBB0.mesh", "Rock", FLT_MAX,
                                              Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, true,
                                              "");
    floor.EndUpdate();
    Ogre::SceneNode* sunNode = addSun(scene, Ogre::Vector3(1, -1, 0));

    floor.compile(maps, 0.3125f, 1);
    for (int slot = 0; slot < Kest::CompileThread::kSlots; ++slot) {
        EXPECT_EQ(Kest::CompileThread::s_taskWords[std::size_t(slot)].load(), Kest::CompileThread::kQuit);
        EXPECT_EQ(Kest::CompileThread::s_readyFlags[std::size_t(slot)].load(), 0)
            << "worker " << slot << " ended";
    }
    std::vector<Kest::OpcodeManager::CollisionResult> hits;
    Kest::OpcodeManager::getSingleton().rayTest(
        Ogre::Ray(Ogre::Vector3(1000, 1000, 64), Ogre::Vector3::NEGATIVE_UNIT_Y), 5000, hits);
    EXPECT_TRUE(hits.empty()) << "the calling thread's world is cleared";

    ASSERT_EQ(maps.size(), 2u);
    ASSERT_EQ(maps[0].size(), 1u);
    ASSERT_EQ(maps[1].size(), 1u);
    ASSERT_TRUE(maps[0][0].terrain);
    ASSERT_TRUE(maps[1][0].terrain);
    EXPECT_TRUE(maps[1][0].statics.empty());
    Ogre::Entity* rock = scene.getEntity("KestSMTerra_0_0Static__Entity");
    EXPECT_EQ(maps[0][0].statics.size(), rock->getNumSubEntities());

    floor.applyLightMap(maps);
    EXPECT_EQ(floor.getLightMapColour(-100, 64), Ogre::ColourValue::White) << "off the floor";
    const float open = floor.getLightMapColour(1500, 64).g;
    float darkest = 1;
    for (float x = 340; x <= 480; x += 8) {
        darkest = std::min(darkest, floor.getLightMapColour(x, 64).g);
    }
    EXPECT_GT(open, 0.3f);
    EXPECT_LT(darkest, open - 0.15f) << "no shadow beside the rock, away from the sun";

    floor.unapplyLightMap();
    EXPECT_TRUE(Kest::LightMapManager::getSingleton().getTextures().empty());
    scene.destroyLight("CompileSun");
    static_cast<Ogre::SceneManager&>(scene).destroySceneNode(sunNode);
    scene.destroyWorldGeometry();
    floor.Clear();
    floor.ClearMaterials();
}

// FNV-1a over a map's pixel words.
std::uint64_t checksum(const Pixels& words)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((word >> shift) & 0xFF)) * 1099511628211ull;
        }
    }
    return hash;
}

// A floor of three page columns (32, 32 and 2 tiles wide) and two page rows (32 and 8
// tiles), hills, a rock and a low sun, baked into maps of 128 pixels: every page's terrain
// map, seams blended, must come out as the figures pinned here, taken from the
// straightforward compile (whole mosaics blurred, the gap fill searching a set of filled
// texels).
TEST_F(PageLightMaps, ASmallFloorCompilesToThePinnedMaps)
{
    struct Expected {
        std::size_t px, py;
        std::uint64_t maps; // the terrain map's pixels, then those of the static objects' maps
    };
    const Expected expected[] = {
        {0, 0, 0x84d8396b7bf2687dull}, {0, 1, 0x0d03c83e217cfe7cull}, {1, 0, 0xeffc7ca1cc270ea0ull},
        {1, 1, 0xcc8f3f9bc1f89ad6ull}, {2, 0, 0x07774fa1216bcd6bull}, {2, 1, 0xd91afc5f7c6243aaull},
    };
    Kest::TerraSceneManager& scene = environment->engine->SceneManager();
    TileFloor& floor = scene.mFloor;
    for (const std::string& material : TerrainTest::TerrainContent::materials()) {
        ASSERT_TRUE(floor.AddMaterial(material));
    }
    Kest::LightMapManager& manager = Kest::LightMapManager::getSingleton();
    const unsigned largest = manager.getTextureMaxSize();
    manager.setTextureMaxSize(128);
    floor.Resize(66, 40);
    scene.buildWorldGeometry();
    floor.BeginUpdate();
    for (std::uint16_t x = 0; x <= 66; ++x) {
        for (std::uint16_t y = 0; y <= 40; ++y) {
            floor.SetHeight(x, y, 40 * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f) + 40);
        }
    }
    floor.GetStaticObjMgr(1900, 640)->AddObject("CliffRock_BBBB0.mesh", "Rock", FLT_MAX,
                                                Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, true,
                                                "");
    floor.EndUpdate();
    Ogre::SceneNode* sunNode = addSun(scene, Ogre::Vector3(1, -0.6f, 0.3f));

    TileFloor::LightMaps maps;
    floor.compile(maps, 0.3125f, 1);
    manager.setTextureMaxSize(largest);
    ASSERT_EQ(maps.size(), 3u);
    for (const Expected& page : expected) {
        SCOPED_TRACE(std::to_string(page.px) + "," + std::to_string(page.py));
        ASSERT_LT(page.py, maps[page.px].size());
        const Ogre::TexturePtr& terrain = maps[page.px][page.py].terrain;
        ASSERT_TRUE(terrain);
        EXPECT_EQ(terrain->getWidth(), 128u);
        // The rock's maps are mostly gaps between its triangles: they show the fill.
        Pixels words = readMap(terrain);
        for (const Ogre::TexturePtr& part : maps[page.px][page.py].statics) {
            const Pixels more = readMap(part);
            words.insert(words.end(), more.begin(), more.end());
        }
        const std::uint64_t sum = checksum(words);
        EXPECT_EQ(sum, page.maps);
    }

    floor.unapplyLightMap();
    scene.destroyLight("CompileSun");
    static_cast<Ogre::SceneManager&>(scene).destroySceneNode(sunNode);
    scene.destroyWorldGeometry();
    floor.Clear();
    floor.ClearMaterials();
}

} // namespace

#include "BakeScene.h"
#include "CompileThread.h"
#include "DirectLightMap.h"
#include "EngineTestSupport.h"
#include "LightMapManager.h"
#include "MergeableMesh.h"
#include "OpcodeManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"

#include <Ogre.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace QorContent::BakeScene;

namespace {

constexpr const char* kGroup = "QorBakeTest";
constexpr unsigned kShotSize = 256;

struct Progress : Kest::LightMap::Listener {
    void onStateChanged(Kest::LightMap*, const Kest::LightMap::State* state) override
    {
        ++calls;
        last = *state;
    }
    int calls = 0;
    Kest::LightMap::State last;
};

struct BakeFixture : ::testing::Test {
    BakeFixture() : engine(false)
    {
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + FOLDER, "FileSystem", kGroup);
        groups.initialiseResourceGroup(kGroup);
        scene = &engine.engine->SceneManager();
        scene->setAmbientLight(Ogre::ColourValue(0.5f, 0.5f, 0.5f));

        groundEntity = scene->createEntity("Ground", GROUND_MESH, kGroup);
        ground = scene->getRootSceneNode()->createChildSceneNode("GroundNode");
        ground->attachObject(groundEntity);
        scene->getRootSceneNode()
            ->createChildSceneNode("CrateNode")
            ->attachObject(scene->createEntity("Crate", CRATE_MESH, kGroup));

        // The scene's baking lights are its static terrain lights.
        light = scene->createLight("Sun");
        static_cast<Kest::TerraLight*>(light)->setStatic(1);
        light->setType(Ogre::Light::LT_DIRECTIONAL);
        light->setDiffuseColour(Ogre::ColourValue::White);
        Ogre::SceneNode* sun = scene->getRootSceneNode()->createChildSceneNode("SunNode");
        sun->attachObject(light);
        sun->setDirection(Ogre::Vector3(LIGHT_DIRECTION[0], LIGHT_DIRECTION[1], LIGHT_DIRECTION[2]),
                          Ogre::Node::TS_WORLD);
        scene->getRootSceneNode()->_update(true, false);

        // The ground as the terrain's floor would hand it over: one page.
        groundMesh.reset(new Kest::MergeableMesh(groundEntity));
        groundMesh->m_Name = "KestSMTerra_0_0";
        Kest::OpcodeManager::getSingleton().build(groundMesh, {"Crate"});
    }

    ~BakeFixture() override
    {
        scene->destroyLight("Sun");
        Kest::LightMapManager::getSingleton().destroyAllLightMap();
    }

    // The four workers, started one after another on the same world as the main thread.
    void startWorkers()
    {
        for (int slot = 0; slot < Kest::CompileThread::kSlots; ++slot) {
            workers.push_back(std::make_unique<Kest::CompileThread>(slot, scene, groundMesh,
                                                                    std::vector<std::string>{"Crate"}));
            workers.back()->start();
        }
    }

    void stopWorkers()
    {
        for (auto& worker : workers) {
            worker->requestQuit();
        }
        for (auto& worker : workers) {
            worker->join();
        }
        workers.clear();
    }

    Ogre::Image bake(Progress* progress = nullptr)
    {
        Kest::LightMapManager& manager = Kest::LightMapManager::getSingleton();
        manager.setAmbientLight(Ogre::ColourValue(0.2f, 0.2f, 0.2f));
        if (progress) {
            manager.addListener(progress);
        }
        textures = manager.buildDirectLightMap(groundMesh, ground, false);
        if (progress) {
            manager.removeListener(progress);
        }
        Ogre::Image image;
        if (textures.size() == 1) {
            textures[0]->convertToImage(image);
        }
        return image;
    }

    // The light-map level (0..255, green) of the texel under the world point (x, 0, z).
    static int level(const Ogre::Image& image, float x, float z)
    {
        const auto u = std::size_t((x + HALF) / (2 * HALF) * float(image.getWidth()));
        const auto v = std::size_t((z + HALF) / (2 * HALF) * float(image.getHeight()));
        return int(image.getColourAt(u, v, 0).g * 255 + 0.5f);
    }

    // The scene from above into a texture of its own, as RGBA bytes.
    std::vector<std::uint8_t> shoot()
    {
        if (!target) {
            camera = scene->createCamera("BakeEye");
            camera->setNearClipDistance(1);
            camera->setAspectRatio(1);
            camera->setFOVy(Ogre::Degree(60));
            Ogre::SceneNode* eye = scene->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0, 36, 0));
            eye->setOrientation(Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_X));
            eye->attachObject(camera);
            shotTexture = Ogre::TextureManager::getSingleton().createManual(
                "BakeShot", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
                kShotSize, kShotSize, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
            target = shotTexture->getBuffer()->getRenderTarget();
            target->setAutoUpdated(false);
            target->addViewport(camera)->setBackgroundColour(Ogre::ColourValue::Black);
        }
        target->update();
        std::vector<std::uint8_t> rgba(kShotSize * kShotSize * 4);
        Ogre::PixelBox box(kShotSize, kShotSize, 1, Ogre::PF_BYTE_RGBA, rgba.data());
        target->copyContentsToMemory(box, box);
        if (const char* folder = std::getenv("QOR_RENDER_TEST_SHOTS")) {
            Ogre::Image image;
            image.loadDynamicImage(rgba.data(), kShotSize, kShotSize, 1, Ogre::PF_BYTE_RGBA);
            image.save(std::string(folder) + "/bake-" + std::to_string(shots++) + ".png");
        }
        return rgba;
    }

    // The green of the shot's pixel that shows the world point (x, 0, z).
    int shotLevel(const std::vector<std::uint8_t>& rgba, float x, float z) const
    {
        const Ogre::Vector3 ndc =
            camera->getProjectionMatrix() * (camera->getViewMatrix() * Ogre::Vector3(x, 0, z));
        const auto px = std::size_t((ndc.x + 1) / 2 * kShotSize);
        const auto py = std::size_t((1 - ndc.y) / 2 * kShotSize);
        return rgba[(py * kShotSize + px) * 4 + 1];
    }

    EngineTest::EngineFixture engine;
    Kest::TerraSceneManager* scene = nullptr;
    Ogre::Entity* groundEntity = nullptr;
    Ogre::SceneNode* ground = nullptr;
    Ogre::Light* light = nullptr;
    boost::shared_ptr<Kest::MergeableMesh> groundMesh;
    std::vector<std::unique_ptr<Kest::CompileThread>> workers;
    std::vector<Ogre::TexturePtr> textures;
    Ogre::Camera* camera = nullptr;
    Ogre::TexturePtr shotTexture;
    Ogre::RenderTarget* target = nullptr;
    int shots = 0;
};

} // namespace

// The crate's shadow is dark, open ground bright and the ground beside the crate (out of
// its shadow) darker than open ground; a second bake gives the same picture.
TEST_F(BakeFixture, TheCrateCastsItsShadowAndOcclusionOnFourWorkers)
{
    startWorkers();
    Progress progress;
    const Ogre::Image first = bake(&progress);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0]->getName(), "LightMap_GroundNodeKestSMTerra_0_0");
    // 1600 square units over the whole light-map square: s = 40 * 0.3125 = 12.5.
    EXPECT_EQ(first.getWidth(), 64u);

    const int open = level(first, -15, -15);
    const int shadow = level(first, 6, 1);
    const int beside = level(first, -5, 0);
    const int openBeside = level(first, -15, 0);
    EXPECT_GT(open, 120) << "lit ground: half the light at 2/2.25 plus half the ambient";
    EXPECT_LT(shadow, 40);
    EXPECT_GT(shadow, 0);
    EXPECT_LT(beside, openBeside - 5);
    EXPECT_GT(beside, shadow);
    // Under the crate nothing is reached by light or sky, yet a texel is never empty.
    EXPECT_LT(level(first, 0, 0), shadow + 10);

    EXPECT_EQ(progress.last.total, groundMesh->m_Indices.size() / 3);
    EXPECT_EQ(progress.last.lights, 1u);
    EXPECT_EQ(progress.last.fillTotal, 64u * 2);
    EXPECT_EQ(progress.last.fillDone, progress.last.fillTotal);
    EXPECT_EQ(progress.last.phase, 1u);
    EXPECT_GT(progress.calls, 128);

    const Ogre::Image second = bake();
    stopWorkers();
    ASSERT_EQ(second.getWidth(), first.getWidth());
    int worst = 0;
    for (std::size_t y = 0; y < first.getHeight(); ++y) {
        for (std::size_t x = 0; x < first.getWidth(); ++x) {
            const Ogre::ColourValue a = first.getColourAt(x, y, 0);
            const Ogre::ColourValue b = second.getColourAt(x, y, 0);
            worst = std::max(worst, int(std::abs(a.g - b.g) * 255 + 0.5f));
        }
    }
    EXPECT_LE(worst, 2);
}

// Two sheets of 32 triangles each share the whole light-map square: the upper one faces
// the sky, the lower one the ground, so every texel centre lies in a triangle of each and
// the two would bake it differently. The first triangle in index order bakes it, whether
// the calling thread walks the triangles alone or the four workers take them as they come,
// so both bakes give the same bytes; a second static light is added on top of the first.
TEST_F(BakeFixture, FourWorkersBakeTheSameBytesAsTheCallingThreadAlone)
{
    boost::shared_ptr<Kest::MergeableMesh> sheets(new Kest::MergeableMesh());
    sheets->m_Name = "Sheets";
    sheets->m_TexCoordSetCount = 1;
    constexpr int kQuads = 4;
    for (const auto& [height, normal] :
         {std::pair{3.0f, Ogre::Vector3::UNIT_Y}, {1.0f, Ogre::Vector3::NEGATIVE_UNIT_Y}}) {
        const auto first = std::uint32_t(sheets->m_Vertices.size());
        for (int row = 0; row <= kQuads; ++row) {
            for (int column = 0; column <= kQuads; ++column) {
                const float u = float(column) / kQuads, v = float(row) / kQuads;
                sheets->m_Vertices.push_back({Ogre::Vector3(u * 16 - 8, height, v * 16 - 8), normal});
                sheets->m_TexCoords.emplace_back(u, v);
            }
        }
        for (std::uint32_t row = 0; row < kQuads; ++row) {
            for (std::uint32_t column = 0; column < kQuads; ++column) {
                const std::uint32_t corner = first + row * (kQuads + 1) + column;
                sheets->m_Indices.insert(sheets->m_Indices.end(),
                                         {corner, corner + kQuads + 1, corner + 1, corner + 1,
                                          corner + kQuads + 1, corner + kQuads + 2});
            }
        }
    }
    Ogre::Light* second = scene->createLight("LowSun");
    static_cast<Kest::TerraLight*>(second)->setStatic(1);
    second->setType(Ogre::Light::LT_DIRECTIONAL);
    second->setDiffuseColour(Ogre::ColourValue(0.3f, 0.2f, 0.1f));
    Ogre::SceneNode* secondNode = scene->getRootSceneNode()->createChildSceneNode("LowSunNode");
    secondNode->attachObject(second);
    secondNode->setDirection(Ogre::Vector3(-1, -0.4f, 0.2f).normalisedCopy(), Ogre::Node::TS_WORLD);
    Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode("SheetsNode");
    scene->getRootSceneNode()->_update(true, false);

    Kest::LightMapManager& manager = Kest::LightMapManager::getSingleton();
    const auto bakeSheets = [&] {
        const std::vector<Ogre::TexturePtr> baked = manager.buildDirectLightMap(sheets, node, false);
        Ogre::Image image;
        if (baked.size() == 1) {
            baked[0]->convertToImage(image);
        }
        return image;
    };
    const Ogre::Image alone = bakeSheets();
    startWorkers();
    const Ogre::Image shared = bakeSheets();
    stopWorkers();
    scene->destroyLight("LowSun");

    ASSERT_EQ(alone.getWidth(), 64u);
    ASSERT_EQ(shared.getWidth(), 64u);
    // The top level only: the smaller ones are the render system's.
    const std::size_t bytes = alone.getPixelBox().getConsecutiveSize();
    ASSERT_EQ(bytes, 64u * 64u * 4u);
    ASSERT_EQ(shared.getPixelBox().getConsecutiveSize(), bytes);
    EXPECT_TRUE(std::equal(alone.getData(), alone.getData() + bytes, shared.getData()))
        << "the bake on four workers differs from the one on the calling thread";
    // The upper sheet, lit from above, is what shows (the crate shades its middle).
    EXPECT_GT(alone.getColourAt(4, 4, 0).g, 0.3f);
}

// Applied to the ground, the light map shows the shadow on screen; taken off again, the
// ground looks as it did before.
TEST_F(BakeFixture, TheAppliedLightMapShowsTheShadowAndComesOffCleanly)
{
    startWorkers();
    bake();
    stopWorkers();
    ASSERT_EQ(textures.size(), 1u);

    const std::vector<std::uint8_t> before = shoot();
    Kest::LightMapManager::getSingleton().applyLightMap(groundEntity, textures, true);
    EXPECT_EQ(groundEntity->getSubEntity(0)->getMaterialName(), std::string(GROUND_MATERIAL) + "LightMap");
    const std::vector<std::uint8_t> applied = shoot();
    EXPECT_LT(shotLevel(applied, 6, 1) + 60, shotLevel(applied, -15, -15));
    EXPECT_LT(std::abs(shotLevel(before, 6, 1) - shotLevel(before, -15, -15)), 5);

    Kest::LightMapManager::getSingleton().unapplyLightMap(groundEntity);
    EXPECT_EQ(groundEntity->getSubEntity(0)->getMaterialName(), GROUND_MATERIAL);
    EXPECT_EQ(shoot(), before);

    target->removeAllViewports();
    Ogre::TextureManager::getSingleton().remove(shotTexture);
}

// Without running workers the bake still completes, on the calling thread.
TEST_F(BakeFixture, ABakeWithoutWorkersRunsOnTheCallingThread)
{
    const Ogre::Image image = bake();
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_LT(level(image, 6, 1), 40);
    EXPECT_GT(level(image, -15, -15), 120);
}

// A terrain light that is not static lights the scene at run time only: the bake leaves
// it out.
TEST_F(BakeFixture, OnlyStaticTerrainLightsAreBaked)
{
    Kest::DirectLightMap lightMap(groundMesh, ground);
    EXPECT_EQ(lightMap.collectLights(), std::vector<Ogre::Light*>{light});
    static_cast<Kest::TerraLight*>(light)->setStatic(0);
    EXPECT_TRUE(lightMap.collectLights().empty());

    Progress progress;
    const Ogre::Image image = bake(&progress);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(progress.last.lights, 0u);
    // No light reached a texel: the open ground, above 120 when the sun is baked, stays dark.
    EXPECT_LT(level(image, -15, -15), 40);
}

// A render-to-texture bake of a small square facing the ground from just above it: every
// texel inside takes the mean of its view, the ground's grey (a gap fill alone would give
// black); the working objects are gone afterwards and a second bake works.
TEST_F(BakeFixture, AGlobalBakeRendersEachTexelsView)
{
    boost::shared_ptr<Kest::MergeableMesh> square(new Kest::MergeableMesh());
    square->m_Name = "Square";
    square->m_TexCoordSetCount = 1;
    for (const auto& [x, z] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        square->m_Vertices.push_back({Ogre::Vector3(x + 10, 0.5f, z + 10), Ogre::Vector3::NEGATIVE_UNIT_Y});
        // A corner of the light map only: few texels, few renders.
        square->m_TexCoords.emplace_back((x + 1) * 0.05f, (z + 1) * 0.05f);
    }
    square->m_Indices = {0, 2, 1, 0, 3, 2};
    Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode("SquareNode");
    Progress progress;
    Kest::LightMapManager& manager = Kest::LightMapManager::getSingleton();
    manager.addListener(&progress);
    for (int round = 0; round < 2; ++round) {
        const std::vector<Ogre::TexturePtr> baked = manager.buildGlobalLightMap(square, node, 3);
        ASSERT_EQ(baked.size(), 1u);
        Ogre::Image image;
        baked[0]->convertToImage(image);
        // The ground's texture (200), lit by the sun on top of half ambient light: a global
        // bake gathers the light the ground sends back, direct light included.
        const Ogre::ColourValue inside = image.getColourAt(3, 3, 0);
        EXPECT_EQ(inside.a, 1.0f);
        EXPECT_NEAR(inside.g, 200 / 255.0f, 0.05f);
        EXPECT_EQ(progress.last.total, 2u);
        EXPECT_EQ(progress.last.done, 2u);
        EXPECT_FALSE(scene->hasCamera("RadiosityCamera"));
        EXPECT_FALSE(Ogre::TextureManager::getSingleton().resourceExists("RttRadiosity", "General"));
        EXPECT_TRUE(std::filesystem::exists("1.png"));
    }
    manager.removeListener(&progress);
}

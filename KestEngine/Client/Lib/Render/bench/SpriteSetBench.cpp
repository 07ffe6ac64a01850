// CPU time to build the geometry of one frame of 2,000 visible sprites (normal-billboard
// mode, sorting on) against the rendering library's own billboard set with 2,000
// billboards (oriented common, sorting on), on the engine's scene with the GL render
// system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/SpriteSetBench
#include "QOREngine.h"
#include "SpriteSet.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kSprites = 2000;

// The engine with its window and a camera looking down on a field of figures, as the city
// camera does.
struct Scene {
    std::unique_ptr<Kest::QOREngine> engine;
    Ogre::Camera* camera = nullptr;

    Scene()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "1024 x 768", 0, false, false);
        // The engine's own window: only the CPU side of a frame is measured.
        engine->CreateGameWindow("SpriteSetBench", 0);
        Kest::TerraSceneManager& scene = engine->SceneManager();
        camera = scene.createCamera("BenchCamera");
        camera->setAspectRatio(1024.0f / 768.0f);
        Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode(
            Ogre::Vector3(0, 600, 900), Ogre::Quaternion(Ogre::Degree(-35), Ogre::Vector3::UNIT_X));
        node->attachObject(camera);
        node->_update(true, false);
    }

    // Positions on a grid in front of the camera, spread in depth.
    static Ogre::Vector3 place(int i)
    {
        return Ogre::Vector3(float(i % 50) * 12 - 300, 0, float(i / 50) * 12 - 240);
    }
};

Scene& scene()
{
    static Scene instance;
    return instance;
}

void BM_SpriteSetFrame(benchmark::State& state)
{
    Scene& s = scene();
    Kest::TerraSceneManager& manager = s.engine->SceneManager();
    Kest::SpriteSet* set = manager.createSpriteSet("BenchSprites", kSprites);
    manager.getUnitNode().attachObject(set);
    set->setSortingEnabled(true);
    set->setDefaultDimensions(10, 16);
    set->setAsNormalBillboard(state.range(0) != 0);
    for (int i = 0; i < kSprites; ++i) {
        Kest::Sprite* sprite = set->createSprite(Scene::place(i));
        sprite->setSpriteOrigin(Ogre::Vector2(5, 16));
        sprite->setZOffset(float(i % 3));
        sprite->setUnderGroundHeight(state.range(1) != 0 ? 2.0f : 0.0f);
    }
    set->_updateBounds();
    Ogre::RenderQueue queue;
    for (auto _ : state) {
        set->_notifyCurrentCamera(s.camera);
        set->_updateRenderQueue(&queue);
        queue.clear();
    }
    if (set->getNumVisibleSprites() != kSprites) {
        state.SkipWithError("not every sprite was written");
    }
    manager.getUnitNode().detachObject(set);
    manager.destroySpriteSet(set);
}
// Arguments: normal billboard (1 on), reach below the ground (1 on).
BENCHMARK(BM_SpriteSetFrame)->Args({1, 1})->Args({1, 0})->Args({0, 0})->Unit(benchmark::kMicrosecond);

void BM_BillboardSetFrame(benchmark::State& state)
{
    Scene& s = scene();
    Kest::TerraSceneManager& manager = s.engine->SceneManager();
    Ogre::BillboardSet* set = manager.createBillboardSet("BenchBillboards", kSprites);
    manager.getUnitNode().attachObject(set);
    set->setBillboardType(Ogre::BBT_ORIENTED_COMMON);
    set->setSortingEnabled(true);
    set->setDefaultDimensions(10, 16);
    for (int i = 0; i < kSprites; ++i) {
        set->createBillboard(Scene::place(i));
    }
    set->_updateBounds();
    Ogre::RenderQueue queue;
    for (auto _ : state) {
        set->_notifyCurrentCamera(s.camera);
        set->_updateRenderQueue(&queue);
        queue.clear();
    }
    Ogre::RenderOperation op;
    set->getRenderOperation(op);
    if (op.vertexData->vertexCount != 4 * kSprites) {
        state.SkipWithError("not every billboard was written");
    }
    manager.getUnitNode().detachObject(set);
    manager.destroyBillboardSet(set);
}
BENCHMARK(BM_BillboardSetFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

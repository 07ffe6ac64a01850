// The terrain scene on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/TerraSceneBench
//
// On the engine's own scene, a 128 x 128-tile floor (4 x 4 pages) of rolling hills with
// 200 static objects: BM_PickingRay runs one ray query through a screen pixel of the
// camera controller's view (terrain march and object test), BM_GetHeightAt one height
// query, BM_DrawFrame one frame of that view into an 800 x 600 target.
#include "EngineTestSupport.h"
#include "QOREngine.h"
#include "TerraCamera.h"
#include "TerraSceneManager.h"
#include "TerrainPageSupport.h"

#include <OgreCamera.h>
#include <OgreRenderTarget.h>
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kTiles = 128;
constexpr unsigned kWidth = 800, kHeight = 600;

struct Environment {
    Environment()
    {
        Kest::TerraSceneManager& scene = engine.engine->SceneManager();
        TerrainTest::buildRollingHills(scene, kTiles, [](Kest::TileFloor& floor) {
            for (int i = 0; i < 200; ++i) {
                const float x = 64 * float(1 + (i * 37) % (kTiles - 2)) + 17;
                const float z = 64 * float(1 + (i * 53) % (kTiles - 2)) + 29;
                floor.GetStaticObjMgr(x, z)->AddObject("CliffRock_BBBB0.mesh", "", FLT_MAX,
                                                       Ogre::Quaternion::ZERO, Ogre::Vector3::UNIT_SCALE,
                                                       true, "");
            }
        });
        scene.setWorldGeometryVisiable(true);
        Ogre::Light* sun = scene.createLight("BenchSun");
        sun->setType(Ogre::Light::LT_DIRECTIONAL);
        camera.initialize(scene.getRootSceneNode(), view.camera);
        camera.setMoveRange({0, 0, 64 * kTiles, 64 * kTiles});
        camera.moveOnTerra(64 * kTiles / 2, 64 * kTiles / 2, Ogre::Node::TS_WORLD, 0, true);
        // The game's window: 600 units across 600 pixels of height.
        camera.setViewRange(600, Ogre::Degree(15));
    }

    EngineTest::EngineFixture engine{false};
    TerrainTest::TerrainContent content;
    TerrainTest::OffscreenView view{engine.engine->SceneManager(), kWidth, kHeight};
    Kest::TerraCameraCtrl camera;
};

Environment& environment()
{
    static auto* made = new Environment();
    return *made;
}

struct Ignore : Ogre::RaySceneQueryListener {
    bool queryResult(Ogre::MovableObject*, Ogre::Real) override
    {
        ++objects;
        return true;
    }
    bool queryResult(Ogre::SceneQuery::WorldFragment*, Ogre::Real) override
    {
        ++fragments;
        return true;
    }
    long objects = 0, fragments = 0;
};

void BM_PickingRay(benchmark::State& state)
{
    Environment& env = environment();
    std::vector<Ogre::Ray> rays;
    for (int i = 0; i < 64; ++i) {
        rays.push_back(env.view.camera->getCameraToViewportRay(float(i % 8) / 8 + 0.06f, float(i / 8) / 8 + 0.06f));
    }
    std::unique_ptr<Ogre::RaySceneQuery> query(env.engine.engine->SceneManager().createRayQuery(rays.front()));
    Ignore listener;
    std::size_t next = 0;
    for (auto _ : state) {
        query->setRay(rays[next++ % rays.size()]);
        query->execute(&listener);
    }
    state.counters["terrain hits/ray"] = double(listener.fragments) / double(state.iterations());
    state.counters["objects/ray"] = double(listener.objects) / double(state.iterations());
}
BENCHMARK(BM_PickingRay)->Unit(benchmark::kMicrosecond);

void BM_GetHeightAt(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    float x = 10, z = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.getHeightAt(x, z, 0));
        x = std::fmod(x + 97.3f, 64.0f * kTiles);
        z = std::fmod(z + 61.7f, 64.0f * kTiles);
    }
}
BENCHMARK(BM_GetHeightAt);

void BM_DrawFrame(benchmark::State& state)
{
    Environment& env = environment();
    unsigned char pixel[4];
    Ogre::PixelBox one(1, 1, 1, Ogre::PF_BYTE_RGBA, pixel);
    for (auto _ : state) {
        env.view.target->update();
        // Reading a pixel back waits until the frame is drawn.
        env.view.target->copyContentsToMemory(Ogre::Box(0, 0, 1, 1), one);
    }
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

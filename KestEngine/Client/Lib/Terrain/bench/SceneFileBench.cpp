// Scene files on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/SceneFileBench
//
// A 128 x 128-tile scene (16 full pages of hills in two surfaces, and a light) is saved
// once.
// BM_ReadFileBytes reads that file in one read; BM_Load reads it into the engine's scene
// manager; BM_LoadAndBuild also builds its pages. BM_Compile bakes the light maps of a
// floor of two full pages with a rock on it, once, on the four workers, and reports the
// processor time of the whole process over the wall time (how many threads were busy on
// average); BM_Compile/1 with a static sun, BM_Compile/0 without any light to bake.
#include "EngineTestSupport.h"
#include "LightMapManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerraSerializer.h"
#include "TerrainPageSupport.h"

#include <OgreDataStream.h>
#include <OgreSceneNode.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTiles = 128;
const std::string kPath = "/tmp/qor-scene-file-bench.scene";

struct Environment {
    Environment()
    {
        Kest::TerraSceneManager& scene = engine.engine->SceneManager();
        TerrainTest::buildRollingHills(scene, kTiles, [](Kest::TileFloor& floor) {
            for (std::uint16_t x = 0; x <= kTiles; ++x) {
                for (std::uint16_t y = 0; y <= kTiles; ++y) {
                    floor.SetSurface(x, y, std::uint16_t((x / 8 + y / 8) % 2));
                }
            }
        });
        scene.createLight("BenchSun")->setType(Ogre::Light::LT_DIRECTIONAL);
        Kest::TerraSerializer::Save(kPath, scene);
        scene.destroyWorldGeometry();
    }
    ~Environment() { std::remove(kPath.c_str()); }

    EngineTest::EngineFixture engine{false};
    TerrainTest::TerrainContent content;
};

Environment& environment()
{
    static auto* made = new Environment();
    return *made;
}

Ogre::DataStreamPtr openScene()
{
    auto* file = new std::ifstream(kPath, std::ios::binary);
    return Ogre::DataStreamPtr(new Ogre::FileStreamDataStream(kPath, file, true));
}

void BM_ReadFileBytes(benchmark::State& state)
{
    environment();
    std::vector<char> bytes;
    for (auto _ : state) {
        std::ifstream in(kPath, std::ios::binary | std::ios::ate);
        bytes.resize(std::size_t(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    for (auto _ : state) {
        if (!Kest::TerraSerializer::Load(openScene(), scene)) {
            state.SkipWithError("the scene was refused");
        }
        state.PauseTiming();
        scene.destroyWorldGeometry();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_LoadAndBuild(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    for (auto _ : state) {
        if (!Kest::TerraSerializer::Load(openScene(), scene)) {
            state.SkipWithError("the scene was refused");
        }
        scene.buildWorldGeometry();
        state.PauseTiming();
        scene.destroyWorldGeometry();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadAndBuild)->Unit(benchmark::kMillisecond);

double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Compile(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    Kest::TileFloor& floor = scene.mFloor;
    floor.Resize(64, 32);
    scene.buildWorldGeometry();
    floor.BeginUpdate();
    for (std::uint16_t x = 0; x <= 64; ++x) {
        for (std::uint16_t y = 0; y <= 32; ++y) {
            floor.SetHeight(x, y, 60 * std::sin(float(x) * 0.3f) + 60);
        }
    }
    floor.GetStaticObjMgr(1000, 1000)
        ->AddObject("CliffRock_BBBB0.mesh", "Rock", FLT_MAX, Ogre::Quaternion::IDENTITY,
                    Ogre::Vector3::UNIT_SCALE, true, "");
    floor.EndUpdate();
    Ogre::Light* sun = scene.createLight("CompileSun");
    sun->setType(Ogre::Light::LT_DIRECTIONAL);
    // Bakes take static lights only: without one nothing is traced and the compile is its
    // post-processing on the calling thread (ambient, occlusion, gap fill, seam blur).
    static_cast<Kest::TerraLight*>(sun)->setStatic(state.range(0) != 0 ? 1 : 0);
    Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode("CompileSunNode");
    node->attachObject(sun);
    node->setDirection(Ogre::Vector3(1, -1, 0.3f).normalisedCopy(), Ogre::Node::TS_WORLD);
    scene.getRootSceneNode()->_update(true, false);

    double wall = 0, processor = 0, side = 0;
    for (auto _ : state) {
        Kest::TileFloor::LightMaps maps;
        const double cpu = processSeconds();
        const auto started = std::chrono::steady_clock::now();
        floor.compile(maps, 0.3125f, 1);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        processor += processSeconds() - cpu;
        side = maps.empty() || !maps[0][0].terrain ? 0 : double(maps[0][0].terrain->getWidth());
        state.PauseTiming();
        floor.unapplyLightMap();
        state.ResumeTiming();
    }
    state.counters["busy threads"] = processor / wall;
    state.counters["terrain map side"] = side;
    scene.destroyLight("CompileSun");
    static_cast<Ogre::SceneManager&>(scene).destroySceneNode(node);
    scene.destroyWorldGeometry();
}
// Argument: the sun is a static light the workers bake (1), or none is baked (0).
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

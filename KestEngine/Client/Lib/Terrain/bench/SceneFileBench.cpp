// Scene files on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/SceneFileBench
//
// A 128 x 128-tile scene (16 full pages of hills in two surfaces, and a light) is saved
// once.
// BM_ReadFileBytes reads that file in one read; BM_Load reads it into the engine's scene
// manager; BM_LoadAndBuild also builds its pages. BM_Compile bakes the light maps of a
// floor of two full pages with a rock on it, once, on the four workers, and reports the
// processor time of the whole process over the wall time (how many threads were busy on
// average); BM_Compile/1 with a static sun, BM_Compile/0 without any light to bake. Both
// also report how the four busiest threads spent the wall time: running, waiting for a
// core (the machine's load), or blocked (sleeps and locks of the compile itself).
// BM_BakePage bakes the first page of that floor with 512-pixel maps, on the calling
// thread alone (BM_BakePage/0) or on the four workers (BM_BakePage/4): the ratio of the two
// is the compile's speed-up.
#include "CompileThread.h"
#include "EngineTestSupport.h"
#include "LightMapManager.h"
#include "OpcodeManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TerraSerializer.h"
#include "TerrainPageSupport.h"

#include <OgreDataStream.h>
#include <OgreSceneNode.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// Every thread's time on a core and time waiting for one, from the kernel's schedstat,
// looked at every 20 ms while the work runs: workers end with it, so the last look counts.
class ThreadTimes {
public:
    ThreadTimes()
        : mLooker([this] {
              while (!mStop.load()) {
                  look();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~ThreadTimes() { stop(); }

    // The `count` busiest threads' shares of the wall time, averaged: running, waiting
    // for a core, and the rest (blocked).
    void report(benchmark::State& state, double wall, std::size_t count)
    {
        stop();
        std::vector<std::pair<double, double>> used;
        for (const auto& [tid, times] : mSeen) {
            used.emplace_back(double(times.first - mBefore[tid].first) / 1e9,
                              double(times.second - mBefore[tid].second) / 1e9);
        }
        std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        used.resize(std::min(used.size(), count));
        double running = 0, waiting = 0;
        for (const auto& [run, wait] : used) {
            running += run / wall;
            waiting += wait / wall;
        }
        const double n = double(std::max<std::size_t>(used.size(), 1));
        state.counters["worker running"] = running / n;
        state.counters["worker waiting for a core"] = waiting / n;
        state.counters["worker blocked"] = 1 - (running + waiting) / n;
    }

private:
    void stop()
    {
        if (mLooker.joinable()) {
            mStop.store(true);
            mLooker.join();
            look();
        }
    }

    void look()
    {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) {
            return;
        }
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
            unsigned long long run = 0, wait = 0;
            if (in >> run >> wait) {
                const long tid = std::stol(entry->d_name);
                if (!mSeen.count(tid)) {
                    // Threads already there count from now; new ones from their start.
                    mBefore[tid] = mFirstLook ? std::make_pair(run, wait) : std::make_pair(0ull, 0ull);
                }
                mSeen[tid] = {run, wait};
            }
        }
        closedir(tasks);
        mFirstLook = false;
    }

    std::map<long, std::pair<unsigned long long, unsigned long long>> mSeen, mBefore;
    bool mFirstLook = true;
    std::atomic<bool> mStop{false};
    std::thread mLooker;
};

// Two full pages of hills with a rock on the first, lit by a directional sun that is baked
// when `staticSun` is set: "CompileSun" on the node returned.
Ogre::SceneNode* buildCompileFloor(Kest::TerraSceneManager& scene, bool staticSun)
{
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
    static_cast<Kest::TerraLight*>(sun)->setStatic(staticSun ? 1 : 0);
    Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode("CompileSunNode");
    node->attachObject(sun);
    node->setDirection(Ogre::Vector3(1, -1, 0.3f).normalisedCopy(), Ogre::Node::TS_WORLD);
    scene.getRootSceneNode()->_update(true, false);
    return node;
}

void tearDownCompileFloor(Kest::TerraSceneManager& scene, Ogre::SceneNode* node)
{
    scene.destroyLight("CompileSun");
    static_cast<Ogre::SceneManager&>(scene).destroySceneNode(node);
    scene.destroyWorldGeometry();
}

void BM_Compile(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    Kest::TileFloor& floor = scene.mFloor;
    Ogre::SceneNode* node = buildCompileFloor(scene, state.range(0) != 0);

    double wall = 0, processor = 0, side = 0;
    for (auto _ : state) {
        Kest::TileFloor::LightMaps maps;
        ThreadTimes threads;
        const double cpu = processSeconds();
        const auto started = std::chrono::steady_clock::now();
        floor.compile(maps, 0.3125f, 1);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        processor += processSeconds() - cpu;
        threads.report(state, wall, Kest::CompileThread::kSlots);
        side = maps.empty() || !maps[0][0].terrain ? 0 : double(maps[0][0].terrain->getWidth());
        state.PauseTiming();
        floor.unapplyLightMap();
        state.ResumeTiming();
    }
    state.counters["busy threads"] = processor / wall;
    state.counters["terrain map side"] = side;
    tearDownCompileFloor(scene, node);
}
// Argument: the sun is a static light the workers bake (1), or none is baked (0).
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_BakePage(benchmark::State& state)
{
    Kest::TerraSceneManager& scene = environment().engine.engine->SceneManager();
    Kest::TileFloor& floor = scene.mFloor;
    Ogre::SceneNode* node = buildCompileFloor(scene, true);
    Kest::LightMapManager& manager = Kest::LightMapManager::getSingleton();
    const unsigned largest = manager.getTextureMaxSize();
    manager.setTextureMaxSize(512);
    manager.setAmbientLight(scene.getAmbientLight());
    Kest::OpcodeManager& collision = Kest::OpcodeManager::getSingleton();
    boost::shared_ptr<Kest::MergeableMesh> terrain = floor.dumpMeshData();
    std::vector<std::string> entities;
    floor.getStaticEntitys(entities);
    collision.init(&scene);
    collision.build(terrain, entities);
    // Slots without a worker are baked on the calling thread.
    std::vector<std::unique_ptr<Kest::CompileThread>> workers;
    for (int slot = 0; slot < int(state.range(0)); ++slot) {
        workers.push_back(std::make_unique<Kest::CompileThread>(slot, &scene, terrain, entities));
        workers.back()->start();
    }

    double wall = 0;
    for (auto _ : state) {
        ThreadTimes threads;
        const auto started = std::chrono::steady_clock::now();
        const Kest::TilePageMesh::PageLightMaps maps =
            floor.GetMeshAsPageCoord(0, 0)->compile(0.3125f, 1, true);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The calling thread alone, or the workers.
        threads.report(state, wall, std::max<std::size_t>(workers.size(), 1));
        benchmark::DoNotOptimize(maps.terrain.get());
    }
    workers.clear();
    collision.clear();
    manager.setTextureMaxSize(largest);
    tearDownCompileFloor(scene, node);
}
// Argument: the number of compile workers running.
BENCHMARK(BM_BakePage)->Arg(0)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

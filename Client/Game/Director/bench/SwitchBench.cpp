// Entering a city on the main thread, under the display with the GL render system and the
// game's skin: from the switch the game makes on message 40 up to the end of the frame the
// switch draws before the old scene goes (the frame that shows the loading screen), and the
// whole switch up to the end of the city's start, which loads the sample city's scene and
// reads its navigation map. The entities and the loading screen's own pictures join with the
// folders that build them.
#include "Director.h"

#include "EngineTestSupport.h"
#include "EventManager.h"
#include "QOREngine.h"

#include <OgreFrameListener.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The end of the first frame after it is armed.
struct FirstFrame : Ogre::FrameListener {
    bool frameEnded(const Ogre::FrameEvent&) override
    {
        if (armed) {
            armed = false;
            ended = Clock::now();
        }
        return true;
    }
    bool armed = false;
    Clock::time_point ended;
};

struct World {
    World() : f(true, 1024, 768)
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        for (const char* folder : {"/Maps", "/Terrain", "/StaticGeometry"}) {
            groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + folder, "FileSystem", "BenchWorld");
        }
        groups.initialiseResourceGroup("BenchWorld");
        director.start();
        f.engine->Root().addFrameListener(&frame);
    }
    ~World() { f.engine->Root().removeFrameListener(&frame); }
    EngineTest::EngineFixture f;
    EventManager events;
    Director director;
    FirstFrame frame;
};

World& world()
{
    static World w;
    return w;
}

DynamicProperty cityTable()
{
    DynamicProperty table;
    table.set("0", PropertyValue(40));
    table.set("1", PropertyValue("SampleCity.scene"));
    table.set("5", PropertyValue(1.0));
    return table;
}

// City to city: each switch replaces the city the one before made.
void BM_CitySwitchToLoadingFrame(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty table = cityTable();
    for (auto _ : state) {
        w.frame.armed = true;
        const Clock::time_point start = Clock::now();
        w.director.switchToCity(table);
        state.SetIterationTime(std::chrono::duration<double>(w.frame.ended - start).count());
        w.events.fireEvent("_p_56", DynamicProperty());
    }
}
BENCHMARK(BM_CitySwitchToLoadingFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CitySwitchWhole(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty table = cityTable();
    for (auto _ : state) {
        w.director.switchToCity(table);
        state.PauseTiming();
        w.events.fireEvent("_p_56", DynamicProperty());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CitySwitchWhole)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The arena dialog filled from message 400 with five members and drawn in one frame on the
// real skin, and a ladder page of 100 rows turned into the ranking page's calls. Goal: each
// well within one 16 ms frame.
#include "ArenaUI.h"
#include "GUIManager.h"
#include "GuiBenchWorld.h"
#include "QOREngine.h"
#include "Rank.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Backs the arena benchmark with a GUI at 1280 by 960, the dialog, and one message 400 that is
// filled once and fired again in each iteration. The ranking benchmark needs none of it, because
// the static Rank::pageCalls works on a plain property bag.
struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1280, 960)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        arena = std::make_unique<ArenaUI>();
        info.set("0", PropertyValue(400));
        // Without this the same message closes a dialog that is already open and active, so
        // repeated iterations would alternate between drawing it and drawing an empty screen.
        info.set("ForceOpen", PropertyValue(1.0));
        for (const char* key : {"GroupClass", "BattleCount", "GroupScore", "ActiveWin", "ActiveLose",
                                "PassiveWin", "PassiveLose", "ActiveWin24", "ActiveLose24", "PassiveWin24",
                                "PassiveLose24", "Score24", "IsLeader"}) {
            info.set(key, PropertyValue(3.0));
        }
        info.set("GroupName", PropertyValue("Iron Wolves"));
        info.set("GroupRank", PropertyValue("12"));
        info.set("OverTime", PropertyValue("2026-12-31 20:00"));
        // Five is the most the dialog takes; a message with six members is dropped whole. The keys
        // run from "mn1" and "ml1", with levels "31" to "35".
        for (int i = 1; i <= 5; ++i) {
            info.set("mn" + std::to_string(i), PropertyValue("Member " + std::to_string(i)));
            info.set("ml" + std::to_string(i), PropertyValue(std::to_string(30 + i)));
        }
    }

    std::unique_ptr<ArenaUI> arena;
    DynamicProperty info;
};

World& world()
{
    // Built on the first call, which comes before the timed loop, so setup stays out of the
    // measurement.
    static World w;
    return w;
}

void BM_ArenaInfoShown(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events->fireEvent("_p_400", w.info);
        w.f.engine->Root().renderOneFrame();
    }
}
BENCHMARK(BM_ArenaInfoShown)->Unit(benchmark::kMillisecond);

// A page of 100 rows of eight cells, each row with a flag and an avatar.
void BM_RankTable100Rows(benchmark::State& state)
{
    DynamicProperty table;
    table.set("0", PropertyValue(721));
    table.set("type", PropertyValue("ladder1"));
    table.set("page", PropertyValue(1.0));
    for (int c = 1; c <= 8; ++c) {
        table.set("c" + std::to_string(c), PropertyValue("Column " + std::to_string(c)));
    }
    for (int r = 1; r <= 100; ++r) {
        const std::string row = std::to_string(r);
        // A cell's key is "l", one column digit from 0, then the row from 1: "l312" is column 3 of
        // row 12. The headers count from 1 instead, so "c4" heads the "l3" cells.
        table.set("l0" + row, PropertyValue(static_cast<double>(r)));
        table.set("l1" + row,
                  PropertyValue("<img class=\"flag\" src=\"https://flags.qor.test/" + row + ".png\">"));
        table.set("l2" + row, PropertyValue("Group " + row));
        table.set("l3" + row,
                  PropertyValue("<img class=\"avatar\" src=\"https://avatars.qor.test/" + row + ".png\">"));
        for (int c = 4; c <= 7; ++c) {
            table.set("l" + std::to_string(c) + row, PropertyValue(std::to_string(r * c)));
        }
        if (r == 50) {
            table.set("lz" + row, PropertyValue(1.0));
        }
    }
    std::string fault;
    std::size_t calls = 0;
    for (auto _ : state) {
        // The benchmark's argument, 0 or 1, picks the social service route.
        const Kest::JSArray built = Rank::pageCalls(table, state.range(0) != 0, fault);
        calls = built.size();
        benchmark::DoNotOptimize(calls);
    }
    // A refused message gives an empty array, so a count of 0 here means the timing covers no real
    // table.
    state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_RankTable100Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

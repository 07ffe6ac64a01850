#include "PathQueries.h"

#include "NavGrid.h"
#include "NavLayouts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using navLayouts::GridSize;
using navLayouts::townRows;
using navLayouts::wallRows;

const Cortex::SparseGraph& graphFor(int layout, int cost)
{
    static Cortex::SparseGraph graphs[2][2];
    static bool built[2][2] = {};
    const int costIndex = cost == 1 ? 1 : 0;
    if (!built[layout][costIndex]) {
        buildNavGrid(graphs[layout][costIndex], layout == 0 ? townRows() : wallRows(), cost);
        built[layout][costIndex] = true;
        // The first search of the process grows the shared search arrays once; the figures
        // are for the searches after it.
        Cortex::findPath(graphs[layout][costIndex], 16, 16, 48, 16);
    }
    return graphs[layout][costIndex];
}

// The four corner-to-corner walks, from the centre of a corner cell to the opposite one.
struct Walk {
    double sx, sy, ex, ey;
};
const double Near = 16.0;
const double Far = GridSize * 32 - 16.0;
const Walk Walks[] = {
    {Near, Near, Far, Far}, {Far, Far, Near, Near}, {Far, Near, Near, Far}, {Near, Far, Far, Near}};

void setLabel(benchmark::State& state, const Cortex::Path& path)
{
    state.SetLabel(std::string(state.range(0) == 0 ? "town" : "walls") + ", cost " +
                   std::to_string(state.range(1)) + ", " + std::to_string(path.size()) + " points");
}

// One findPath from corner to corner.
void BM_FindPathCornerToCorner(benchmark::State& state)
{
    const Cortex::SparseGraph& graph =
        graphFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Cortex::Path path;
    for (auto _ : state) {
        path = Cortex::findPath(graph, Near, Near, Far, Far);
        benchmark::DoNotOptimize(path);
    }
    setLabel(state, path);
}

// The A* part alone, for the split between search and smoothing.
void BM_SearchOnlyCornerToCorner(benchmark::State& state)
{
    const Cortex::SparseGraph& graph =
        graphFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int source = Cortex::nodeAt(graph, Near, Near);
    const int target = Cortex::nodeAt(graph, Far, Far);
    for (auto _ : state) {
        Cortex::AStarSearch search(graph, source, target);
        search.run();
        benchmark::DoNotOptimize(search.pathToTarget());
    }
}

// Twenty corner-to-corner searches in one frame, over the four diagonals.
void BM_TwentySearchesInOneFrame(benchmark::State& state)
{
    const Cortex::SparseGraph& graph =
        graphFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Cortex::Path path;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const Walk& walk = Walks[i % 4];
            path = Cortex::findPath(graph, walk.sx, walk.sy, walk.ex, walk.ey);
            benchmark::DoNotOptimize(path);
        }
    }
    setLabel(state, path);
}

double slowest(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// Every layout (0 town, 1 walls) with both edge costs (32: the length of a step; 1: the
// default cost), each run timed alone: the median and the slowest of the runs.
void layoutsOneRunEach(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"layout", "cost"});
    for (int layout : {0, 1}) {
        for (int cost : {32, 1}) {
            bench->Args({layout, cost});
        }
    }
    bench->Iterations(1)
        ->Repetitions(30)
        ->ComputeStatistics("max", slowest)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_FindPathCornerToCorner)->Apply(layoutsOneRunEach);
BENCHMARK(BM_SearchOnlyCornerToCorner)->Apply(layoutsOneRunEach);
BENCHMARK(BM_TwentySearchesInOneFrame)->Apply(layoutsOneRunEach);

BENCHMARK_MAIN();

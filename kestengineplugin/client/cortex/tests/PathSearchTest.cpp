#include "PathQueries.h"

#include "NavGrid.h"
#include "ReferenceSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

using Cortex::AStarSearch;
using Cortex::Path;
using Cortex::SparseGraph;
using Cortex::Vector2D;
using ::testing::ElementsAre;

namespace Cortex {
void PrintTo(const Vector2D& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ")";
}
} // namespace Cortex

namespace {

std::vector<Vector2D> points(const Path& path)
{
    return std::vector<Vector2D>(path.begin(), path.end());
}

// The sight test exactly as the rule reads: every sample of the rectangle between the two
// cells' nodes, stepped by 32 from the smaller corner, each cell without a node a ±18
// square. The library looks only at the samples along the segment; both must agree.
bool isVisibleBySweep(const SparseGraph& graph, const Vector2D& from, const Vector2D& to)
{
    const int fromNode = static_cast<int>(std::trunc(std::trunc(from.y) * 0.03125)) * graph.gridWidth() +
                         static_cast<int>(std::trunc(std::trunc(from.x) * 0.03125));
    const int toNode = static_cast<int>(std::trunc(std::trunc(to.y) * 0.03125)) * graph.gridWidth() +
                       static_cast<int>(std::trunc(std::trunc(to.x) * 0.03125));
    const Vector2D& p = graph.getNode(fromNode).position;
    const Vector2D& q = graph.getNode(toNode).position;
    for (double x = std::min(p.x, q.x); x <= std::max(p.x, q.x); x += 32) {
        for (double y = std::min(p.y, q.y); y <= std::max(p.y, q.y); y += 32) {
            if (Cortex::nodeAt(graph, x, y) != -1) {
                continue;
            }
            const Vector2D a(x - 18, y - 18), b(x + 18, y - 18), c(x + 18, y + 18), d(x - 18, y + 18);
            if (Cortex::segmentsIntersect(from, to, a, b) || Cortex::segmentsIntersect(from, to, b, c) ||
                Cortex::segmentsIntersect(from, to, c, d) || Cortex::segmentsIntersect(from, to, d, a)) {
                return false;
            }
        }
    }
    return true;
}

// A map of the size in which about the given share of cells (by default every third)
// is blocked.
std::vector<std::string> randomRows(std::mt19937& random, int width, int height, int blockedPercent = 30)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (std::string& row : rows) {
        for (char& cell : row) {
            cell = percent(random) < blockedPercent ? '#' : '.';
        }
    }
    return rows;
}

// Collects what the search reports instead of showing a box.
struct ErrorLog {
    std::vector<std::string> lines;
    ErrorLog()
    {
        AStarSearch::setErrorSink([this](const std::string& text, const std::string& caption) {
            lines.push_back(text + "|" + caption);
        });
    }
    ~ErrorLog() { AStarSearch::setErrorSink(nullptr); }
};

} // namespace

TEST(PathSearch, NodeAtTruncatesAndKeepsInsideTheGrid)
{
    SparseGraph graph;
    buildNavGrid(graph, {"...", ".#."});
    struct Case {
        double x, y;
        int node;
    } cases[] = {
        {0, 0, 0},                                         // the first cell
        {31.99, 31.99, 0},                                 // its far corner
        {32, 0, 1},                                        // the next column
        {95.9, 0, 2},                                      // the last column
        {-0.5, 10, 0},                                     // truncated toward zero
        {-31.9, 10, 0},                                    // still column 0
        {-32, 10, -1},                                     // column -1
        {10, -32, -1},                                     // row -1
        {96, 0, -1},                                       // a column of exactly the width: no wrap
        {16, 64, -1},                                      // a row of exactly the height
        {48, 48, -1},                                      // a cell without a node
        {80, 48, 5},                                       // the last cell
        {std::numeric_limits<double>::quiet_NaN(), 0, -1}, // no number
        {1e300, 0, -1},                                    // beyond any int
        {-1e300, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.node, Cortex::nodeAt(graph, c.x, c.y)) << c.x << ", " << c.y;
    }

    // A node table shorter than the grid: the missing cells have no node.
    SparseGraph shortTable;
    buildNavGrid(shortTable, {"..."});
    shortTable.setGridSize(3, 2);
    EXPECT_EQ(2, Cortex::nodeAt(shortTable, 80, 16));
    EXPECT_EQ(-1, Cortex::nodeAt(shortTable, 16, 48));
}

TEST(PathSearch, SegmentsMeetWhenTheyCrossOrTouch)
{
    struct Case {
        Vector2D a, b, c, d;
        bool meet;
    } cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true}, // crossing
        {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},  // parallel
        {{0, 0}, {10, 0}, {10, 0}, {10, 5}, true},  // end on end
        {{0, 0}, {10, 0}, {5, 0}, {5, 5}, true},    // end on the middle of the other
        {{0, 0}, {10, 0}, {11, 0}, {20, 0}, false}, // collinear, apart
        // Truncated cross products: below 1 in magnitude they count as 0.
        {{0, 0}, {10, 0}, {5, -0.05}, {5, 8}, false},    // crosses, but only by 0.05 off a flat box
        {{0, 0}, {10, 0}, {5, 0.2}, {5, 8}, false},      // apart by 0.2
        {{0, 0}, {8, 0}, {4, 0.125}, {4, -8}, true},     // crosses by 0.125: a product of exactly -1
        {{0, 0}, {100, 1}, {50, 0.495}, {60, -9}, true}, // 0.005 short of the line: touching
        {{0, 0}, {10, 10}, {20, 20}, {30, 30}, false},   // collinear, outside the box
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.meet, Cortex::segmentsIntersect(c.a, c.b, c.c, c.d))
            << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y << " / " << c.c.x << "," << c.c.y << " "
            << c.d.x << "," << c.d.y;
        EXPECT_EQ(c.meet, Cortex::segmentsIntersect(c.c, c.d, c.a, c.b)) << "swapped";
    }
}

TEST(PathSearch, TouchingACornerOfABlockedSquareBlocksSight)
{
    // The blocked cell's square runs from (30, 30) to (66, 66).
    SparseGraph graph;
    buildNavGrid(graph, {"...", ".#.", "..."});
    struct Case {
        Vector2D from, to;
        bool visible;
    } cases[] = {
        {{10, 50}, {50, 10}, false},       // x + y = 60 runs through the corner (30, 30)
        {{10, 49.99}, {49.99, 10}, false}, // misses it by 0.007: a truncated cross of 0
        {{10, 49}, {49, 10}, true},        // misses it by 0.7
        {{16, 16}, {80, 16}, true},        // along the free top row
        {{16, 16}, {80, 80}, false},       // across the blocked cell
        {{16, 16}, {16, 16}, true},
        {{10, 50}, {-40, 10}, false}, // a point outside the grid sees nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.visible, Cortex::isVisible(graph, c.from, c.to))
            << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    }
}

TEST(PathSearch, FindPathKeepsTheCornersItCannotSeePast)
{
    SparseGraph corner;
    buildNavGrid(corner, {"...", "##.", "..."});
    SparseGraph lWall;
    buildNavGrid(lWall, {"......", ".####.", ".####.", ".#...."});
    SparseGraph corridor;
    buildNavGrid(corridor, {"......"});
    SparseGraph island;
    buildNavGrid(island, {"..#."});
    SparseGraph open;
    buildNavGrid(open, {"..", ".."});

    struct Case {
        const char* name;
        const SparseGraph& graph;
        Vector2D start, end;
        std::vector<Vector2D> path;
    } cases[] = {
        {"corner", corner, {16, 16}, {16, 80}, {{16, 16}, {80, 16}, {80, 80}, {16, 80}}},
        {"L-shaped wall",
         lWall,
         {16, 112},
         {80, 112},
         {{16, 112}, {16, 16}, {176, 16}, {176, 112}, {80, 112}}},
        {"corridor", corridor, {10, 16}, {180, 20}, {{10, 16}, {180, 20}}},
        {"same cell", corridor, {3, 4}, {20, 30}, {{3, 4}, {20, 30}}},
        {"same point", corridor, {40, 10}, {40, 10}, {{40, 10}, {40, 10}}},
        {"island", island, {16, 16}, {112, 16}, {{16, 16}}},
        {"end in a blocked cell", island, {16, 16}, {80, 16}, {}},
        {"start outside", corridor, {-40, 16}, {80, 16}, {}},
        {"start on the right edge", open, {64, 16}, {16, 48}, {}},
        {"end below the last row", open, {16, 16}, {16, 64}, {}},
        // An end with a coordinate of -1 still lies in column 0, but is not a waypoint.
        {"end at x -1", corridor, {80, 16}, {-1, 16}, {{80, 16}, {16, 16}}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(points(Cortex::findPath(c.graph, c.start.x, c.start.y, c.end.x, c.end.y)),
                    ::testing::ContainerEq(c.path))
            << c.name;
    }
}

TEST(PathSearch, EqualCostsSettleInHeapOrder)
{
    // 0 1     Both ways from 0 to 3 cost the same. 1 and 2 enter the queue with equal
    // 2 3     keys; 1 sits on top and is settled first, so 3 is reached through it.
    SparseGraph graph;
    buildNavGrid(graph, {"..", ".."});
    AStarSearch search(graph, 0, 3);
    search.run();
    EXPECT_THAT(search.pathToTarget(), ElementsAre(0, 1, 3));

    AStarSearch back(graph, 3, 0);
    back.run();
    EXPECT_THAT(back.pathToTarget(), ElementsAre(3, 1, 0));

    // Cost 1 per step against distances of 32: the estimate leads. 1 and 3 tie again and 1
    // goes first; then the centre, 4, has the smallest estimate; 5 and 7 tie and 5 is on top.
    SparseGraph cheap;
    buildNavGrid(cheap, {"...", "...", "..."}, 1.0);
    AStarSearch diagonal(cheap, 0, 8);
    diagonal.run();
    EXPECT_THAT(diagonal.pathToTarget(), ElementsAre(0, 1, 4, 5, 8));
}

// The search reads node positions from a table the graph makes once: a node moved after a
// search, through getNode or addNode, must steer the next one.
TEST(PathSearch, ASearchFollowsNodesMovedSinceTheLastOne)
{
    // 0 1 2   Cost 1 per step, so the estimate leads: with the nodes at their centres the
    // 3 4 5   search goes along the top row first (0, 1, 4, 5, 8).
    // 6 7 8
    SparseGraph graph;
    buildNavGrid(graph, {"...", "...", "..."}, 1.0);
    AStarSearch first(graph, 0, 8);
    first.run();
    ASSERT_THAT(first.pathToTarget(), ElementsAre(0, 1, 4, 5, 8));

    // Node 1 moved far off and node 3 next to the end: the left column wins.
    graph.getNode(1).position = Vector2D(400, -400);
    AStarSearch moved(graph, 0, 8);
    moved.run();
    EXPECT_EQ(reference::search(graph, 0, 8), moved.pathToTarget());
    EXPECT_THAT(moved.pathToTarget(), ElementsAre(0, 3, 4, 5, 8));

    // Node 4 overwritten in its slot, far off too: the way round the edge.
    graph.addNode(SparseGraph::NodeType(4, Vector2D(-400, 400)));
    AStarSearch overwritten(graph, 0, 8);
    overwritten.run();
    EXPECT_EQ(reference::search(graph, 0, 8), overwritten.pathToTarget());
    EXPECT_THAT(overwritten.pathToTarget(), ElementsAre(0, 3, 6, 7, 8));
}

TEST(PathSearch, ACycleInTheSearchTreeIsReportedAndTheSearchGoesOn)
{
    ErrorLog errors;
    // A map file may join a cell to itself. Node 0 then settles a second time through that
    // edge; node 2 cannot be reached.
    SparseGraph graph;
    buildNavGrid(graph, {"..#."});
    graph.addEdge(Cortex::GraphEdge(0, 0, 32.0));
    const Path path = Cortex::findPath(graph, 16, 16, 112, 16);
    EXPECT_THAT(points(path), ElementsAre(Vector2D(16, 16)));
    EXPECT_THAT(errors.lines, ElementsAre("Cortex Error|Cycling!"));

    // The next search starts from clean arrays.
    errors.lines.clear();
    EXPECT_THAT(points(Cortex::findPath(graph, 16, 16, 48, 16)),
                ElementsAre(Vector2D(16, 16), Vector2D(48, 16)));
    EXPECT_TRUE(errors.lines.empty());
}

TEST(PathSearch, WithoutASinkACycleIsALogLine)
{
    SparseGraph graph;
    buildNavGrid(graph, {"..#."});
    graph.addEdge(Cortex::GraphEdge(0, 0, 32.0));
    ::testing::internal::CaptureStderr();
    Cortex::findPath(graph, 16, 16, 112, 16);
    EXPECT_EQ("Cortex Error: Cycling!\n", ::testing::internal::GetCapturedStderr());
}

TEST(PathSearch, SightLooksOnlyAlongTheSegmentAndAgreesWithTheFullSweep)
{
    std::mt19937 random(27);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 40; ++round) {
        const int width = 3 + round % 9;
        const int height = 2 + round % 7;
        const std::vector<std::string> rows = randomRows(random, width, height);
        SparseGraph graph;
        buildNavGrid(graph, rows);
        // Every other round moves the nodes off their cell centres, to whole and to
        // fractional points, as a map file may.
        if (round % 2) {
            for (int i = 0; i < graph.numNodes(); ++i) {
                SparseGraph::NodeType& node = graph.getNode(i);
                if (node.index != -1) {
                    node.position.x += (percent(random) - 50) * (round % 4 == 1 ? 0.3 : 0.25);
                    node.position.y += (percent(random) - 50) * 0.3;
                }
            }
        }
        std::uniform_int_distribution<int> xs(0, width * 32 - 1);
        std::uniform_int_distribution<int> ys(0, height * 32 - 1);
        for (int pair = 0; pair < 300; ++pair) {
            // Whole coordinates make exact touches common; every third pair is fractional.
            const double fraction = pair % 3 == 0 ? 0.37 : 0.0;
            const Vector2D from(xs(random) + fraction, ys(random));
            const Vector2D to(xs(random), ys(random) + fraction);
            ASSERT_EQ(isVisibleBySweep(graph, from, to), Cortex::isVisible(graph, from, to))
                << "round " << round << ": " << from.x << "," << from.y << " -> " << to.x << "," << to.y;
        }
    }
}

namespace {

// Smoothing as the rule reads, over the full-sweep sight test.
std::vector<Vector2D> smoothBySweep(const SparseGraph& graph, const std::list<int>& nodes,
                                    const Vector2D& start, const Vector2D& end)
{
    std::vector<Vector2D> waypoints{start};
    for (int node : nodes) {
        waypoints.push_back(graph.getNode(node).position);
    }
    waypoints.push_back(end);
    std::vector<std::size_t> keep{0};
    std::size_t c = 0;
    while (c < waypoints.size()) {
        std::size_t f = c;
        for (std::size_t j = waypoints.size() - 1; j > c; --j) {
            if (isVisibleBySweep(graph, waypoints[c], waypoints[j])) {
                f = j;
                break;
            }
        }
        if (f != c) {
            keep.push_back(f);
            c = f;
        } else if (++c < waypoints.size()) {
            keep.push_back(c);
        }
    }
    std::vector<Vector2D> out;
    for (std::size_t i = 1; i < keep.size(); ++i) {
        out.push_back(waypoints[keep[i]]);
    }
    return out;
}

// Steps between two cells over walkable neighbours, or -1.
int stepsBetween(const std::vector<std::string>& rows, int from, int to)
{
    const int width = static_cast<int>(rows[0].size());
    const int height = static_cast<int>(rows.size());
    std::vector<int> steps(width * height, -1);
    std::vector<int> queue{from};
    steps[from] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const int cell = queue[i];
        const int column = cell % width;
        const int row = cell / width;
        const int next[4][2] = {{column - 1, row}, {column + 1, row}, {column, row - 1}, {column, row + 1}};
        for (const auto& n : next) {
            if (n[0] >= 0 && n[0] < width && n[1] >= 0 && n[1] < height && rows[n[1]][n[0]] == '.' &&
                steps[n[1] * width + n[0]] < 0) {
                steps[n[1] * width + n[0]] = steps[cell] + 1;
                queue.push_back(n[1] * width + n[0]);
            }
        }
    }
    return steps[to];
}

} // namespace

// Random towns, searched one after another on the shared arrays: every found path is a
// shortest one, and the smoothing (which skips most sight tests) keeps the same waypoints
// as the rule does with a full sweep, also with nodes off their cell centres.
TEST(PathSearch, RandomMapsGiveShortestPathsAndTheRuleSmoothing)
{
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> percent(0, 99);
    int searched = 0;
    for (int round = 0; round < 150; ++round) {
        const int width = 3 + percent(random) % 14;
        const int height = 2 + percent(random) % 12;
        const std::vector<std::string> rows = randomRows(random, width, height);
        SparseGraph graph;
        buildNavGrid(graph, rows);
        // Two rounds in three move the nodes off their cell centres: by quarters, whose
        // samples step exactly, and by tenths, whose samples are stepped one by one.
        if (round % 3) {
            for (int i = 0; i < graph.numNodes(); ++i) {
                SparseGraph::NodeType& node = graph.getNode(i);
                if (node.index != -1) {
                    node.position.x += (percent(random) - 50) * (round % 3 == 1 ? 0.25 : 0.3);
                    node.position.y += (percent(random) - 50) * (round % 3 == 1 ? 0.25 : 0.3);
                }
            }
        }
        std::uniform_int_distribution<int> xs(0, width * 32 - 1);
        std::uniform_int_distribution<int> ys(0, height * 32 - 1);
        const Vector2D start(xs(random), ys(random));
        const Vector2D end(xs(random), ys(random));
        const int s = Cortex::nodeAt(graph, start.x, start.y);
        const int e = Cortex::nodeAt(graph, end.x, end.y);
        const std::vector<Vector2D> found = points(Cortex::findPath(graph, start.x, start.y, end.x, end.y));
        SCOPED_TRACE("round " + std::to_string(round));
        if (s == -1 || e == -1) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        if (s == e) {
            EXPECT_THAT(found, ElementsAre(start, end));
            continue;
        }
        const int steps = stepsBetween(rows, s, e);
        if (steps < 0) {
            EXPECT_THAT(found, ElementsAre(start));
            continue;
        }
        ++searched;
        AStarSearch search(graph, s, e);
        search.run();
        const std::list<int> nodes = search.pathToTarget();
        ASSERT_EQ(static_cast<std::size_t>(steps) + 1, nodes.size());
        for (auto a = nodes.begin(), b = std::next(a); b != nodes.end(); ++a, ++b) {
            const int columns = std::abs(*a % width - *b % width);
            const int rowsApart = std::abs(*a / width - *b / width);
            EXPECT_EQ(1, columns + rowsApart) << *a << " -> " << *b;
        }
        std::vector<Vector2D> expected{start};
        for (const Vector2D& point : smoothBySweep(graph, nodes, start, end)) {
            expected.push_back(point);
        }
        EXPECT_THAT(found, ::testing::ContainerEq(expected));
    }
    EXPECT_GT(searched, 40);
}

// Maps of long walls with narrow gates, straight and slanting: the sight lines from a
// waypoint sweep along a wall, crossing it one cell further on for each candidate, and
// the smoothing follows the wall from cell to cell. It must keep the waypoints the rule
// keeps, also with nodes moved off their cell centres by quarters.
TEST(PathSearch, SmoothingAlongLongWallsKeepsTheRuleWaypoints)
{
    std::mt19937 random(4101);
    int compared = 0;
    for (int round = 0; round < 12; ++round) {
        const int width = 24 + round % 3 * 4;
        const int height = 20 + round % 4 * 3;
        std::vector<std::string> rows(height, std::string(width, '.'));
        std::uniform_int_distribution<int> gate(1, height - 3);
        // A wall every few columns, slanting by one column every `slant` rows (0:
        // straight), with a two-cell gate.
        for (int column = 4; column < width - 2; column += 5 + round % 3) {
            const int slant = round % 4;
            const int open = gate(random);
            for (int row = 0; row < height; ++row) {
                const int at = std::min(width - 1, column + (slant ? row / slant : 0) % 3);
                if (row != open && row != open + 1) {
                    rows[row][at] = '#';
                }
            }
        }
        SparseGraph graph;
        buildNavGrid(graph, rows, round % 2 ? 1.0 : 32.0);
        if (round % 3 == 1) {
            std::uniform_int_distribution<int> quarter(-40, 40);
            for (int i = 0; i < graph.numNodes(); ++i) {
                SparseGraph::NodeType& node = graph.getNode(i);
                if (node.index != -1) {
                    node.position.x += quarter(random) * 0.25;
                    node.position.y += quarter(random) * 0.25;
                }
            }
        }
        for (const Vector2D& start : {Vector2D(16, 16), Vector2D(16, height * 32 - 16)}) {
            const Vector2D end(width * 32 - 16, height * 32 - 20);
            const int s = Cortex::nodeAt(graph, start.x, start.y);
            const int e = Cortex::nodeAt(graph, end.x, end.y);
            if (s == -1 || e == -1) {
                continue;
            }
            const std::vector<Vector2D> found =
                points(Cortex::findPath(graph, start.x, start.y, end.x, end.y));
            AStarSearch search(graph, s, e);
            search.run();
            const std::list<int> nodes = search.pathToTarget();
            if (nodes.empty()) {
                continue;
            }
            std::vector<Vector2D> expected{start};
            for (const Vector2D& point : smoothBySweep(graph, nodes, start, end)) {
                expected.push_back(point);
            }
            EXPECT_THAT(found, ::testing::ContainerEq(expected)) << "round " << round;
            ++compared;
        }
    }
    EXPECT_GT(compared, 16);
}

// Of several equally short paths the search must take the one the plain search takes,
// on open maps where nearly every step ties, with both step costs (32: the estimate never
// overshoots; 1: the estimate leads), the shared arrays reused from search to search.
TEST(PathSearch, TiesBreakAsInThePlainSearch)
{
    std::mt19937 random(77);
    std::uniform_int_distribution<int> percent(0, 99);
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        const int width = 8 + percent(random) % 40;
        const int height = 8 + percent(random) % 40;
        const int blocked = percent(random) % 3 * 10; // 0, 10 or 20 percent
        SparseGraph graph;
        buildNavGrid(graph, randomRows(random, width, height, blocked), round % 2 ? 1.0 : 32.0);
        std::uniform_int_distribution<int> cells(0, width * height - 1);
        for (int pair = 0; pair < 4; ++pair) {
            const int s = cells(random);
            const int e = cells(random);
            if (!graph.isNodePresent(s) || !graph.isNodePresent(e)) {
                continue;
            }
            AStarSearch search(graph, s, e);
            search.run();
            const std::list<int> expected = reference::search(graph, s, e);
            EXPECT_EQ(expected, search.pathToTarget()) << "round " << round << ", " << s << " -> " << e;
            compared += expected.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(compared, 150);
}

TEST(PathSearch, PathLengthSumsTheSegments)
{
    EXPECT_DOUBLE_EQ(0.0, Cortex::pathLength(Path()));
    EXPECT_DOUBLE_EQ(0.0, Cortex::pathLength(Path{{5, 5}}));
    EXPECT_DOUBLE_EQ(110.0, Cortex::pathLength(Path{{0, 0}, {30, 40}, {30, 100}}));
}

TEST(PathSearch, AdvanceAlongPath)
{
    // Segments of 50 and 60 units, walked at 10 units a second.
    const Path walk{{0, 0}, {30, 40}, {30, 100}};
    const Vector2D untouched(7, 7);
    struct Case {
        const char* name;
        Path path;
        double seconds;
        Vector2D position, direction;
        std::vector<Vector2D> rest;
    } cases[] = {
        {"inside the first segment", walk, 2, {12, 16}, {18, 24}, {{12, 16}, {30, 40}, {30, 100}}},
        {"into the second segment", walk, 6, {30, 50}, {0, 50}, {{30, 50}, {30, 100}}},
        {"exactly on the inner waypoint", walk, 5, {30, 40}, {0, 60}, {{30, 40}, {30, 100}}},
        {"no time", walk, 0, {0, 0}, {30, 40}, {{0, 0}, {30, 40}, {30, 100}}},
        {"exactly to the end", walk, 11, {30, 100}, {-1, -1}, {}},
        {"past the end", walk, 100, {30, 100}, {-1, -1}, {}},
        {"one point", Path{{5, 5}}, 1, {-1, -1}, untouched, {{5, 5}}},
        {"no points", Path(), 1, {-1, -1}, untouched, {}},
    };
    for (Case& c : cases) {
        Vector2D direction = untouched;
        const Vector2D position = Cortex::advanceAlongPath(c.path, 10.0, c.seconds, direction);
        EXPECT_DOUBLE_EQ(c.position.x, position.x) << c.name;
        EXPECT_DOUBLE_EQ(c.position.y, position.y) << c.name;
        EXPECT_DOUBLE_EQ(c.direction.x, direction.x) << c.name;
        EXPECT_DOUBLE_EQ(c.direction.y, direction.y) << c.name;
        EXPECT_THAT(points(c.path), ::testing::ContainerEq(c.rest)) << c.name;
    }

    // Frame after frame to the end, never past a waypoint without stopping there.
    Path path = walk;
    Vector2D direction;
    std::vector<Vector2D> positions;
    while (direction != Vector2D(-1, -1)) {
        positions.push_back(Cortex::advanceAlongPath(path, 10.0, 2.5, direction));
    }
    EXPECT_THAT(positions, ElementsAre(Vector2D(15, 20), Vector2D(30, 40), Vector2D(30, 65), Vector2D(30, 90),
                                       Vector2D(30, 100)));
    EXPECT_TRUE(path.empty());
}

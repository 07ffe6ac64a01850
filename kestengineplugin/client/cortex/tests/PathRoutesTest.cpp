/*
 * Runs two tables of routes through findPath and, beside it, through AStarSearch directly. A case
 * names a map, a step cost and two points; the loop builds the graph, compares the smoothed route,
 * then turns the points into nodes with nodeAt and checks the node path behind that route.
 * Checking both tells a changed search from a changed smoothing. The small maps are written out as
 * rows with their node paths, while the large ones come from navLayouts and are checked by node
 * count and against reference::search. A graph must be filled, and its nodes moved, before the
 * first search on it.
 */
#include "PathQueries.h"

#include "NavGrid.h"
#include "NavLayouts.h"
#include "ReferenceSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

// Routes pinned to the points the search gave when they were first written down. The
// server computes the same routes, so any change here, in a tie, a touched corner or a
// waypoint kept or dropped, makes characters walk differently on the two sides: a faster
// search or smoothing must leave every one of them as it is.

using Cortex::AStarSearch;
using Cortex::Path;
using Cortex::SparseGraph;
using Cortex::Vector2D;

namespace Cortex {
// Only declared here: the body is in PathSearchTest.cpp, so the two files have to be linked into
// one test program. It sits in namespace Cortex because googletest finds a printer by the
// namespace of the printed type. The declaration has to be visible before the matchers below are
// used, or a failed route would be printed without this form.
void PrintTo(const Vector2D& v, std::ostream* os);
} // namespace Cortex

namespace {

// Copies the waypoints in order into the container type the tables use, since ContainerEq compares
// a route with a std::vector<Vector2D>.
std::vector<Vector2D> routePoints(const Path& path)
{
    return std::vector<Vector2D>(path.begin(), path.end());
}

// Moves every node off its cell centre by a fixed pattern of whole and fractional offsets,
// as a map file may place them.
void shiftNodes(SparseGraph& graph)
{
    // The index i runs over the whole node table, blocked cells included, so a node's offset
    // depends on its cell alone and not on how many cells before it are blocked.
    for (int i = 0; i < graph.numNodes(); ++i) {
        SparseGraph::NodeType& node = graph.getNode(i);
        // An index of -1 marks a slot without a node, which has no position to move.
        if (node.index != -1) {
            // x moves by -5.5, 0 or 5.5 and y by -6.5 to 6.5 in steps of 3.25, less than half a
            // cell of 32, so a node stays inside its own cell. In the pillar rows, node 4 has its
            // centre at (144, 16); 4 % 3 - 1 is 0 and 4 % 5 - 2 is 2, which gives (144, 22.5), the
            // second waypoint of that route. These offsets are exact in binary, so the expected
            // points can be written down without rounding.
            node.position.x += (i % 3 - 1) * 5.5;
            node.position.y += (i % 5 - 2) * 3.25;
        }
    }
}

} // namespace

// Small maps full of ties (open squares, pillar rows, both step costs), corners that a
// sight line only touches, and nodes off their cell centres: the node path of the search
// and the smoothed route.
TEST(PathRoutes, SmallMapsKeepTheirNodePathsAndRoutes)
{
    // Cells are numbered row by row, and the centre of column c, row r is (32c + 16, 32r + 16). In
    // "corner", three cells wide, node 5 is column 2, row 1, with its centre at (80, 48). The path
    // 0, 1, 2, 5, 8, 7, 6 there smooths to the start, the centres of nodes 2 and 8, and the end.
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        // The cost of one step. 32 equals the distance between neighbouring centres; with 1 the
        // distance estimate outweighs the steps taken, so ties fall differently: the pillar rows
        // end in 30, 38, 39 with 32 but in 30, 31, 39 with 1.
        double cost;
        // Points in map units, which need not be cell centres. A single unit can matter: from (10,
        // 50) to (50, 10) the line touches the corner (30, 30) of the blocked square and the route
        // bends over (16, 16), while from (10, 49) to (49, 10) it stays straight.
        Vector2D start, end;
        // The shifted cases reuse the rows of earlier ones and expect the same node path, but
        // other waypoints.
        bool shifted;
        // From source to target, both included. Empty when the search finds no way, as in
        // "diagonal gap", and also when no search is run, because both points share a cell or one
        // has no node.
        std::vector<int> nodes;
        // Empty if an end has no node, the start alone if the target cannot be reached, and start
        // and end if both lie in one cell. In "end at x -1" the end truncates to column 0, so the
        // search reaches node 0, but the route stops at that node's centre (16, 16) instead of at
        // the end point.
        std::vector<Vector2D> route;
    } cases[] = {
        {"open square, equal ways",
         {"..", ".."},
         32,
         {16, 16},
         {48, 48},
         false,
         {0, 1, 3},
         {{16, 16}, {48, 48}}},
        {"open square, back", {"..", ".."}, 32, {48, 48}, {16, 16}, false, {3, 1, 0}, {{48, 48}, {16, 16}}},
        {"open 3 x 3, the estimate leads",
         {"...", "...", "..."},
         1,
         {16, 16},
         {80, 80},
         false,
         {0, 1, 4, 5, 8},
         {{16, 16}, {80, 80}}},
        {"open 3 x 3, other diagonal",
         {"...", "...", "..."},
         32,
         {80, 16},
         {16, 80},
         false,
         {2, 1, 4, 7, 6},
         {{80, 16}, {16, 80}}},
        {"open room, off-centre ends",
         {"......", "......", "......", "......", "......"},
         32,
         {3.5, 7.25},
         {190, 150.75},
         false,
         {0, 1, 7, 8, 9, 15, 21, 22, 28, 29},
         {{3.5, 7.25}, {190, 150.75}}},
        {"corner",
         {"...", "##.", "..."},
         32,
         {16, 16},
         {16, 80},
         false,
         {0, 1, 2, 5, 8, 7, 6},
         {{16, 16}, {80, 16}, {80, 80}, {16, 80}}},
        {"sight through a blocked corner",
         {"...", ".#.", "..."},
         32,
         {10, 50},
         {50, 10},
         false,
         {3, 0, 1},
         {{10, 50}, {16, 16}, {50, 10}}},
        {"just past a blocked corner",
         {"...", ".#.", "..."},
         32,
         {10, 49},
         {49, 10},
         false,
         {3, 0, 1},
         {{10, 49}, {49, 10}}},
        {"around the pillar",
         {"...", ".#.", "..."},
         32,
         {16, 16},
         {80, 80},
         false,
         {0, 1, 2, 5, 8},
         {{16, 16}, {80, 16}, {80, 80}}},
        {"pillar rows",
         {"........", ".#.#.#..", "........", ".#.#.#..", "........"},
         32,
         {16, 16},
         {240, 144},
         false,
         {0, 1, 2, 3, 4, 12, 20, 21, 22, 30, 38, 39},
         {{16, 16}, {144, 16}, {144, 80}, {208, 80}, {240, 144}}},
        {"pillar rows, cheap steps",
         {"........", ".#.#.#..", "........", ".#.#.#..", "........"},
         1,
         {16, 16},
         {240, 144},
         false,
         {0, 1, 2, 3, 4, 12, 20, 21, 22, 30, 31, 39},
         {{16, 16}, {144, 16}, {144, 80}, {208, 80}, {240, 144}}},
        {"zigzag",
         {".#...#..", ".#.#.#.#", ".#.#.#.#", "...#...."},
         32,
         {16, 16},
         {240, 16},
         false,
         {0, 8, 16, 24, 25, 26, 18, 10, 2, 3, 4, 12, 20, 28, 29, 30, 22, 14, 6, 7},
         {{16, 16}, {16, 112}, {80, 112}, {80, 16}, {144, 16}, {144, 112}, {208, 112}, {208, 16}, {240, 16}}},
        {"zigzag, cheap steps",
         {".#...#..", ".#.#.#.#", ".#.#.#.#", "...#...."},
         1,
         {16, 16},
         {240, 16},
         false,
         {0, 8, 16, 24, 25, 26, 18, 10, 2, 3, 4, 12, 20, 28, 29, 30, 22, 14, 6, 7},
         {{16, 16}, {16, 112}, {80, 112}, {80, 16}, {144, 16}, {144, 112}, {208, 112}, {208, 16}, {240, 16}}},
        {"diagonal gap", {"..#", ".#.", "#.."}, 32, {16, 16}, {80, 80}, false, {}, {{16, 16}}},
        {"two blocked cells touching at a corner",
         {"....", ".#..", "..#.", "...."},
         32,
         {16, 112},
         {112, 16},
         false,
         {12, 13, 14, 15, 11, 7, 3},
         {{16, 112}, {112, 112}, {112, 16}}},
        {"L-shaped wall",
         {"......", ".####.", ".####.", ".#...."},
         32,
         {16, 112},
         {80, 112},
         false,
         {18, 12, 6, 0, 1, 2, 3, 4, 5, 11, 17, 23, 22, 21, 20},
         {{16, 112}, {16, 16}, {176, 16}, {176, 112}, {80, 112}}},
        {"same cell", {"...."}, 32, {3, 4}, {20, 30}, false, {}, {{3, 4}, {20, 30}}},
        {"island", {"..#."}, 32, {16, 16}, {112, 16}, false, {}, {{16, 16}}},
        {"end in a blocked cell", {"..#."}, 32, {16, 16}, {80, 16}, false, {}, {}},
        {"end at x -1", {"...."}, 32, {80, 16}, {-1, 16}, false, {2, 1, 0}, {{80, 16}, {16, 16}}},
        {"pillar rows, nodes off their centres",
         {"........", ".#.#.#..", "........", ".#.#.#..", "........"},
         32,
         {16, 16},
         {240, 144},
         true,
         {0, 1, 2, 3, 4, 12, 20, 21, 22, 30, 38, 39},
         {{16, 16}, {144, 22.5}, {170.5, 76.75}, {202.5, 105.5}, {240, 144}}},
        {"zigzag, nodes off their centres",
         {".#...#..", ".#.#.#.#", ".#.#.#.#", "...#...."},
         1,
         {16, 16},
         {240, 16},
         true,
         {0, 8, 16, 24, 25, 26, 18, 10, 2, 3, 4, 12, 20, 28, 29, 30, 22, 14, 6, 7},
         {{16, 16},
          {10.5, 118.5},
          {85.5, 108.75},
          {106.5, 19.25},
          {138.5, 48},
          {144, 115.25},
          {202.5, 105.5},
          {202.5, 12.75},
          {240, 16}}},
    };
    for (const Case& c : cases) {
        // The expectations don't stop the loop, so a failure needs the name of its case.
        SCOPED_TRACE(c.name);
        SparseGraph graph;
        buildNavGrid(graph, c.rows, c.cost);
        // Must follow buildNavGrid, which creates the nodes to be moved, and come before findPath,
        // so that both searches below see the moved positions.
        if (c.shifted) {
            shiftNodes(graph);
        }
        EXPECT_THAT(routePoints(Cortex::findPath(graph, c.start.x, c.start.y, c.end.x, c.end.y)),
                    ::testing::ContainerEq(c.route));
        // Truncates to a cell: (190, 150.75) in the room six cells wide is column 5, row 4, so
        // node 4 * 6 + 5 = 29, the last one in that case's list.
        const int source = Cortex::nodeAt(graph, c.start.x, c.start.y);
        const int target = Cortex::nodeAt(graph, c.end.x, c.end.y);
        // The search is run only between two different, existing nodes.
        if (source != -1 && target != -1 && source != target) {
            AStarSearch search(graph, source, target);
            search.run();
            // Read after run(), which does the search. The list is copied into a vector below to
            // match the type in the table.
            const std::list<int> nodes = search.pathToTarget();
            EXPECT_THAT(std::vector<int>(nodes.begin(), nodes.end()), ::testing::ContainerEq(c.nodes));
        } else {
            // Keeps the table honest: a case that is never searched may not list nodes, as nothing
            // would compare them.
            EXPECT_TRUE(c.nodes.empty());
        }
    }
}

// The large maps the search is measured on, corner to corner: the city walls (the worst
// case: nearly every cell is settled and the route winds through every gate) with both step
// costs over all four diagonals, and the town. The node paths run to a couple of thousand
// nodes, so they are compared with the plain search instead of being written down.
TEST(PathRoutes, LargeMapsKeepTheirRoutes)
{
    // The values serve as the first index into graphs below, so they must stay 0 and 1.
    enum Layout { Town, Walls };
    const double Near = 16;
    // The centre of the last column or row, as Near is that of the first: 256 cells give 256 * 32
    // - 16 = 8176.
    const double Far = navLayouts::GridSize * 32 - 16;
    struct Case {
        Layout layout;
        double cost;
        Vector2D start, end;
        // Nodes on the path, both ends included. Corner to corner takes at least 255 + 255 steps,
        // so 511 nodes, which the town reaches with cost 32. With cost 1 the path may be longer,
        // and differ by direction: 521 one way and 545 back.
        std::size_t nodeCount;
        // A return route is not the outward one reversed, so each direction has its own list.
        // Equal routes can also hide different node paths: the walls from (Far, Far) to (Near,
        // Near) give the same points with both costs, but 1909 nodes with 32 and 1947 with 1.
        std::vector<Vector2D> route;
    } cases[] = {
        {Town, 32, {Near, Near}, {Far, Far}, 511, {{16, 16},     {48, 368},    {1136, 1360}, {1136, 1456},
                                                   {1968, 1616}, {2128, 2384}, {2736, 2608}, {2800, 2608},
                                                   {3408, 3248}, {3440, 3248}, {3632, 3952}, {4784, 4912},
                                                   {4784, 5008}, {5296, 5424}, {5296, 5488}, {5840, 5712},
                                                   {5840, 5872}, {6512, 6288}, {6896, 6800}, {7024, 6800},
                                                   {7216, 7536}, {8080, 7760}, {8144, 7888}, {8176, 8176}}},
        {Town, 32, {Far, Far}, {Near, Near}, 511, {{8176, 8176}, {7888, 8144}, {7888, 7792}, {7632, 7344},
                                                   {7632, 7248}, {7024, 6896}, {7024, 6800}, {6288, 6608},
                                                   {5840, 5840}, {5840, 5712}, {5296, 5488}, {5104, 4720},
                                                   {4464, 4336}, {4464, 4176}, {4016, 3856}, {4016, 3792},
                                                   {3440, 3376}, {3440, 3248}, {2672, 2960}, {2192, 2384},
                                                   {2128, 2384}, {1968, 1616}, {1456, 1392}, {1456, 1104},
                                                   {688, 912},   {592, 784},   {400, 80},    {16, 16}}},
        {Town, 1, {Near, Near}, {Far, Far}, 521, {{16, 16},     {400, 80},    {720, 560},   {1008, 560},
                                                  {1168, 1104}, {1456, 1104}, {1776, 1616}, {1968, 1616},
                                                  {2128, 2384}, {2736, 2608}, {2800, 2608}, {3408, 3248},
                                                  {3440, 3248}, {3792, 3728}, {3856, 3728}, {4016, 3792},
                                                  {4336, 4144}, {4464, 4176}, {4976, 4720}, {5104, 4720},
                                                  {5296, 5488}, {5840, 5712}, {5840, 5872}, {6512, 6288},
                                                  {6896, 6800}, {7024, 6800}, {7216, 7536}, {7888, 7792},
                                                  {7888, 8144}, {8176, 8176}}},
        {Town, 1, {Far, Far}, {Near, Near}, 545, {{8176, 8176}, {8144, 7856}, {8080, 7760}, {7216, 7536},
                                                  {7024, 6800}, {6544, 6480}, {6512, 6288}, {5840, 5872},
                                                  {5840, 5712}, {5296, 5488}, {5104, 4720}, {4144, 4400},
                                                  {3632, 3952}, {3440, 3248}, {2800, 2640}, {2800, 2608},
                                                  {2256, 2448}, {2128, 2384}, {1968, 1616}, {1360, 1360},
                                                  {1456, 1296}, {1456, 1104}, {912, 848},   {1008, 688},
                                                  {1008, 560},  {48, 368},    {16, 16}}},
        {Walls,
         32,
         {Near, Near},
         {Far, Far},
         1909,
         {{16, 16},
          {976, 7824},
          {2000, 7568},
          {2000, 368},
          {2064, 368},
          {3024, 7824},
          {4048, 7568},
          {4048, 368},
          {4112, 368},
          {5072, 7824},
          {6096, 7568},
          {6096, 368},
          {6160, 368},
          {7120, 7824},
          {8176, 8176}}},
        {Walls,
         32,
         {Far, Far},
         {Near, Near},
         1909,
         {{8176, 8176},
          {7120, 7824},
          {6160, 368},
          {5136, 624},
          {5136, 7824},
          {5072, 7824},
          {4112, 368},
          {3088, 624},
          {3088, 7824},
          {3024, 7824},
          {2064, 368},
          {1040, 624},
          {1040, 7824},
          {976, 7824},
          {16, 16}}},
        {Walls,
         32,
         {Far, Near},
         {Near, Far},
         1909,
         {{8176, 16},
          {7184, 7824},
          {6160, 7568},
          {6160, 368},
          {6096, 368},
          {5136, 7824},
          {4112, 7568},
          {4112, 368},
          {4048, 368},
          {3088, 7824},
          {2064, 7568},
          {2064, 368},
          {2000, 368},
          {1040, 7824},
          {16, 8176}}},
        {Walls,
         32,
         {Near, Far},
         {Far, Near},
         1909,
         {{16, 8176},
          {1040, 7824},
          {2000, 368},
          {3024, 624},
          {3024, 7824},
          {3088, 7824},
          {4048, 368},
          {5072, 624},
          {5072, 7824},
          {5136, 7824},
          {6096, 368},
          {7120, 624},
          {7120, 7824},
          {7184, 7824},
          {8176, 16}}},
        {Walls,
         1,
         {Near, Near},
         {Far, Far},
         1909,
         {{16, 16},
          {976, 7824},
          {2000, 7568},
          {2000, 368},
          {2064, 368},
          {3024, 7824},
          {4048, 7568},
          {4048, 368},
          {4112, 368},
          {5072, 7824},
          {6096, 7568},
          {6096, 368},
          {6160, 368},
          {7120, 7824},
          {8176, 8176}}},
        {Walls,
         1,
         {Far, Far},
         {Near, Near},
         1947,
         {{8176, 8176},
          {7120, 7824},
          {6160, 368},
          {5136, 624},
          {5136, 7824},
          {5072, 7824},
          {4112, 368},
          {3088, 624},
          {3088, 7824},
          {3024, 7824},
          {2064, 368},
          {1040, 624},
          {1040, 7824},
          {976, 7824},
          {16, 16}}},
        {Walls,
         1,
         {Far, Near},
         {Near, Far},
         1909,
         {{8176, 16},
          {7184, 7824},
          {6160, 7568},
          {6160, 368},
          {6096, 368},
          {5136, 7824},
          {4112, 7568},
          {4112, 368},
          {4048, 368},
          {3088, 7824},
          {2064, 7568},
          {2064, 368},
          {2000, 368},
          {1040, 7824},
          {16, 8176}}},
        {Walls,
         1,
         {Near, Far},
         {Far, Near},
         1945,
         {{16, 8176},
          {1040, 7824},
          {2000, 368},
          {3024, 624},
          {3024, 7824},
          {3088, 7824},
          {4048, 368},
          {5072, 624},
          {5072, 7824},
          {5136, 7824},
          {6096, 368},
          {7120, 624},
          {7120, 7824},
          {7184, 7824},
          {8176, 16}}},
    };
    // One graph for each layout and step cost, shared by the cases that use it, so a large map is
    // built once and then searched repeatedly in different directions.
    SparseGraph graphs[2][2];
    for (const Case& c : cases) {
        // Slot 1 is for cost 1 and slot 0 for 32, the only other cost in the table. A third cost
        // would need a slot of its own, since it would otherwise share the graph built for 32.
        const int costIndex = c.cost == 1 ? 1 : 0;
        SparseGraph& graph = graphs[c.layout][costIndex];
        // No nodes yet means that no earlier case has used this graph.
        if (graph.numNodes() == 0) {
            buildNavGrid(graph, c.layout == Walls ? navLayouts::wallRows() : navLayouts::townRows(), c.cost);
        }
        // The start is enough to tell the direction, because the end is the opposite corner in
        // every case.
        SCOPED_TRACE(std::string(c.layout == Walls ? "walls" : "town") + ", cost " + std::to_string(c.cost) +
                     ", from " + std::to_string(c.start.x) + "," + std::to_string(c.start.y));
        EXPECT_THAT(routePoints(Cortex::findPath(graph, c.start.x, c.start.y, c.end.x, c.end.y)),
                    ::testing::ContainerEq(c.route));
        // Used without a check for -1, so all four corners of the walls, and the two used in the
        // town, must stay walkable.
        const int source = Cortex::nodeAt(graph, c.start.x, c.start.y);
        const int target = Cortex::nodeAt(graph, c.end.x, c.end.y);
        AStarSearch search(graph, source, target);
        search.run();
        const std::list<int> nodes = search.pathToTarget();
        // The written count also catches a change of the maps themselves, which would alter both
        // searches alike and leave the comparison below equal.
        EXPECT_EQ(c.nodeCount, nodes.size());
        // Compares node by node on the same graph, so two equally long paths that break a tie
        // differently still fail.
        EXPECT_EQ(reference::search(graph, source, target), nodes);
    }
}

#include "NavMapReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using Cortex::SparseGraph;

namespace {

// The header's sizes come from a file that may be damaged: none of them may make the
// reader allocate beyond its bounds, and the load still completes.
TEST(NavMapReader, HeaderSizesAreBounded)
{
    struct Case {
        const char* text;
        int width, height, nodes;
        bool fault;
    } cases[] = {
        {"2 1 2 2 n 0 x 16 y 16 n 1 x 48 y 16 1 e 0 t 1 c 32", 2, 1, 2, false},
        // Grids beyond the largest side, or negative: an empty graph.
        {"100000 1 100000 1 n 0 x 16 y 16 0", 0, 0, 0, true},
        {"1 4096 4096 1 n 0 x 16 y 16 0", 0, 0, 0, true},
        {"-3 1 1 1 n 0 x 16 y 16 0", 0, 0, 0, true},
        // More slots than cells: held to the grid.
        {"2 1 2000000000 1 n 0 x 16 y 16 0", 2, 1, 2, true},
        {"2 1 -5 1 n 0 x 16 y 16 0", 2, 1, 0, true},
        // Counts of records larger than the text: the reading stops at its end.
        {"2 1 2 2000000000 n 0 x 16 y 16", 2, 1, 2, true},
        {"2 1 2 2 n 0 x 16 y 16 n 1 x 48 y 16 2000000000 e 0 t 1 c 32", 2, 1, 2, true},
        {"", 0, 0, 0, true},
        {"2 1 x", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SparseGraph graph;
        std::istringstream in(c.text);
        const std::string problem = Cortex::loadNavigationMap(graph, in);
        EXPECT_EQ(c.width, graph.gridWidth());
        EXPECT_EQ(c.height, graph.gridHeight());
        EXPECT_EQ(c.nodes, graph.numNodes());
        EXPECT_EQ(c.fault, !problem.empty()) << problem;
    }
}

} // namespace

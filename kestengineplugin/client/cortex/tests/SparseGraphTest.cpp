#include "SparseGraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using Cortex::GraphEdge;
using Cortex::InvalidNodeIndex;
using Cortex::SparseGraph;
using Cortex::Vector2D;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

typedef SparseGraph::NodeType Node;

// The used slots of a node's edge list, as (to, cost), in slot order.
std::vector<std::pair<int, double>> edgesOf(const SparseGraph& graph, int node)
{
    std::vector<std::pair<int, double>> out;
    for (const GraphEdge& edge : graph.getEdges(node)) {
        if (edge.from != InvalidNodeIndex) {
            EXPECT_EQ(node, edge.from);
            out.emplace_back(edge.to, edge.cost);
        }
    }
    return out;
}

} // namespace

TEST(SparseGraph, AddNodeAppendsOrOverwritesItsSlot)
{
    SparseGraph graph;
    EXPECT_EQ(0, graph.addNode(Node(0, Vector2D(16, 16))));
    EXPECT_EQ(1, graph.addNode(Node()));                    // a cell without a node
    EXPECT_EQ(2, graph.addNode(Node(7, Vector2D(80, 16)))); // index past the end: appended as is
    EXPECT_EQ(3, graph.numNodes());
    EXPECT_EQ(3, graph.getNextFreeNodeIndex());
    EXPECT_EQ(InvalidNodeIndex, graph.getNode(1).index);
    EXPECT_EQ(7, graph.getNode(2).index);

    // A node for an existing slot replaces it and keeps the slot's edges.
    graph.addEdge(GraphEdge(0, 2, 5.0));
    EXPECT_EQ(3, graph.addNode(Node(0, Vector2D(20, 24))));
    EXPECT_EQ(3, graph.numNodes());
    EXPECT_EQ(Vector2D(20, 24), graph.getNode(0).position);
    EXPECT_THAT(edgesOf(graph, 0), ElementsAre(Pair(2, 5.0)));
    EXPECT_FALSE(graph.isDigraph());
}

TEST(SparseGraph, EdgesAreStoredOncePerDirectionInFourSlots)
{
    SparseGraph graph;
    for (int i = 0; i < 7; ++i) {
        graph.addNode(i == 6 ? Node() : Node(i, Vector2D(i * 32 + 16, 16)));
    }
    graph.addEdge(GraphEdge(0, 1, 32.0));
    graph.addEdge(GraphEdge(1, 0, 99.0)); // the other direction of an edge already there
    graph.addEdge(GraphEdge(0, 1, 50.0)); // given twice
    graph.addEdge(GraphEdge(0, 2, 2.0));
    graph.addEdge(GraphEdge(0, 3, 3.0));
    graph.addEdge(GraphEdge(0, 4, 4.0));
    graph.addEdge(GraphEdge(0, 5, 5.0)); // a fifth: dropped on 0's side only
    graph.addEdge(GraphEdge(0, 6, 6.0)); // to a cell without a node
    graph.addEdge(GraphEdge(1, 9, 1.0)); // to a slot that does not exist
    graph.addEdge(GraphEdge(-1, 1, 1.0));

    EXPECT_THAT(edgesOf(graph, 0), ElementsAre(Pair(1, 32.0), Pair(2, 2.0), Pair(3, 3.0), Pair(4, 4.0)));
    EXPECT_THAT(edgesOf(graph, 1), ElementsAre(Pair(0, 32.0)));
    EXPECT_THAT(edgesOf(graph, 5), ElementsAre(Pair(0, 5.0)));
    EXPECT_THAT(edgesOf(graph, 6), ElementsAre());
    EXPECT_FALSE(graph.uniqueEdge(5, 0));
    EXPECT_TRUE(graph.uniqueEdge(0, 5));
    EXPECT_TRUE(graph.isNodePresent(5));
    EXPECT_FALSE(graph.isNodePresent(6));
    EXPECT_FALSE(graph.isNodePresent(7));
    EXPECT_FALSE(graph.isNodePresent(-1));
}

TEST(SparseGraph, ReadingOutsideTheNodeTableFailsAnAssertion)
{
    SparseGraph graph;
    graph.addNode(Node(0, Vector2D(16, 16)));
    for (int index : {-1, 1, 1000}) {
        try {
            graph.getNode(index);
            ADD_FAILURE() << "no assertion for " << index;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(": failed assertion <SparseGraph::getNode>: invalid index"));
        }
        EXPECT_THROW(graph.getEdges(index), std::runtime_error);
    }
    graph.clear();
    EXPECT_EQ(0, graph.numNodes());
    EXPECT_EQ(0, graph.getNextFreeNodeIndex());
    EXPECT_THROW(graph.getNode(0), std::runtime_error);
}

TEST(SparseGraph, BlockedCellsAreCountedOverAnyBoxOfTheGrid)
{
    // 4 × 3 grid; '#' cells hold no node. The table holds only ten slots, so the last two
    // cells of the bottom row lie beyond it.
    //   . # . .
    //   . . # .
    //   # . ? ?
    SparseGraph graph;
    graph.setGridSize(4, 3);
    const char* cells = ".#....#.#.";
    for (int i = 0; cells[i]; ++i) {
        graph.addNode(cells[i] == '.' ? Node(i, Vector2D(i % 4 * 32 + 16, i / 4 * 32 + 16)) : Node());
    }
    struct Case {
        int column0, row0, column1, row1;
        long long blocked;
    } cases[] = {
        {0, 0, 3, 2, 5},   // the whole grid
        {0, 0, 0, 0, 0},   // one open cell
        {1, 0, 1, 0, 1},   // one blocked cell
        {2, 2, 3, 2, 2},   // the cells beyond the node table
        {0, 0, 1, 1, 1},   // the top-left box
        {2, 0, 3, 1, 1},   // the top-right box
        {3, 0, 3, 1, 0},   // an open column
        {-1, 0, 0, 1, 2},  // a column left of the grid counts as blocked
        {3, 1, 4, 1, 1},   // and one right of it
        {0, -2, 0, -1, 2}, // two rows above it
        {5, 5, 6, 6, 4},   // a box wholly outside
        {2, 1, 1, 1, 0},   // an empty box
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.blocked, graph.blockedCellsIn(c.column0, c.row0, c.column1, c.row1))
            << c.column0 << "," << c.row0 << " - " << c.column1 << "," << c.row1;
    }

    // Every change to the grid is seen by the next count.
    graph.addNode(Node(1, Vector2D(48, 16)));
    EXPECT_EQ(0, graph.blockedCellsIn(0, 0, 3, 0));
    graph.getNode(0).index = InvalidNodeIndex;
    EXPECT_EQ(1, graph.blockedCellsIn(0, 0, 3, 0));
    graph.addNode(Node(10, Vector2D(80, 80)));
    EXPECT_EQ(4, graph.blockedCellsIn(0, 0, 3, 2));
    graph.setGridSize(2, 2);
    EXPECT_EQ(1, graph.blockedCellsIn(0, 0, 1, 1));
    graph.clear();
    EXPECT_EQ(1, graph.blockedCellsIn(0, 0, 0, 0));
}

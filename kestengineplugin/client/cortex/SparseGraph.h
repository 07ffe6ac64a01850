#pragma once

#include "Vector2D.h"

#include <array>
#include <vector>

namespace Cortex {

// The index of a graph slot that holds no node: a cell nobody can walk on.
const int InvalidNodeIndex = -1;

class GraphNode {
public:
    explicit GraphNode(int nodeIndex = InvalidNodeIndex) : index(nodeIndex) {}

    int index;
};

// A node of the navigation grid: its position is a point of its cell, normally the centre.
template <class ExtraInfo> class NavGraphNode : public GraphNode {
public:
    NavGraphNode() : GraphNode(InvalidNodeIndex), extraInfo() {}
    NavGraphNode(int nodeIndex, const Vector2D& nodePosition, ExtraInfo info = ExtraInfo())
        : GraphNode(nodeIndex), position(nodePosition), extraInfo(info)
    {
    }

    Vector2D position;
    ExtraInfo extraInfo;
};

// Plain values without a virtual table, so that four of them fill one cache line.
class GraphEdge {
public:
    GraphEdge() = default;
    GraphEdge(int edgeFrom, int edgeTo, double edgeCost) : from(edgeFrom), to(edgeTo), cost(edgeCost) {}

    // -1: a free slot of an edge list.
    int from = InvalidNodeIndex;
    int to = InvalidNodeIndex;
    double cost = 1.0;
};

// The navigation graph of a scene: a grid of 32 × 32 unit cells, one node slot per cell
// (slot row × width + column), joined by undirected edges. A node has at most four edges,
// enough for the four neighbours of a cell; they sit in a fixed array, so walking them
// allocates nothing. Main thread only.
class SparseGraph {
public:
    typedef NavGraphNode<void*> NodeType;
    typedef GraphEdge EdgeType;
    static const int EdgeSlots = 4;
    // The four slots fill one cache line: a search reads every slot of each node it settles.
    struct alignas(64) EdgeList : std::array<GraphEdge, EdgeSlots> {};

    SparseGraph() = default;

    // Empties both tables and the grid size.
    void clear();
    void setGridSize(int width, int height);
    int gridWidth() const { return mWidth; }
    int gridHeight() const { return mHeight; }

    int numNodes() const { return static_cast<int>(mNodes.size()); }
    int getNextFreeNodeIndex() const { return mNextNodeIndex; }
    bool isDigraph() const { return mDigraph; }

    // The index must be a slot of the table: a failed assertion otherwise. Inline, as a
    // search calls them for every edge it follows.
    const NodeType& getNode(int index) const
    {
        checkSlot(index, mNodes.size());
        return mNodes[index];
    }
    // Handing out a node that may be changed drops the tables made from the nodes below.
    NodeType& getNode(int index)
    {
        checkSlot(index, mNodes.size());
        dropNodeTables();
        return mNodes[index];
    }
    const EdgeList& getEdges(int index) const
    {
        checkSlot(index, mEdges.size());
        return mEdges[index];
    }

    // A node whose index names an existing slot overwrites that slot (edges stay) and
    // gives the next free index. Any other node, an invalid one (index -1) included, is
    // appended with an empty edge list; the result is the next free index before the append.
    int addNode(const NodeType& node);
    // Stored once per direction, in the first free slot, unless either end is not a valid
    // node or that direction already exists; an edge for a full list is dropped.
    void addEdge(const GraphEdge& edge);

    // A slot of the table holding a valid node.
    bool isNodePresent(int index) const;

    // The number of cells without a walkable node in the box of grid cells from column0,
    // row0 to column1, row1 (inclusive): a cell whose slot holds no node or lies beyond the
    // node table, and every cell of the box outside the grid. Sight tests use it to pass
    // over stretches of open ground at once.
    //
    // Counted from a table of sums over the whole grid, made on first use and dropped by
    // every change to the grid (and by handing out a node that may be changed), so a node
    // changed through a reference kept from before the last count is not seen. Main thread
    // only, like the rest of the graph.
    long long blockedCellsIn(int column0, int row0, int column1, int row1) const;
    // The positions of all node slots side by side, in slot order: a search reads the
    // position of every node it reaches, and these lie four to a cache line instead of two.
    // Made on first use and dropped like the blocked-cell counts, with the same caveat.
    const Vector2D* nodePositions() const;
    // No edge from `from` leads to `to` yet.
    bool uniqueEdge(int from, int to) const;

private:
    static bool isSlot(int index, std::size_t count)
    {
        return index >= 0 && static_cast<std::size_t>(index) < count;
    }
    static void checkSlot(int index, std::size_t count)
    {
        if (!isSlot(index, count)) {
            invalidIndex();
        }
    }
    [[noreturn]] static void invalidIndex();
    void storeEdge(const GraphEdge& edge);
    void dropNodeTables()
    {
        mBlockedSums.clear();
        mPositions.clear();
    }

    int mWidth = 0;
    int mHeight = 0;
    std::vector<NodeType> mNodes;
    std::vector<EdgeList> mEdges;
    bool mDigraph = false;
    int mNextNodeIndex = 0;
    // (width + 1) × (height + 1) sums: entry row × (width + 1) + column counts the blocked
    // cells above and left of that corner. Empty until asked for.
    mutable std::vector<int> mBlockedSums;
    // One per node slot; empty until asked for.
    mutable std::vector<Vector2D> mPositions;
};

} // namespace Cortex

/*
 * Builds a grid graph slot by slot and answers the questions a path search puts to it. Nodes and
 * edge lists grow together, so one index serves both tables. Nodes go in first, because an edge is
 * refused until both its ends are present. Two derived tables, blocked-cell sums and positions,
 * are made inside const queries and dropped when the nodes or the grid size change.
 */
#include "SparseGraph.h"

#include "AssertionFailure.h"

#include <algorithm>

namespace Cortex {

void SparseGraph::clear()
{
    dropNodeTables();
    mWidth = 0;
    mHeight = 0;
    mNodes.clear();
    mEdges.clear();
    mNextNodeIndex = 0;
}

void SparseGraph::setGridSize(int width, int height)
{
    mWidth = width;
    mHeight = height;
    dropNodeTables();
}

void SparseGraph::invalidIndex()
{
    throwAssertionFailure("<SparseGraph::getNode>: invalid index", __FILE__, __LINE__);
}

int SparseGraph::addNode(const NodeType& node)
{
    dropNodeTables();
    // An invalid node names no slot: it is a placeholder appended for its cell.
    if (isSlot(node.index, mNodes.size())) {
        NodeType& slot = mNodes[node.index];
        slot.index = node.index;
        slot.position = node.position;
        slot.extraInfo = node.extraInfo;
        return mNextNodeIndex;
    }
    mNodes.push_back(node);
    mEdges.push_back(EdgeList());
    // Placeholders move the counter on as well, so it stays equal to the table size.
    return mNextNodeIndex++;
}

bool SparseGraph::isNodePresent(int index) const
{
    return isSlot(index, mNodes.size()) && mNodes[index].index != InvalidNodeIndex;
}

long long SparseGraph::blockedCellsIn(int column0, int row0, int column1, int row1) const
{
    if (column1 < column0 || row1 < row0) {
        return 0;
    }
    // Widened before subtracting, so corners far apart cannot overflow int.
    const long long area =
        (static_cast<long long>(column1) - column0 + 1) * (static_cast<long long>(row1) - row0 + 1);
    const int left = std::max(column0, 0);
    const int top = std::max(row0, 0);
    const int right = std::min(column1, mWidth - 1);
    const int bottom = std::min(row1, mHeight - 1);
    // A grid without cells also ends here, since right or bottom is then negative.
    if (right < left || bottom < top) {
        return area;
    }
    // The extra row and column of zeros let boxes at the grid's edge use the same formula.
    const std::size_t stride = static_cast<std::size_t>(mWidth) + 1;
    if (mBlockedSums.empty()) {
        mBlockedSums.assign(stride * (static_cast<std::size_t>(mHeight) + 1), 0);
        for (int row = 0; row < mHeight; ++row) {
            int inRow = 0;
            const std::size_t slot = static_cast<std::size_t>(row) * mWidth;
            for (int column = 0; column < mWidth; ++column) {
                const std::size_t cell = slot + column;
                inRow += cell >= mNodes.size() || mNodes[cell].index == InvalidNodeIndex ? 1 : 0;
                mBlockedSums[(row + 1) * stride + column + 1] =
                    mBlockedSums[row * stride + column + 1] + inRow;
            }
        }
    }
    auto sum = [&](int column, int row) {
        return static_cast<long long>(mBlockedSums[row * stride + column]);
    };
    // With cells (0,0) and (1,1) blocked in a 3 × 3 grid, the box 1,1 to 2,2 gives 2 - 1 - 1 + 1 =
    // 1: the corner subtracted twice is added back.
    const long long inside =
        sum(right + 1, bottom + 1) - sum(left, bottom + 1) - sum(right + 1, top) + sum(left, top);
    const long long insideArea =
        (static_cast<long long>(right) - left + 1) * (static_cast<long long>(bottom) - top + 1);
    // Columns -1 to 1 of an open row give 0 + (3 - 2) = 1.
    return inside + (area - insideArea);
}

const Vector2D* SparseGraph::nodePositions() const
{
    // Dropping empties the table, so matching sizes mean it was made since the last drop. The
    // returned pointer holds only until the next one.
    if (mPositions.size() != mNodes.size()) {
        mPositions.clear();
        mPositions.reserve(mNodes.size());
        for (const NodeType& node : mNodes) {
            mPositions.push_back(node.position);
        }
    }
    return mPositions.data();
}

bool SparseGraph::uniqueEdge(int from, int to) const
{
    if (!isSlot(from, mEdges.size())) {
        return true;
    }
    for (const GraphEdge& edge : mEdges[from]) {
        if (edge.from != InvalidNodeIndex && edge.to == to) {
            return false;
        }
    }
    return true;
}

void SparseGraph::storeEdge(const GraphEdge& edge)
{
    // A repeated edge keeps its first cost. edge.from must already be a slot, which addEdge
    // checks: uniqueEdge answers true for an index outside the table too.
    if (!uniqueEdge(edge.from, edge.to)) {
        return;
    }
    for (GraphEdge& slot : mEdges[edge.from]) {
        if (slot.from == InvalidNodeIndex) {
            slot.from = edge.from;
            slot.to = edge.to;
            slot.cost = edge.cost;
            return;
        }
    }
}

void SparseGraph::addEdge(const GraphEdge& edge)
{
    if (!isNodePresent(edge.from) || !isNodePresent(edge.to)) {
        return;
    }
    storeEdge(edge);
    if (!mDigraph) {
        storeEdge(GraphEdge(edge.to, edge.from, edge.cost));
    }
}

} // namespace Cortex

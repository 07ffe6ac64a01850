#include "SparseGraph.h"

#include "AssertionFailure.h"

namespace Cortex {

void SparseGraph::clear()
{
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
}

void SparseGraph::invalidIndex()
{
    throwAssertionFailure("<SparseGraph::getNode>: invalid index", __FILE__, __LINE__);
}

int SparseGraph::addNode(const NodeType& node)
{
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
    return mNextNodeIndex++;
}

bool SparseGraph::isNodePresent(int index) const
{
    return isSlot(index, mNodes.size()) && mNodes[index].index != InvalidNodeIndex;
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

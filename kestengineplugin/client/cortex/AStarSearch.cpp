#include "AStarSearch.h"

#include "PriorityQueue.h"

#include <algorithm>
#include <iostream>

namespace Cortex {

namespace {

// What a search knows of one node. Kept together, so that following an edge touches one
// place per node instead of one per array.
struct NodeState {
    // The cost from the source; read only once the node has a frontier edge. The cost plus
    // the estimate is the node's key, which only the queue reads: it lives in its slot.
    double g;
    // Where the best edge found so far comes from, and where the edge by which the node
    // was settled comes from; -1 for none. An edge is only ever followed back to its
    // from node, so that is all that is kept of it.
    int frontier;
    int tree;
};

// One set for the whole process: a search reuses them instead of allocating its own.
struct SearchArrays {
    std::vector<NodeState> nodes;
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    // The nodes given a frontier edge by the last search: the only ones whose tree and
    // frontier entries are not empty.
    std::vector<int> touched;
};

SearchArrays& searchArrays()
{
    static SearchArrays arrays;
    return arrays;
}

template <class T> void grow(std::vector<T>& values, std::size_t count)
{
    if (values.size() < count) {
        values.resize(count);
    }
}

AStarSearch::ErrorSink& errorSink()
{
    static AStarSearch::ErrorSink sink;
    return sink;
}

void reportCycle()
{
    const std::string text = "Cortex Error";
    const std::string caption = "Cycling!";
    if (errorSink()) {
        errorSink()(text, caption);
    } else {
        std::cerr << text << ": " << caption << std::endl;
    }
}

} // namespace

void AStarSearch::setErrorSink(ErrorSink sink)
{
    errorSink() = std::move(sink);
}

void AStarSearch::run()
{
    const Vector2D goal = mGraph.getNode(mTarget).position;
    // Edges only join nodes of the table, so an edge's ends need no bounds check.
    const Vector2D* const positions = mGraph.nodePositions();
    const SparseGraph::EdgeList* const graphEdges = &mGraph.getEdges(0);
    mGraph.getNode(mSource);

    const int count = mGraph.numNodes();
    SearchArrays& a = searchArrays();
    // Every search starts with no tree or frontier edge anywhere. Only the entries the
    // last search set are cleared: a cost or a heap slot is always written before it is
    // read, so clearing whole arrays would only cost time.
    if (a.nodes.size() < static_cast<std::size_t>(count)) {
        a.nodes.resize(count, NodeState{0.0, InvalidNodeIndex, InvalidNodeIndex});
    }
    for (int node : a.touched) {
        a.nodes[node].frontier = InvalidNodeIndex;
        a.nodes[node].tree = InvalidNodeIndex;
    }
    a.touched.clear();
    NodeState* const nodes = a.nodes.data();

    IndexedPriorityQueue queue(count, a.heap, a.inverse);
    nodes[mSource].g = 0.0;
    queue.insert(mSource, 0.0);

    while (!queue.empty()) {
        const int n = queue.pop();
        NodeState& settled = nodes[n];
        settled.tree = settled.frontier;

        // The source has no frontier edge of its own, so a neighbour puts it back in the
        // queue and it can be settled a second time; the server's search does the same.
        if (settled.tree != InvalidNodeIndex && nodes[settled.tree].tree == settled.tree) {
            reportCycle();
        }
        if (n == mTarget) {
            break;
        }

        const double gn = settled.g;
        for (const GraphEdge& edge : graphEdges[n]) {
            if (edge.from == InvalidNodeIndex) {
                continue;
            }
            // The estimate is only needed for a node whose cost changes.
            const double g = gn + edge.cost;
            NodeState& next = nodes[edge.to];
            if (next.frontier == InvalidNodeIndex) {
                next.g = g;
                queue.insert(edge.to, g + distance(positions[edge.to], goal));
                // It is settled a few hundred nodes later; its edges are then at hand.
                __builtin_prefetch(&graphEdges[edge.to]);
                next.frontier = edge.from;
                a.touched.push_back(edge.to);
            } else if (g < next.g && next.tree == InvalidNodeIndex) {
                next.g = g;
                queue.changePriority(edge.to, g + distance(positions[edge.to], goal));
                next.frontier = edge.from;
            }
        }
        // On a large map the time goes into fetching what the edges lead to from memory.
        // The next node to settle is on top now: ask for what its edges lead to, so that it
        // arrives while the pop reorders the heap.
        if (!queue.empty()) {
            for (const GraphEdge& edge : graphEdges[queue.top()]) {
                if (edge.from != InvalidNodeIndex) {
                    __builtin_prefetch(&nodes[edge.to]);
                    __builtin_prefetch(&positions[edge.to]);
                }
            }
        }
    }
}

std::list<int> AStarSearch::pathToTarget() const
{
    std::vector<int> path;
    pathToTarget(path);
    return std::list<int>(path.begin(), path.end());
}

void AStarSearch::pathToTarget(std::vector<int>& path) const
{
    path.clear();
    const std::vector<NodeState>& nodes = searchArrays().nodes;
    if (mTarget < 0 || static_cast<std::size_t>(mTarget) >= nodes.size()) {
        return;
    }
    // Walked from the target back, then turned round.
    path.push_back(mTarget);
    int n = mTarget;
    while (n != mSource && nodes[n].tree != InvalidNodeIndex) {
        n = nodes[n].tree;
        if (path.size() > nodes.size()) {
            reportCycle();
            path.clear();
            return;
        }
        path.push_back(n);
    }
    if (n != mSource) {
        path.clear();
        return;
    }
    std::reverse(path.begin(), path.end());
}

} // namespace Cortex

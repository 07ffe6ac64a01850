#include "AStarSearch.h"

#include "PriorityQueue.h"

#include <algorithm>
#include <iostream>

namespace Cortex {

namespace {

// One set for the whole process: a search reuses them instead of allocating its own.
struct SearchArrays {
    std::vector<double> g;
    std::vector<double> f;
    std::vector<const GraphEdge*> tree;
    std::vector<const GraphEdge*> frontier;
    std::vector<int> heap;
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
    mGraph.getNode(mSource);

    const int count = mGraph.numNodes();
    SearchArrays& a = searchArrays();
    grow(a.g, count);
    grow(a.f, count);
    grow(a.heap, static_cast<std::size_t>(count) + 1);
    grow(a.inverse, count);
    // Every search starts with no tree or frontier edge anywhere. Only the entries the
    // last search set are cleared: a cost or a heap slot is always written before it is
    // read, so clearing whole arrays would only cost time.
    grow(a.tree, count);
    grow(a.frontier, count);
    for (int node : a.touched) {
        a.tree[node] = nullptr;
        a.frontier[node] = nullptr;
    }
    a.touched.clear();

    IndexedPriorityQueue queue(a.f, count, a.heap, a.inverse);
    a.g[mSource] = 0.0;
    a.f[mSource] = 0.0;
    queue.insert(mSource);

    while (!queue.empty()) {
        const int n = queue.pop();
        a.tree[n] = a.frontier[n];

        // The source has no frontier edge of its own, so a neighbour puts it back in the
        // queue and it can be settled a second time; the server's search does the same.
        if (const GraphEdge* settled = a.tree[n]) {
            const GraphEdge* before = a.tree[settled->from];
            if (before && before->from == settled->from) {
                reportCycle();
            }
        }
        if (n == mTarget) {
            break;
        }

        for (const GraphEdge& edge : mGraph.getEdges(n)) {
            if (edge.from == InvalidNodeIndex) {
                continue;
            }
            // The estimate is only needed for a node whose cost changes.
            const double g = a.g[n] + edge.cost;
            if (!a.frontier[edge.to]) {
                a.f[edge.to] = g + distance(mGraph.getNode(edge.to).position, goal);
                a.g[edge.to] = g;
                queue.insert(edge.to);
                a.frontier[edge.to] = &edge;
                a.touched.push_back(edge.to);
            } else if (g < a.g[edge.to] && !a.tree[edge.to]) {
                a.f[edge.to] = g + distance(mGraph.getNode(edge.to).position, goal);
                a.g[edge.to] = g;
                queue.changePriority(edge.to);
                a.frontier[edge.to] = &edge;
            }
        }
    }
}

std::list<int> AStarSearch::pathToTarget() const
{
    std::list<int> path;
    const std::vector<const GraphEdge*>& tree = searchArrays().tree;
    if (mTarget < 0 || static_cast<std::size_t>(mTarget) >= tree.size()) {
        return path;
    }
    path.push_back(mTarget);
    int n = mTarget;
    while (n != mSource && tree[n]) {
        n = tree[n]->from;
        if (path.size() > tree.size()) {
            reportCycle();
            return std::list<int>();
        }
        path.push_front(n);
    }
    if (n != mSource) {
        return std::list<int>();
    }
    return path;
}

} // namespace Cortex

#pragma once

#include "SparseGraph.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace Cortex {

// A* from one node of a navigation graph to another, with the straight-line distance
// between node positions as the estimate.
//
// The per-node arrays (costs, shortest-path tree, frontier, heap) are shared by every
// search of the process and only cleared per search, so searches are main-thread only and
// never nested, and a search's path must be read before the next search runs.
class AStarSearch {
public:
    // Receives the search's own errors as (text, caption). It must not block: it is called
    // from inside a search, which then goes on.
    typedef std::function<void(const std::string& text, const std::string& caption)> ErrorSink;

    // Both nodes must be slots of the graph (a failed assertion in run otherwise).
    AStarSearch(const SparseGraph& graph, int source, int target)
        : mGraph(graph), mSource(source), mTarget(target)
    {
    }

    void run();
    // Source to target, or empty when the last run did not reach the target.
    std::list<int> pathToTarget() const;
    // The same into a vector, which a long path fills without a node per entry.
    void pathToTarget(std::vector<int>& path) const;

    // The default writes a line to stderr; an empty sink puts the default back.
    static void setErrorSink(ErrorSink sink);

private:
    const SparseGraph& mGraph;
    int mSource;
    int mTarget;
};

} // namespace Cortex

#pragma once

#include "SparseGraph.h"

#include <list>
#include <utility>
#include <vector>

// The queue and the search written plainly, the way their rules read: keys read from the
// key array at every comparison, a swap per step. The library's versions are tuned for
// speed and must settle nodes in exactly the same order, ties included.
namespace reference {

class Queue {
public:
    Queue(const std::vector<double>& keys, int maxSize) : mKeys(keys), mHeap(maxSize + 1), mInverse(maxSize)
    {
    }

    bool empty() const { return mSize == 0; }

    void insert(int node)
    {
        ++mSize;
        mHeap[mSize] = node;
        mInverse[node] = mSize;
        up(mSize);
    }

    int pop()
    {
        swapSlots(1, mSize);
        down(1, mSize - 1);
        return mHeap[mSize--];
    }

    void changePriority(int node) { up(mInverse[node]); }

private:
    bool less(int a, int b) const { return mKeys[mHeap[a]] < mKeys[mHeap[b]]; }

    void swapSlots(int a, int b)
    {
        std::swap(mHeap[a], mHeap[b]);
        mInverse[mHeap[a]] = a;
        mInverse[mHeap[b]] = b;
    }

    void up(int k)
    {
        while (k > 1 && less(k, k / 2)) {
            swapSlots(k / 2, k);
            k /= 2;
        }
    }

    void down(int k, int size)
    {
        while (2 * k <= size) {
            int c = 2 * k;
            if (c < size && less(c + 1, c)) {
                ++c;
            }
            if (!less(c, k)) {
                break;
            }
            swapSlots(c, k);
            k = c;
        }
    }

    const std::vector<double>& mKeys;
    std::vector<int> mHeap;
    std::vector<int> mInverse;
    int mSize = 0;
};

// A* from source to target; the node path, or empty when the target is not reached.
inline std::list<int> search(const Cortex::SparseGraph& graph, int source, int target)
{
    const int count = graph.numNodes();
    std::vector<double> g(count, 0.0);
    std::vector<double> f(count, 0.0);
    std::vector<const Cortex::GraphEdge*> tree(count, nullptr);
    std::vector<const Cortex::GraphEdge*> frontier(count, nullptr);
    const Cortex::Vector2D goal = graph.getNode(target).position;
    Queue queue(f, count);
    queue.insert(source);
    while (!queue.empty()) {
        const int n = queue.pop();
        tree[n] = frontier[n];
        if (n == target) {
            break;
        }
        for (const Cortex::GraphEdge& edge : graph.getEdges(n)) {
            if (edge.from == -1) {
                continue;
            }
            const double h = Cortex::distance(graph.getNode(edge.to).position, goal);
            const double cost = g[n] + edge.cost;
            if (!frontier[edge.to]) {
                f[edge.to] = cost + h;
                g[edge.to] = cost;
                queue.insert(edge.to);
                frontier[edge.to] = &edge;
            } else if (cost < g[edge.to] && !tree[edge.to]) {
                f[edge.to] = cost + h;
                g[edge.to] = cost;
                queue.changePriority(edge.to);
                frontier[edge.to] = &edge;
            }
        }
    }
    std::list<int> path{target};
    int n = target;
    while (n != source && tree[n]) {
        n = tree[n]->from;
        path.push_front(n);
        if (path.size() > tree.size()) {
            return std::list<int>();
        }
    }
    return n == source ? path : std::list<int>();
}

} // namespace reference

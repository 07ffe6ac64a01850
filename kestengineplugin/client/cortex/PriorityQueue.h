#pragma once

#include "AssertionFailure.h"

#include <utility>
#include <vector>

namespace Cortex {

// A min-heap of node indices keyed by an outside array of costs, with an inverse table
// so that a queued node's cost can be lowered in place. Heap slots 1..size hold the nodes.
//
// The order of equal keys is part of the result: the server walks the same heap, so an
// equal key never moves a slot and of two equal children the left one is taken. Changing
// anything here changes which of several equally short paths characters walk.
//
// The heap and inverse arrays are the caller's, so that one pair serves every search
// without being allocated again; they are grown here when too small and never shrunk.
class IndexedPriorityQueue {
public:
    IndexedPriorityQueue(const std::vector<double>& keys, int maxSize, std::vector<int>& heap,
                         std::vector<int>& inverse)
        : mKeys(keys), mHeap(heap), mInverse(inverse), mMaxSize(maxSize)
    {
        if (mHeap.size() < static_cast<std::size_t>(maxSize) + 1) {
            mHeap.resize(static_cast<std::size_t>(maxSize) + 1);
        }
        if (mInverse.size() < static_cast<std::size_t>(maxSize)) {
            mInverse.resize(maxSize);
        }
    }
    IndexedPriorityQueue(const IndexedPriorityQueue&) = delete;
    IndexedPriorityQueue& operator=(const IndexedPriorityQueue&) = delete;

    bool empty() const { return mSize == 0; }
    int size() const { return mSize; }

    // The node must be below maxSize and not queued.
    void insert(int node)
    {
        if (!(mSize + 1 <= mMaxSize)) {
            throwAssertionFailure("mSize+1 <= mMaxSize", __FILE__, __LINE__);
        }
        KEST_CHECK(node >= 0 && node < mMaxSize);
        ++mSize;
        mHeap[mSize] = node;
        mInverse[node] = mSize;
        reorderUpwards(mSize);
    }

    // Removes and returns the node with the smallest key.
    int pop()
    {
        KEST_CHECK(mSize > 0);
        swapSlots(1, mSize);
        reorderDownwards(1, mSize - 1);
        return mHeap[mSize--];
    }

    // After the queued node's key was lowered.
    void changePriority(int node) { reorderUpwards(mInverse[node]); }

private:
    void swapSlots(int a, int b)
    {
        std::swap(mHeap[a], mHeap[b]);
        mInverse[mHeap[a]] = a;
        mInverse[mHeap[b]] = b;
    }

    void reorderUpwards(int k)
    {
        while (k > 1 && mKeys[mHeap[k]] < mKeys[mHeap[k / 2]]) {
            swapSlots(k / 2, k);
            k /= 2;
        }
    }

    void reorderDownwards(int k, int heapSize)
    {
        while (2 * k <= heapSize) {
            int child = 2 * k;
            if (child < heapSize && mKeys[mHeap[child + 1]] < mKeys[mHeap[child]]) {
                ++child;
            }
            if (!(mKeys[mHeap[child]] < mKeys[mHeap[k]])) {
                break;
            }
            swapSlots(child, k);
            k = child;
        }
    }

    const std::vector<double>& mKeys;
    std::vector<int>& mHeap;
    std::vector<int>& mInverse;
    int mSize = 0;
    int mMaxSize;
};

} // namespace Cortex

#pragma once

#include "AssertionFailure.h"

#include <vector>

namespace Cortex {

// A min-heap of node indices keyed by an outside array of costs, with an inverse table
// so that a queued node's cost can be lowered in place. Heap slots 1..size hold the nodes.
//
// The order of equal keys is part of the result: the server walks the same heap, so an
// equal key never moves a slot and of two equal children the left one is taken. Changing
// anything here changes which of several equally short paths characters walk.
//
// A node's key is read from the outside array when the node is inserted and when its
// priority changes, and kept beside its heap slot: comparing the keys of neighbouring slots
// then reads neighbouring memory instead of chasing node indices across the whole array,
// which is where a search on a large map spent most of its time.
//
// The heap, inverse and slot-key arrays are the caller's, so that one set serves every
// search without being allocated again; they are grown here when too small and never shrunk.
class IndexedPriorityQueue {
public:
    IndexedPriorityQueue(const std::vector<double>& keys, int maxSize, std::vector<int>& heap,
                         std::vector<int>& inverse, std::vector<double>& slotKeys)
        : mKeys(keys), mHeap(heap), mInverse(inverse), mSlotKeys(slotKeys), mMaxSize(maxSize)
    {
        grow(mHeap, static_cast<std::size_t>(maxSize) + 1);
        grow(mSlotKeys, static_cast<std::size_t>(maxSize) + 1);
        grow(mInverse, static_cast<std::size_t>(maxSize));
        mHeapSlots = mHeap.data();
        mSlotKeySlots = mSlotKeys.data();
        mInverseSlots = mInverse.data();
    }
    // With slot keys of its own.
    IndexedPriorityQueue(const std::vector<double>& keys, int maxSize, std::vector<int>& heap,
                         std::vector<int>& inverse)
        : IndexedPriorityQueue(keys, maxSize, heap, inverse, mOwnSlotKeys)
    {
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
        reorderUpwards(mSize, node, mKeys[node]);
    }

    // Removes and returns the node with the smallest key.
    int pop()
    {
        KEST_CHECK(mSize > 0);
        // The last slot's node goes to the top and sinks over the slots before the last;
        // the top's node ends up in the last slot, which then leaves the heap.
        const int top = mHeapSlots[1];
        const int last = mHeapSlots[mSize];
        const double lastKey = mSlotKeySlots[mSize];
        place(mSize, top, mSlotKeySlots[1]);
        reorderDownwards(1, mSize - 1, last, lastKey);
        --mSize;
        return top;
    }

    // After the queued node's key was lowered.
    void changePriority(int node) { reorderUpwards(mInverseSlots[node], node, mKeys[node]); }

private:
    template <class T> static void grow(std::vector<T>& values, std::size_t count)
    {
        if (values.size() < count) {
            values.resize(count);
        }
    }

    void place(int slot, int node, double key)
    {
        mHeapSlots[slot] = node;
        mSlotKeySlots[slot] = key;
        mInverseSlots[node] = slot;
    }

    // The node with the key rises from slot k while its key is strictly below its
    // parent's: each parent it passes moves down one level, and the node is written once
    // where it stops. The same slots move as with a swap per level.
    void reorderUpwards(int k, int node, double key)
    {
        while (k > 1 && key < mSlotKeySlots[k / 2]) {
            place(k, mHeapSlots[k / 2], mSlotKeySlots[k / 2]);
            k /= 2;
        }
        place(k, node, key);
    }

    // The node with the key sinks from slot k over a heap of heapSize slots while the
    // smaller child's key (the left one of two equal) is strictly below its own.
    //
    // Done in two passes, which leave every slot as the plain one does with one comparison
    // less per level: the hole first runs down the smaller children to the bottom, moving
    // each up; then it climbs back, moving each parent down again, as long as that
    // parent's key is not below the node's. The keys on the hole's way only grow, so the
    // children the plain sink would have moved (those strictly below the key) are exactly
    // the ones that stay moved, ties included. A popped node came from the last slot and
    // nearly always belongs near the bottom, so the climb is short.
    void reorderDownwards(int k, int heapSize, int node, double key)
    {
        const int from = k;
        // Of two children the right one only when strictly smaller: computed, not
        // branched on, as which one it is cannot be foreseen.
        while (2 * k + 1 <= heapSize) {
            const int child = 2 * k + (mSlotKeySlots[2 * k + 1] < mSlotKeySlots[2 * k] ? 1 : 0);
            place(k, mHeapSlots[child], mSlotKeySlots[child]);
            k = child;
        }
        if (2 * k == heapSize) {
            place(k, mHeapSlots[2 * k], mSlotKeySlots[2 * k]);
            k *= 2;
        }
        while (k > from && !(mSlotKeySlots[k / 2] < key)) {
            place(k, mHeapSlots[k / 2], mSlotKeySlots[k / 2]);
            k /= 2;
        }
        place(k, node, key);
    }

    std::vector<double> mOwnSlotKeys;
    const std::vector<double>& mKeys;
    std::vector<int>& mHeap;
    std::vector<int>& mInverse;
    std::vector<double>& mSlotKeys;
    // The arrays' storage: they are not resized while the queue lives.
    int* mHeapSlots = nullptr;
    double* mSlotKeySlots = nullptr;
    int* mInverseSlots = nullptr;
    int mSize = 0;
    int mMaxSize;
};

} // namespace Cortex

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
// priority changes, and kept in its heap slot: comparing the keys of neighbouring slots
// then reads neighbouring memory instead of chasing node indices across the whole array,
// and moving a slot one level is one read and one write.
//
// The heap and inverse arrays are the caller's, so that one set serves every search without
// being allocated again; they are grown here when too small and never shrunk. A caller that
// keeps each node's key beside its other per-node values gives the key with the insert and
// the change instead of an array of keys.
class IndexedPriorityQueue {
public:
    // A heap slot: the node and its key side by side, so that a level of the heap is one
    // read, and two children share a cache line.
    struct Slot {
        double key;
        int node;
    };

    IndexedPriorityQueue(const std::vector<double>& keys, int maxSize, std::vector<Slot>& heap,
                         std::vector<int>& inverse)
        : IndexedPriorityQueue(maxSize, heap, inverse)
    {
        mKeys = &keys;
    }
    // Keys come with each insert and change.
    IndexedPriorityQueue(int maxSize, std::vector<Slot>& heap, std::vector<int>& inverse)
        : mHeap(heap), mInverse(inverse), mMaxSize(maxSize)
    {
        grow(mHeap, static_cast<std::size_t>(maxSize) + 1);
        grow(mInverse, static_cast<std::size_t>(maxSize));
        mSlots = mHeap.data();
        mInverseSlots = mInverse.data();
    }
    IndexedPriorityQueue(const IndexedPriorityQueue&) = delete;
    IndexedPriorityQueue& operator=(const IndexedPriorityQueue&) = delete;

    bool empty() const { return mSize == 0; }
    int size() const { return mSize; }

    // The node must be below maxSize and not queued. Its key is read from the keys array.
    void insert(int node) { insert(node, (*mKeys)[node]); }
    void insert(int node, double key)
    {
        if (!(mSize + 1 <= mMaxSize)) {
            throwAssertionFailure("mSize+1 <= mMaxSize", __FILE__, __LINE__);
        }
        KEST_CHECK(node >= 0 && node < mMaxSize);
        ++mSize;
        reorderUpwards(mSize, Slot{key, node});
    }

    // The node the next pop returns; the queue must not be empty.
    int top() const { return mSlots[1].node; }

    // Removes and returns the node with the smallest key.
    int pop()
    {
        KEST_CHECK(mSize > 0);
        // The last slot's node goes to the top and sinks over the slots before the last;
        // the top's node ends up in the last slot, which then leaves the heap.
        const Slot top = mSlots[1];
        const Slot last = mSlots[mSize];
        place(mSize, top);
        reorderDownwards(mSize - 1, last);
        --mSize;
        return top.node;
    }

    // After the queued node's key was lowered in the keys array.
    void changePriority(int node) { changePriority(node, (*mKeys)[node]); }
    // Lowers the queued node's key.
    void changePriority(int node, double key) { reorderUpwards(mInverseSlots[node], Slot{key, node}); }

private:
    template <class T> static void grow(std::vector<T>& values, std::size_t count)
    {
        if (values.size() < count) {
            values.resize(count);
        }
    }

    void place(int k, const Slot& slot)
    {
        mSlots[k] = slot;
        mInverseSlots[slot.node] = k;
    }

    // The slot rises from slot k while its key is strictly below its parent's: each
    // parent it passes moves down one level, and it is written once where it stops. The
    // same slots move as with a swap per level.
    void reorderUpwards(int k, const Slot& slot)
    {
        while (k > 1 && slot.key < mSlots[k / 2].key) {
            place(k, mSlots[k / 2]);
            k /= 2;
        }
        place(k, slot);
    }

    // The slot sinks from the top over a heap of heapSize slots while the smaller child's
    // key (the left one of two equal) is strictly below its own.
    //
    // Done in two passes, which leave every slot as the plain one does with one comparison
    // less per level: the hole first runs down the smaller children to the bottom, moving
    // each up; then it climbs back, moving each parent down again, as long as that
    // parent's key is not below the slot's. The keys on the hole's way only grow, so the
    // children the plain sink would have moved (those strictly below the key) are exactly
    // the ones that stay moved, ties included. A popped slot came from the bottom and
    // nearly always belongs near it, so the climb is short.
    void reorderDownwards(int heapSize, const Slot& slot)
    {
        int k = 1;
        // Two levels at a time while all four grandchildren exist: their keys are read
        // together with the children's, so the next level's choice does not wait for a
        // read that depends on this one. The same comparisons pick the same slots.
        while (4 * k + 3 <= heapSize) {
            const Slot* const children = mSlots + 2 * k;
            const Slot* const grandchildren = mSlots + 4 * k;
            const double leftLeft = grandchildren[0].key;
            const double leftRight = grandchildren[1].key;
            const double rightLeft = grandchildren[2].key;
            const double rightRight = grandchildren[3].key;
            const int right = children[1].key < children[0].key ? 1 : 0;
            const int child = 2 * k + right;
            place(k, mSlots[child]);
            const double first = right ? rightLeft : leftLeft;
            const double second = right ? rightRight : leftRight;
            const int grandchild = 2 * child + (second < first ? 1 : 0);
            place(child, mSlots[grandchild]);
            k = grandchild;
        }
        // Of two children the right one only when strictly smaller: computed, not
        // branched on, as which one it is cannot be foreseen.
        while (2 * k + 1 <= heapSize) {
            const int child = 2 * k + (mSlots[2 * k + 1].key < mSlots[2 * k].key ? 1 : 0);
            place(k, mSlots[child]);
            k = child;
        }
        if (2 * k == heapSize) {
            place(k, mSlots[2 * k]);
            k *= 2;
        }
        while (k > 1 && !(mSlots[k / 2].key < slot.key)) {
            place(k, mSlots[k / 2]);
            k /= 2;
        }
        place(k, slot);
    }

    // Null when the keys come with each insert and change.
    const std::vector<double>* mKeys = nullptr;
    std::vector<Slot>& mHeap;
    std::vector<int>& mInverse;
    // The arrays' storage: they are not resized while the queue lives.
    Slot* mSlots = nullptr;
    int* mInverseSlots = nullptr;
    int mSize = 0;
    int mMaxSize;
};

} // namespace Cortex

#include "PriorityQueue.h"

#include "ReferenceSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using Cortex::IndexedPriorityQueue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<int> drain(IndexedPriorityQueue& queue)
{
    std::vector<int> order;
    while (!queue.empty()) {
        order.push_back(queue.pop());
    }
    return order;
}

} // namespace

// The expected orders below are worked out by hand from the heap's rules: a pop swaps the
// first and last slots and sifts the new first down; an equal key never moves a slot.
TEST(IndexedPriorityQueue, EqualKeysKeepTheirSlots)
{
    std::vector<double> keys(5, 64.0);
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    IndexedPriorityQueue queue(keys, 5, heap, inverse);
    for (int node = 0; node < 5; ++node) {
        queue.insert(node);
    }
    // Not first in, first out: each pop brings the last slot to the top, where it stays.
    EXPECT_THAT(drain(queue), ElementsAre(0, 4, 3, 2, 1));
}

TEST(IndexedPriorityQueue, SmallerKeysRiseAndTiesTakeTheLeftChild)
{
    //                  0    1    2    3    4    5
    std::vector<double> keys{7.0, 3.0, 5.0, 3.0, 9.0, 5.0};
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    IndexedPriorityQueue queue(keys, 6, heap, inverse);
    for (int node : {0, 1, 2, 3, 4, 5}) {
        queue.insert(node);
    }
    // The inserts leave [1, 3, 2, 0, 4, 5]. Of the equal 1 and 3 the one on top comes out
    // first; of the equal 2 and 5, 5 does, as the pops carry the last slot to the top.
    EXPECT_THAT(drain(queue), ElementsAre(1, 3, 5, 2, 0, 4));
}

TEST(IndexedPriorityQueue, LoweredKeyRisesOnlyPastGreaterKeys)
{
    std::vector<double> keys{1.0, 2.0, 3.0};
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    IndexedPriorityQueue queue(keys, 3, heap, inverse);
    queue.insert(0);
    queue.insert(1);
    queue.insert(2);
    // Lowered to its parent's key: it stays below the parent.
    keys[2] = 1.0;
    queue.changePriority(2);
    EXPECT_THAT(drain(queue), ElementsAre(0, 2, 1));

    queue.insert(0);
    queue.insert(1);
    queue.insert(2);
    keys[1] = 0.5;
    queue.changePriority(1);
    EXPECT_EQ(1, queue.pop());
}

TEST(IndexedPriorityQueue, InsertingIntoAFullQueueFailsAnAssertion)
{
    std::vector<double> keys(2, 0.0);
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    IndexedPriorityQueue queue(keys, 2, heap, inverse);
    queue.insert(0);
    queue.insert(1);
    try {
        queue.insert(0);
        FAIL() << "no assertion";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(": failed assertion mSize+1 <= mMaxSize"));
    }
    EXPECT_EQ(2, queue.size());
    // The arrays were grown for the queue and are reused, never shrunk.
    EXPECT_EQ(3u, heap.size());
    IndexedPriorityQueue smaller(keys, 1, heap, inverse);
    EXPECT_EQ(3u, heap.size());
}

// Long random runs with few distinct keys, so that most comparisons are ties: inserts,
// pops and lowered keys in any mix must give the same pops as the plain heap, and reusing
// the arrays for a second queue must not carry anything over. Every other queue is given
// its keys with each insert and change instead of reading them from the array.
TEST(IndexedPriorityQueue, PopsInTheSameOrderAsThePlainHeap)
{
    std::mt19937 random(41);
    std::vector<IndexedPriorityQueue::Slot> heap;
    std::vector<int> inverse;
    for (int round = 0; round < 40; ++round) {
        const int nodes = 1 + static_cast<int>(random() % 200);
        const int distinctKeys = 1 + static_cast<int>(random() % 6);
        std::vector<double> keys(nodes, 0.0);
        std::vector<double> referenceKeys(nodes, 0.0);
        const bool keysGiven = round % 2 == 1;
        IndexedPriorityQueue queue = keysGiven ? IndexedPriorityQueue(nodes, heap, inverse)
                                               : IndexedPriorityQueue(keys, nodes, heap, inverse);
        reference::Queue plain(referenceKeys, nodes);
        std::vector<int> state(nodes, 0); // 0 never queued, 1 queued, 2 popped
        std::vector<int> queued;
        std::vector<int> pops;
        std::vector<int> plainPops;
        for (int step = 0; step < 6 * nodes; ++step) {
            const int action = static_cast<int>(random() % 3);
            if (action == 0) {
                const int node = static_cast<int>(random() % nodes);
                if (state[node] != 0) {
                    continue;
                }
                keys[node] = referenceKeys[node] = 8.0 * static_cast<double>(random() % distinctKeys);
                keysGiven ? queue.insert(node, keys[node]) : queue.insert(node);
                plain.insert(node);
                state[node] = 1;
                queued.push_back(node);
            } else if (action == 1 && !queued.empty()) {
                const int node = queued[random() % queued.size()];
                if (state[node] != 1) {
                    continue;
                }
                // Lowered by a whole step or to a key others already have.
                keys[node] = referenceKeys[node] = keys[node] - 8.0 * static_cast<double>(random() % 2);
                keysGiven ? queue.changePriority(node, keys[node]) : queue.changePriority(node);
                plain.changePriority(node);
            } else if (action == 2 && !queue.empty()) {
                const int top = queue.top();
                pops.push_back(queue.pop());
                ASSERT_EQ(top, pops.back()) << "round " << round;
                plainPops.push_back(plain.pop());
                state[pops.back()] = 2;
            }
        }
        while (!queue.empty()) {
            pops.push_back(queue.pop());
            plainPops.push_back(plain.pop());
        }
        ASSERT_TRUE(plain.empty());
        ASSERT_EQ(plainPops, pops) << "round " << round;
    }
}

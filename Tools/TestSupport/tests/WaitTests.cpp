// The shared wait: done at once when its condition holds, and on a loaded machine as patient
// as on an idle one, each second of the clock counting for its share.
#include "QorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Wait, TheStretchIsTheReadyThreadsPerCoreBeyondACoreEach)
{
    struct Case {
        double ready;
        unsigned cores;
        double stretch;
    };
    const Case cases[] = {
        {0.0, 8, 1.0},   {8.0, 8, 1.0}, {24.0, 8, 3.0}, {12.0, 8, 1.5},
        {500.0, 8, 8.0}, {3.0, 0, 3.0}, {2.0, 1, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.stretch, QorTest::loadStretch(c.ready, c.cores)) << c.ready << " on " << c.cores;
    }
    const double now = QorTest::machineStretch();
    EXPECT_GE(now, 1.0);
    EXPECT_LE(now, 8.0);
}

TEST(Wait, EndsAsSoonAsItsConditionHoldsAndAtItsLimitStretchedByTheLoad)
{
    const auto idle = [] { return 1.0; };
    const auto loaded = [] { return 3.0; };
    auto start = Clock::now();
    EXPECT_TRUE(QorTest::waitForStretched([] { return true; }, milliseconds(5000), milliseconds(2), loaded));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));

    // Another thread brings the condition about long before the limit.
    std::atomic<bool> set{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(50));
        set = true;
    });
    start = Clock::now();
    EXPECT_TRUE(
        QorTest::waitForStretched([&] { return set.load(); }, milliseconds(5000), milliseconds(2), idle));
    EXPECT_LT(Clock::now() - start, milliseconds(2500));
    setter.join();

    // A condition that never holds: the limit on an idle machine, three times it at three
    // ready threads a core.
    start = Clock::now();
    EXPECT_FALSE(QorTest::waitForStretched([] { return false; }, milliseconds(150), milliseconds(2), idle));
    const auto idleTook = Clock::now() - start;
    EXPECT_GE(idleTook, milliseconds(150));
    start = Clock::now();
    EXPECT_FALSE(QorTest::waitForStretched([] { return false; }, milliseconds(150), milliseconds(2), loaded));
    EXPECT_GE(Clock::now() - start, milliseconds(450));
}

} // namespace

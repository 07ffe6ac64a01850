#include "FramePacer.h"

#include "DynamicProperty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// Time that moves only when the loop works (work) or the pacer sleeps; each sleep is kept,
// as an offset from the start, so its deadline can be checked.
struct FakeTime {
    Clock::time_point start = Clock::time_point(1000h);
    Clock::time_point now = start;
    std::vector<Clock::duration> wokeAt;
    int sleeps = 0;

    FramePacer pacer(int framesPerSecond)
    {
        return FramePacer(
            framesPerSecond, [this] { return now; },
            [this](Clock::time_point until) {
                ++sleeps;
                if (until > now) {
                    now = until;
                }
                wokeAt.push_back(now - start);
            });
    }
    void work(Clock::duration d) { now += d; }
};

} // namespace

TEST(FramePacer, FramesEndOnAnEvenGridWhateverTheirWorkTakes)
{
    FakeTime time;
    FramePacer pacer = time.pacer(50); // 20 ms
    for (Clock::duration work : {5ms, 12ms, 1ms, 19ms}) {
        time.work(work);
        pacer.endFrame();
    }
    EXPECT_EQ((std::vector<Clock::duration>{25ms, 45ms, 65ms, 85ms}), time.wokeAt);
}

TEST(FramePacer, ALateFrameIsMadeUpByAShorterWait)
{
    FakeTime time;
    FramePacer pacer = time.pacer(50);
    time.work(2ms);
    pacer.endFrame(); // sleeps to 22 ms
    time.work(28ms);  // ends at 50 ms, 8 ms past its deadline of 42 ms: no sleep
    pacer.endFrame();
    time.work(2ms); // 52 ms: the next deadline stays on the grid at 62 ms
    pacer.endFrame();
    EXPECT_EQ((std::vector<Clock::duration>{22ms, 62ms}), time.wokeAt);
    EXPECT_EQ(2, time.sleeps);
}

TEST(FramePacer, FarBehindStartsThePaceAgainInsteadOfRushing)
{
    FakeTime time;
    FramePacer pacer = time.pacer(50);
    time.work(1ms);
    pacer.endFrame(); // 21 ms
    time.work(200ms); // a long load: ten periods behind
    pacer.endFrame(); // no sleep; the pace counts from 221 ms
    time.work(1ms);
    pacer.endFrame(); // one whole period after the long frame, not at once
    EXPECT_EQ((std::vector<Clock::duration>{21ms, 241ms}), time.wokeAt);
}

TEST(FramePacer, ZeroOrLessPacesNothing)
{
    for (int framesPerSecond : {0, -1}) {
        FakeTime time;
        FramePacer pacer = time.pacer(framesPerSecond);
        EXPECT_FALSE(pacer.paces());
        for (int frame = 0; frame < 5; ++frame) {
            time.work(1ms);
            pacer.endFrame();
        }
        EXPECT_EQ(0, time.sleeps) << framesPerSecond;
        EXPECT_EQ(5ms, time.now - time.start);
    }
}

TEST(FramePacer, PeriodIsTheNearestNanosecondToOneFrame)
{
    EXPECT_EQ(16666667ns, FramePacer(60).period());
    EXPECT_EQ(6944444ns, FramePacer(144).period());
    EXPECT_EQ(1s, FramePacer(1).period());
}

// At rest the frames come a rest period apart; the first frame that is no longer at rest
// ends its wait on the full pace again, one period after the last rest frame.
TEST(FramePacer, AScreenAtRestIsDrawnAtTheRestPaceAndWakesAtOnce)
{
    FakeTime time;
    FramePacer pacer = time.pacer(50); // 20 ms
    pacer.setRestRate(8);              // 125 ms
    for (bool resting : {false, true, true, false, false}) {
        time.work(5ms);
        pacer.endFrame(resting);
    }
    EXPECT_EQ((std::vector<Clock::duration>{25ms, 150ms, 275ms, 295ms, 315ms}), time.wokeAt);

    // A rest rate faster than the pace, or none, leaves the pace alone.
    for (int rest : {0, 100}) {
        FakeTime other;
        FramePacer fast = other.pacer(50);
        fast.setRestRate(rest);
        for (int n = 0; n < 3; ++n) {
            other.work(5ms);
            fast.endFrame(true);
        }
        EXPECT_EQ((std::vector<Clock::duration>{25ms, 45ms, 65ms}), other.wokeAt) << rest;
    }
    // No pace, no rest pace: the benchmarks' frames stay as fast as they come.
    FakeTime unpaced;
    FramePacer none = unpaced.pacer(0);
    none.setRestRate(8);
    none.endFrame(true);
    EXPECT_EQ(0, unpaced.sleeps);
}

TEST(FramePacer, AtRestOnlyOnceTheLastInputAndTheLastMoverAreLongEnoughPast)
{
    const Clock::time_point t0 = Clock::time_point(1000h);
    struct Case {
        const char* what;
        Clock::duration sinceInput, sinceDemand;
        bool resting;
    };
    const Case cases[] = {
        {"both long past", 5s, 3s, true},
        {"just at the bound", 2s, 2s, true},
        {"a key a moment ago", 500ms, 10s, false},
        {"a walk a moment ago", 10s, 1999ms, false},
        {"both now", 0s, 0s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.resting, atRest(t0 + 10s, t0 + 10s - c.sinceInput, t0 + 10s - c.sinceDemand, 2s))
            << c.what;
    }
}

TEST(FramePacer, RestSettingGivesTheRateZeroOrTheBuiltInSix)
{
    EXPECT_EQ(6, kDefaultRestFramesPerSecond);
    DynamicProperty config;
    EXPECT_EQ(6, restFramesPerSecond(config));
    config.set("RestFPS", PropertyValue(0));
    EXPECT_EQ(0, restFramesPerSecond(config));
    config.set("RestFPS", PropertyValue(20));
    EXPECT_EQ(20, restFramesPerSecond(config));
    config.set("RestFPS", PropertyValue(-1));
    EXPECT_EQ(6, restFramesPerSecond(config));
    config.set("RestFPS", PropertyValue(std::string("20")));
    EXPECT_EQ(6, restFramesPerSecond(config));
}

TEST(FramePacer, SettingGivesTheRateZeroOrTheBuiltInPace)
{
    struct Case {
        const char* what;
        bool present;
        PropertyValue value;
        int expected;
    };
    const Case cases[] = {
        {"missing", false, PropertyValue(0), kDefaultMaxFramesPerSecond},
        {"unlimited", true, PropertyValue(0), 0},
        {"a faster display", true, PropertyValue(144), 144},
        {"a slow pace", true, PropertyValue(1), 1},
        {"negative", true, PropertyValue(-30), kDefaultMaxFramesPerSecond},
        {"a text that spells a number", true, PropertyValue(std::string("30")), kDefaultMaxFramesPerSecond},
        {"a fraction", true, PropertyValue(30.0), kDefaultMaxFramesPerSecond},
        {"beyond any period", true, PropertyValue(5000000), 1000000},
    };
    EXPECT_EQ(60, kDefaultMaxFramesPerSecond);
    for (const Case& c : cases) {
        DynamicProperty config;
        config.set("Width", PropertyValue(1200));
        if (c.present) {
            config.set("MaxFPS", c.value);
        }
        EXPECT_EQ(c.expected, maxFramesPerSecond(config)) << c.what;
    }
}

TEST(FramePacer, VerticalSyncHoldsOnlyWhenAskedForOnAHardwareRenderer)
{
    struct Case {
        bool requested;
        const char* renderer;
        bool holds;
    };
    const Case cases[] = {
        {true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", true},
        {true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        {false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {true, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {true, "softpipe", false},
        {true, "Software Rasterizer", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.holds, verticalSyncHoldsFrames(c.requested, c.renderer)) << c.renderer;
    }
}

// The time budget of a run on a clock the test turns: what the program does for the script
// is left out, and a run nested in that work counts again.
#include "LuaLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Kest::LuaLimits;

class LuaLimitsClock : public ::testing::Test {
protected:
    // One look of the count hook: whether the run is stopped.
    bool look() { return limits.countInstructions(LuaLimits::kHookInterval); }

    std::chrono::nanoseconds now{1h};
    std::vector<std::string> lines;
    LuaLimits limits{LuaLimits::Cap::InRuns, [this](const std::string& line) { lines.push_back(line); },
                     [this] { return now; }};
};

TEST_F(LuaLimitsClock, TheScriptsOwnTimeRunsOutAndTheProgramsWorkIsLeftOut)
{
    limits.enter();
    now += LuaLimits::kTimeBudget - 100ms;
    EXPECT_FALSE(look());
    {
        // The program builds what the script asked for, longer than the whole budget.
        const LuaLimits::ProgramWork work(&limits);
        now += 3 * LuaLimits::kTimeBudget;
        EXPECT_FALSE(look());
    }
    EXPECT_FALSE(look()) << "the program's work counted against the script";
    now += 200ms;
    EXPECT_TRUE(look()) << "the script's own time no longer counts";
    EXPECT_EQ(lines, std::vector<std::string>({"stopped a script: it ran longer than its 2000 ms"}));
    limits.leave();

    // The next run has a budget of its own.
    limits.enter();
    EXPECT_FALSE(limits.stopped());
    now += 100ms;
    EXPECT_FALSE(look());
    limits.leave();
}

TEST_F(LuaLimitsClock, ARunNestedInTheProgramsWorkIsTimedAgain)
{
    limits.enter();
    now += 500ms;
    {
        const LuaLimits::ProgramWork work(&limits);
        now += 10s;
        // A part's own file runs inside the work: its time is the script's again.
        limits.enter();
        now += LuaLimits::kTimeBudget - 600ms;
        EXPECT_FALSE(look());
        limits.leave();
        // Back in the program's work: paused again.
        now += 10s;
        limits.enter();
        now += 200ms;
        EXPECT_TRUE(look()) << "the nested runs' time was lost";
        limits.leave();
    }
    limits.leave();
    // Pauses outside any run, or ended twice, change nothing.
    limits.resumeClock();
    limits.pauseClock();
    limits.resumeClock();
    limits.enter();
    now += LuaLimits::kTimeBudget + 1ms;
    EXPECT_TRUE(look());
    limits.leave();
}

} // namespace

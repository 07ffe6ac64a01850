// The time budget of a run on a clock the test turns: what the program does for the script
// is left out, and a run nested in that work counts again.
#include "LuaLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// On a clock that never advances only the instructions can stop a run: each look of the
// count hook stands for the kHookInterval instructions since the last, and the run stops at
// the look that passes the budget, not a look later or a thousand looks later.
TEST_F(LuaLimitsClock, OnAClockThatNeverAdvancesTheInstructionsStopARunAtItsBudget)
{
    const std::uint64_t looks = LuaLimits::kInstructionBudget / LuaLimits::kHookInterval;
    limits.enter();
    for (std::uint64_t i = 0; i < looks; ++i) {
        ASSERT_FALSE(look()) << "stopped at look " << i << " of " << looks;
    }
    EXPECT_TRUE(look());
    EXPECT_EQ(lines, std::vector<std::string>(
                         {"stopped a script: it ran past its budget of 50000000 instructions"}));
    limits.leave();
    // Looks of no instructions (a call of a function in C) never add any.
    limits.enter();
    for (int i = 0; i < 100000; ++i) {
        ASSERT_FALSE(limits.checkClock());
    }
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

namespace {

// The bound of a pattern call is read off the pattern as Lua's matcher reads it: which items
// repeat (a choice among the subject's places), which scan the subject, and which are plain.
TEST(LuaLimitsPatternWork, CountsWhatLuasMatcherRepeatsAndScans)
{
    struct Case {
        const char* pattern;
        int repetitions;
        int scans;
    };
    const Case cases[] = {
        {"abc", 0, 0},      {"a*", 1, 0},     {"a*a+a-a?", 4, 0},
        {"%a+%s*", 2, 0},   {"%*%+", 0, 0},   // escaped: plain characters
        {"[*+-?]", 0, 0},                     // inside a set: plain characters
        {"[]]*", 1, 0},                       // a set whose first character is "]", repeated
        {"[^%]]+x", 1, 0},                    // an escaped "]" inside a negated set
        {".-", 1, 0},       {"(a*)()", 1, 0}, // captures and a position capture
        {"%b()", 0, 1},                       // a balance scans
        {"(a)%1", 0, 1},                      // a back reference scans
        {"%f[%w]a*", 1, 0},                   // a frontier is plain
        {"a*$", 1, 0},      {"[", 0, 0},      // malformed: Lua raises its error
        {"%", 0, 0},
    };
    const std::size_t n = 10;
    for (const Case& c : cases) {
        const double m = static_cast<double>(std::strlen(c.pattern));
        const double want =
            (n + 1.0) * std::pow(n + 2.0, c.repetitions) * (2.0 * (m + 1.0) + c.scans * (n + 1.0));
        EXPECT_DOUBLE_EQ(LuaLimits::patternWork(n, c.pattern, std::strlen(c.pattern), true), want)
            << c.pattern;
    }
    // An anchored pattern starts once; gmatch (no anchor) may start twice at each place.
    EXPECT_DOUBLE_EQ(LuaLimits::patternWork(n, "^a*", 3, true), (n + 2.0) * 2.0 * 4.0);
    EXPECT_DOUBLE_EQ(LuaLimits::patternWork(n, "^a*", 3, false), 2.0 * (n + 1.0) * (n + 2.0) * 2.0 * 4.0);
    EXPECT_DOUBLE_EQ(LuaLimits::patternWork(n, "a*", 2, false),
                     2.0 * LuaLimits::patternWork(n, "a*", 2, true));
}

// What the bound lets through and what it refuses.
TEST(LuaLimitsPatternWork, RefusesBacktrackingAndKeepsOrdinaryUse)
{
    struct Case {
        std::size_t subject;
        std::string pattern;
        bool allowed;
    };
    std::string backtracking;
    for (int i = 0; i < 40; ++i) {
        backtracking += "a*";
    }
    const Case cases[] = {
        {40, backtracking + "b", false}, {100000, "(a*)(a*)(a*)b", false},
        {100000, "a*b", false},          {2000, "%s+", true},
        {100, "(%w+)=(%w+)", true},      {60, "[^/]+", true},
        {200, "^%s*(.-)%s*$", false},    {50, "^%s*(.-)%s*$", true},
    };
    for (const Case& c : cases) {
        const double work = LuaLimits::patternWork(c.subject, c.pattern.data(), c.pattern.size(), true);
        EXPECT_EQ(work <= LuaLimits::kPatternWork, c.allowed)
            << c.pattern << " on " << c.subject << ": " << work;
    }
}

} // namespace

/*
 * Checks the profiler's two outputs, the line for each run and the final table, along with its
 * handling of unmatched Begin and End calls. Most tests drive a fake clock by hand, so the
 * expected times are exact; the last one sleeps on the real clock. EngineLog stands in for the
 * engine's log and must exist before the profiler is destroyed, because the table is written in
 * the destructor.
 */
#include "Profiler.h"

#include <OgreLog.h>
#include <OgreLogManager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The engine log with a listener that keeps every line, no file written.
class EngineLog : public Ogre::LogListener {
public:
    EngineLog()
    {
        // Makes this the default log, without debugger output and with file output suppressed, so
        // logMessage calls reach the listener only.
        Ogre::Log* log = mManager.createLog("ProfilerTest.log", true, false, true);
        log->addListener(this);
    }
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool, const Ogre::String&,
                       bool&) override
    {
        lines.push_back(message);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<Ogre::LogMessageLevel> levels;

private:
    // Declared last and so destroyed first: the vectors still exist if the log manager writes a
    // line while it shuts down.
    Ogre::LogManager mManager;
};

struct FakeClock {
    // Starts away from 0 so that a missing origin subtraction would show: the orphan run below
    // would read 5.25 instead of 0.25.
    std::int64_t ms = 5000;
};

// Both lambdas hold references, so the clock and the string must outlive the profiler. The tests
// declare them before it for that reason.
std::unique_ptr<Kest::Profiler> makeProfiler(FakeClock& clock, std::string& output)
{
    return std::make_unique<Kest::Profiler>([&clock] { return clock.ms; },
                                            [&output](const std::string& text) { output += text; });
}

TEST(Profiler, RunTimeGoesToTheDebuggerOutputWith17Digits)
{
    FakeClock clock;
    std::string output;
    auto profiler = makeProfiler(clock, output);

    profiler->Begin("TerraSerializer::Load after init terra");
    clock.ms += 16;
    EXPECT_DOUBLE_EQ(profiler->End("TerraSerializer::Load after init terra"), 0.016);
    EXPECT_EQ(output, "TerraSerializer::Load after init terra time:0.016\n");

    // 0.007 has no exact binary form, and 17 digits make that visible, while 0.016 still prints
    // short.
    output.clear();
    profiler->Begin("b");
    clock.ms += 7;
    profiler->End("b");
    EXPECT_EQ(output, "b time:0.0070000000000000001\n");
}

TEST(Profiler, ResultsTableGoesToTheEngineLogAtDestruction)
{
    EngineLog log;
    FakeClock clock;
    std::string output;
    auto profiler = makeProfiler(clock, output);

    profiler->Begin("load");
    clock.ms += 10;
    profiler->End("load");
    profiler->Begin("load");
    clock.ms += 30;
    profiler->End("load");
    // Byte-wise order: upper case before lower case.
    profiler->Begin("Build");
    clock.ms += 1500;
    profiler->End("Build");

    const Kest::Profiler::Record& load = profiler->getRecords().at("load");
    EXPECT_EQ(load.start, 0);
    EXPECT_EQ(load.count, 2);

    // Drops lines logged so far, so that only the table is compared. The reference load dangles
    // after the reset below.
    log.lines.clear();
    profiler.reset();
    const std::vector<std::string> expected = {
        "----------------------Kest Profiler Results----------------------",
        "Name Build | Min 1.5 | Max 1.5 | Cnt 1 | Ttl 1.5 | Avg 1.5",
        "Name load | Min 0.01 | Max 0.03 | Cnt 2 | Ttl 0.040000000000000001 | Avg 0.02",
        std::string(65, '-'),
    };
    EXPECT_EQ(log.lines, expected);
    for (Ogre::LogMessageLevel level : log.levels) {
        EXPECT_EQ(level, Ogre::LML_NORMAL);
    }
    EXPECT_EQ(Kest::Profiler::getSingletonPtr(), nullptr);
}

TEST(Profiler, NothingTimedWritesNoTable)
{
    EngineLog log;
    FakeClock clock;
    std::string output;
    auto profiler = makeProfiler(clock, output);
    log.lines.clear();
    profiler.reset();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(output.empty());
}

TEST(Profiler, EndWithoutBeginAndBeginWithoutEnd)
{
    EngineLog log;
    FakeClock clock;
    std::string output;
    auto profiler = makeProfiler(clock, output);

    // Measured from the profiler's start; the zero record keeps min 0.
    clock.ms += 250;
    // Only End creates this record, so min starts at 0 and 0.25 cannot lower it.
    EXPECT_DOUBLE_EQ(profiler->End("orphan"), 0.25);
    const Kest::Profiler::Record& orphan = profiler->getRecords().at("orphan");
    EXPECT_EQ(orphan.min, 0.0f);
    EXPECT_FLOAT_EQ(orphan.max, 0.25f);
    EXPECT_EQ(orphan.count, 1);

    // A later Begin replaces the start of an overlapping run.
    profiler->Begin("open");
    clock.ms += 40;
    profiler->Begin("open");

    log.lines.clear();
    profiler.reset();
    // Title, two records and closing rule. The map sorts "open" before "orphan"; "open" was never
    // ended, so it keeps the FLT_MAX minimum and its average is 0 / 0.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[1], "Name open | Min 3.40282e+38 | Max 0 | Cnt 0 | Ttl 0 | Avg nan");
    EXPECT_EQ(log.lines[2], "Name orphan | Min 0 | Max 0.25 | Cnt 1 | Ttl 0.25 | Avg 0.25");
}

TEST(Profiler, AutoProfileTimesItsScopeOnWallClockTime)
{
    // The default clock is wall time, not processor time: a sleeping section counts.
    std::string output;
    // The null clock selects the default one. The profiler must exist before the AutoProfile,
    // whose constructor calls the singleton.
    Kest::Profiler profiler(nullptr, [&output](const std::string& text) { output += text; });
    {
        Kest::AutoProfile scope("sleep");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const Kest::Profiler::Record& sleep = profiler.getRecords().at("sleep");
    EXPECT_EQ(sleep.count, 1);
    // The 30 ms sleep may read as little as 29 ms, and a slow machine has up to 5 s.
    EXPECT_GE(sleep.total, 0.029);
    EXPECT_LT(sleep.total, 5.0);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(output.rfind("sleep time:", 0), 0u);
}

} // namespace

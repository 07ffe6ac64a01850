/*
 * Measures named stretches of code with a replaceable millisecond clock, reports each finished run
 * at once and keeps statistics per name. Begin stores a start time in the name's record; End turns
 * the difference into seconds, folds it into the record and passes a text line to the output. The
 * destructor prints the records as a table, which reaches the Ogre log only if a log manager still
 * exists then. AutoProfile ties the Begin and End pair to a scope.
 */
#include "Profiler.h"

#include "KestClock.h"

#include <OgreLogManager.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace Kest {

namespace {

std::string significant17(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string significant6(double value)
{
    // The libc writes the sign of a NaN; a section that never ended reads plain "nan".
    if (std::isnan(value)) {
        return "nan";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

void writeToDebugger(const std::string& text)
{
    std::cerr << text << std::flush;
}

} // namespace

Profiler::Profiler() : Profiler(&monotonicMs, &writeToDebugger) {}

// An empty clock or output falls back to the default. mOrigin is read through mClock, so mClock
// must stay declared before it.
Profiler::Profiler(Clock clock, Output output)
    : mClock(clock ? std::move(clock) : Clock(&monotonicMs)),
      mOutput(output ? std::move(output) : Output(&writeToDebugger)), mOrigin(mClock())
{
}

Profiler::~Profiler()
{
    const std::vector<std::string> lines = resultsTable();
    if (lines.empty()) {
        return;
    }
    Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr();
    for (const std::string& line : lines) {
        if (log) {
            log->logMessage(line, Ogre::LML_NORMAL);
        } else {
            std::cerr << line << '\n';
        }
    }
}

std::int64_t Profiler::now() const
{
    return mClock() - mOrigin;
}

void Profiler::Begin(const char* name)
{
    // Only the first Begin of a name creates a record; later ones keep its statistics. FLT_MAX
    // lets the first finished run set the minimum.
    auto found = mRecords.find(name);
    if (found == mRecords.end()) {
        Record record;
        record.start = now();
        record.min = FLT_MAX;
        mRecords.emplace(name, record);
    } else {
        found->second.start = now();
    }
}

double Profiler::End(const char* name)
{
    Record& record = mRecords[name];
    const double seconds = static_cast<double>(now() - record.start) * 0.001;
    record.start = 0;
    if (record.max < seconds) {
        record.max = static_cast<float>(seconds);
    }
    if (record.min > seconds) {
        record.min = static_cast<float>(seconds);
    }
    record.total += seconds;
    record.count += 1;
    mOutput(std::string(name) + " time:" + significant17(seconds) + "\n");
    return seconds;
}

std::vector<std::string> Profiler::resultsTable() const
{
    std::vector<std::string> lines;
    if (mRecords.empty()) {
        return lines;
    }
    lines.push_back("----------------------Kest Profiler Results----------------------");
    for (const auto& entry : mRecords) {
        const Record& r = entry.second;
        // A section begun but never ended has count 0; total is a double, so the division gives
        // NaN instead of an integer fault.
        const float average = static_cast<float>(r.total / r.count);
        lines.push_back("Name " + entry.first + " | Min " + significant6(r.min) + " | Max " +
                        significant6(r.max) + " | Cnt " + std::to_string(r.count) + " | Ttl " +
                        significant17(r.total) + " | Avg " + significant6(average));
    }
    lines.push_back(std::string(65, '-'));
    return lines;
}

AutoProfile::AutoProfile(const char* name) : mName(name)
{
    Profiler::getSingleton().Begin(mName);
}

AutoProfile::~AutoProfile()
{
    // The profiler may be gone before this scope ends, so the pointer is checked here.
    if (Profiler* profiler = Profiler::getSingletonPtr()) {
        profiler->End(mName);
    }
}

} // namespace Kest

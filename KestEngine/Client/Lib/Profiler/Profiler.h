#pragma once

#include "KestSingleton.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Kest {

// Times named sections of code. Each finished run goes to the debugger output (stderr
// here); at shutdown the per-name shortest, longest and total times and run counts go to
// the engine log as a results table. Main thread only.
class Profiler : public Singleton<Profiler> {
public:
    // Milliseconds on a monotonic clock.
    typedef std::function<std::int64_t()> Clock;
    // Where each finished run's line goes.
    typedef std::function<void(const std::string& text)> Output;

    struct Record {
        std::int64_t start = 0; // clock at the last Begin, 0 after End
        float min = 0.0f;       // seconds
        float max = 0.0f;
        double total = 0.0;
        std::int32_t count = 0;
    };

    // Uses Kest::monotonicMs and stderr.
    Profiler();
    // For tests: another clock, another output.
    Profiler(Clock clock, Output output);
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    void Begin(const char* name);
    // The run's time in seconds.
    double End(const char* name);

    const std::map<std::string, Record>& getRecords() const { return mRecords; }
    // The lines of the results table, empty when nothing was timed.
    std::vector<std::string> resultsTable() const;

private:
    // Clock values count from the profiler's creation (engine start), so an End without
    // a Begin measures the time since then.
    std::int64_t now() const;

    Clock mClock;
    Output mOutput;
    std::int64_t mOrigin;
    std::map<std::string, Record> mRecords;
};

// Times the enclosing scope. The name is not copied and must outlive the object.
class AutoProfile {
public:
    explicit AutoProfile(const char* name);
    ~AutoProfile();
    AutoProfile(const AutoProfile&) = delete;
    AutoProfile& operator=(const AutoProfile&) = delete;

private:
    const char* mName;
};

} // namespace Kest

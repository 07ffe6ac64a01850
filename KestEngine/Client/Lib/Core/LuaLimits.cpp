#include "LuaLimits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <time.h>

namespace Kest {

std::chrono::nanoseconds LuaLimits::threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

const char* const LuaLimits::kStopped = "the script was stopped: it went past its limits";

// The handler sees the error value as Lua's own xpcall gives it; it cannot see the stack of
// the failed call any more, which no script here can read anyway (there is no debug
// library).
const char* const LuaLimits::kBoundedXpcall = R"lua(
local pcall = pcall
local function finish(handler, ok, ...)
    if ok then
        return true, ...
    end
    return false, (handler((...)))
end
xpcall = function(f, handler, ...)
    return finish(handler, pcall(f, ...))
end
)lua";

LuaLimits::LuaLimits(Cap cap, std::function<void(const std::string&)> log, Clock clock)
    : LuaLimits(cap, std::move(log), Budget(), std::move(clock))
{
}

LuaLimits::LuaLimits(Cap cap, std::function<void(const std::string&)> log, const Budget& budget, Clock clock)
    : cap(cap), log(std::move(log)), limits(budget), clock(std::move(clock))
{
}

void* LuaLimits::allocate(void* limits, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* self = static_cast<LuaLimits*>(limits);
    // Without a block the old size is no size (Lua 5.2 passes the new object's kind there).
    const std::size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        self->usedBytes -= held;
        return nullptr;
    }
    const bool capped = self->cap == Cap::Always || self->depth > 0;
    const std::size_t grown = newSize > held ? newSize - held : 0;
    if (capped && grown > 0 && self->used() + grown > self->limits.memory) {
        self->stop("it asked for more memory than the " + std::to_string(self->limits.memory >> 20) +
                   " MiB its Lua state may hold");
        return nullptr;
    }
    // Making a long string is one instruction however long it is: a run that makes many
    // looks at the clock by the bytes, not only by the instructions.
    if (self->depth > 0 && grown > 0) {
        self->allocatedSinceLook += grown;
        if (self->allocatedSinceLook >= kClockBytes) {
            self->allocatedSinceLook = 0;
            if (self->isStopped || self->pastTime()) {
                self->stop("it ran longer than its " + std::to_string(self->limits.time.count()) + " ms");
                return nullptr;
            }
        }
    }
    void* resized = std::realloc(block, newSize);
    if (!resized) {
        return nullptr;
    }
    self->usedBytes = self->usedBytes - held + newSize;
    self->notePeak();
    return resized;
}

void LuaLimits::notePeak()
{
    if (used() > peakBytes) {
        peakBytes = used();
    }
}

bool LuaLimits::charge(std::size_t bytes)
{
    const bool capped = cap == Cap::Always || depth > 0;
    if (capped && used() + bytes > limits.memory) {
        stop("it asked for more memory than the " + std::to_string(limits.memory >> 20) +
             " MiB its Lua state may hold");
        return false;
    }
    chargedBytes += bytes;
    notePeak();
    return true;
}

void LuaLimits::release(std::size_t bytes)
{
    chargedBytes -= bytes < chargedBytes ? bytes : chargedBytes;
}

void LuaLimits::enter()
{
    if (depth++ == 0) {
        startBudget();
        runStart = clock();
        pauses = 0;
        outerPauses.clear();
        return;
    }
    if (pauses > 0) {
        runStart += clock() - pauseStart;
    }
    outerPauses.push_back(pauses);
    pauses = 0;
}

void LuaLimits::leave()
{
    if (depth == 0) {
        return;
    }
    --depth;
    if (!outerPauses.empty()) {
        pauses = outerPauses.back();
        outerPauses.pop_back();
        if (pauses > 0) {
            pauseStart = clock();
        }
    }
}

void LuaLimits::pauseClock()
{
    if (depth > 0 && pauses++ == 0) {
        pauseStart = clock();
    }
}

void LuaLimits::resumeClock()
{
    if (pauses > 0 && --pauses == 0) {
        runStart += clock() - pauseStart;
    }
}

void LuaLimits::resetWhenIdle()
{
    if (depth == 0) {
        startBudget();
    }
}

void LuaLimits::startBudget()
{
    instructions = 0;
    allocatedSinceLook = 0;
    isStopped = false;
}

bool LuaLimits::pastTime() const
{
    return depth > 0 && pauses == 0 && clock() - runStart > limits.time;
}

bool LuaLimits::countInstructions(int count)
{
    if (isStopped) {
        return true;
    }
    instructions += count > 0 ? static_cast<std::uint64_t>(count) : 0u;
    if (instructions > limits.instructions) {
        stop("it ran past its budget of " + std::to_string(limits.instructions) + " instructions");
    } else if (pastTime()) {
        stop("it ran longer than its " + std::to_string(limits.time.count()) + " ms");
    }
    return isStopped;
}

namespace {

// The end of the single-character class that starts at `p` (a character, "%x", "."
// or a set "[...]"), as Lua's matcher finds it; `end` when the pattern ends inside it (Lua
// raises "malformed pattern" there).
const char* classEnd(const char* p, const char* end)
{
    if (p >= end) {
        return end;
    }
    const char c = *p++;
    if (c == '%') {
        return p < end ? p + 1 : end;
    }
    if (c == '[') {
        if (p < end && *p == '^') {
            ++p;
        }
        // The first character of a set is taken as it is, even "]".
        do {
            if (p >= end) {
                return end;
            }
            if (*p++ == '%' && p < end) {
                ++p;
            }
        } while (p >= end || *p != ']');
        return p + 1;
    }
    return p;
}

} // namespace

double LuaLimits::patternWork(std::size_t subjectBytes, const char* pattern, std::size_t patternBytes,
                              bool anchorable)
{
    const char* p = pattern;
    const char* const end = pattern + patternBytes;
    const double n = static_cast<double>(subjectBytes);
    double starts = (anchorable ? 1.0 : 2.0) * (n + 1.0);
    if (anchorable && p < end && *p == '^') {
        starts = 1.0;
        ++p;
    }
    // Repetitions, each a choice among at most n + 2 ways to go on; and items that scan the
    // subject once without a choice (%b, back references).
    int repetitions = 0;
    int scans = 0;
    while (p < end) {
        if (*p == '(' || *p == ')') {
            ++p;
            continue;
        }
        if (*p == '%' && p + 1 < end) {
            const char next = p[1];
            if (next == 'b') {
                ++scans;
                p += 4;
                continue;
            }
            if (next == 'f') {
                p = classEnd(p + 2, end);
                continue;
            }
            if (next >= '0' && next <= '9') {
                ++scans;
                p += 2;
                continue;
            }
        }
        p = classEnd(p, end);
        if (p < end && std::strchr("*+-?", *p) != nullptr && *p != '\0') {
            ++repetitions;
            ++p;
        }
    }
    const double m = static_cast<double>(patternBytes);
    return starts * std::pow(n + 2.0, repetitions) * (2.0 * (m + 1.0) + scans * (n + 1.0));
}

void LuaLimits::stop(const std::string& why)
{
    // One line for each stopped run: the script may go on asking after it was refused.
    if (!isStopped && log) {
        log("stopped a script: " + why);
    }
    isStopped = true;
}

} // namespace Kest

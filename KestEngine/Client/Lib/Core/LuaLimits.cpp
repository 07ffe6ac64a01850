#include "LuaLimits.h"

#include <cstdlib>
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

LuaLimits::LuaLimits(Cap cap, std::function<void(const std::string&)> log, Clock clock)
    : cap(cap), log(std::move(log)), clock(std::move(clock))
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
    if (capped && newSize > held && self->usedBytes - held + newSize > kMemoryCap) {
        self->stop("it asked for more memory than the " + std::to_string(kMemoryCap >> 20) +
                   " MiB its Lua state may hold");
        return nullptr;
    }
    void* resized = std::realloc(block, newSize);
    if (!resized) {
        return nullptr;
    }
    self->usedBytes = self->usedBytes - held + newSize;
    if (self->usedBytes > self->peakBytes) {
        self->peakBytes = self->usedBytes;
    }
    return resized;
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
    isStopped = false;
}

bool LuaLimits::countInstructions(int count)
{
    if (isStopped) {
        return true;
    }
    instructions += count > 0 ? static_cast<std::uint64_t>(count) : 0u;
    if (instructions > kInstructionBudget) {
        stop("it ran past its budget of " + std::to_string(kInstructionBudget) + " instructions");
    } else if (depth > 0 && pauses == 0 && clock() - runStart > kTimeBudget) {
        stop("it ran longer than its " + std::to_string(kTimeBudget.count()) + " ms");
    }
    return isStopped;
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

/*
 * Turns frame rates into periods and sleeps between frames to keep to them. The rates are read
 * from the settings, while the tests for a screen at rest and for vertical sync only answer the
 * caller, who passes the first on to endFrame(). The deadline carries over from one endFrame() to
 * the next.
 */
#include "FramePacer.h"

#include "DynamicProperty.h"

#include <algorithm>
#include <initializer_list>
#include <thread>

namespace {

// One frame's time, to the nearest nanosecond; none for 0 or less.
FramePacer::Clock::duration periodOf(int framesPerSecond)
{
    if (framesPerSecond <= 0) {
        return FramePacer::Clock::duration::zero();
    }
    // Adding half the divisor rounds to nearest: 60 gives 16666667, where plain division would
    // give 16666666.
    const long long nanoseconds = (1000000000LL + framesPerSecond / 2) / framesPerSecond;
    return std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

} // namespace

FramePacer::FramePacer(int framesPerSecond, Now now, SleepUntil sleepUntil)
    : framePeriod(periodOf(framesPerSecond)), now(std::move(now)), sleepUntil(std::move(sleepUntil))
{
    // The parameter of the same name has already been moved from, so the member must be named
    // through this.
    if (!this->sleepUntil) {
        this->sleepUntil = [](Clock::time_point until) { std::this_thread::sleep_until(until); };
    }
}

void FramePacer::setRestRate(int framesPerSecond)
{
    restPeriod = periodOf(framesPerSecond);
}

void FramePacer::endFrame(bool resting)
{
    if (!paces()) {
        return;
    }
    const Clock::duration period = resting && restPeriod > framePeriod ? restPeriod : framePeriod;
    const Clock::time_point current = now();
    // The first call only sets the starting point, so its wait is one full period.
    if (!started) {
        started = true;
        deadline = current;
    }
    deadline += period;
    // With a 100 ms period, a frame 30 ms late does not sleep and keeps its deadline, which leaves
    // the next frame 70 ms.
    if (deadline > current) {
        sleepUntil(deadline);
    } else if (current - deadline > period) {
        // Too far behind to make up: the pace starts again from this frame.
        deadline = current;
    }
}

namespace {

int rateSetting(const DynamicProperty& config, const char* key, int fallback)
{
    if (!config.isExist(key) || config.get(key).type() != 1) {
        return fallback;
    }
    const long long value = config.get(key).getInteger();
    if (value < 0) {
        return fallback;
    }
    // Beyond a million frames a second the period would round to nothing.
    return value > 1000000 ? 1000000 : static_cast<int>(value);
}

} // namespace

int maxFramesPerSecond(const DynamicProperty& config)
{
    return rateSetting(config, "MaxFPS", kDefaultMaxFramesPerSecond);
}

int restFramesPerSecond(const DynamicProperty& config)
{
    return rateSetting(config, "RestFPS", kDefaultRestFramesPerSecond);
}

bool atRest(FramePacer::Clock::time_point now, FramePacer::Clock::time_point lastInput,
            FramePacer::Clock::time_point lastDemand, FramePacer::Clock::duration restAfter)
{
    // The later of the two times counts, and a gap of exactly restAfter is already rest.
    return now - std::max(lastInput, lastDemand) >= restAfter;
}

bool verticalSyncHoldsFrames(bool requested, const std::string& rendererName)
{
    if (!requested) {
        return false;
    }
    // Searched as a part of the name, since drivers add details such as versions around it.
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (rendererName.find(software) != std::string::npos) {
            return false;
        }
    }
    return true;
}

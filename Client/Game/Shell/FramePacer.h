#pragma once

#include <chrono>
#include <functional>
#include <string>

class DynamicProperty;

// Holds the main loop to a frame rate where nothing else does: a software rasteriser or a
// driver that ignores vertical sync would otherwise draw frames as fast as the processor
// allows, on every core it has. After each frame it sleeps until the next frame's deadline,
// which moves on by one period per frame, so a frame that came late is followed by a
// shorter wait and the average stays on the pace. A loop that has fallen more than a period
// behind (a long load, a window that was away) starts counting again from now instead of
// rushing frames to catch up.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    // framesPerSecond 0 (or less) paces nothing. The clock and the sleep are the system's
    // unless a caller gives its own.
    explicit FramePacer(int framesPerSecond, Now now = Clock::now, SleepUntil sleepUntil = nullptr);

    // Called once after each frame: waits for the next frame's deadline, if it lies ahead.
    void endFrame();

    bool paces() const { return framePeriod.count() > 0; }
    Clock::duration period() const { return framePeriod; }

private:
    Clock::duration framePeriod;
    Now now;
    SleepUntil sleepUntil;
    Clock::time_point deadline{};
    bool started = false;
};

// The setting "MaxFPS": the frame rate the main loop keeps when vertical sync does not hold
// it. Not among the settings file's defaults, so a file without it stays as it was; a
// missing key, one of another type than "int" or a negative value gives the built-in 60;
// 0 draws as fast as it can (benchmarks measure that way).
constexpr int kDefaultMaxFramesPerSecond = 60;
int maxFramesPerSecond(const DynamicProperty& config);

// Whether vertical sync holds the frame rate: it was asked for and the renderer is not a
// software rasteriser (under those, a virtual display and many remote ones, a swap never
// waits for a refresh). The renderer is the GL driver's name for itself.
bool verticalSyncHoldsFrames(bool requested, const std::string& rendererName);

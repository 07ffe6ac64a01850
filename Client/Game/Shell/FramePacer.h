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
    // A frame of a screen at rest (see atRest) is followed by the rest period instead, when
    // one is set and it is the longer.
    void endFrame(bool resting = false);
    // framesPerSecond 0 (or less): no rest pace.
    void setRestRate(int framesPerSecond);

    bool paces() const { return framePeriod.count() > 0; }
    Clock::duration period() const { return framePeriod; }

private:
    Clock::duration framePeriod;
    Clock::duration restPeriod{};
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

// The setting "RestFPS": the frame rate of a screen at rest, where nothing but the scene's
// ambience (drifting clouds, the sea, figures standing at ease) has moved for a while, which
// the player cannot tell from the full pace at a fraction of the drawing. Not among the
// defaults either; a missing key, one of another type than "int" or a negative value gives
// the built-in 6; 0 keeps the full pace at rest too.
constexpr int kDefaultRestFramesPerSecond = 6;
int restFramesPerSecond(const DynamicProperty& config);

// A screen is at rest once neither the player (a key, the mouse) nor anything the player
// follows (a walk, a battle's playback: see FrameDemand) has asked for frames within
// `restAfter`.
bool atRest(FramePacer::Clock::time_point now, FramePacer::Clock::time_point lastInput,
            FramePacer::Clock::time_point lastDemand, FramePacer::Clock::duration restAfter);

// Whether vertical sync holds the frame rate: it was asked for and the renderer is not a
// software rasteriser (under those, a virtual display and many remote ones, a swap never
// waits for a refresh). The renderer is the GL driver's name for itself.
bool verticalSyncHoldsFrames(bool requested, const std::string& rendererName);

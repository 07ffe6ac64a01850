#pragma once

#include <chrono>

// What the player follows with the eye asks for frames at the full pace: a figure walking or
// fighting, a battle playing. Each mover calls demand() on every frame it moves; the scene's
// ambience (clouds, the sea, figures standing at ease) does not, so that a screen where
// nothing else moves may be drawn at the rest pace (FramePacer). Main thread only.
namespace FrameDemand {

using Clock = std::chrono::steady_clock;

inline Clock::time_point lastDemand{};
// Set while a scene is shown that is followed as a whole, a battle or a replay: no rest there.
inline bool held = false;

inline void demand()
{
    lastDemand = Clock::now();
}

} // namespace FrameDemand

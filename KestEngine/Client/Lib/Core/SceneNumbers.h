#pragma once

#include <cmath>

namespace Kest::SceneNumbers {

// The farthest a place in a scene lies from its origin, in world units. The terrain counts its
// walk cells of 32 units in 16 bits, so no floor reaches past 65,536 of them; a coordinate from
// outside (a server's message, a replay, a data file) is held within this before it becomes a
// float the scene takes. What the scene works out from such numbers (squared distances, the
// corners of bounding boxes, the camera's arithmetic) then stays far inside what a float holds,
// where a number such as 1e300 (finite as a double) becomes an infinity and turns a bounding
// box inside out.
constexpr double kReach = 65536.0 * 32.0;

// Whether the number can be a coordinate of the scene: finite and within kReach either way.
inline bool coordinate(double value)
{
    return value >= -kReach && value <= kReach;
}

// A turn in degrees as the scene takes it, for any finite number: brought into [0, 360), where
// a float keeps the fraction of a degree that a float of millions of degrees has lost. False
// for no number (NaN or an infinity).
inline bool degrees(double value, float& out)
{
    if (!std::isfinite(value)) {
        return false;
    }
    double turned = std::fmod(value, 360.0);
    if (turned < 0.0) {
        turned += 360.0;
    }
    out = static_cast<float>(turned);
    if (out >= 360.0f) {
        out = 0.0f;
    }
    return true;
}

} // namespace Kest::SceneNumbers

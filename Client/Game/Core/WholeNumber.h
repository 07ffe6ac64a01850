#pragma once

#include <cstdint>
#include <optional>

// Numbers from outside (the server's messages, pages, replays) arrive as doubles, and a plain
// cast of one that no 64-bit integer holds is undefined. These make them whole toward zero,
// in one place. The range they take is a little inside the 64-bit one (±9.2e18), so that no
// rounding at its ends can overflow.

// The whole number when the value is finite and inside the range; none otherwise (NaN, the
// infinities, anything at or beyond ±9.2e18): for ids and times, where such a value is no id
// or time at all.
inline std::optional<std::int64_t> wholeNumberInRange(double value)
{
    if (!(value > -9.2e18 && value < 9.2e18)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// The whole number, a value beyond the range standing at the 64-bit range's end on its side
// and NaN at 0: for counts and prices shown and compared.
inline std::int64_t wholeNumber(double value)
{
    if (value != value) {
        return 0;
    }
    if (value <= -9.2e18) {
        return INT64_MIN;
    }
    return value < 9.2e18 ? static_cast<std::int64_t>(value) : INT64_MAX;
}

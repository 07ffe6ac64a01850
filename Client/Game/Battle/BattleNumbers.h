#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

// The number conversions of the battle player: battle messages carry times and ids as reals
// from the server or a replay file, and only values that fit are turned into integers.
namespace BattleNumbers {

// Times beyond this many seconds either way are no time on a battle's line: the clock
// arithmetic (a difference of two such times in milliseconds) then still fits 64 bits.
constexpr double kMaxSeconds = 4.0e15;

// Seconds to milliseconds, truncated toward zero; false for NaN, infinities and times
// beyond kMaxSeconds.
inline bool toMilliseconds(double seconds, std::int64_t& milliseconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds) {
        return false;
    }
    milliseconds = static_cast<std::int64_t>(seconds * 1000.0);
    return true;
}

// An id as the log lines write it: truncated toward zero into 32 bits, clamped to that
// range, 0 for NaN.
inline std::int32_t idText(double id)
{
    if (std::isnan(id)) {
        return 0;
    }
    if (id >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (id <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(id);
}

// The log line of a handler whose combatant is not in the battle:
// "[battle error]\t<handler>\t<id as idText>\tnot exist".
inline std::string missingLine(const char* handler, double id)
{
    return std::string("[battle error]\t") + handler + "\t" + std::to_string(idText(id)) + "\tnot exist";
}

} // namespace BattleNumbers

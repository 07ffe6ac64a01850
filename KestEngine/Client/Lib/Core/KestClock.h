#pragma once

#include <chrono>
#include <cstdint>

namespace Kest {

// Milliseconds on the monotonic clock. Everything that measures elapsed time in
// milliseconds (profiler, download speed, fades, delayed resizes, message stamps) uses
// this one clock: C's clock() counts processor time here, not wall time.
inline std::int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace Kest

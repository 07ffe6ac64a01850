#pragma once

// The numbers a server, a replay, a data file or a script may send where a place, a size or a
// turn of the scene belongs, and which no scene holds: finite as doubles but past every float
// (1e300, and 3.5e38 just past the largest float), no number at all, and the infinities. Each
// test that bounds such a number adds its own map's edges to these.

#include <limits>
#include <vector>

namespace QorTest {

struct HostileNumber {
    const char* what;
    double value;
};

inline std::vector<HostileNumber> numbersNoSceneHolds()
{
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"1e300", 1e300},
        {"-1e300", -1e300},
        {"3.5e38", 3.5e38},
        {"-3.5e38", -3.5e38},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", inf},
        {"-infinity", -inf},
    };
}

} // namespace QorTest

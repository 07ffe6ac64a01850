// The one conversion of outside numbers to 64-bit whole numbers: toward zero inside the
// range, and at its ends, in NaN and the infinities, what each form promises.
#include "WholeNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

TEST(WholeNumberTest, OutsideNumbersBecomeWholeTowardZeroOrNoneOrTheRangesEnd)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::optional<std::int64_t> inRange;
        std::int64_t whole;
    };
    const std::vector<Case> cases = {
        {0.0, 0, 0},
        {0.99, 0, 0},
        {-0.99, 0, 0},
        {-5.5, -5, -5},
        {123456789012.75, 123456789012, 123456789012},
        {9.1e18, 9100000000000000000LL, 9100000000000000000LL},
        {-9.1e18, -9100000000000000000LL, -9100000000000000000LL},
        {9.2e18, std::nullopt, INT64_MAX},
        {-9.2e18, std::nullopt, INT64_MIN},
        {1e300, std::nullopt, INT64_MAX},
        {-1e300, std::nullopt, INT64_MIN},
        {inf, std::nullopt, INT64_MAX},
        {-inf, std::nullopt, INT64_MIN},
        {nan, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(wholeNumberInRange(c.value), c.inRange);
        EXPECT_EQ(wholeNumber(c.value), c.whole);
    }
}

} // namespace

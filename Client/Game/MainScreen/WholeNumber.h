#pragma once

#include <cstdint>

// A number from the server made whole toward zero, as the dialogs show and compare counts:
// values beyond the 64-bit range stand at its ends and NaN is 0, where a plain cast would be
// undefined.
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

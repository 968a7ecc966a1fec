#include "toolkit/pixel_math.h"

#include <cmath>

// std::lround, exactly, without its library call (a shape image makes up to
// seven per pixel, and the program then needs no libm): the fraction left by
// truncation is exact, so comparing it with 0.5 rounds halves away from zero
// as lround does. From 2^52 on every double is whole; past the 64-bit range
// and for NaN lround has no answer, and its result narrowed to 32 bits is 0.
int32_t round_to_int(double value) {
    constexpr double EXACT_LIMIT = 4503599627370496.0;  // 2^52
    constexpr double INT64_LIMIT = 9223372036854775808.0;  // 2^63
    const double magnitude = std::abs(value);
    if (!(magnitude < INT64_LIMIT)) return 0;
    const int64_t whole = static_cast<int64_t>(value);
    if (magnitude >= EXACT_LIMIT) return static_cast<int32_t>(whole);
    const double fraction = value - static_cast<double>(whole);
    const int64_t rounded = fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
    return static_cast<int32_t>(rounded);
}

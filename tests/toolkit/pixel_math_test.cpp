// Whole-pixel arithmetic: rounding as lround does, halving toward minus infinity.
#include "toolkit/pixel_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(RoundToInt, RoundsHalvesAwayFromZeroAndNarrowsAsLroundDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double value; int32_t expected; } cases[] = {
        {0.0, 0}, {0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}, {2.4999999, 2},
        {0.49999999999999994, 0},          // adding 0.5 first would give 1
        {4503599627370495.5, 0},           // 2^52 - 0.5 rounds up to 2^52, whose low 32 bits are 0
        {4503599627370497.0, 1},           // 2^52 + 1: whole already, narrowed to 32 bits
        {1099511627776.5, 1},              // 2^40 + 0.5 -> 2^40 + 1 -> 1
        {-2147483648.4, std::numeric_limits<int32_t>::min()},
        {9.3e18, 0}, {-1e300, 0}, {inf, 0}, {-inf, 0}, {nan, 0},  // no 64-bit answer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_int(c.value), c.expected) << c.value;
        if (std::abs(c.value) < 9e18) {
            EXPECT_EQ(round_to_int(c.value), static_cast<int32_t>(std::lround(c.value))) << c.value;
        }
    }
}

TEST(FloorHalf, RoundsTowardMinusInfinity) {
    // Centring a text wider than its room halves a negative number.
    const struct { int32_t value, half; } cases[] = {
        {0, 0}, {1, 0}, {7, 3}, {8, 4}, {-1, -1}, {-2, -1}, {-7, -4},
    };
    for (const auto& c : cases) EXPECT_EQ(floor_half(c.value), c.half) << c.value;
}

}  // namespace

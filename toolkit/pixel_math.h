#pragma once
// Whole-pixel arithmetic of the drawing code: rounding, halving, X sizes.
#include <cstdint>

// Nearest whole number, halves away from zero (std::lround narrowed to 32 bits).
int32_t round_to_int(double value);

// Half of `value`, rounded toward minus infinity.
inline int32_t floor_half(int32_t value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// X sizes are unsigned; a negative size covers nothing rather than 65k pixels.
inline unsigned extent(int32_t value) { return value > 0 ? static_cast<unsigned>(value) : 0u; }

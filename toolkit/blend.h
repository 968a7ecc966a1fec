#pragma once
// Shape pixels blended over window pixels: one at a time, or a row at a time.
#include <cstdint>

// One window pixel (0xRRGGBB) under one shape pixel (0xAARRGGBB), blended
// with integer division rounded down; the result's top byte is 0.
uint32_t blend_shape_pixel(uint32_t shape, uint32_t ground);

// A row of the same: `ground` holds `count` little-endian 32-bit words at any
// alignment, as a fetched image's row does.
void blend_shape_row(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count);

#pragma once
// How closely a visual shows a colour, for comparing captures with the
// colours that were asked for.
#include <X11/Xlib.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

// One step of a channel's scale on `visual`, in 8-bit units: how far a
// colour may move through it.
inline int channel_step(const Visual* visual, unsigned long mask) {
    const bool masks = visual->c_class == TrueColor || visual->c_class == DirectColor;
    const int bits = masks ? std::popcount(mask) : visual->bits_per_rgb;
    return bits >= 8 ? 1 : (255 + (1 << bits) - 2) / ((1 << bits) - 1);
}

// Whether the red, green, blue bytes at `rgb` are within a step of
// `expected` (0xRRGGBB) in every channel.
inline bool near_colour(const uint8_t* rgb, uint32_t expected, const Visual* visual) {
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (int channel = 0; channel < 3; ++channel) {
        const int wanted = static_cast<int>(expected >> (16 - 8 * channel) & 0xff);
        if (std::abs(rgb[channel] - wanted) > channel_step(visual, masks[channel])) return false;
    }
    return true;
}

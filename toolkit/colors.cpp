#include "toolkit/colors.h"

#include <cstdlib>
#include <cstring>

#include "frame/themes.h"
#include "toolkit/styles.h"

namespace {

// The memoised cache switch: -1 not read yet, 0 caches on, 1 caches off.
// Main thread only.
int& cache_switch() {
    static int state = -1;
    return state;
}

// Xlib colour channels are 16 bits; the byte goes to the high half (0xFF -> 0xFF00).
unsigned short channel_request(int32_t channel) {
    return static_cast<unsigned short>((static_cast<uint32_t>(channel) & 0xFFu) << 8);
}

// The shift of a mask of exactly 8 contiguous bits; -1 for any other mask.
int byte_mask_shift(unsigned long mask) {
    if (mask == 0) return -1;
    int shift = 0;
    while (!(mask & 1ul)) {
        mask >>= 1;
        ++shift;
    }
    return mask == 0xFFul ? shift : -1;
}

}  // namespace

std::optional<uint32_t> direct_pixel(const Visual& visual, uint32_t packed) {
    if (visual.c_class != TrueColor) return std::nullopt;
    const int red = byte_mask_shift(visual.red_mask);
    const int green = byte_mask_shift(visual.green_mask);
    const int blue = byte_mask_shift(visual.blue_mask);
    if (red < 0 || green < 0 || blue < 0 || red > 24 || green > 24 || blue > 24) return std::nullopt;
    return ((packed >> 16 & 0xFFu) << red) | ((packed >> 8 & 0xFFu) << green) | ((packed & 0xFFu) << blue);
}

uint32_t pack_rgb(int32_t red, int32_t green, int32_t blue) {
    return ((static_cast<uint32_t>(red) & 0xFFu) << 16) | ((static_cast<uint32_t>(green) & 0xFFu) << 8) |
           (static_cast<uint32_t>(blue) & 0xFFu);
}

bool no_cache_value_disables(const char* value) {
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

bool caches_disabled() {
    int& state = cache_switch();
    if (state < 0) state = no_cache_value_disables(std::getenv("TESSERA_NO_CACHE")) ? 1 : 0;
    return state == 1;
}

ColorCache& color_cache() {
    static ColorCache cache;  // main thread only
    return cache;
}

uint32_t alloc_color(Display* display, int32_t screen, int32_t red, int32_t green, int32_t blue) {
    const ColorKey key{display, screen, pack_rgb(red, green, blue)};
    const bool cached = !caches_disabled();
    if (cached) {
        auto found = color_cache().find(key);
        if (found != color_cache().end()) return found->second;
    }
    // A TrueColor server never refuses a colour and keeps no count of
    // them, so a local answer is the allocation itself.
    if (const std::optional<uint32_t> pixel = direct_pixel(*DefaultVisual(display, screen), key.packed)) {
        if (cached) color_cache()[key] = *pixel;
        return *pixel;
    }
    XColor color{};
    color.red = channel_request(red);
    color.green = channel_request(green);
    color.blue = channel_request(blue);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color)) {
        return static_cast<uint32_t>(BlackPixel(display, screen));
    }
    const auto pixel = static_cast<uint32_t>(color.pixel);
    if (cached) color_cache()[key] = pixel;
    return pixel;
}

uint32_t style_color(const DrawContext& context, Rgb rgb) {
    return alloc_color(context.display, context.screen, rgb.red, rgb.green, rgb.blue);
}

Rgb pick_theme_color(const ThemeColor* slot, Rgb fallback) {
    if (!selected_theme() || !slot) return fallback;
    return Rgb{slot->red, slot->green, slot->blue};
}

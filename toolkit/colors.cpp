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

}  // namespace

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

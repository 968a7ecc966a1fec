#pragma once
// Colours: 8-bit triplets turned into cached X pixels.
#include <X11/Xlib.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>

struct ThemeColor;
struct DrawContext;

// Three channels meant to lie in 0..255; only the low 8 bits are used.
struct Rgb {
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Low 8 bits of each channel as 0xRRGGBB.
uint32_t pack_rgb(int32_t red, int32_t green, int32_t blue);

// Whether a TESSERA_NO_CACHE value turns the caches off (nullptr: unset).
bool no_cache_value_disables(const char* value);

// True when TESSERA_NO_CACHE is "1" or "on"; read once per process.
// Governs the colour, font and text-width caches.
bool caches_disabled();

// Key of the process-wide colour cache (main thread only).
struct ColorKey {
    Display* display;
    int32_t screen;
    uint32_t packed;
    friend auto operator<=>(const ColorKey&, const ColorKey&) = default;
};
using ColorCache = std::map<ColorKey, uint32_t>;
ColorCache& color_cache();

// The pixel of a packed 0xRRGGBB colour on a visual whose every channel
// mask holds exactly 8 contiguous bits (24-bit TrueColor): there the
// server's allocation is each byte moved into its mask, so it is worked out
// here without a request. nullopt for any other visual (fewer bits, where the
// server picks the nearest level, or a colormap the server decides).
std::optional<uint32_t> direct_pixel(const Visual& visual, uint32_t packed);

// The pixel for a colour on a screen's default colormap: worked out locally
// where direct_pixel can, otherwise allocated by the server; black when the
// server cannot allocate it (failures are not cached).
uint32_t alloc_color(Display* display, int32_t screen, int32_t red, int32_t green, int32_t blue);

// alloc_color on the context's display and screen.
uint32_t style_color(const DrawContext& context, Rgb rgb);

// The selected theme's slot when a theme is selected and the slot is given,
// else the fallback. Allocates nothing.
Rgb pick_theme_color(const ThemeColor* slot, Rgb fallback);

#pragma once
// Rounded shapes: smoothed images with a drop shadow, or plain Xlib fallbacks.
// Rectangles are corners: columns x0..x1-1 and rows y0..y1-1 are covered.
#include <X11/Xlib.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/colors.h"

struct Style;

// The radius for a shape of w x h when `requested` is asked (0 for hit tests).
int32_t corner_radius_for(int32_t width, int32_t height, int32_t requested);

// What the widgets call. Each picks smoothed or plain drawing by itself.
void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void fill_button_face(Display* display, Drawable drawable, GC gc, const Style& style,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                       int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                         int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The three colours of a smoothed shape.
struct ShapeColors {
    Rgb top;
    Rgb bottom;
    Rgb border;
};

// True when the shape was drawn (or lies wholly outside the drawable);
// false when the caller must draw it plainly.
bool draw_smooth_rounded_rect(Display* display, Drawable drawable, GC gc,
                              int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              int32_t radius, const ShapeColors& colors, double opacity);

// Everything that determines a smoothed image; the shape cache's key.
struct ShapeParams {
    int32_t width = 0;
    int32_t height = 0;
    int32_t radius = 0;
    int32_t border = 0;
    int32_t shadow_offset_y = 0;
    int32_t shadow_blur = 0;
    double shadow_alpha = 0.0;
    Rgb top_rgb;
    Rgb bottom_rgb;
    Rgb border_rgb;
    Rgb backdrop_rgb;
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

struct ShapeParamsHash {
    size_t operator()(const ShapeParams& params) const;
};

// Row-major 0xAARRGGBB words (not premultiplied), margin on every side.
struct ShapeImage {
    std::vector<uint32_t> pixels;
    int32_t width = 0;   // shape width + 2 * margin
    int32_t height = 0;  // shape height + 2 * margin
    int32_t margin = 0;
};

// Alpha image to blend over the window (cached).
ShapeImage render_shape_image(const ShapeParams& params);
// Opaque image composed over backdrop_rgb, for windows that cannot be read.
ShapeImage render_shape_opaque(const ShapeParams& params);

// One window pixel (0xRRGGBB) under one shape pixel (0xAARRGGBB), blended
// with integer division rounded down; the result's top byte is 0.
uint32_t blend_shape_pixel(uint32_t shape, uint32_t ground);
// A row of the same: `ground` holds `count` little-endian 32-bit words at any
// alignment, as a fetched image's row does.
void blend_shape_row(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count);

// Nearest whole number, halves away from zero (std::lround narrowed to 32 bits).
int32_t round_to_int(double value);

// Process-wide image cache, emptied whole past 1024 images (main thread only).
using ShapeCache = std::unordered_map<ShapeParams, ShapeImage, ShapeParamsHash>;
ShapeCache& shape_cache();
inline constexpr size_t SHAPE_CACHE_LIMIT = 1024;

// The rectangle of the latest fill_rounded_rect and whether it was smoothed;
// stroke_rounded_rect reads and clears it.
struct LastFillMark {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool smoothed = false;
};
LastFillMark& last_fill_mark();

#pragma once
// Rounded shapes as the widgets draw them: smoothed images with a drop
// shadow, or plain Xlib fallbacks; and the radius rules behind both.
// Rectangles are corners: columns x0..x1-1 and rows y0..y1-1 are covered.
#include <X11/Xlib.h>

#include <cstdint>

#include "toolkit/colors.h"

struct Style;

// ---- Radius rules
// A requested radius raised to the look's base radius and held to at most 40
// (the widgets' text inset grows by the same rule).
int32_t requested_radius(int32_t requested);
// The radius for a shape of w x h when `requested` is asked (0 for hit tests).
int32_t corner_radius_for(int32_t width, int32_t height, int32_t requested);

// ---- What the widgets call; each picks smoothed or plain drawing by itself
void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// As fill_panel, with the small radius whatever the size.
void fill_button_face(Display* display, Drawable drawable, GC gc, const Style& style,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                       int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                         int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// ---- Smoothed drawing on the window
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

// The rectangle of the latest fill_rounded_rect and whether it was smoothed;
// stroke_rounded_rect reads and clears it (main thread only).
struct LastFillMark {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool smoothed = false;
};
// Process-wide: a stroke gets only rectangle and style, yet must skip a border a smoothed fill just drew.
LastFillMark& last_fill_mark();

#pragma once
// The fields every widget record begins with, and helpers shared by the kinds.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "toolkit/colors.h"

struct DrawContext;
struct Style;

struct Widget {
    Display* display = nullptr;    // not owned
    int32_t screen = 0;            // kept for the owner; nothing reads it yet
    Window window = 0;             // the drawable painted into
    GC gc = nullptr;               // shared; paint changes foreground, font, line width
    DrawContext* context = nullptr;  // not owned; source of the style
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;   // left + width
    int32_t bottom = 0;  // top + height
    std::string class_name;  // the kind's type tag; nothing reads it yet
    std::string caption;
    std::string style_name;  // empty: the context's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false;
    bool pressed = false;
};

// Where a widget lives and its rectangle, as every constructor takes them.
Widget make_widget(Display* display, int32_t screen, Window window, GC gc, DrawContext& context,
                   int32_t x, int32_t y, int32_t width, int32_t height,
                   const char* class_name, const char* caption);

// A disabled widget's text colour where no theme gives one.
inline constexpr Rgb DISABLED_GREY{140, 140, 140};

// A disabled widget's text colour: the style copy draws its text in `color`.
void use_disabled_text(Style& style, const Widget& widget, const Rgb& color);

// Horizontal text inset: 2, or derived from the font height with rounded corners.
int32_t text_inset(const Style& style);

// Inside the rectangle (edges included) and, with rounded corners in effect,
// not cut off by a corner of radius corner_radius_for(w, h, 0).
bool inside_rounded_bounds(const Widget& widget, int32_t x, int32_t y);

#pragma once
// The fields every widget record begins with, and helpers shared by the kinds.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "toolkit/colors.h"

struct DrawContext;
struct Style;

// What one frame is painted with, made by the window for each redraw and
// handed to every paint: a widget keeps no drawable of its own.
struct Painter {
    Display* display = nullptr;
    Drawable drawable = 0;           // this frame's back buffer
    GC gc = nullptr;                 // shared; paint changes foreground, font, line width
    DrawContext* context = nullptr;  // the window's styles and colours
};

// What an input did to a widget: nothing, a change to show (redraw), or an
// activation (a click, Return) that the widget's owner acts on.
enum class InputResult : int32_t { ignored = 0, taken = 1, activated = 2 };

// The fields every widget record begins with: its place and its state.
struct Widget {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;   // left + width
    int32_t bottom = 0;  // top + height
    std::string caption;
    std::string style_name;  // empty: the context's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false;
    bool pressed = false;
};

// A widget's rectangle and caption, as every constructor takes them.
Widget make_widget(int32_t x, int32_t y, int32_t width, int32_t height, const char* caption);

// A disabled widget's text colour where no theme gives one.
inline constexpr Rgb DISABLED_GREY{140, 140, 140};

// A disabled widget's text colour: the style copy draws its text in `color`.
void use_disabled_text(Style& style, DrawContext& context, const Rgb& color);

// Horizontal text inset: 2, or derived from the font height with rounded corners.
int32_t text_inset(const Style& style);

// Inside the rectangle (edges included) and, with rounded corners in effect,
// not cut off by a corner of radius corner_radius_for(w, h, 0).
bool inside_rounded_bounds(const Widget& widget, int32_t x, int32_t y);

#pragma once
// Named styles, the per-window drawing context and the font cache.
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/colors.h"

// A named look, handed out by value.
struct Style {
    uint32_t bg_pixel = 0;
    uint32_t alt_pixel = 0;  // a pressed button fills with it
    uint32_t border_pixel = 0;
    uint32_t text_pixel = 0;
    Rgb bg_rgb;
    Rgb alt_rgb;
    Rgb border_rgb;
    Rgb text_rgb;
    bool rgb_valid = false;  // smoothed shapes need the four Rgb values
    int32_t corner_radius = 0;
    int32_t border_width = 1;
    XFontStruct* font = nullptr;  // owned by the font cache or leaked; never freed
    std::string name;
};

// The styles of one window and the connection their colours and fonts
// come from; outlives every paint that uses it.
struct DrawContext {
    std::vector<Style> styles;
    Display* display = nullptr;
    int32_t screen = 0;
    int32_t current_style = 0;
};

// The four colours of a style, in registration order.
struct StyleColors {
    Rgb background;
    Rgb alternate;
    Rgb border;
    Rgb text;
};

// Allocates the colours, loads the font (falling back to "fixed", then
// "helvetica") and appends the style; prints one line on standard output and
// adds nothing when no font loads.
void register_style(DrawContext& context, std::string_view name, const StyleColors& colors,
                    int32_t corner_radius, int32_t border_width, std::string_view font_name);

// A copy of the named style, else of the current style (an out-of-range
// current_style is reset to 0), else the empty style.
Style find_style(DrawContext& context, std::string_view name);

// Process-wide cache of loaded fonts (main thread only).
using FontCache = std::map<std::pair<Display*, std::string>, XFontStruct*>;
FontCache& font_cache();

// A loaded core font, through the cache; nullptr for an empty or unknown name.
XFontStruct* load_font(Display* display, std::string_view name);

// Ascent plus descent; 0 without a font.
int32_t font_height(const XFontStruct* font);

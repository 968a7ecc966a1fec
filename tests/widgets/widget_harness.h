#pragma once
// Shared by the widget tests (include from exactly one source per test program):
// a recorder of the Xlib drawing calls in front of libX11, a mapped window on
// the test's own Xvfb whose pixels can be read back, and a scope that turns
// the rounded look on for one test.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/colors.h"
#include "toolkit/settings.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

// ---- Recorded drawing calls ----

struct DrawnText {
    int x;
    int y;
    std::string text;
    unsigned long foreground;
};

// A drawn text's position relative to a widget corner, for comparing lists.
struct TextAt {
    int x;
    int y;
    std::string text;
    friend bool operator==(const TextAt&, const TextAt&) = default;
    friend std::ostream& operator<<(std::ostream& out, const TextAt& t) {
        return out << "(" << t.x << ", " << t.y << ", \"" << t.text << "\")";
    }
};

struct DrawnBox {  // XFillRectangle and XDrawRectangle
    int x;
    int y;
    unsigned width;
    unsigned height;
    unsigned long foreground;
};

struct DrawnLine {
    int x1;
    int y1;
    int x2;
    int y2;
    unsigned long foreground;
};

struct DrawLog {
    std::vector<DrawnText> texts;
    std::vector<DrawnBox> fills;
    std::vector<DrawnBox> outlines;
    std::vector<DrawnLine> lines;
    std::map<GC, unsigned long> foreground;  // the last XSetForeground per GC

    void clear() {
        texts.clear();
        fills.clear();
        outlines.clear();
        lines.clear();
    }
    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        for (const DrawnText& t : texts) out.push_back(t.text);
        return out;
    }
    std::vector<TextAt> texts_from(int left, int top) const {
        std::vector<TextAt> out;
        for (const DrawnText& t : texts) out.push_back({t.x - left, t.y - top, t.text});
        return out;
    }
    std::vector<DrawnBox> fills_in(unsigned long pixel) const {
        std::vector<DrawnBox> out;
        for (const DrawnBox& box : fills) {
            if (box.foreground == pixel) out.push_back(box);
        }
        return out;
    }
};

inline DrawLog& draw_log() {
    static DrawLog log;  // main thread only
    return log;
}

template <typename Fn>
Fn real_xlib(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C" int XSetForeground(Display* display, GC gc, unsigned long pixel) {
    static const auto real = real_xlib<int (*)(Display*, GC, unsigned long)>("XSetForeground");
    draw_log().foreground[gc] = pixel;
    return real(display, gc, pixel);
}

extern "C" int XDrawString(Display* display, Drawable d, GC gc, int x, int y, const char* text,
                           int length) {
    static const auto real =
        real_xlib<int (*)(Display*, Drawable, GC, int, int, const char*, int)>("XDrawString");
    draw_log().texts.push_back({x, y, std::string(text, static_cast<size_t>(length)),
                                draw_log().foreground[gc]});
    return real(display, d, gc, x, y, text, length);
}

extern "C" int XFillRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned width,
                              unsigned height) {
    static const auto real =
        real_xlib<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned)>("XFillRectangle");
    draw_log().fills.push_back({x, y, width, height, draw_log().foreground[gc]});
    return real(display, d, gc, x, y, width, height);
}

extern "C" int XDrawRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned width,
                              unsigned height) {
    static const auto real =
        real_xlib<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned)>("XDrawRectangle");
    draw_log().outlines.push_back({x, y, width, height, draw_log().foreground[gc]});
    return real(display, d, gc, x, y, width, height);
}

extern "C" int XDrawLine(Display* display, Drawable d, GC gc, int x1, int y1, int x2, int y2) {
    static const auto real =
        real_xlib<int (*)(Display*, Drawable, GC, int, int, int, int)>("XDrawLine");
    draw_log().lines.push_back({x1, y1, x2, y2, draw_log().foreground[gc]});
    return real(display, d, gc, x1, y1, x2, y2);
}

// ---- A window to paint into ----

// The 7 x 13 face of the monitor's font pattern: ascent 11, descent 2, 7 pixels a glyph.
inline constexpr const char* WIDGET_FONT = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
inline constexpr int GLYPH = 7;
inline constexpr Rgb WINDOW_BG{255, 255, 255};
inline const StyleColors WIDGET_COLORS{{225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}};

// A mapped 960 x 400 window with a "default" style in 7 x 13 fixed and a "bare" style
// without a font. The caches are emptied first: a new connection may reuse the
// address of the previous test's one.
class WidgetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(display, nullptr);
        font_cache().clear();
        color_cache().clear();
        text_width_cache().clear();
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 960, 400, 0, 0,
                                     pack_rgb(WINDOW_BG.red, WINDOW_BG.green, WINDOW_BG.blue));
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent event;
        XWindowEvent(display, window, ExposureMask, &event);
        context.display = display;
        context.screen = screen;
        register_style(context, "default", WIDGET_COLORS, 6, 1, WIDGET_FONT);
        ASSERT_EQ(context.styles.size(), 1u);
        const XFontStruct* font = context.styles[0].font;
        ASSERT_EQ(font->ascent, 11);
        ASSERT_EQ(font->descent, 2);
        ASSERT_EQ(font->max_bounds.width, GLYPH);
        ASSERT_EQ(font->min_bounds.width, GLYPH);
        Style bare = context.styles[0];
        bare.name = "bare";
        bare.font = nullptr;
        context.styles.push_back(bare);
        draw_log().clear();
    }

    // The program keeps its fonts until the end; a test closing its display frees them.
    void TearDown() override {
        if (window) XDestroyWindow(display, window);
        for (const auto& [key, font] : font_cache()) XFreeFont(key.first, font);
        font_cache().clear();
        XSync(display, False);
    }

    // The pixel now on the window at (x, y), as 0xRRGGBB on the 24-bit server.
    uint32_t pixel_at(int x, int y) {
        XSync(display, False);
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFFu;
        const auto value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
        XDestroyImage(image);
        return value;
    }

    // How many pixels of the rectangle hold `rgb`.
    int count_color(int x, int y, int width, int height, Rgb rgb) {
        XSync(display, False);
        XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return -1;
        const uint32_t wanted = pack_rgb(rgb.red, rgb.green, rgb.blue);
        int count = 0;
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                if ((static_cast<uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu) == wanted) ++count;
            }
        }
        XDestroyImage(image);
        return count;
    }

    // What a frame of this window is painted with: the window itself.
    Painter painter() { return {.display = display, .drawable = window, .gc = DefaultGC(display, context.screen), .context = &context}; }

    uint32_t pixel_of(Rgb rgb) { return alloc_color(display, context.screen, rgb.red, rgb.green, rgb.blue); }

    DisplayConnection connection{shared_xvfb().open()};
    Display* display = connection.get();
    Window window = 0;
    DrawContext context;
};

inline uint32_t packed(Rgb rgb) { return pack_rgb(rgb.red, rgb.green, rgb.blue); }

// ---- The rounded look for one scope ----

// Selects a dark theme and turns the rounded look on; puts everything back on exit.
struct RoundedLookScope {
    explicit RoundedLookScope(const char* theme_name = "nord") {
        unsetenv("TESSERA_ROUNDED");
        select_theme(find_theme(theme_name));
        apply_rounded_look(selected_theme());
    }
    ~RoundedLookScope() {
        unsetenv("TESSERA_ROUNDED");
        select_theme(nullptr);
        reset_toolkit_settings();
    }
    RoundedLookScope(const RoundedLookScope&) = delete;
    RoundedLookScope& operator=(const RoundedLookScope&) = delete;
};

// Rounded shapes: the radius rule, then the drawing paths on a real Xvfb
// with a spy in front of the Xlib calls that read, write and draw, so each
// test sees which path was taken.
#include "toolkit/shapes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/settings.h"
#include "toolkit/shape_image.h"
#include "toolkit/styles.h"

namespace {

// One drawing or image call as the spy saw it.
struct XCall {
    std::string name;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    int angle = 0;
    std::vector<uint32_t> words;  // XPutImage: the image's pixels when they are 32-bit words
};

std::vector<XCall>& x_calls() {
    static std::vector<XCall> calls;  // main thread only
    return calls;
}

size_t count_calls(const std::string& name) {
    size_t n = 0;
    for (const XCall& call : x_calls()) n += call.name == name;
    return n;
}

std::vector<XCall> calls_named(const std::string& name) {
    std::vector<XCall> found;
    for (const XCall& call : x_calls()) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

template <typename Fn>
Fn real_function(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

XImage* XGetImage(Display* d, Drawable w, int x, int y, unsigned width, unsigned height,
                  unsigned long planes, int format) {
    static const auto real = real_function<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned,
                                                       unsigned long, int)>("XGetImage");
    x_calls().push_back(XCall{"XGetImage", x, y, width, height, 0, {}});
    return real(d, w, x, y, width, height, planes, format);
}

int XPutImage(Display* d, Drawable w, GC gc, XImage* image, int sx, int sy, int x, int y, unsigned width,
              unsigned height) {
    static const auto real = real_function<int (*)(Display*, Drawable, GC, XImage*, int, int, int, int,
                                                   unsigned, unsigned)>("XPutImage");
    XCall call{"XPutImage", x, y, width, height, 0, {}};
    if (image->bits_per_pixel == 32 && image->bytes_per_line == image->width * 4) {
        const auto* words = reinterpret_cast<const uint32_t*>(image->data);
        call.words.assign(words, words + static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
    }
    x_calls().push_back(std::move(call));
    return real(d, w, gc, image, sx, sy, x, y, width, height);
}

int XFillArc(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height, int a1, int a2) {
    static const auto real =
        real_function<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned, int, int)>("XFillArc");
    x_calls().push_back(XCall{"XFillArc", x, y, width, height, a1, {}});
    return real(d, w, gc, x, y, width, height, a1, a2);
}

int XDrawArc(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height, int a1, int a2) {
    static const auto real =
        real_function<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned, int, int)>("XDrawArc");
    x_calls().push_back(XCall{"XDrawArc", x, y, width, height, a1, {}});
    return real(d, w, gc, x, y, width, height, a1, a2);
}

int XFillRectangle(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height) {
    static const auto real =
        real_function<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned)>("XFillRectangle");
    x_calls().push_back(XCall{"XFillRectangle", x, y, width, height, 0, {}});
    return real(d, w, gc, x, y, width, height);
}

int XDrawRectangle(Display* d, Drawable w, GC gc, int x, int y, unsigned width, unsigned height) {
    static const auto real =
        real_function<int (*)(Display*, Drawable, GC, int, int, unsigned, unsigned)>("XDrawRectangle");
    x_calls().push_back(XCall{"XDrawRectangle", x, y, width, height, 0, {}});
    return real(d, w, gc, x, y, width, height);
}

int XDrawLine(Display* d, Drawable w, GC gc, int x1, int y1, int x2, int y2) {
    static const auto real = real_function<int (*)(Display*, Drawable, GC, int, int, int, int)>("XDrawLine");
    x_calls().push_back(XCall{"XDrawLine", x1, y1, static_cast<unsigned>(x2), static_cast<unsigned>(y2), 0, {}});
    return real(d, w, gc, x1, y1, x2, y2);
}

}  // extern "C"

namespace {

// ---- Radius rule ------------------------------------------------------------

TEST(CornerRadiusFor, EdgeCases) {
    reset_toolkit_settings();
    struct Case {
        int32_t width, height, requested, radius;
    };
    const Case cases[] = {
        {100, 50, 0, 8},    // small: 16 x 0.5
        {300, 40, 0, 18},   // wide enough to be large: 16 x 1.1 = 17.6, limited to 20
        {100, 90, 0, 18},   // tall enough to be large
        {299, 89, 0, 8},    // just below both thresholds
        {20, 10, 0, 5},     // limited to half the smaller side
        {100, 50, 60, 20},  // 60 limited to 40, x 0.5
        {100, 50, 25, 13},  // 12.5 rounds away from zero
        {400, 200, 40, 44},
        {0, 50, 0, 0},
        {-10, 50, 0, 0},    // never negative
        {7, 7, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " asking " << c.requested);
        EXPECT_EQ(corner_radius_for(c.width, c.height, c.requested), c.radius);
    }
}

// ---- Drawing on a window ------------------------------------------------------

constexpr int WINDOW_W = 400;
constexpr int WINDOW_H = 200;

int g_untrapped_errors = 0;
int count_untrapped(Display*, XErrorEvent*) {
    ++g_untrapped_errors;
    return 0;
}

// An X connection with one window, a GC and the "nord" theme's rounded look.
class ShapesOnWindow : public ::testing::Test {
protected:
    void SetUp() override { open_window(shared_xvfb(), Placement{0, 0, WINDOW_W, WINDOW_H, true}); }

    struct Placement {
        int x, y, width, height;
        bool mapped;
    };

    void open_window(Xvfb& server, const Placement& placement) {
        unsetenv("TESSERA_ROUNDED");
        reset_toolkit_settings();
        select_theme(find_theme("nord"));
        apply_rounded_look(selected_theme());
        shape_cache().clear();
        last_fill_mark() = LastFillMark{};
        color_cache().clear();  // a new connection may reuse a closed one's address
        display = server.open();
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), placement.x, placement.y,
                                     static_cast<unsigned>(placement.width),
                                     static_cast<unsigned>(placement.height), 0, 0, 0);
        if (placement.mapped) XMapWindow(display, window);
        gc = XCreateGC(display, window, 0, nullptr);
        XSync(display, False);
        x_calls().clear();
    }

    void TearDown() override {
        unsetenv("TESSERA_ROUNDED");
        select_theme(nullptr);
        reset_toolkit_settings();
        shape_cache().clear();
        if (!display) return;
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    Style style(int32_t border_width = 1) const {
        Style s;
        s.bg_rgb = {100, 120, 140};
        s.border_rgb = {230, 230, 230};
        s.bg_pixel = alloc_color(display, DefaultScreen(display), 100, 120, 140);
        s.border_pixel = alloc_color(display, DefaultScreen(display), 230, 230, 230);
        s.rgb_valid = true;
        s.corner_radius = 6;
        s.border_width = border_width;
        return s;
    }

    void paint_background(uint32_t pixel) {
        XSetForeground(display, gc, pixel);
        XFillRectangle(display, window, gc, 0, 0, WINDOW_W, WINDOW_H);
        XSync(display, False);
        x_calls().clear();
    }

    uint32_t pixel_at(int x, int y) {
        XSync(display, False);
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xDEADBEEFu;
        const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0));
        XDestroyImage(image);
        return pixel;
    }

    // The key draw_smooth_rounded_rect builds for these arguments.
    ShapeParams params_for(int32_t w, int32_t h, int32_t radius, const ShapeColors& colors, double opacity) const {
        const RoundedLook& look = rounded_look();
        ShapeParams p;
        p.width = w;
        p.height = h;
        p.radius = std::min(radius, std::min(w, h) / 2);
        p.border = look.aa_border_width;
        p.shadow_offset_y = look.shadow_offset_y;
        p.shadow_blur = look.shadow_blur;
        p.shadow_alpha = opacity * look.shadow_opacity;
        p.top_rgb = colors.top;
        p.bottom_rgb = colors.bottom;
        p.border_rgb = colors.border;
        p.backdrop_rgb = look.backdrop_rgb;
        return p;
    }

    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    const ShapeColors green{{90, 160, 30}, {90, 160, 30}, {90, 160, 30}};
};

TEST_F(ShapesOnWindow, ComposesWithIntegerDivision) {
    // A hand-made image stands in the cache for this shape, one pixel kind per column.
    const ShapeParams key = params_for(10, 6, 3, green, 1.0);
    ShapeImage crafted;
    crafted.margin = 2;
    crafted.width = 14;
    crafted.height = 10;
    const uint32_t columns[] = {0x80FFFFFFu, 0xFF123456u, 0x00ABCDEFu, 0x40C86432u};
    for (int32_t j = 0; j < crafted.height; ++j) {
        for (int32_t i = 0; i < crafted.width; ++i) crafted.pixels.push_back(columns[i % 4]);
    }
    shape_cache()[key] = crafted;

    struct Case {
        uint32_t background;
        uint32_t expected[4];
    };
    const Case cases[] = {
        {0x000000u, {0x808080u, 0x123456u, 0x000000u, 0x32190Cu}},  // 255 x 128 / 255 = 128
        {0x0A141Eu, {0x84898Eu, 0x123456u, 0x0A141Eu, 0x392823u}},  // rounded down, never up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.background);
        paint_background(c.background);
        ASSERT_TRUE(draw_smooth_rounded_rect(display, window, gc, 50, 40, 60, 46, 3, green, 1.0));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pixel_at(48 + i, 38), c.expected[i]);
            EXPECT_EQ(pixel_at(48 + i + 4, 45), c.expected[i]);
        }
    }
    EXPECT_EQ(shape_cache().size(), 1u);
}

TEST_F(ShapesOnWindow, ReadsAndWritesOnlyTheVisiblePart) {
    paint_background(0);
    // 40 x 20 at x -20: the image (margin 24) spans -44..44 and -14..54.
    ASSERT_TRUE(draw_smooth_rounded_rect(display, window, gc, -20, 10, 20, 30, 8, green, 1.0));
    const std::vector<XCall> reads = calls_named("XGetImage");
    const std::vector<XCall> writes = calls_named("XPutImage");
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    for (const XCall& call : {reads[0], writes[0]}) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.x, 0);
        EXPECT_EQ(call.y, 0);
        EXPECT_EQ(call.width, 44u);
        EXPECT_EQ(call.height, 54u);
    }
    EXPECT_EQ(pixel_at(10, 20), 0x5AA01Eu);  // the interior that is on the window
    EXPECT_EQ(pixel_at(100, 20), 0u);          // and nothing beyond the image
}

TEST_F(ShapesOnWindow, WhollyOutsideDrawsNothingAndSucceeds) {
    struct Case {
        int32_t x0, y0, x1, y1;
    };
    const Case cases[] = {
        {WINDOW_W + 30, 10, WINDOW_W + 70, 30},  // margin 24 still off the right edge
        {-200, 10, -150, 30},
        {10, -100, 50, -30},
        {10, WINDOW_H + 25, 50, WINDOW_H + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0);
        x_calls().clear();
        EXPECT_TRUE(draw_smooth_rounded_rect(display, window, gc, c.x0, c.y0, c.x1, c.y1, 8, green, 1.0));
        EXPECT_TRUE(x_calls().empty());
    }
}

TEST_F(ShapesOnWindow, TinyShapesAreLeftToThePlainPath) {
    struct Case {
        int32_t width, height;
        bool smoothed;
    };
    const Case cases[] = {{1, 1, false}, {2, 40, false}, {40, 2, false}, {3, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        x_calls().clear();
        EXPECT_EQ(draw_smooth_rounded_rect(display, window, gc, 100, 100, 100 + c.width, 100 + c.height, 8,
                                           green, 1.0),
                  c.smoothed);
        EXPECT_EQ(count_calls("XPutImage"), c.smoothed ? 1u : 0u);

        x_calls().clear();
        fill_panel(display, window, gc, style(), 100, 100, 100 + c.width, 100 + c.height);
        EXPECT_EQ(count_calls("XGetImage"), c.smoothed ? 1u : 0u);
        EXPECT_EQ(count_calls("XFillRectangle"), c.smoothed ? 0u : 1u);
    }
}

TEST_F(ShapesOnWindow, RoundedOffOnlyForExactWords) {
    struct Case {
        const char* value;
        bool smoothed;
    };
    const Case cases[] = {{"off", false}, {"0", false}, {"OFF", true}, {"Off", true}, {"", true}, {"false", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TESSERA_ROUNDED", c.value, 1);
        x_calls().clear();
        fill_panel(display, window, gc, style(), 20, 20, 180, 54);
        EXPECT_EQ(count_calls("XGetImage"), c.smoothed ? 1u : 0u);
        EXPECT_EQ(count_calls("XFillArc"), c.smoothed ? 0u : 4u);
    }
}

TEST_F(ShapesOnWindow, UnreadableWindowGetsTheOpaqueImage) {
    struct Case {
        const char* what;
        Placement placement;
    };
    // Reading either window answers BadMatch.
    const Case cases[] = {
        {"not viewable", {0, 0, WINDOW_W, WINDOW_H, false}},
        {"partly off the screen", {1200, 0, WINDOW_W, WINDOW_H, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        open_window(shared_xvfb(), c.placement);
        g_untrapped_errors = 0;
        XErrorHandler before = XSetErrorHandler(count_untrapped);

        EXPECT_TRUE(draw_smooth_rounded_rect(display, window, gc, 100, 40, 260, 74, 8, green, 1.0));
        XSync(display, False);
        EXPECT_EQ(g_untrapped_errors, 0);
        XSetErrorHandler(before);

        ASSERT_EQ(count_calls("XGetImage"), 1u);
        const std::vector<XCall> writes = calls_named("XPutImage");
        ASSERT_EQ(writes.size(), 1u);
        // The whole image, unclipped, margin included.
        EXPECT_EQ(writes[0].x, 100 - 24);
        EXPECT_EQ(writes[0].y, 40 - 24);
        EXPECT_EQ(writes[0].width, 208u);
        EXPECT_EQ(writes[0].height, 82u);
        const ShapeImage opaque = render_shape_opaque(params_for(160, 34, 8, green, 1.0));
        EXPECT_EQ(writes[0].words, opaque.pixels);
        ASSERT_FALSE(writes[0].words.empty());
        EXPECT_EQ(writes[0].words[0], 0x2E3440u);  // nord's window background as the backdrop
    }
}

TEST_F(ShapesOnWindow, LastFillMarkSkipsTheOutlineOfAThinBorder) {
    struct Case {
        int32_t border_width;
        int32_t stroke_x0;
        bool outlined;
    };
    const Case cases[] = {
        {1, 20, false}, {0, 20, false},  // the smoothed image has its own border
        {2, 20, true},                   // a wider one is drawn over it
        {1, 21, true},                   // another rectangle always is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "border " << c.border_width << " at " << c.stroke_x0);
        const Style s = style(c.border_width);
        fill_rounded_rect(display, window, gc, s, 20, 20, 180, 54);
        EXPECT_TRUE(last_fill_mark().smoothed);
        x_calls().clear();
        stroke_rounded_rect(display, window, gc, s, c.stroke_x0, 20, 180, 54);
        EXPECT_EQ(count_calls("XDrawArc"), c.outlined ? 4u : 0u);
        EXPECT_FALSE(last_fill_mark().smoothed);

        x_calls().clear();  // the mark is used up: a second stroke draws
        stroke_rounded_rect(display, window, gc, s, 20, 20, 180, 54);
        EXPECT_EQ(count_calls("XDrawArc"), 4u);
    }

    const Style s = style(1);
    fill_rounded_rect(display, window, gc, s, 20, 20, 22, 54);  // too thin to smooth: plain
    EXPECT_FALSE(last_fill_mark().smoothed);
    x_calls().clear();
    stroke_rounded_rect(display, window, gc, s, 20, 20, 22, 54);
    EXPECT_EQ(count_calls("XDrawArc"), 4u);
}

TEST_F(ShapesOnWindow, FillPanelSmoothedDrawsNoOutline) {
    fill_panel(display, window, gc, style(2), 20, 20, 180, 54);
    EXPECT_EQ(count_calls("XPutImage"), 1u);
    EXPECT_EQ(count_calls("XDrawArc") + count_calls("XDrawLine") + count_calls("XDrawRectangle"), 0u);
}

TEST_F(ShapesOnWindow, CacheIsEmptiedPastItsLimit) {
    // Far below the window: every shape is cached, none is drawn.
    auto draw_width = [&](int32_t w) {
        return draw_smooth_rounded_rect(display, window, gc, 0, 5000, w, 5010, 4, green, 1.0);
    };
    for (int32_t w = 3; w < 3 + static_cast<int32_t>(SHAPE_CACHE_LIMIT) + 1; ++w) ASSERT_TRUE(draw_width(w));
    EXPECT_EQ(shape_cache().size(), SHAPE_CACHE_LIMIT + 1);
    ASSERT_TRUE(draw_width(3));  // equal shapes reuse their image
    EXPECT_EQ(shape_cache().size(), SHAPE_CACHE_LIMIT + 1);

    const int32_t newest = 3 + static_cast<int32_t>(SHAPE_CACHE_LIMIT) + 1;  // the 1026th
    ASSERT_TRUE(draw_width(newest));
    ASSERT_EQ(shape_cache().size(), 1u);
    EXPECT_EQ(shape_cache().begin()->first.width, newest);
    EXPECT_TRUE(x_calls().empty());
}

TEST_F(ShapesOnWindow, WithoutThemeArcsFromThirteenPixels) {
    select_theme(nullptr);
    reset_toolkit_settings();
    ASSERT_FALSE(rounded_corners_in_effect());
    paint_background(0);
    const Style s = style();

    // 13 x 13: two rectangles and four radius-6 arcs; the corner pixel stays bare.
    fill_rounded_rect(display, window, gc, s, 10, 10, 23, 23);
    const std::vector<XCall> arcs = calls_named("XFillArc");
    ASSERT_EQ(arcs.size(), 4u);
    const struct { int x, y, angle; } expected[] = {{10, 10, 5760}, {11, 10, 0}, {11, 11, 17280}, {10, 11, 11520}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arcs[i].x, expected[i].x);
        EXPECT_EQ(arcs[i].y, expected[i].y);
        EXPECT_EQ(arcs[i].angle, expected[i].angle);
        EXPECT_EQ(arcs[i].width, 12u);
        EXPECT_EQ(arcs[i].height, 12u);
    }
    EXPECT_EQ(count_calls("XFillRectangle"), 2u);
    EXPECT_EQ(pixel_at(10, 10), 0u);
    EXPECT_EQ(pixel_at(16, 16), s.bg_pixel);

    // Below 13 in either direction: one plain rectangle, corners filled.
    struct Size {
        int32_t w, h;
    };
    for (const Size size : {Size{12, 30}, Size{30, 12}, Size{12, 12}}) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
        x_calls().clear();
        fill_rounded_rect(display, window, gc, s, 100, 100, 100 + size.w, 100 + size.h);
        EXPECT_EQ(count_calls("XFillArc"), 0u);
        EXPECT_EQ(count_calls("XFillRectangle"), 1u);
        EXPECT_EQ(pixel_at(100, 100), s.bg_pixel);
    }

    // The outline has its arcs whatever the size, and panels get one.
    x_calls().clear();
    stroke_rounded_rect(display, window, gc, s, 200, 100, 208, 108);
    EXPECT_EQ(count_calls("XDrawLine"), 4u);
    EXPECT_EQ(count_calls("XDrawArc"), 4u);
    x_calls().clear();
    fill_panel(display, window, gc, s, 200, 100, 360, 134);
    EXPECT_EQ(count_calls("XGetImage"), 0u);
    EXPECT_EQ(count_calls("XFillArc"), 4u);
    EXPECT_EQ(count_calls("XDrawArc"), 4u);
    EXPECT_EQ(pixel_at(280, 100), s.border_pixel);  // top edge of the outline
    EXPECT_EQ(pixel_at(280, 117), s.bg_pixel);

    Style square = s;
    square.corner_radius = 0;
    x_calls().clear();
    stroke_rounded_rect(display, window, gc, square, 200, 150, 260, 170);
    EXPECT_EQ(count_calls("XDrawRectangle"), 1u);
}

TEST_F(ShapesOnWindow, StyleWithoutColoursIsDrawnPlainly) {
    Style s = style();
    s.rgb_valid = false;
    fill_panel(display, window, gc, s, 20, 20, 180, 54);
    EXPECT_EQ(count_calls("XGetImage"), 0u);
    EXPECT_EQ(count_calls("XFillArc"), 4u);
}

TEST_F(ShapesOnWindow, ButtonFaceUsesTheSmallRadiusAtAnySize) {
    // 300 x 100 would take the large radius (18) as a panel; a button keeps 8.
    fill_button_face(display, window, gc, style(), 50, 50, 350, 150);
    fill_panel(display, window, gc, style(), 50, 50, 350, 150);
    ASSERT_EQ(shape_cache().size(), 2u);
    std::vector<int32_t> radii;
    for (const auto& entry : shape_cache()) radii.push_back(entry.first.radius);
    std::sort(radii.begin(), radii.end());
    EXPECT_EQ(radii, (std::vector<int32_t>{8, 18}));
}

class ShapesOnShallowScreen : public ShapesOnWindow {
protected:
    void SetUp() override { open_window(shared_xvfb(16), Placement{0, 0, WINDOW_W, WINDOW_H, true}); }
};

TEST_F(ShapesOnShallowScreen, SixteenBitsDrawPlainly) {
    ASSERT_EQ(DefaultDepth(display, DefaultScreen(display)), 16);
    EXPECT_FALSE(draw_smooth_rounded_rect(display, window, gc, 20, 20, 180, 54, 8, green, 1.0));
    const Style s = style();
    fill_panel(display, window, gc, s, 20, 20, 180, 54);
    EXPECT_EQ(count_calls("XGetImage"), 0u);
    EXPECT_EQ(count_calls("XPutImage"), 0u);
    EXPECT_EQ(count_calls("XFillArc"), 4u);
    EXPECT_EQ(pixel_at(100, 37), s.bg_pixel);
    EXPECT_TRUE(shape_cache().empty());
}

}  // namespace

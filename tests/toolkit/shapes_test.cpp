// Rounded shapes: the radius rule and the two image renderers as plain data,
// then the drawing paths on a real Xvfb with a spy in front of the Xlib calls
// that read, write and draw, so each test sees which path was taken.
#include "toolkit/shapes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/settings.h"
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

// ---- Shape images -------------------------------------------------------------

uint32_t at(const ShapeImage& image, int32_t x, int32_t y) {
    return image.pixels[static_cast<size_t>(y + image.margin) * static_cast<size_t>(image.width) +
                        static_cast<size_t>(x + image.margin)];
}

ShapeParams flat_params(int32_t w, int32_t h, int32_t r, int32_t b, Rgb colour) {
    ShapeParams p;
    p.width = w;
    p.height = h;
    p.radius = r;
    p.border = b;
    p.top_rgb = p.bottom_rgb = p.border_rgb = colour;
    return p;
}

// The built-in look's 160 x 34 button face with radius 8.
ShapeParams button_face() {
    ShapeParams p;
    p.width = 160;
    p.height = 34;
    p.radius = 8;
    p.border = 1;
    p.shadow_offset_y = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = 0.45;
    p.top_rgb = {40, 50, 60};
    p.bottom_rgb = {30, 40, 50};
    p.border_rgb = {200, 210, 220};
    p.backdrop_rgb = {13, 17, 23};
    return p;
}

TEST(RenderShapeImage, MarginAndSize) {
    struct Case {
        ShapeParams params;
        int32_t margin, width, height;
    };
    ShapeParams lifted = button_face();
    lifted.shadow_offset_y = -3;
    ShapeParams no_shadow = button_face();
    no_shadow.shadow_alpha = 0;
    const Case cases[] = {
        {button_face(), 24, 208, 82},
        {lifted, 21, 202, 76},  // |offset| counts
        {no_shadow, 2, 164, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin);
        for (const ShapeImage& image : {render_shape_image(c.params), render_shape_opaque(c.params)}) {
            EXPECT_EQ(image.margin, c.margin);
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        }
    }
}

TEST(RenderShapeImage, CornerCoverageOfARoundedSquare) {
    const Rgb colour{100, 150, 200};
    const ShapeImage image = render_shape_image(flat_params(10, 10, 4, 0, colour));
    EXPECT_EQ(at(image, 0, 0), 0u);           // outside the corner's curve
    EXPECT_EQ(at(image, 1, 1), 0xF66496C8u);  // covered 0.964: alpha 246, colour kept
    EXPECT_EQ(at(image, 0, 1), 0x336496C8u);  // covered 0.199
    EXPECT_EQ(at(image, 1, 0), 0x336496C8u);
    EXPECT_EQ(at(image, 8, 8), 0xF66496C8u);  // all four corners alike
    EXPECT_EQ(at(image, 9, 9), 0u);
    EXPECT_EQ(at(image, 5, 0), 0xFF6496C8u);  // a straight edge is fully covered
    EXPECT_EQ(at(image, -1, 5), 0u);          // and the pixel beyond it empty
    EXPECT_EQ(at(image, 5, 5), 0xFF6496C8u);
}

TEST(RenderShapeImage, InteriorFollowsTheRowGradient) {
    ShapeParams p = flat_params(11, 11, 0, 0, Rgb{});
    p.bottom_rgb = {255, 255, 255};
    const ShapeImage image = render_shape_image(p);
    EXPECT_EQ(at(image, 5, 1), 0xFF1A1A1Au);   // 25.5 rounds up
    EXPECT_EQ(at(image, 5, 5), 0xFF808080u);   // 127.5 rounds up
    EXPECT_EQ(at(image, 5, 10), 0xFFFFFFFFu);
    EXPECT_EQ(at(image, 5, 0), 0xFF000000u);

    ShapeParams one_row = p;
    one_row.height = 1;  // no gradient over a single row: the top colour
    EXPECT_EQ(at(render_shape_image(one_row), 5, 0), 0xFF000000u);
}

TEST(RenderShapeImage, BorderIsMixedInAlongTheEdge) {
    ShapeParams p = flat_params(10, 10, 0, 1, Rgb{100, 100, 100});
    p.border_rgb = {200, 0, 51};
    const ShapeImage image = render_shape_image(p);
    EXPECT_EQ(at(image, 0, 5), 0xFF96324Cu);  // half-way: 75.5 rounds up to 76
    EXPECT_EQ(at(image, 5, 9), 0xFF96324Cu);
    EXPECT_EQ(at(image, 1, 5), 0xFF646464u);  // one pixel in: the fill
    EXPECT_EQ(at(image, 5, 5), 0xFF646464u);
}

TEST(RenderShapeImage, ShadowReachesTwoAboveAndFourteenBelow) {
    const ShapeImage image = render_shape_image(button_face());
    struct Case {
        int32_t x, y;
        uint32_t pixel;
    };
    const Case cases[] = {
        {80, -3, 0u},           // beyond the soft edge
        {80, -2, 0u},           // inside it, but alpha rounds to 0
        {80, -1, 0x03000000u},  // black shadow, alpha 3
        {80, 40, 0x34000000u},
        {80, 46, 0x03000000u},  // 13 below the last row
        {80, 47, 0u},
        {-1, 17, 0x34000000u},
        {80, 33, 0xFF737D87u},  // bottom edge: border mix, fully covered
        {0, 17, 0xFF76808Au},
        {0, 29, 0x6A6C7177u},   // part shape, part shadow: stored unpremultiplied
        {4, 33, 0x85555A5Eu},
        {80, 17, 0xFF232D37u},  // interior: row colour 35.15 -> 35
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(at(image, c.x, c.y), c.pixel);
    }
    for (int32_t i = 0; i < image.width; ++i) {
        EXPECT_EQ(image.pixels[static_cast<size_t>(i)], 0u);                          // first row
        EXPECT_EQ(image.pixels[image.pixels.size() - 1 - static_cast<size_t>(i)], 0u);  // last row
    }
}

TEST(RenderShapeOpaque, ComposedOverTheBackdrop) {
    const ShapeImage image = render_shape_opaque(button_face());
    struct Case {
        int32_t x, y;
        uint32_t pixel;
    };
    const Case cases[] = {
        {80, -3, 0x0D1117u},  // the plain backdrop
        {-20, -20, 0x0D1117u},
        {80, 40, 0x0A0E12u},  // darkened by the shadow
        {80, 33, 0x737D87u},
        {0, 29, 0x34393Eu},
        {4, 33, 0x33373Cu},
        {80, 17, 0x232D37u},  // interior shortcut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(at(image, c.x, c.y), c.pixel);
    }
    for (uint32_t pixel : image.pixels) ASSERT_EQ(pixel >> 24, 0u);
}

// ---- Renderers against a plain per-pixel reading of the formulas -------------

// Every pixel computed on its own, with no shortcut beyond the interior one:
// what the fast renderers must equal word for word.
struct ReferenceShape {
    const ShapeParams& p;

    int32_t margin() const { return p.shadow_alpha > 0 ? 2 + std::abs(p.shadow_offset_y) + p.shadow_blur : 2; }

    static int32_t round(double v) { return static_cast<int32_t>(std::lround(v)); }

    Rgb row(int32_t y) const {
        double t = 0.0;
        if (p.height >= 2) t = std::clamp(static_cast<double>(y) / (p.height - 1), 0.0, 1.0);
        auto mix = [t](int32_t a, int32_t b) { return round(a + (b - a) * t); };
        return Rgb{mix(p.top_rgb.red, p.bottom_rgb.red), mix(p.top_rgb.green, p.bottom_rgb.green),
                   mix(p.top_rgb.blue, p.bottom_rgb.blue)};
    }

    static double distance(double qx, double q, double r) {
        return std::sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(q, 0.0) * std::max(q, 0.0)) +
               std::min(std::max(qx, q), 0.0) - r;
    }

    // Returns the alpha image's word when `opaque` is false, else the opaque one.
    uint32_t pixel(int32_t x, int32_t y, bool opaque) const {
        const double w = p.width, h = p.height, r = p.radius, b = p.border;
        const Rgb g = row(y);
        if (p.radius < x && x < p.width - p.radius - 1 && p.border < y && y < p.height - p.border - 1 &&
            p.border < x && x < p.width - p.border - 1) {
            return (opaque ? 0u : 0xFF000000u) | pack_rgb(g.red, g.green, g.blue);
        }
        const double qx = std::abs(x + 0.5 - w / 2) - (w / 2 - r);
        double shadow = 0.0;
        if (p.shadow_alpha > 0) {
            const double qs = std::abs(y - p.shadow_offset_y + 0.5 - h / 2) - (h / 2 - r);
            const double blur = p.shadow_blur > 0 ? p.shadow_blur : 1;
            const double t = 0.5 - distance(qx, qs, r) / blur;
            shadow = p.shadow_alpha * (t >= 1 ? 1.0 : t <= 0 ? 0.0 : t * t * (3 - 2 * t));
        }
        const double qy = std::abs(y + 0.5 - h / 2) - (h / 2 - r);
        const double d = distance(qx, qy, r);
        const double cov = std::min(0.5 - d, 1.0);
        Rgb f = g;
        if (cov > 0 && p.border > 0 && d > -b) {
            const double k = std::clamp((d + b) / b, 0.0, 1.0);
            auto mix = [k](int32_t a, int32_t e) { return round(a + (e - a) * k); };
            f = Rgb{mix(g.red, p.border_rgb.red), mix(g.green, p.border_rgb.green), mix(g.blue, p.border_rgb.blue)};
        }
        if (opaque) {
            const Rgb& k = p.backdrop_rgb;
            const double dr = round(k.red - k.red * shadow), dg = round(k.green - k.green * shadow),
                         db = round(k.blue - k.blue * shadow);
            if (cov <= 0) return pack_rgb(round(dr), round(dg), round(db));
            return pack_rgb(round((f.red - dr) * cov + dr), round((f.green - dg) * cov + dg),
                            round((f.blue - db) * cov + db));
        }
        if (cov <= 0) return shadow <= 0 ? 0u : static_cast<uint32_t>(round(255 * shadow)) << 24;
        const double a = shadow * (1 - cov) + cov;
        return static_cast<uint32_t>(round(255 * a)) << 24 |
               pack_rgb(round(f.red * cov / a), round(f.green * cov / a), round(f.blue * cov / a));
    }
};

std::string describe(const ShapeParams& p) {
    return testing::PrintToString(std::vector<double>{
        double(p.width), double(p.height), double(p.radius), double(p.border), double(p.shadow_offset_y),
        double(p.shadow_blur), p.shadow_alpha, double(pack_rgb(p.top_rgb.red, p.top_rgb.green, p.top_rgb.blue)),
        double(pack_rgb(p.bottom_rgb.red, p.bottom_rgb.green, p.bottom_rgb.blue)),
        double(pack_rgb(p.border_rgb.red, p.border_rgb.green, p.border_rgb.blue)),
        double(pack_rgb(p.backdrop_rgb.red, p.backdrop_rgb.green, p.backdrop_rgb.blue))});
}

// Empty when `image` equals the reference in size and every word, else the first difference.
std::string reference_mismatch(const ShapeParams& p, const ShapeImage& image, bool opaque) {
    const ReferenceShape reference{p};
    const int32_t m = reference.margin();
    const int32_t width = std::max(p.width + 2 * m, 0), height = std::max(p.height + 2 * m, 0);
    if (image.margin != m || image.width != width || image.height != height ||
        image.pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return "size differs";
    }
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            const uint32_t want = reference.pixel(i - m, j - m, opaque);
            const uint32_t got = image.pixels[static_cast<size_t>(j) * static_cast<size_t>(width) +
                                              static_cast<size_t>(i)];
            if (got != want) {
                return testing::PrintToString(std::vector<int64_t>{i - m, j - m, want, got}) + " (x, y, want, got)";
            }
        }
    }
    return {};
}

void expect_like_reference(const ShapeParams& p) {
    SCOPED_TRACE("w h r b oy blur alpha top bottom border backdrop = " + describe(p));
    EXPECT_EQ(reference_mismatch(p, render_shape_image(p), false), "");
    EXPECT_EQ(reference_mismatch(p, render_shape_opaque(p), true), "");
}

// A fixed-seed generator (splitmix64), the same sequence on every platform.
struct SeededDice {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t pick(int32_t lo, int32_t hi) {  // lo..hi inclusive
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    Rgb colour() { return Rgb{pick(0, 255), pick(0, 255), pick(0, 255)}; }
};

ShapeParams random_shape(SeededDice& dice, int32_t width, int32_t height) {
    const double alphas[] = {0.0, 0.225, 0.45};
    ShapeParams p;
    p.width = width;
    p.height = height;
    p.radius = dice.pick(0, std::min(width, height) / 2);
    p.border = dice.pick(0, 3);
    p.shadow_offset_y = dice.pick(-8, 8);
    p.shadow_blur = dice.pick(0, 20);
    p.shadow_alpha = alphas[dice.pick(0, 2)];
    p.top_rgb = dice.colour();
    p.bottom_rgb = dice.colour();
    p.border_rgb = dice.colour();
    p.backdrop_rgb = dice.colour();
    return p;
}

TEST(RenderShapeReference, EdgeCasesMatchEveryPixel) {
    struct Case {
        int32_t w, h, r, b, oy, blur;
        double alpha;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, 0.0},     {1, 1, 0, 3, 8, 20, 0.45},  {1, 120, 0, 1, 6, 16, 0.45},
        {120, 1, 0, 1, -6, 16, 0.45}, {2, 2, 1, 3, 0, 0, 0.225},  {3, 40, 1, 2, 1, 1, 0.45},
        {10, 10, 5, 0, 0, 0, 0.45},  {11, 11, 5, 3, -8, 0, 0.45}, {40, 30, 0, 3, 8, 20, 0.225},
        {40, 30, 15, 1, 0, 0, 0.45}, {33, 64, 16, 2, -1, 3, 0.0}, {160, 34, 8, 1, 6, 16, 0.45},
        {588, 67, 18, 1, 6, 16, 0.45}, {20, 10, 9, 1, 2, 4, 0.45},  {10, 10, 12, 2, 0, 3, 0.45},
        {20, 20, -3, 0, 0, 2, 0.45}, {20, 20, 0, -2, 4, 2, 0.225}, {-3, 5, 0, 0, 1, 1, 0.45},
        {-10, 5, 0, 0, 0, 0, 0.0},  // no columns at all
    };
    for (const Case& c : cases) {
        ShapeParams p = button_face();
        p.width = c.w;
        p.height = c.h;
        p.radius = c.r;
        p.border = c.b;
        p.shadow_offset_y = c.oy;
        p.shadow_blur = c.blur;
        p.shadow_alpha = c.alpha;
        expect_like_reference(p);
    }
    // Channels out of range round halves away from zero on both sides, as lround does.
    ShapeParams odd = flat_params(11, 11, 3, 1, Rgb{-255, 300, -1});
    odd.bottom_rgb = {0, -300, 256};
    odd.shadow_alpha = 0.45;
    odd.shadow_blur = 4;
    expect_like_reference(odd);
}

TEST(RenderShapeReference, RandomShapesMatchEveryPixel) {
    SeededDice dice{20240501};
    for (int n = 0; n < 3000; ++n) {
        const ShapeParams p = random_shape(dice, dice.pick(1, 120), dice.pick(1, 120));
        expect_like_reference(p);
        if (testing::Test::HasFailure()) return;  // one failing shape is enough to read
    }
    const struct { int32_t w, h; } faces[] = {{540, 19}, {160, 34}, {208, 82}};
    for (const auto& face : faces) {
        for (int n = 0; n < 20; ++n) expect_like_reference(random_shape(dice, face.w, face.h));
    }
}

TEST(ShapeParamsHash, EqualKeysHashAlike) {
    ShapeParams a = button_face(), b = button_face();
    EXPECT_EQ(ShapeParamsHash{}(a), ShapeParamsHash{}(b));
    a.shadow_alpha = 0.0;
    b.shadow_alpha = -0.0;
    ASSERT_EQ(a, b);
    EXPECT_EQ(ShapeParamsHash{}(a), ShapeParamsHash{}(b));
    b = a;
    b.border_rgb.blue += 1;
    EXPECT_NE(ShapeParamsHash{}(a), ShapeParamsHash{}(b));
}

// A shape pixel over a window pixel as the definition reads: per channel
// (shape * a + ground * (255 - a)) / 255 in integers, the top byte left 0.
uint32_t blend_by_division(uint32_t shape, uint32_t ground) {
    const uint32_t a = shape >> 24;
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t s = (shape >> shift) & 0xFFu, g = (ground >> shift) & 0xFFu;
        result |= (s * a + g * (255 - a)) / 255 << shift;
    }
    return result;
}

TEST(BlendShapePixel, EqualsIntegerDivisionForEveryAlphaAndChannelPair) {
    // Each channel of the result depends only on a and that channel's two values,
    // so walking every (a, shape, ground) triple once, in all three channels at
    // the same time with different values, covers the whole domain.
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t sv = 0; sv < 256; ++sv) {
            for (uint32_t gv = 0; gv < 256; ++gv) {
                const uint32_t s2 = (sv + 85) & 0xFF, g2 = (gv * 7 + 3) & 0xFF;
                const uint32_t s3 = 255 - sv, g3 = 255 - gv;
                const uint32_t shape = a << 24 | sv << 16 | s2 << 8 | s3;
                const uint32_t ground = 0xAB000000u | gv << 16 | g2 << 8 | g3;  // the pad byte is ignored
                if (blend_shape_pixel(shape, ground) != blend_by_division(shape, ground) && ++mismatches <= 5) {
                    ADD_FAILURE() << std::hex << "shape " << shape << " over " << ground;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(RoundToInt, RoundsHalvesAwayFromZeroAndNarrowsAsLroundDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double value; int32_t expected; } cases[] = {
        {0.0, 0}, {0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}, {2.4999999, 2},
        {0.49999999999999994, 0},          // adding 0.5 first would give 1
        {4503599627370495.5, 0},           // 2^52 - 0.5 rounds up to 2^52, whose low 32 bits are 0
        {4503599627370497.0, 1},           // 2^52 + 1: whole already, narrowed to 32 bits
        {1099511627776.5, 1},              // 2^40 + 0.5 -> 2^40 + 1 -> 1
        {-2147483648.4, std::numeric_limits<int32_t>::min()},
        {9.3e18, 0}, {-1e300, 0}, {inf, 0}, {-inf, 0}, {nan, 0},  // no 64-bit answer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_int(c.value), c.expected) << c.value;
        if (std::abs(c.value) < 9e18) {
            EXPECT_EQ(round_to_int(c.value), static_cast<int32_t>(std::lround(c.value))) << c.value;
        }
    }
}

TEST(BlendShapeRow, EqualsIntegerDivisionAtAnyAlignmentAndRowLength) {
    // The same domain a row at a time: one row per (a, shape value) with every
    // ground value, the ground bytes one past a word boundary as a fetched
    // image's rows may be, cut into pieces of 1 to 9 pixels so that the
    // four-at-a-time part and the pixel-by-pixel rest both meet every value.
    std::vector<uint32_t> shape(256), out(256);
    std::vector<unsigned char> ground_bytes(256 * 4 + 1);
    unsigned char* ground = ground_bytes.data() + 1;
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t sv = 0; sv < 256; ++sv) {
            for (uint32_t gv = 0; gv < 256; ++gv) {
                shape[gv] = a << 24 | sv << 16 | (255 - sv) << 8 | ((sv + gv) & 0xFF);
                const uint32_t word = (gv * 13 & 0xFF) << 24 | gv << 16 | (gv ^ 0x5A) << 8 | (255 - gv);
                std::memcpy(ground + gv * 4, &word, 4);
            }
            for (uint32_t begin = 0, piece = 1 + (a + sv) % 9; begin < 256; begin += piece, piece = 1 + (piece + 4) % 9) {
                const uint32_t count = std::min<uint32_t>(piece, 256 - begin);
                blend_shape_row(shape.data() + begin, ground + begin * 4, out.data() + begin, static_cast<int32_t>(count));
            }
            for (uint32_t gv = 0; gv < 256; ++gv) {
                uint32_t word;
                std::memcpy(&word, ground + gv * 4, 4);
                if (out[gv] != blend_by_division(shape[gv], word) && ++mismatches <= 5) {
                    ADD_FAILURE() << std::hex << "shape " << shape[gv] << " over " << word << " gave " << out[gv];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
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

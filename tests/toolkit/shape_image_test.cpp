// Smoothed shape images as plain data: the margin, coverage, gradient, border
// and shadow of the alpha image and the opaque one, both against a plain
// per-pixel reading of the formulas, and the cache key's hash.
#include "toolkit/shape_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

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

}  // namespace

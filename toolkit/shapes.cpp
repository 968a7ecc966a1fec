#include "toolkit/shapes.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/x_error_trap.h"
#include "toolkit/settings.h"
#include "toolkit/styles.h"

namespace {

constexpr int32_t MAX_REQUESTED_RADIUS = 40;

// Per channel (shape * a + ground * (255 - a)) / 255, rounded down, one pixel
// at a time: a row's last few and images not in the host's 32-bit layout. No
// branch on a (0 and 255 come out exact by themselves); the division is a
// multiply and shift that equals it for every sum up to 255 * 255.
inline uint32_t blend(uint32_t shape, uint32_t ground) {
    const uint32_t a = shape >> 24, rest = 255 - a;
    auto channel = [&](int shift) {
        const uint32_t sum = ((shape >> shift) & 0xFFu) * a + ((ground >> shift) & 0xFFu) * rest;
        return ((sum * 0x8081u) >> 23) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Arc angles in 1/64 degree.
constexpr int ANGLE_0 = 0;
constexpr int ANGLE_90 = 5760;
constexpr int ANGLE_180 = 11520;
constexpr int ANGLE_270 = 17280;

// X extents are unsigned; an inverted rectangle covers nothing rather than 65k pixels.
unsigned extent(int32_t value) { return value > 0 ? static_cast<unsigned>(value) : 0u; }

int32_t limit_radius(int32_t radius, int32_t width, int32_t height) {
    return std::max(std::min(radius, std::min(width, height) / 2), 0);
}

Rgb lighter(Rgb c, double f) {
    auto up = [f](int32_t v) { return round_to_int(v + (255 - v) * f); };
    return Rgb{up(c.red), up(c.green), up(c.blue)};
}

Rgb darker(Rgb c, double f) {
    auto down = [f](int32_t v) { return round_to_int(v - v * f); };
    return Rgb{down(c.red), down(c.green), down(c.blue)};
}

// The gradient and border colours a style's smoothed shapes are drawn with.
ShapeColors style_shape_colors(const Style& style) {
    const RoundedLook& look = rounded_look();
    return ShapeColors{lighter(style.bg_rgb, look.lighten), darker(style.bg_rgb, look.darken),
                       style.border_rgb};
}

bool smoothing_allowed(const Style& style) { return rounded_corners_in_effect() && style.rgb_valid; }

// The four quarter arcs of a rounded rectangle, filled or outlined.
enum class ArcPaint { fill, outline };

void corner_arcs(Display* display, Drawable drawable, GC gc, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1, int32_t r, ArcPaint paint) {
    const unsigned size = extent(2 * r);
    const struct { int32_t x, y; int start; } arcs[] = {
        {x0, y0, ANGLE_90},
        {x1 - 2 * r, y0, ANGLE_0},
        {x1 - 2 * r, y1 - 2 * r, ANGLE_270},
        {x0, y1 - 2 * r, ANGLE_180},
    };
    for (const auto& arc : arcs) {
        if (paint == ArcPaint::fill) {
            XFillArc(display, drawable, gc, arc.x, arc.y, size, size, arc.start, ANGLE_90);
        } else {
            XDrawArc(display, drawable, gc, arc.x, arc.y, size, size, arc.start, ANGLE_90);
        }
    }
}

// ---- Shape images -------------------------------------------------------

uint64_t fnv_fold(uint64_t hash, uint64_t value) {
    constexpr uint64_t FNV_PRIME = 1099511628211ull;
    return (hash ^ value) * FNV_PRIME;
}

uint32_t rgb_word(Rgb c) { return pack_rgb(c.red, c.green, c.blue); }

uint32_t rgb_word(double red, double green, double blue) {
    return pack_rgb(round_to_int(red), round_to_int(green), round_to_int(blue));
}

int32_t shape_margin(const ShapeParams& p) {
    return p.shadow_alpha > 0 ? 2 + std::abs(p.shadow_offset_y) + p.shadow_blur : 2;
}

// The gradient colour of shape row y (rows outside take the nearer end).
Rgb row_color(const ShapeParams& p, int32_t y) {
    double t = 0.0;
    if (p.height >= 2) t = std::clamp(static_cast<double>(y) / (p.height - 1), 0.0, 1.0);
    auto mix = [t](int32_t top, int32_t bottom) { return round_to_int(top + (bottom - top) * t); };
    return Rgb{mix(p.top_rgb.red, p.bottom_rgb.red), mix(p.top_rgb.green, p.bottom_rgb.green),
               mix(p.top_rgb.blue, p.bottom_rgb.blue)};
}

// Signed distance to a rounded box of half size (hw, hh) and radius r, from
// the pixel's offsets to the box centre: negative inside.
double box_distance(double qx, double qy, double r) {
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// What one pixel outside the interior shortcut is made of.
struct EdgeSample {
    double shadow = 0.0;    // S
    double coverage = 0.0;  // cov, at most 1
    Rgb fill;               // F, meaningful only when coverage > 0
};

// The parts of a pixel's sample that depend on its row only.
struct RowTerms {
    int32_t y = 0;
    Rgb color;
    double qy = 0.0;
    double qs = 0.0;          // meaningful only with a shadow
    double flat_limit = 0.0;  // columns with qx <= this sample alike
};

RowTerms row_terms(const ShapeParams& p, int32_t y) {
    const double h = p.height, r = p.radius;
    RowTerms row;
    row.y = y;
    row.color = row_color(p, y);
    row.qy = std::abs(y + 0.5 - h / 2) - (h / 2 - r);
    row.flat_limit = std::min(row.qy, 0.0);
    if (p.shadow_alpha > 0) {
        row.qs = std::abs(y - p.shadow_offset_y + 0.5 - h / 2) - (h / 2 - r);
        row.flat_limit = std::min(row.flat_limit, row.qs);
    }
    return row;
}

// The column offset of box_distance; exact, as every term is a multiple of 0.5.
double column_q(const ShapeParams& p, int32_t x) {
    const double w = p.width, r = p.radius;
    return std::abs(x + 0.5 - w / 2) - (w / 2 - r);
}

EdgeSample edge_sample(const ShapeParams& p, double qx, const RowTerms& row) {
    const double r = p.radius, b = p.border;
    EdgeSample sample;
    if (p.shadow_alpha > 0) {
        const double blur = p.shadow_blur > 0 ? p.shadow_blur : 1;
        const double t = 0.5 - box_distance(qx, row.qs, r) / blur;
        const double s = t >= 1 ? 1.0 : t <= 0 ? 0.0 : t * t * (3 - 2 * t);
        sample.shadow = p.shadow_alpha * s;
    }
    const double d = box_distance(qx, row.qy, r);
    sample.coverage = std::min(0.5 - d, 1.0);
    sample.fill = row.color;
    if (sample.coverage > 0 && p.border > 0 && d > -b) {
        const double k = std::clamp((d + b) / b, 0.0, 1.0);
        auto mix = [k](int32_t f, int32_t edge) { return round_to_int(f + (edge - f) * k); };
        sample.fill = Rgb{mix(row.color.red, p.border_rgb.red), mix(row.color.green, p.border_rgb.green),
                          mix(row.color.blue, p.border_rgb.blue)};
    }
    return sample;
}

uint32_t alpha_pixel(const EdgeSample& s) {
    if (s.coverage <= 0) {
        if (s.shadow <= 0) return 0;
        return static_cast<uint32_t>(round_to_int(255 * s.shadow)) << 24;
    }
    const double a = s.shadow * (1 - s.coverage) + s.coverage;
    const double scale = s.coverage / a;
    const uint32_t alpha = static_cast<uint32_t>(round_to_int(255 * a)) << 24;
    return alpha | rgb_word(s.fill.red * scale, s.fill.green * scale, s.fill.blue * scale);
}

uint32_t opaque_pixel(const EdgeSample& s, Rgb backdrop) {
    const double dr = round_to_int(backdrop.red - backdrop.red * s.shadow);
    const double dg = round_to_int(backdrop.green - backdrop.green * s.shadow);
    const double db = round_to_int(backdrop.blue - backdrop.blue * s.shadow);
    if (s.coverage <= 0) return rgb_word(dr, dg, db);
    const double c = s.coverage;
    return rgb_word((s.fill.red - dr) * c + dr, (s.fill.green - dg) * c + dg, (s.fill.blue - db) * c + db);
}

enum class ShapeKind { alpha, opaque };

uint32_t edge_pixel(const ShapeParams& p, ShapeKind kind, double qx, const RowTerms& row) {
    const EdgeSample s = edge_sample(p, qx, row);
    return kind == ShapeKind::alpha ? alpha_pixel(s) : opaque_pixel(s, p.backdrop_rgb);
}

// The first column of the left half (image columns 0..half-1) that takes the
// interior shortcut, or half. The shortcut covers columns max(r, b) < x <
// w - max(r, b) - 1, a range symmetric about the mirror line, so within the
// half it runs from its start to the half's end.
int32_t interior_from(const ShapeParams& p, int32_t y, int32_t margin, int32_t half) {
    const int64_t lo = std::max(p.radius, p.border);
    const bool row_inside = p.border < y && y < p.height - p.border - 1;
    if (!row_inside || lo + 1 > int64_t{p.width} - lo - 2) return half;
    return static_cast<int32_t>(std::clamp<int64_t>(lo + 1 + margin, 0, half));
}

// Each row is computed for its left half and mirrored: image columns i and
// W - 1 - i have exactly opposite x + 0.5 - w/2 (all terms are multiples of
// 0.5, so nothing rounds) and the interior test is symmetric. Towards the
// middle qx only falls; once qx <= min(qy, qs, 0) both distances reduce to
// their row terms (max(qx, 0) is 0 and max(qx, q) is q), so every edge pixel
// from there to the interior equals the first one. Kept as one flat loop so
// the row terms stay at hand and only the columns before that point pay for
// a distance.
ShapeImage render_shape(const ShapeParams& p, ShapeKind kind) {
    ShapeImage image;
    image.margin = shape_margin(p);
    image.width = std::max(p.width + 2 * image.margin, 0);
    image.height = std::max(p.height + 2 * image.margin, 0);
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0u);
    const uint32_t opaque_alpha = kind == ShapeKind::alpha ? 0xFF000000u : 0u;
    const int32_t half = (image.width + 1) / 2;
    for (int32_t j = 0; j < image.height; ++j) {
        const RowTerms row = row_terms(p, j - image.margin);
        uint32_t* line = image.pixels.data() + static_cast<size_t>(j) * static_cast<size_t>(image.width);
        const int32_t inner = interior_from(p, row.y, image.margin, half);
        for (int32_t i = 0; i < inner; ++i) {
            const double qx = column_q(p, i - image.margin);
            const uint32_t word = edge_pixel(p, kind, qx, row);
            if (qx <= row.flat_limit) {
                std::fill(line + i, line + inner, word);
                break;
            }
            line[i] = word;
        }
        std::fill(line + inner, line + half, opaque_alpha | rgb_word(row.color));
        std::reverse_copy(line, line + image.width / 2, line + half);
    }
    return image;
}

// ---- Composition on the window --------------------------------------------

// An image fetched from the server.
struct FetchedImage {
    XImage* image = nullptr;
    ~FetchedImage() { if (image) XDestroyImage(image); }
};

// An XImage over a buffer we own: detached before Xlib frees the image.
struct BorrowedImage {
    XImage* image = nullptr;
    ~BorrowedImage() {
        if (!image) return;
        image->data = nullptr;
        XDestroyImage(image);
    }
};

struct ClipRect {
    int32_t x0, y0, x1, y1;
    int32_t width() const { return x1 - x0; }
    int32_t height() const { return y1 - y0; }
};

bool put_pixels(Display* display, Drawable drawable, GC gc, std::vector<uint32_t>& pixels,
                int32_t width, int32_t height, int32_t x, int32_t y) {
    const int screen = DefaultScreen(display);
    BorrowedImage wrapped;
    wrapped.image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), extent(width), extent(height), 32, 0);
    if (!wrapped.image) return false;
    wrapped.image->byte_order = LSBFirst;  // our words are 0xRRGGBB in host (little-endian) order
    XPutImage(display, drawable, gc, wrapped.image, 0, 0, x, y, extent(width), extent(height));
    return true;
}

uint32_t background_pixel(const XImage* fetched, int32_t i, int32_t j) {
    return static_cast<uint32_t>(XGetPixel(const_cast<XImage*>(fetched), i, j));
}

// The window row j of a fetched image whose pixels are 32-bit little-endian
// words, as a 24-bit TrueColor server on this host sends them; nullptr for
// any other layout, which goes pixel by pixel through XGetPixel.
const unsigned char* direct_row(const XImage* fetched, int32_t j) {
    if (fetched->bits_per_pixel != 32 || fetched->byte_order != LSBFirst) return nullptr;
    return reinterpret_cast<const unsigned char*>(fetched->data) +
           static_cast<ptrdiff_t>(j) * fetched->bytes_per_line;
}

#if defined(__SSE2__)
// Two pixels as eight 16-bit lanes, blue, green, red, alpha each. Every sum
// is at most 255 * 255 and fits a lane; (sum + 1 + (sum >> 8)) >> 8 is
// sum / 255 rounded down for all such sums, so the lanes equal blend().
__m128i blend_two(__m128i shape, __m128i ground) {
    __m128i alpha = _mm_shufflelo_epi16(shape, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(shape, alpha), _mm_mullo_epi16(ground, rest));
    const __m128i rounded = _mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), _mm_srli_epi16(sum, 8));
    return _mm_srli_epi16(rounded, 8);
}

// Four pixels at a time; the caller finishes the row's last few.
int32_t blend_row_wide(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ground + static_cast<ptrdiff_t>(i) * 4));
        const __m128i low = blend_two(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(g, zero));
        const __m128i high = blend_two(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(g, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(low, high), rgb));
    }
    return i;
}
#else
int32_t blend_row_wide(const uint32_t*, const unsigned char*, uint32_t*, int32_t) { return 0; }
#endif

// The clipped part of the shape image blended over the fetched window pixels.
std::vector<uint32_t> compose(const ShapeImage& shape, const XImage* fetched, const ClipRect& clip,
                              int32_t left, int32_t top) {
    const size_t width = static_cast<size_t>(clip.width());
    std::vector<uint32_t> out(width * static_cast<size_t>(clip.height()));
    for (int32_t j = 0; j < clip.height(); ++j) {
        const uint32_t* shape_row = shape.pixels.data() +
                                    static_cast<size_t>(clip.y0 - top + j) * static_cast<size_t>(shape.width) +
                                    static_cast<size_t>(clip.x0 - left);
        uint32_t* out_row = out.data() + static_cast<size_t>(j) * width;
        if (const unsigned char* ground = direct_row(fetched, j)) {
            blend_shape_row(shape_row, ground, out_row, clip.width());
            continue;
        }
        for (int32_t i = 0; i < clip.width(); ++i) {
            out_row[i] = blend(shape_row[i], background_pixel(fetched, i, j));
        }
    }
    return out;
}

bool true_colour_24(Display* display) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    const Visual* visual = DefaultVisualOfScreen(screen);
    return visual->c_class == TrueColor && DefaultDepthOfScreen(screen) >= 24;
}

const ShapeImage& cached_shape(const ShapeParams& params) {
    ShapeCache& cache = shape_cache();
    auto found = cache.find(params);
    if (found != cache.end()) return found->second;
    ShapeImage image = render_shape_image(params);
    if (cache.size() > SHAPE_CACHE_LIMIT) cache.clear();
    return cache.emplace(params, std::move(image)).first->second;
}

// Reads the window under `clip`; a failed read (an unviewable window or an
// area off the screen answer BadMatch) is nullptr instead of a dead program.
XImage* read_window(Display* display, Drawable drawable, const ClipRect& clip) {
    XErrorTrap trap(display);
    XImage* image = XGetImage(display, drawable, clip.x0, clip.y0, extent(clip.width()),
                              extent(clip.height()), AllPlanes, ZPixmap);
    if (trap.caught() && image) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

}  // namespace

// std::lround, exactly, without its library call (a shape image makes up to
// seven per pixel, and the program then needs no libm): the fraction left by
// truncation is exact, so comparing it with 0.5 rounds halves away from zero
// as lround does. From 2^52 on every double is whole; past the 64-bit range
// and for NaN lround has no answer, and its result narrowed to 32 bits is 0.
int32_t round_to_int(double value) {
    constexpr double EXACT_LIMIT = 4503599627370496.0;  // 2^52
    constexpr double INT64_LIMIT = 9223372036854775808.0;  // 2^63
    const double magnitude = std::abs(value);
    if (!(magnitude < INT64_LIMIT)) return 0;
    const int64_t whole = static_cast<int64_t>(value);
    if (magnitude >= EXACT_LIMIT) return static_cast<int32_t>(whole);
    const double fraction = value - static_cast<double>(whole);
    const int64_t rounded = fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
    return static_cast<int32_t>(rounded);
}

// ---- Radius rule and entry points -----------------------------------------

int32_t corner_radius_for(int32_t width, int32_t height, int32_t requested) {
    const RoundedLook& look = rounded_look();
    const int32_t r = std::min(std::max(look.base_radius, requested), MAX_REQUESTED_RADIUS);
    const double factor = (height >= 90 || width >= 300) ? look.large_factor : look.small_factor;
    return limit_radius(round_to_int(r * factor), width, height);
}

void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (smoothing_allowed(style)) {
        const int32_t radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style.font));
        if (draw_smooth_rounded_rect(display, drawable, gc, x0, y0, x1, y1, radius,
                                     style_shape_colors(style), 1.0)) {
            return;  // the image has its own border
        }
    }
    fill_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
}

void fill_button_face(Display* display, Drawable drawable, GC gc, const Style& style,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (smoothing_allowed(style)) {
        const RoundedLook& look = rounded_look();
        const int32_t requested =
            std::min(std::max(look.base_radius, font_height(style.font)), MAX_REQUESTED_RADIUS);
        const int32_t radius = limit_radius(round_to_int(requested * look.small_factor), x1 - x0, y1 - y0);
        if (draw_smooth_rounded_rect(display, drawable, gc, x0, y0, x1, y1, radius,
                                     style_shape_colors(style), 1.0)) {
            return;
        }
    }
    fill_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
}

void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                       int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t w = x1 - x0, h = y1 - y0;
    LastFillMark& mark = last_fill_mark();
    if (smoothing_allowed(style)) {
        const int32_t radius = corner_radius_for(w, h, font_height(style.font));
        if (draw_smooth_rounded_rect(display, drawable, gc, x0, y0, x1, y1, radius,
                                     style_shape_colors(style), 0.5)) {
            mark = LastFillMark{x0, y0, x1, y1, true};
            return;
        }
    }
    mark = LastFillMark{x0, y0, x1, y1, false};
    const int32_t r = style.corner_radius;
    XSetForeground(display, gc, style.bg_pixel);
    if (r > 0 && 2 * r < std::min(w, h)) {
        XFillRectangle(display, drawable, gc, x0 + r, y0, extent(w - 2 * r), extent(h));
        XFillRectangle(display, drawable, gc, x0, y0 + r, extent(w), extent(h - 2 * r));
        corner_arcs(display, drawable, gc, x0, y0, x1, y1, r, ArcPaint::fill);
    } else {
        XFillRectangle(display, drawable, gc, x0, y0, extent(w), extent(h));
    }
}

void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                         int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    LastFillMark& mark = last_fill_mark();
    const bool after_own_fill = mark.smoothed && mark.x0 == x0 && mark.y0 == y0 && mark.x1 == x1 && mark.y1 == y1;
    mark.smoothed = false;
    // A smoothed fill already painted a one-pixel border.
    if (after_own_fill && (style.border_width == 0 || style.border_width == 1)) return;

    XSetForeground(display, gc, style.border_pixel);
    XGCValues values{};
    values.line_width = style.border_width;
    XChangeGC(display, gc, GCLineWidth, &values);
    const int32_t r = style.corner_radius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, extent(x1 - x0), extent(y1 - y0));
        return;
    }
    XDrawLine(display, drawable, gc, x0 + r, y0, x1 - r, y0);
    XDrawLine(display, drawable, gc, x1, y0 + r, x1, y1 - r);
    XDrawLine(display, drawable, gc, x0, y0 + r, x0, y1 - r);
    XDrawLine(display, drawable, gc, x0 + r, y1, x1 - r, y1);
    corner_arcs(display, drawable, gc, x0, y0, x1, y1, r, ArcPaint::outline);
}

bool draw_smooth_rounded_rect(Display* display, Drawable drawable, GC gc,
                              int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              int32_t radius, const ShapeColors& colors, double opacity) {
    const int32_t w = x1 - x0, h = y1 - y0;
    if (w <= 2 || h <= 2) return false;
    if (!true_colour_24(display)) return false;

    const RoundedLook& look = rounded_look();
    ShapeParams params;
    params.width = w;
    params.height = h;
    params.radius = std::min(radius, std::min(w, h) / 2);
    params.border = look.aa_border_width;
    params.shadow_offset_y = look.shadow_offset_y;
    params.shadow_blur = look.shadow_blur;
    params.shadow_alpha = opacity * look.shadow_opacity;
    params.top_rgb = colors.top;
    params.bottom_rgb = colors.bottom;
    params.border_rgb = colors.border;
    params.backdrop_rgb = look.backdrop_rgb;
    const ShapeImage& shape = cached_shape(params);

    Window root;
    int gx, gy;
    unsigned gw, gh, border_width, depth;
    if (!XGetGeometry(display, drawable, &root, &gx, &gy, &gw, &gh, &border_width, &depth)) return false;

    const int32_t left = x0 - shape.margin, top = y0 - shape.margin;
    const ClipRect clip{std::max(left, 0), std::max(top, 0),
                        std::min(static_cast<int32_t>(gw), left + shape.width),
                        std::min(static_cast<int32_t>(gh), top + shape.height)};
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return true;  // wholly outside: nothing to draw

    FetchedImage fetched;
    fetched.image = read_window(display, drawable, clip);
    if (!fetched.image) {
        ShapeImage opaque = render_shape_opaque(params);
        return put_pixels(display, drawable, gc, opaque.pixels, opaque.width, opaque.height, left, top);
    }
    std::vector<uint32_t> pixels = compose(shape, fetched.image, clip, left, top);
    return put_pixels(display, drawable, gc, pixels, clip.width(), clip.height(), clip.x0, clip.y0);
}

uint32_t blend_shape_pixel(uint32_t shape, uint32_t ground) { return blend(shape, ground); }

void blend_shape_row(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count) {
    for (int32_t i = blend_row_wide(shape, ground, out, count); i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, ground + static_cast<ptrdiff_t>(i) * 4, 4);
        out[i] = blend(shape[i], word);
    }
}

size_t ShapeParamsHash::operator()(const ShapeParams& p) const {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a offset basis
    const double alpha = p.shadow_alpha == 0 ? 0.0 : p.shadow_alpha;  // -0.0 equals 0.0, so hash alike
    uint64_t alpha_bits;
    std::memcpy(&alpha_bits, &alpha, sizeof alpha_bits);
    const uint64_t fields[] = {
        static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), static_cast<uint32_t>(p.radius),
        static_cast<uint32_t>(p.border), static_cast<uint32_t>(p.shadow_offset_y),
        static_cast<uint32_t>(p.shadow_blur), alpha_bits, rgb_word(p.top_rgb), rgb_word(p.bottom_rgb),
        rgb_word(p.border_rgb), rgb_word(p.backdrop_rgb),
    };
    for (uint64_t field : fields) hash = fnv_fold(hash, field);
    return static_cast<size_t>(hash);
}

ShapeImage render_shape_image(const ShapeParams& params) { return render_shape(params, ShapeKind::alpha); }

ShapeImage render_shape_opaque(const ShapeParams& params) { return render_shape(params, ShapeKind::opaque); }

ShapeCache& shape_cache() {
    static ShapeCache cache;  // main thread only
    return cache;
}

LastFillMark& last_fill_mark() {
    static LastFillMark mark;  // main thread only
    return mark;
}

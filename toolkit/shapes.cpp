#include "toolkit/shapes.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/x_error_trap.h"
#include "toolkit/blend.h"
#include "toolkit/composed_shapes.h"
#include "toolkit/paint_log.h"
#include "toolkit/pixel_math.h"
#include "toolkit/settings.h"
#include "toolkit/shape_image.h"
#include "toolkit/styles.h"

namespace {

constexpr int32_t MAX_REQUESTED_RADIUS = 40;

// Arc angles in 1/64 degree.
constexpr int ANGLE_0 = 0;
constexpr int ANGLE_90 = 5760;
constexpr int ANGLE_180 = 11520;
constexpr int ANGLE_270 = 17280;

int32_t limit_radius(int32_t radius, int32_t width, int32_t height) {
    return std::max(std::min(radius, std::min(width, height) / 2), 0);
}

// Both radius rules: the request scaled, rounded, and kept inside the shape.
int32_t scaled_radius(int32_t requested, double factor, int32_t width, int32_t height) {
    return limit_radius(round_to_int(requested_radius(requested) * factor), width, height);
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

// The style's smoothed shape, when the look and the style allow one and it could be drawn.
bool draw_style_smoothed(Display* display, Drawable drawable, GC gc, const Style& style, int32_t x0,
                         int32_t y0, int32_t x1, int32_t y1, int32_t radius, double opacity) {
    return rounded_corners_in_effect() && style.rgb_valid &&
           draw_smooth_rounded_rect(display, drawable, gc, x0, y0, x1, y1, radius, style_shape_colors(style),
                                    opacity);
}

// A smoothed shape with its own border, or else the plain fill and outline.
void fill_bordered(Display* display, Drawable drawable, GC gc, const Style& style,
                   int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t radius) {
    if (draw_style_smoothed(display, drawable, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    fill_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
    stroke_rounded_rect(display, drawable, gc, style, x0, y0, x1, y1);
}

// The four quarter arcs of a rounded rectangle, filled or outlined.
enum class ArcPaint { fill, outline };

void corner_arcs(Display* display, Drawable drawable, GC gc, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1, int32_t r, ArcPaint paint) {
    const struct { int32_t x, y; int start; } arcs[] = {
        {x0, y0, ANGLE_90},
        {x1 - 2 * r, y0, ANGLE_0},
        {x1 - 2 * r, y1 - 2 * r, ANGLE_270},
        {x0, y1 - 2 * r, ANGLE_180},
    };
    for (const auto& arc : arcs) {
        if (paint == ArcPaint::fill) {
            fill_arc(display, drawable, gc, arc.x, arc.y, 2 * r, arc.start, ANGLE_90);
        } else {
            draw_arc(display, drawable, gc, arc.x, arc.y, 2 * r, arc.start, ANGLE_90);
        }
    }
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
            out_row[i] = blend_shape_pixel(shape_row[i], background_pixel(fetched, i, j));
        }
    }
    return out;
}

bool true_colour_24(Display* display) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    const Visual* visual = DefaultVisualOfScreen(screen);
    return visual->c_class == TrueColor && DefaultDepthOfScreen(screen) >= 24;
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

bool drawable_size(Display* display, Drawable drawable, int32_t& width, int32_t& height) {
    Window root;
    int x, y;
    unsigned w, h, border_width, depth;
    if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border_width, &depth)) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// The back buffer's pixels under `clip` as the log knows them, in the
// layout a 24-bit server sends them (32-bit little-endian words), so that
// they compose exactly as the read-back would; nullptr when the log does
// not know them.
XImage* known_ground(Display* display, const PaintLog& log, const ClipRect& clip, std::vector<uint32_t>& ground) {
    if (!known_underlay(log, {clip.x0, clip.y0, clip.x1, clip.y1}, ground)) return nullptr;
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(log.depth),
                                 ZPixmap, 0, reinterpret_cast<char*>(ground.data()), extent(clip.width()),
                                 extent(clip.height()), 32, 0);
    if (!image) return nullptr;
    image->byte_order = LSBFirst;
    if (image->bits_per_pixel != 32 || image->bytes_per_line != clip.width() * 4) {
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

// Composes the shape over the back buffer's pixels under `clip` into a new
// pixmap of the clip's size; 0 when the pixels could not be read or put.
// Where the log knows those pixels (see known_underlay), nothing is read
// back: at start-up each read-back is a wait for the server.
Pixmap compose_into_pixmap(Display* display, Drawable drawable, GC gc, const PaintLog& log,
                           const ShapeImage& shape, const ClipRect& clip, int32_t left, int32_t top,
                           std::shared_ptr<const std::vector<uint32_t>>& composed) {
    std::vector<uint32_t> ground;
    BorrowedImage known;
    known.image = known_ground(display, log, clip, ground);
    FetchedImage fetched;
    if (!known.image) {
        fetched.image = read_window(display, drawable, clip);
        if (!fetched.image) return 0;
    }
    const int32_t depth = log.depth;
    std::vector<uint32_t> pixels = compose(shape, known.image ? known.image : fetched.image, clip, left, top);
    const Pixmap pixmap = XCreatePixmap(display, drawable, extent(clip.width()), extent(clip.height()),
                                        static_cast<unsigned>(depth));
    if (!put_pixels(display, pixmap, gc, pixels, clip.width(), clip.height(), 0, 0)) {
        XFreePixmap(display, pixmap);
        return 0;
    }
    composed = std::make_shared<const std::vector<uint32_t>>(std::move(pixels));
    return pixmap;
}

// A smoothed shape in the back buffer: what it composed to over the same
// underlay the last time, or composed now (reading the buffer back once)
// and kept. The drawing is logged like any other, so that a shape drawn
// later over this one finds it in its own underlay.
bool draw_kept_shape(Display* display, Drawable drawable, GC gc, const PaintLog& log, const ShapeParams& params,
                     const ShapeImage& shape, const ClipRect& clip, int32_t left, int32_t top) {
    const PaintBounds area{clip.x0, clip.y0, clip.x1, clip.y1};
    const ComposedKey key{params, area, underlay_signature(log, area)};
    Pixmap kept = find_composed_shape(display, key);
    // Composed now, its pixels stay known for the shapes drawn over it later
    // in this redraw.
    std::shared_ptr<const std::vector<uint32_t>> composed;
    if (!kept) {
        kept = compose_into_pixmap(display, drawable, gc, log, shape, clip, left, top, composed);
        if (!kept) return false;
        keep_composed_shape(display, key, kept);
    }
    XSetGraphicsExposures(display, gc, False);  // a copy between pixmaps has nothing to report
    XCopyArea(display, kept, drawable, gc, 0, 0, extent(clip.width()), extent(clip.height()), clip.x0, clip.y0);
    note_known_paint(display, drawable, area, composed_key_hash(key), std::move(composed));
    return true;
}

}  // namespace

// ---- Radius rules -----------------------------------------------------------

int32_t requested_radius(int32_t requested) {
    return std::min(std::max(rounded_look().base_radius, requested), MAX_REQUESTED_RADIUS);
}

int32_t corner_radius_for(int32_t width, int32_t height, int32_t requested) {
    const RoundedLook& look = rounded_look();
    const double factor = (height >= 90 || width >= 300) ? look.large_factor : look.small_factor;
    return scaled_radius(requested, factor, width, height);
}

// ---- Entry points -----------------------------------------------------------

void fill_panel(Display* display, Drawable drawable, GC gc, const Style& style,
                int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t radius = corner_radius_for(x1 - x0, y1 - y0, font_height(style.font));
    fill_bordered(display, drawable, gc, style, x0, y0, x1, y1, radius);
}

void fill_button_face(Display* display, Drawable drawable, GC gc, const Style& style,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t radius = scaled_radius(font_height(style.font), rounded_look().small_factor, x1 - x0, y1 - y0);
    fill_bordered(display, drawable, gc, style, x0, y0, x1, y1, radius);
}

void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const Style& style,
                       int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t w = x1 - x0, h = y1 - y0;
    LastFillMark& mark = last_fill_mark();
    const int32_t radius = corner_radius_for(w, h, font_height(style.font));
    if (draw_style_smoothed(display, drawable, gc, style, x0, y0, x1, y1, radius, 0.5)) {
        mark = LastFillMark{x0, y0, x1, y1, true};
        return;
    }
    mark = LastFillMark{x0, y0, x1, y1, false};
    const int32_t r = style.corner_radius;
    XSetForeground(display, gc, style.bg_pixel);
    if (r > 0 && 2 * r < std::min(w, h)) {
        fill_rectangle(display, drawable, gc, x0 + r, y0, w - 2 * r, h);
        fill_rectangle(display, drawable, gc, x0, y0 + r, w, h - 2 * r);
        corner_arcs(display, drawable, gc, x0, y0, x1, y1, r, ArcPaint::fill);
    } else {
        fill_rectangle(display, drawable, gc, x0, y0, w, h);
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
        draw_rectangle(display, drawable, gc, x0, y0, x1 - x0, y1 - y0);
        return;
    }
    draw_line(display, drawable, gc, x0 + r, y0, x1 - r, y0);
    draw_line(display, drawable, gc, x1, y0 + r, x1, y1 - r);
    draw_line(display, drawable, gc, x0, y0 + r, x0, y1 - r);
    draw_line(display, drawable, gc, x0 + r, y1, x1 - r, y1);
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
    const ShapeImage& shape = cached_shape_image(params);

    // The back buffer's size is known; any other drawable is asked.
    const PaintLog* log = logged(display, drawable);
    int32_t drawable_width = 0, drawable_height = 0;
    if (log) {
        drawable_width = log->width;
        drawable_height = log->height;
    } else if (!drawable_size(display, drawable, drawable_width, drawable_height)) {
        return false;
    }

    const int32_t left = x0 - shape.margin, top = y0 - shape.margin;
    const ClipRect clip{std::max(left, 0), std::max(top, 0), std::min(drawable_width, left + shape.width),
                        std::min(drawable_height, top + shape.height)};
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return true;  // wholly outside: nothing to draw
    if (log && log->depth == DefaultDepth(display, DefaultScreen(display))) {
        return draw_kept_shape(display, drawable, gc, *log, params, shape, clip, left, top);
    }

    FetchedImage fetched;
    fetched.image = read_window(display, drawable, clip);
    if (!fetched.image) {
        ShapeImage opaque = render_shape_opaque(params);
        return put_pixels(display, drawable, gc, opaque.pixels, opaque.width, opaque.height, left, top);
    }
    std::vector<uint32_t> pixels = compose(shape, fetched.image, clip, left, top);
    return put_pixels(display, drawable, gc, pixels, clip.width(), clip.height(), clip.x0, clip.y0);
}

LastFillMark& last_fill_mark() {
    static LastFillMark mark;  // main thread only
    return mark;
}

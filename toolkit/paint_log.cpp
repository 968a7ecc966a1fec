#include "toolkit/paint_log.h"

#include <algorithm>

#include "toolkit/pixel_math.h"

namespace {

enum class Primitive : uint64_t { text = 1, fill_rect, rect, line, fill_arc, arc };

// The GC state that decides a primitive's pixels. XGetGCValues reads Xlib's
// own copy of the GC: no request goes to the server.
uint64_t gc_hash(Display* display, GC gc, Primitive primitive) {
    XGCValues values{};
    XGetGCValues(display, gc, GCForeground | GCFont | GCLineWidth | GCFunction, &values);
    uint64_t hash = paint_hash(PAINT_HASH_START, static_cast<uint64_t>(primitive));
    hash = paint_hash(hash, values.foreground);
    hash = paint_hash(hash, static_cast<uint64_t>(values.function));
    hash = paint_hash(hash, static_cast<uint64_t>(values.line_width));
    if (primitive == Primitive::text) hash = paint_hash(hash, values.font);
    return hash;
}

uint64_t coordinates_hash(uint64_t hash, std::initializer_list<int64_t> values) {
    for (int64_t value : values) hash = paint_hash(hash, static_cast<uint64_t>(value));
    return hash;
}

// Where a line of width w between two points can touch, with room for caps and joins.
PaintBounds stroke_bounds(Display* display, GC gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    XGCValues values{};
    XGetGCValues(display, gc, GCLineWidth, &values);
    const int32_t pad = std::max(values.line_width, 1) + 1;
    return {std::min(x0, x1) - pad, std::min(y0, y1) - pad, std::max(x0, x1) + pad + 1,
            std::max(y0, y1) + pad + 1};
}

// The widest a string in `font` can reach; everywhere when there is no font.
PaintBounds text_bounds(const XFontStruct* font, int32_t x, int32_t y, size_t length) {
    if (!font) return {INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
    const XCharStruct& widest = font->max_bounds;
    const int32_t advance = std::max<int32_t>({widest.width, widest.rbearing, 1});
    const int32_t left = std::min<int32_t>(font->min_bounds.lbearing, 0);
    return {x + left - 1, y - std::max<int32_t>(widest.ascent, font->ascent) - 1,
            x + advance * static_cast<int32_t>(length + 1) + 1,
            y + std::max<int32_t>(widest.descent, font->descent) + 1};
}

// Whether a GC draws its foreground as it is: copy function, every plane
// of a 24-bit pixel, solid fill (and, for lines, solid lines).
bool plain_paint(Display* display, GC gc, XGCValues& values) {
    XGetGCValues(display, gc, GCForeground | GCFunction | GCPlaneMask | GCFillStyle | GCLineStyle | GCLineWidth,
                 &values);
    return values.function == GXcopy && values.fill_style == FillSolid &&
           (values.plane_mask & 0xFFFFFFul) == 0xFFFFFFul;
}

// The pixels of a thin rectangle outline that fall in `area`.
void paint_outline(const PaintRecord& record, const PaintBounds& area, int32_t width, std::vector<uint32_t>& pixels) {
    auto put = [&](int32_t x, int32_t y) {
        if (x < area.x0 || x >= area.x1 || y < area.y0 || y >= area.y1) return;
        pixels[static_cast<size_t>(y - area.y0) * static_cast<size_t>(width) + static_cast<size_t>(x - area.x0)] =
            record.pixel;
    };
    const PaintBounds& r = record.rect;
    for (int32_t x = std::max(r.x0, area.x0); x <= std::min(r.x1, area.x1 - 1); ++x) {
        put(x, r.y0);
        put(x, r.y1);
    }
    for (int32_t y = std::max(r.y0, area.y0); y <= std::min(r.y1, area.y1 - 1); ++y) {
        put(r.x0, y);
        put(r.x1, y);
    }
}

}  // namespace

uint64_t paint_hash(uint64_t hash, uint64_t value) {
    constexpr uint64_t FNV_PRIME = 1099511628211ull;
    for (int shift = 0; shift < 64; shift += 8) hash = (hash ^ ((value >> shift) & 0xff)) * FNV_PRIME;
    return hash;
}

PaintLog& paint_log() {
    static PaintLog log;  // main thread only
    return log;
}

void start_paint_log(Display* display, Drawable drawable, int32_t width, int32_t height, int32_t depth,
                     uint64_t background) {
    PaintLog& log = paint_log();
    log.display = display;
    log.drawable = drawable;
    log.width = width;
    log.height = height;
    log.depth = depth;
    log.background = background;
    log.records.clear();
}

void forget_known_images() {
    for (PaintRecord& record : paint_log().records) record.image.reset();
}

void stop_paint_log() {
    PaintLog& log = paint_log();
    log = PaintLog{};
}

const PaintLog* logged(Display* display, Drawable drawable) {
    const PaintLog& log = paint_log();
    return log.drawable != 0 && log.drawable == drawable && log.display == display ? &log : nullptr;
}

uint64_t underlay_signature(const PaintLog& log, const PaintBounds& area) {
    uint64_t hash = paint_hash(PAINT_HASH_START, log.background);
    hash = coordinates_hash(hash, {area.x0, area.y0, area.x1, area.y1});
    for (const PaintRecord& record : log.records) {
        if (!record.bounds.overlaps(area)) continue;
        hash = paint_hash(hash, record.what);
        hash = coordinates_hash(hash, {record.bounds.x0, record.bounds.y0, record.bounds.x1, record.bounds.y1});
    }
    return hash;
}

bool known_underlay(const PaintLog& log, const PaintBounds& area, std::vector<uint32_t>& pixels) {
    const int32_t width = area.x1 - area.x0, height = area.y1 - area.y0;
    if (width <= 0 || height <= 0) return false;
    for (const PaintRecord& record : log.records) {
        if (record.bounds.overlaps(area) && !record.solid && !record.outline && !record.image) return false;
    }
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), static_cast<uint32_t>(log.background));
    for (const PaintRecord& record : log.records) {
        if (!record.bounds.overlaps(area)) continue;
        const int32_t x0 = std::max(record.bounds.x0, area.x0), x1 = std::min(record.bounds.x1, area.x1);
        const int32_t y0 = std::max(record.bounds.y0, area.y0), y1 = std::min(record.bounds.y1, area.y1);
        if (record.outline) {
            paint_outline(record, area, width, pixels);
            continue;
        }
        if (x0 >= x1 || y0 >= y1) continue;
        const int32_t record_width = record.bounds.x1 - record.bounds.x0;
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* row = pixels.data() + static_cast<size_t>(y - area.y0) * static_cast<size_t>(width);
            if (!record.image) {
                std::fill(row + (x0 - area.x0), row + (x1 - area.x0), record.pixel);
                continue;
            }
            const uint32_t* from = record.image->data() +
                                   static_cast<size_t>(y - record.bounds.y0) * static_cast<size_t>(record_width) +
                                   static_cast<size_t>(x0 - record.bounds.x0);
            std::copy(from, from + (x1 - x0), row + (x0 - area.x0));
        }
    }
    return true;
}

void note_paint(Display* display, Drawable drawable, const PaintBounds& bounds, uint64_t what) {
    if (!logged(display, drawable)) return;
    PaintRecord record;
    record.bounds = bounds;
    record.what = what;
    paint_log().records.push_back(std::move(record));
}

void note_known_paint(Display* display, Drawable drawable, const PaintBounds& bounds, uint64_t what,
                      std::shared_ptr<const std::vector<uint32_t>> image) {
    if (!logged(display, drawable)) return;
    PaintRecord record;
    record.bounds = bounds;
    record.what = what;
    record.image = std::move(image);
    paint_log().records.push_back(std::move(record));
}

void draw_string(Display* display, Drawable drawable, GC gc, const XFontStruct* font, int32_t x, int32_t y,
                 std::string_view text) {
    XDrawString(display, drawable, gc, x, y, text.data(), static_cast<int>(text.size()));
    if (!logged(display, drawable)) return;
    uint64_t what = coordinates_hash(gc_hash(display, gc, Primitive::text), {x, y});
    for (char c : text) what = paint_hash(what, static_cast<unsigned char>(c));
    note_paint(display, drawable, text_bounds(font, x, y, text.size()), what);
}

void fill_rectangle(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t width,
                    int32_t height) {
    XFillRectangle(display, drawable, gc, x, y, extent(width), extent(height));
    if (!logged(display, drawable)) return;
    PaintRecord record;
    record.bounds = {x, y, x + width, y + height};
    record.what = coordinates_hash(gc_hash(display, gc, Primitive::fill_rect), {x, y, width, height});
    XGCValues values{};
    record.solid = plain_paint(display, gc, values);  // an empty one draws nothing, also known
    record.pixel = static_cast<uint32_t>(values.foreground);
    paint_log().records.push_back(record);
}

void draw_rectangle(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t width,
                    int32_t height) {
    XDrawRectangle(display, drawable, gc, x, y, extent(width), extent(height));
    if (!logged(display, drawable)) return;
    PaintRecord record;
    record.bounds = stroke_bounds(display, gc, x, y, x + width, y + height);
    record.what = coordinates_hash(gc_hash(display, gc, Primitive::rect), {x, y, width, height});
    XGCValues values{};
    record.outline = plain_paint(display, gc, values) && values.line_style == LineSolid &&
                     (values.line_width == 0 || values.line_width == 1) && width > 0 && height > 0;
    record.pixel = static_cast<uint32_t>(values.foreground);
    record.rect = {x, y, x + width, y + height};
    paint_log().records.push_back(record);
}

void draw_line(Display* display, Drawable drawable, GC gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    XDrawLine(display, drawable, gc, x0, y0, x1, y1);
    if (!logged(display, drawable)) return;
    note_paint(display, drawable, stroke_bounds(display, gc, x0, y0, x1, y1),
               coordinates_hash(gc_hash(display, gc, Primitive::line), {x0, y0, x1, y1}));
}

void fill_arc(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t size, int angle,
              int extent_angle) {
    XFillArc(display, drawable, gc, x, y, extent(size), extent(size), angle, extent_angle);
    if (!logged(display, drawable)) return;
    note_paint(display, drawable, {x - 1, y - 1, x + size + 2, y + size + 2},
               coordinates_hash(gc_hash(display, gc, Primitive::fill_arc), {x, y, size, angle, extent_angle}));
}

void draw_arc(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t size, int angle,
              int extent_angle) {
    XDrawArc(display, drawable, gc, x, y, extent(size), extent(size), angle, extent_angle);
    if (!logged(display, drawable)) return;
    note_paint(display, drawable, stroke_bounds(display, gc, x, y, x + size, y + size),
               coordinates_hash(gc_hash(display, gc, Primitive::arc), {x, y, size, angle, extent_angle}));
}

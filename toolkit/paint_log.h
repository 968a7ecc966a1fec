#pragma once
// Drawing into the back buffer with a memory of what was drawn: every
// primitive the widgets use goes through here, and the buffer keeps, since
// it was last cleared, where each one fell and what it was. A smoothed
// shape blends over what lies under it; the log tells from it, without
// reading pixels back, whether that is still what it was when the shape was
// composed and kept.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// An area as corners: columns x0..x1-1, rows y0..y1-1.
struct PaintBounds {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool overlaps(const PaintBounds& other) const {
        return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
    }
};

// One drawing: where it can have changed pixels, and a hash of everything
// that decided which (the operation, its coordinates, the GC's colour, font
// and line width, the text).
struct PaintRecord {
    PaintBounds bounds;
    uint64_t what = 0;
    // A solid fill of all of `bounds` with `pixel` (copy function, every
    // plane): pixels known here without reading them back.
    bool solid = false;
    uint32_t pixel = 0;
    // Or the outline of the rectangle x0, y0 .. x1, y1 (its edges included)
    // in `pixel`, one pixel wide, as XDrawRectangle draws it with line
    // width 0 or 1.
    bool outline = false;
    PaintBounds rect;
    // Or the pixels it left, row by row over `bounds` (a shape composed in
    // this redraw); nullptr when not known here.
    std::shared_ptr<const std::vector<uint32_t>> image;
};

// The drawable being logged; one per process, main thread only.
struct PaintLog {
    Display* display = nullptr;
    Drawable drawable = 0;  // 0: nothing logged, every drawable is drawn unlogged
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    uint64_t background = 0;           // the pixel it was cleared to
    std::vector<PaintRecord> records;  // in drawing order
};
PaintLog& paint_log();

// ---- The log's life
// `drawable` was just filled with `background` whole: the log starts anew.
void start_paint_log(Display* display, Drawable drawable, int32_t width, int32_t height, int32_t depth,
                     uint64_t background);
// The redraw is finished: the composed shapes' pixels kept for the shapes
// over them go (they can be large), the records stay.
void forget_known_images();
// Nothing is logged any more (the drawable is going away).
void stop_paint_log();
// The log of `drawable` on `display`, or nullptr when it is not the one logged.
const PaintLog* logged(Display* display, Drawable drawable);

// ---- What was under an area
// A hash of the clear and of every drawing that overlaps `area`, in order:
// two areas with equal signatures hold equal pixels.
uint64_t underlay_signature(const PaintLog& log, const PaintBounds& area);
// The pixels of `area`, row by row as 32-bit words, worked out from the
// log: the clear, solid fills, thin rectangle outlines and shapes composed
// in this paint. False when a drawing of any other kind (text, lines, arcs,
// a kept shape copied from the server) touches it: only the server knows
// those pixels.
bool known_underlay(const PaintLog& log, const PaintBounds& area, std::vector<uint32_t>& pixels);
// Records a drawing of a logged drawable; nothing for any other.
void note_paint(Display* display, Drawable drawable, const PaintBounds& bounds, uint64_t what);

// note_paint of a drawing whose pixels over `bounds` are `image`, row by row.
void note_known_paint(Display* display, Drawable drawable, const PaintBounds& bounds, uint64_t what,
                      std::shared_ptr<const std::vector<uint32_t>> image);

// ---- Primitives: the Xlib call, then its record
// `font` is the GC's font (its extents bound the record); nullptr bounds it nowhere.
void draw_string(Display* display, Drawable drawable, GC gc, const XFontStruct* font, int32_t x, int32_t y,
                 std::string_view text);
void fill_rectangle(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t width,
                    int32_t height);
void draw_rectangle(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t width,
                    int32_t height);
void draw_line(Display* display, Drawable drawable, GC gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void fill_arc(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t size, int angle,
              int extent_angle);
void draw_arc(Display* display, Drawable drawable, GC gc, int32_t x, int32_t y, int32_t size, int angle,
              int extent_angle);

// FNV-1a folding, for the records' hashes.
uint64_t paint_hash(uint64_t hash, uint64_t value);
inline constexpr uint64_t PAINT_HASH_START = 14695981039346656037ull;

#pragma once
// Smoothed shapes kept on the server once composed: a pixmap per shape, per
// clipped area and per what lay under it, so that a redraw whose layout did
// not change copies them instead of reading the back buffer again.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

#include "toolkit/paint_log.h"
#include "toolkit/shape_image.h"

// What decides a composed shape's pixels.
struct ComposedKey {
    ShapeParams params;
    PaintBounds area;       // where it was drawn, clipped to the buffer
    uint64_t underlay = 0;  // underlay_signature of that area before it was drawn
};

// The kept pixmap of `key` on `display`, or 0.
Pixmap find_composed_shape(Display* display, const ComposedKey& key);

// Keeps `pixmap` (the area's size) for `key`; the cache now owns it. Past
// MAX_COMPOSED_SHAPES pixmaps or MAX_COMPOSED_BYTES of pixels every kept
// pixmap is freed first, as the shape image cache empties itself whole.
void keep_composed_shape(Display* display, const ComposedKey& key, Pixmap pixmap);
inline constexpr size_t MAX_COMPOSED_SHAPES = 256;
inline constexpr size_t MAX_COMPOSED_BYTES = size_t{64} << 20;

// Frees every kept pixmap of `display` (before the back buffer or the
// connection goes); the kept pixmaps of another connection are dropped.
void forget_composed_shapes(Display* display);

// How many pixmaps are kept.
size_t composed_shape_count();

// A hash of the key, for the record of the drawing it makes.
uint64_t composed_key_hash(const ComposedKey& key);

#include "toolkit/composed_shapes.h"

#include <unordered_map>

namespace {

bool operator==(const PaintBounds& a, const PaintBounds& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

struct ComposedKeyEqual {
    bool operator()(const ComposedKey& a, const ComposedKey& b) const {
        return a.params == b.params && a.area == b.area && a.underlay == b.underlay;
    }
};

struct ComposedKeyHash {
    size_t operator()(const ComposedKey& key) const { return static_cast<size_t>(composed_key_hash(key)); }
};

// The kept pixmaps of one connection; main thread only.
struct ComposedShapes {
    Display* display = nullptr;
    std::unordered_map<ComposedKey, Pixmap, ComposedKeyHash, ComposedKeyEqual> pixmaps;
    size_t bytes = 0;
};

ComposedShapes& composed_shapes() {
    static ComposedShapes shapes;
    return shapes;
}

size_t area_bytes(const PaintBounds& area) {
    return static_cast<size_t>(area.x1 - area.x0) * static_cast<size_t>(area.y1 - area.y0) * 4;
}

void free_all(ComposedShapes& shapes) {
    for (const auto& entry : shapes.pixmaps) XFreePixmap(shapes.display, entry.second);
    shapes.pixmaps.clear();
    shapes.bytes = 0;
}

}  // namespace

uint64_t composed_key_hash(const ComposedKey& key) {
    uint64_t hash = paint_hash(PAINT_HASH_START, ShapeParamsHash{}(key.params));
    for (int32_t value : {key.area.x0, key.area.y0, key.area.x1, key.area.y1})
        hash = paint_hash(hash, static_cast<uint64_t>(static_cast<uint32_t>(value)));
    return paint_hash(hash, key.underlay);
}

Pixmap find_composed_shape(Display* display, const ComposedKey& key) {
    ComposedShapes& shapes = composed_shapes();
    if (shapes.display != display) return 0;
    const auto found = shapes.pixmaps.find(key);
    return found == shapes.pixmaps.end() ? 0 : found->second;
}

void keep_composed_shape(Display* display, const ComposedKey& key, Pixmap pixmap) {
    ComposedShapes& shapes = composed_shapes();
    if (shapes.display != display) {
        shapes.pixmaps.clear();  // another connection's ids are not ours to free
        shapes.bytes = 0;
        shapes.display = display;
    }
    const size_t bytes = area_bytes(key.area);
    if (shapes.pixmaps.size() >= MAX_COMPOSED_SHAPES || shapes.bytes + bytes > MAX_COMPOSED_BYTES) {
        free_all(shapes);
    }
    const auto [entry, added] = shapes.pixmaps.emplace(key, pixmap);
    if (!added) {
        XFreePixmap(display, entry->second);
        shapes.bytes -= bytes;
        entry->second = pixmap;
    }
    shapes.bytes += bytes;
}

void forget_composed_shapes(Display* display) {
    ComposedShapes& shapes = composed_shapes();
    if (shapes.display == display) free_all(shapes);
    shapes.pixmaps.clear();
    shapes.bytes = 0;
    shapes.display = nullptr;
}

size_t composed_shape_count() {
    return composed_shapes().pixmaps.size();
}

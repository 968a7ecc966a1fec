#pragma once
// Smoothed shape images: rendered per pixel from their parameters, and cached.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/colors.h"

// Everything that determines a smoothed image; the shape cache's key.
struct ShapeParams {
    int32_t width = 0;
    int32_t height = 0;
    int32_t radius = 0;
    int32_t border = 0;
    int32_t shadow_offset_y = 0;
    int32_t shadow_blur = 0;
    double shadow_alpha = 0.0;
    Rgb top_rgb;
    Rgb bottom_rgb;
    Rgb border_rgb;
    Rgb backdrop_rgb;
    friend bool operator==(const ShapeParams&, const ShapeParams&) = default;
};

struct ShapeParamsHash {
    size_t operator()(const ShapeParams& params) const;
};

// Row-major 0xAARRGGBB words (not premultiplied), margin on every side.
struct ShapeImage {
    std::vector<uint32_t> pixels;
    int32_t width = 0;   // shape width + 2 * margin
    int32_t height = 0;  // shape height + 2 * margin
    int32_t margin = 0;
};

// Alpha image to blend over the window.
ShapeImage render_shape_image(const ShapeParams& params);
// Opaque image composed over backdrop_rgb, for windows that cannot be read.
ShapeImage render_shape_opaque(const ShapeParams& params);

// Process-wide image cache, emptied whole past 1024 images (main thread only).
using ShapeCache = std::unordered_map<ShapeParams, ShapeImage, ShapeParamsHash>;
ShapeCache& shape_cache();
inline constexpr size_t SHAPE_CACHE_LIMIT = 1024;

// The alpha image of `params` from the cache, rendered and stored on a miss.
const ShapeImage& cached_shape_image(const ShapeParams& params);

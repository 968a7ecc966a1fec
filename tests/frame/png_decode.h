#pragma once
// Decodes a PNG file with libpng, as any viewer would.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The pixels as red, green, blue bytes; empty when the file is not a readable PNG.
inline std::vector<uint8_t> decode_png(const std::string& path, uint32_t& width, uint32_t& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return pixels;
}

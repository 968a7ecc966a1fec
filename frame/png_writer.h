#pragma once
// A small PNG encoder: 8-bit RGB, no filtering, zlib stored blocks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writing the file

// Writes width x height pixels (rows top to bottom, each pixel red, green,
// blue) to `path`, making missing directories. A regular file (new or
// existing) is written beside the path and renamed over it when whole, so a
// failure leaves what was there; anything else (a FIFO, a device, a link) is
// written in place. False with "cannot write screenshot " + path when the
// file cannot be written whole.
bool write_png(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, std::string& error_out);

// One chunk: data length, the 4-letter type, the data, CRC-32 over type and
// data. False when a write failed.
bool write_chunk(FILE* file, const char* type, const std::vector<uint8_t>& data);

// The pieces

// The image data before compression: per row a filter byte 0 and the row.
std::vector<uint8_t> png_raw_data(int32_t width, int32_t height, const std::vector<uint8_t>& pixels);

// Header 78 01, stored blocks of at most 65535 bytes, Adler-32 of `raw`.
std::vector<uint8_t> zlib_stored_stream(const std::vector<uint8_t>& raw);

// Adler-32 as zlib computes it.
uint32_t stream_adler32(const std::vector<uint8_t>& data);

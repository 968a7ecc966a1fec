// The PNG writer against an independent reader: random sizes and pixels are
// encoded, read back through a decoder of its own (table-driven CRC-32,
// stored-block inflate, Adler-32 by the modulo), and must give the same
// pixels. Pixel buffers too short for their size must be refused unwritten.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame/png_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "png_fuzz: %s\n", what);
    std::abort();
}

uint32_t table_crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t modulo_adler32(const Bytes& data) {
    uint64_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

uint32_t be32(const Bytes& bytes, size_t at) {
    if (at + 4 > bytes.size()) mismatch("truncated integer");
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

Bytes read_whole(const std::string& path) {
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) mismatch("written file cannot be read");
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// Checks the container and returns the IDAT payload.
Bytes idat_of(const Bytes& file, uint32_t width, uint32_t height) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) mismatch("signature");
    size_t at = 8;
    std::vector<std::string> types;
    Bytes idat;
    while (at < file.size()) {
        uint32_t length = be32(file, at);
        if (at + 12 + length > file.size()) mismatch("chunk runs past the end");
        std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (table_crc32(file.data() + at + 4, length + 4) != be32(file, at + 8 + length)) mismatch("chunk CRC");
        const uint8_t* data = file.data() + at + 8;
        if (type == "IHDR") {
            Bytes ihdr(data, data + length);
            if (length != 13 || be32(ihdr, 0) != width || be32(ihdr, 4) != height || ihdr[8] != 8 || ihdr[9] != 2 ||
                ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
                mismatch("IHDR");
        }
        if (type == "IDAT") idat.assign(data, data + length);
        if (type == "IEND" && length != 0) mismatch("IEND data");
        types.push_back(type);
        at += 12 + length;
    }
    if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) mismatch("chunk order");
    return idat;
}

// Inflates a zlib stream made only of stored blocks, checking its Adler-32.
Bytes inflate_stored(const Bytes& stream) {
    if (stream.size() < 6 || stream[0] != 0x78 || stream[1] != 0x01) mismatch("zlib header");
    Bytes raw;
    size_t at = 2;
    for (bool final = false; !final;) {
        if (at + 5 > stream.size()) mismatch("block header past the end");
        if ((stream[at] & ~1u) != 0) mismatch("not a stored block");
        final = stream[at] & 1;
        uint16_t length = static_cast<uint16_t>(stream[at + 1] | stream[at + 2] << 8);
        uint16_t complement = static_cast<uint16_t>(stream[at + 3] | stream[at + 4] << 8);
        if (static_cast<uint16_t>(~length) != complement) mismatch("NLEN");
        if (!final && length != 65535) mismatch("short block before the last");
        at += 5;
        if (at + length > stream.size()) mismatch("block past the end");
        raw.insert(raw.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at + 4 != stream.size() || be32(stream, at) != modulo_adler32(raw)) mismatch("Adler-32");
    return raw;
}

Bytes unfiltered_pixels(const Bytes& raw, uint32_t width, uint32_t height) {
    size_t row = 3 * static_cast<size_t>(width);
    if (raw.size() != height * (row + 1)) mismatch("raw data size");
    Bytes pixels;
    for (size_t y = 0; y < height; ++y) {
        if (raw[y * (row + 1)] != 0) mismatch("filter byte");
        pixels.insert(pixels.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1) + 1),
                      raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * (row + 1)));
    }
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/dozetrack-png-fuzz-" + std::to_string(getpid()) + ".png";
    if (size < 5) return 0;
    // Up to 256 x 256: wide rows cross block boundaries mid-row, tall ones many times.
    int32_t width = 1 + (data[0] | data[1] << 8) % 256;
    int32_t height = 1 + (data[2] | data[3] << 8) % 256;
    bool short_buffer = data[4] % 16 == 0;
    size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    Bytes pixels(short_buffer ? needed - 1 - data[4] % needed : needed);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = size > 5 ? data[5 + i % (size - 5)] : 0;

    unlink(path.c_str());
    std::string error;
    bool written = write_png(path, width, height, pixels, error);
    if (short_buffer) {
        if (written || error != "cannot write screenshot " + path || access(path.c_str(), F_OK) == 0)
            mismatch("short pixel buffer accepted");
        return 0;
    }
    if (!written) mismatch(error.c_str());
    Bytes file = read_whole(path);
    Bytes raw = inflate_stored(idat_of(file, static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    if (unfiltered_pixels(raw, static_cast<uint32_t>(width), static_cast<uint32_t>(height)) != pixels)
        mismatch("pixels differ");
    return 0;
}

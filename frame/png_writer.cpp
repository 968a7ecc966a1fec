#include "frame/png_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/crc32.h"
#include "frame/files.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t STORED_BLOCK_MAX = 65535;
constexpr uint32_t ADLER_MODULUS = 65521;
// The largest chunk length a PNG may declare.
constexpr uint64_t CHUNK_LENGTH_MAX = 0x7FFFFFFF;

void put_u32_be(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> ihdr_data(int32_t width, int32_t height) {
    std::vector<uint8_t> data;
    put_u32_be(data, static_cast<uint32_t>(width));
    put_u32_be(data, static_cast<uint32_t>(height));
    for (uint8_t byte : {8, 2, 0, 0, 0}) data.push_back(byte);  // depth, RGB, methods
    return data;
}

// Sizes a PNG can hold with a pixel buffer that covers them.
bool encodable(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
    if (width < 1 || height < 1) return false;
    uint64_t row = 3 * static_cast<uint64_t>(width);
    if (pixels.size() < row * static_cast<uint64_t>(height)) return false;
    uint64_t raw = (1 + row) * static_cast<uint64_t>(height);
    uint64_t blocks = (raw + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    return 2 + raw + 5 * blocks + 4 <= CHUNK_LENGTH_MAX;
}

bool write_file_body(FILE* file, int32_t width, int32_t height, const std::vector<uint8_t>& stream) {
    return std::fwrite(PNG_SIGNATURE, 1, sizeof PNG_SIGNATURE, file) == sizeof PNG_SIGNATURE &&
           write_chunk(file, "IHDR", ihdr_data(width, height)) && write_chunk(file, "IDAT", stream) &&
           write_chunk(file, "IEND", {});
}

// Writes the whole file into `file` and closes it; false when anything failed.
bool write_and_close(FILE* file, int32_t width, int32_t height, const std::vector<uint8_t>& stream) {
    bool complete = write_file_body(file, width, height, stream);
    return std::fclose(file) == 0 && complete;
}

// A new file beside `path`, so that a failed write never touches what is
// there: its name ends in the process id and a count, made with O_EXCL.
FILE* open_beside(const std::string& path, std::string& temporary_out) {
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_out = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        // Close-on-exec: the main thread may start a log command meanwhile.
        const int fd = open(temporary_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (FILE* file = fdopen(fd, "wb")) return file;
            close(fd);
            break;
        }
        if (errno != EEXIST) break;
    }
    temporary_out.clear();
    return nullptr;
}

// Something other than a regular file at `path` (a FIFO, a device, a link)
// is written in place: a rename would replace it with a file.
bool write_in_place(const std::string& path) {
    struct stat existing {};
    return lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
}

}  // namespace

uint32_t stream_adler32(const std::vector<uint8_t>& data) {
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t byte : data) {
        s1 += byte;
        if (s1 >= ADLER_MODULUS) s1 -= ADLER_MODULUS;
        s2 += s1;
        if (s2 >= ADLER_MODULUS) s2 -= ADLER_MODULUS;
    }
    return (s2 << 16) | s1;
}

std::vector<uint8_t> png_raw_data(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
    size_t row = 3 * static_cast<size_t>(width);
    std::vector<uint8_t> raw;
    raw.reserve((1 + row) * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        raw.push_back(0);
        const uint8_t* start = pixels.data() + y * row;
        raw.insert(raw.end(), start, start + row);
    }
    return raw;
}

std::vector<uint8_t> zlib_stored_stream(const std::vector<uint8_t>& raw) {
    size_t blocks = raw.empty() ? 1 : (raw.size() + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    std::vector<uint8_t> stream;
    stream.reserve(2 + raw.size() + 5 * blocks + 4);
    stream.push_back(0x78);
    stream.push_back(0x01);
    size_t offset = 0;
    do {
        size_t length = std::min(STORED_BLOCK_MAX, raw.size() - offset);
        bool final = offset + length == raw.size();
        auto len = static_cast<uint16_t>(length);
        auto nlen = static_cast<uint16_t>(~len);
        for (uint8_t byte : {static_cast<uint8_t>(final ? 1 : 0), static_cast<uint8_t>(len),
                             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(nlen),
                             static_cast<uint8_t>(nlen >> 8)})
            stream.push_back(byte);
        stream.insert(stream.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                      raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    put_u32_be(stream, stream_adler32(raw));
    return stream;
}

bool write_chunk(FILE* file, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> head;
    put_u32_be(head, static_cast<uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uint32_t crc = crc32_update(0, head.data() + 4, 4);
    crc = crc32_update(crc, data.data(), data.size());
    std::vector<uint8_t> tail;
    put_u32_be(tail, crc);
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size()) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool write_png(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, std::string& error_out) {
    std::string message = "cannot write screenshot " + path;
    if (!encodable(width, height, pixels)) {
        error_out = message;
        return false;
    }
    std::vector<uint8_t> stream = zlib_stored_stream(png_raw_data(width, height, pixels));
    make_parent_dirs(path);
    if (write_in_place(path)) {
        FILE* file = std::fopen(path.c_str(), "wbe");
        if (file && write_and_close(file, width, height, stream)) return true;
        error_out = message;
        return false;
    }
    // A regular file is replaced only by a complete one: the image goes into
    // a file beside it, renamed over it once whole.
    std::string temporary;
    FILE* file = open_beside(path, temporary);
    if (file && write_and_close(file, width, height, stream) && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (!temporary.empty()) unlink(temporary.c_str());
    error_out = message;
    return false;
}

// The PNG encoder: the exact bytes of a small image, the stored-block
// layout at its boundaries, round trips through libpng and zlib, and files
// that cannot be written whole.
#include "frame/png_writer.h"
#include "frame/crc32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "tests/frame/png_decode.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const std::string& file, size_t at) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

struct Chunk {
    std::string type;
    std::string data;
};

// Splits a PNG file into chunks, checking the signature and every CRC with zlib.
std::vector<Chunk> parse_chunks(const std::string& file) {
    std::vector<Chunk> chunks;
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = be32(file, at);
        if (at + 12 + length > file.size()) break;
        Chunk chunk{file.substr(at + 4, 4), file.substr(at + 8, length)};
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
        EXPECT_EQ(be32(file, at + 8 + length), crc) << chunk.type;
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "trailing bytes";
    return chunks;
}

struct StoredBlock {
    bool final = false;
    size_t length = 0;
};

// The stored blocks of a zlib stream; checks header, LEN/NLEN and the Adler-32.
std::vector<StoredBlock> parse_stored_blocks(const std::string& stream, const Bytes& raw) {
    std::vector<StoredBlock> blocks;
    EXPECT_EQ(stream.substr(0, 2), std::string("\x78\x01"));
    size_t at = 2;
    while (at + 5 <= stream.size() - 4) {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(stream[at + i]); };
        StoredBlock block{byte(0) == 1, static_cast<size_t>(byte(1) | byte(2) << 8)};
        EXPECT_TRUE(byte(0) == 0 || byte(0) == 1) << int(byte(0));
        EXPECT_EQ(static_cast<uint16_t>(byte(3) | byte(4) << 8), static_cast<uint16_t>(~block.length));
        blocks.push_back(block);
        at += 5 + block.length;
        if (block.final) break;
    }
    EXPECT_EQ(at + 4, stream.size());
    uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    EXPECT_EQ(be32(stream, stream.size() - 4), adler);
    return blocks;
}

Bytes random_pixels(int32_t width, int32_t height, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(generator());
    return pixels;
}

TEST(PngWriter, OneRedPixelIsTheKnown72Bytes) {
    TempDir dir;
    std::string path = dir.file("red.png");
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, {255, 0, 0}, error)) << error;
    const unsigned char expected[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                    // signature
        0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,                    // IHDR
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00,
        0x90, 0x77, 0x53, 0xDE,                                            //
        0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54,                    // IDAT
        0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00,  //
        0x03, 0x01, 0x01, 0x00, 0x8D, 0x1D, 0xE5, 0x82,                    //
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,  // IEND
    };
    ASSERT_EQ(sizeof expected, 72u);
    EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(PngWriter, ChecksumsMatchZlib) {
    Bytes data = random_pixels(300, 300, 7);  // long enough for s2 to wrap many times
    data.insert(data.end(), 100000, 0xFF);
    EXPECT_EQ(stream_adler32(data), adler32(1, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(crc32_update(0, data.data(), data.size()), crc32(0, data.data(), static_cast<uInt>(data.size())));
    // Fed in two pieces, the CRC goes on where it stopped.
    uint32_t split = crc32_update(crc32_update(0, data.data(), 1000), data.data() + 1000, data.size() - 1000);
    EXPECT_EQ(split, crc32_update(0, data.data(), data.size()));
    EXPECT_EQ(stream_adler32({}), 1u);
}

// Raw data of 65535, 65536 and 390 x 2881 bytes: how it is cut into blocks,
// and the 153 bytes the file adds to it.
TEST(PngWriter, StoredBlocksAtTheirBoundaries) {
    struct Case {
        int32_t width, height;
        size_t raw_size;
        std::vector<size_t> block_lengths;
    };
    std::vector<size_t> default_window(17, 65535);
    default_window.push_back(9495);
    const Case cases[] = {
        {1456, 15, 65535, {65535}},
        {1365, 16, 65536, {65535, 1}},
        {5, 4096, 65536, {65535, 1}},
        {960, 390, 390 * 2881, default_window},
        {2, 1, 7, {7}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Bytes pixels = random_pixels(c.width, c.height, 1);
        std::string path = dir.file("blocks.png");
        std::string error;
        ASSERT_TRUE(write_png(path, c.width, c.height, pixels, error)) << error;
        std::string file = read_file(path);
        EXPECT_EQ(file.size(), c.raw_size + 8 + 25 + 12 + 12 + 2 + 4 + 5 * c.block_lengths.size());

        std::vector<Chunk> chunks = parse_chunks(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        EXPECT_EQ(chunks[2].data, "");
        EXPECT_EQ(be32(chunks[0].data, 0), static_cast<uint32_t>(c.width));
        EXPECT_EQ(be32(chunks[0].data, 4), static_cast<uint32_t>(c.height));
        EXPECT_EQ(chunks[0].data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));

        Bytes raw = png_raw_data(c.width, c.height, pixels);
        ASSERT_EQ(raw.size(), c.raw_size);
        std::vector<StoredBlock> blocks = parse_stored_blocks(chunks[1].data, raw);
        ASSERT_EQ(blocks.size(), c.block_lengths.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].length, c.block_lengths[i]) << i;
            EXPECT_EQ(blocks[i].final, i + 1 == blocks.size()) << i;
        }
    }
}

TEST(PngWriter, IndependentReadersGiveBackThePixels) {
    struct Size {
        int32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {3, 2}, {17, 5}, {1, 30000}, {960, 390}, {1920, 40}};
    TempDir dir;
    unsigned seed = 0;
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        Bytes pixels = random_pixels(size.width, size.height, ++seed);
        std::string path = dir.file("round.png");
        std::string error;
        ASSERT_TRUE(write_png(path, size.width, size.height, pixels, error)) << error;

        uint32_t width = 0, height = 0;
        EXPECT_EQ(decode_png(path, width, height), pixels);
        EXPECT_EQ(width, static_cast<uint32_t>(size.width));
        EXPECT_EQ(height, static_cast<uint32_t>(size.height));

        // zlib inflates the IDAT back to the unfiltered scanlines.
        std::vector<Chunk> chunks = parse_chunks(read_file(path));
        ASSERT_EQ(chunks.size(), 3u);
        Bytes expected = png_raw_data(size.width, size.height, pixels);
        Bytes inflated(expected.size() + 1);
        uLongf inflated_size = inflated.size();
        ASSERT_EQ(uncompress(inflated.data(), &inflated_size,
                             reinterpret_cast<const Bytef*>(chunks[1].data.data()), chunks[1].data.size()),
                  Z_OK);
        inflated.resize(inflated_size);
        EXPECT_EQ(inflated, expected);
    }
}

TEST(PngWriter, ReplacesAnExistingFileAndMakesDirectories) {
    TempDir dir;
    std::string path = dir.file("new/deeper/shot.png");
    std::string error;
    ASSERT_TRUE(write_png(path, 40, 40, random_pixels(40, 40, 3), error)) << error;
    ASSERT_TRUE(write_png(path, 1, 1, {255, 0, 0}, error)) << error;
    EXPECT_EQ(read_file(path).size(), 72u);
}

TEST(PngWriter, PathThatCannotBeOpened) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("plain"), "x"));
    for (const std::string& path : {dir.file("plain/shot.png"), dir.path()}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(write_png(path, 1, 1, {1, 2, 3}, error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_EQ(read_file(dir.file("plain")), "x");
}

// A full disk: /dev/full fails at the close for a small image and at the
// writes for a large one; the device itself is not removed.
TEST(PngWriter, FullDeviceIsAFailure) {
    for (int32_t side : {1, 400}) {
        SCOPED_TRACE(side);
        std::string error;
        EXPECT_FALSE(write_png("/dev/full", side, side, random_pixels(side, side, 5), error));
        EXPECT_EQ(error, "cannot write screenshot /dev/full");
        struct stat st;
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A regular file the disk took only in part is removed again.
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A write cut short (a full disk, here a file size limit) leaves what was at
// the path as it was, and no piece of the new file beside it.
TEST(PngWriter, IncompleteWriteLeavesThePathAsItWas) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the file at the path, or none
    };
    const Case cases[] = {{"an earlier screenshot", std::string("old contents")}, {"no file", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.file("cut.png");
        if (c.before) {
            ASSERT_TRUE(write_file(path, *c.before));
        }
        auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = 10000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        std::string error;
        bool written = write_png(path, 100, 100, random_pixels(100, 100, 9), error);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_handler);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, "cannot write screenshot " + path);
        EXPECT_EQ(file_exists(path), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(read_file(path), *c.before);
        }
        EXPECT_EQ(names_in(dir.path()), c.before ? std::vector<std::string>{"cut.png"} : std::vector<std::string>{});
    }
}

// A whole write replaces the earlier file and leaves nothing beside it.
TEST(PngWriter, WholeWriteReplacesAnEarlierFile) {
    TempDir dir;
    std::string path = dir.file("shot.png");
    ASSERT_TRUE(write_file(path, "old contents"));
    std::string error;
    ASSERT_TRUE(write_png(path, 4, 3, random_pixels(4, 3, 1), error)) << error;
    EXPECT_EQ(read_file(path).substr(1, 3), "PNG");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shot.png"});
}

// Sizes that no PNG can hold, or that the pixels do not cover, are refused
// before anything is written.
TEST(PngWriter, RefusesSizesThePixelsDoNotCover) {
    struct Case {
        int32_t width, height;
        size_t pixel_bytes;
    };
    const Case cases[] = {{0, 1, 0}, {1, 0, 3}, {-1, 5, 0}, {2, 2, 11}};
    TempDir dir;
    std::string path = dir.file("never.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " with " << c.pixel_bytes);
        std::string error;
        EXPECT_FALSE(write_png(path, c.width, c.height, Bytes(c.pixel_bytes, 9), error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
        EXPECT_FALSE(file_exists(path));
    }
}

}  // namespace

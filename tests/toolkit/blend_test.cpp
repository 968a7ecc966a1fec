// The blend of shape pixels over window pixels, pixel by pixel and row by
// row, against integer division over the whole domain.
#include "toolkit/blend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A shape pixel over a window pixel as the definition reads: per channel
// (shape * a + ground * (255 - a)) / 255 in integers, the top byte left 0.
uint32_t blend_by_division(uint32_t shape, uint32_t ground) {
    const uint32_t a = shape >> 24;
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t s = (shape >> shift) & 0xFFu, g = (ground >> shift) & 0xFFu;
        result |= (s * a + g * (255 - a)) / 255 << shift;
    }
    return result;
}

TEST(BlendShapePixel, EqualsIntegerDivisionForEveryAlphaAndChannelPair) {
    // Each channel of the result depends only on a and that channel's two values,
    // so walking every (a, shape, ground) triple once, in all three channels at
    // the same time with different values, covers the whole domain.
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t sv = 0; sv < 256; ++sv) {
            for (uint32_t gv = 0; gv < 256; ++gv) {
                const uint32_t s2 = (sv + 85) & 0xFF, g2 = (gv * 7 + 3) & 0xFF;
                const uint32_t s3 = 255 - sv, g3 = 255 - gv;
                const uint32_t shape = a << 24 | sv << 16 | s2 << 8 | s3;
                const uint32_t ground = 0xAB000000u | gv << 16 | g2 << 8 | g3;  // the pad byte is ignored
                if (blend_shape_pixel(shape, ground) != blend_by_division(shape, ground) && ++mismatches <= 5) {
                    ADD_FAILURE() << std::hex << "shape " << shape << " over " << ground;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(BlendShapeRow, EqualsIntegerDivisionAtAnyAlignmentAndRowLength) {
    // The same domain a row at a time: one row per (a, shape value) with every
    // ground value, the ground bytes one past a word boundary as a fetched
    // image's rows may be, cut into pieces of 1 to 9 pixels so that the
    // four-at-a-time part and the pixel-by-pixel rest both meet every value.
    std::vector<uint32_t> shape(256), out(256);
    std::vector<unsigned char> ground_bytes(256 * 4 + 1);
    unsigned char* ground = ground_bytes.data() + 1;
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t sv = 0; sv < 256; ++sv) {
            for (uint32_t gv = 0; gv < 256; ++gv) {
                shape[gv] = a << 24 | sv << 16 | (255 - sv) << 8 | ((sv + gv) & 0xFF);
                const uint32_t word = (gv * 13 & 0xFF) << 24 | gv << 16 | (gv ^ 0x5A) << 8 | (255 - gv);
                std::memcpy(ground + gv * 4, &word, 4);
            }
            for (uint32_t begin = 0, piece = 1 + (a + sv) % 9; begin < 256; begin += piece, piece = 1 + (piece + 4) % 9) {
                const uint32_t count = std::min<uint32_t>(piece, 256 - begin);
                blend_shape_row(shape.data() + begin, ground + begin * 4, out.data() + begin, static_cast<int32_t>(count));
            }
            for (uint32_t gv = 0; gv < 256; ++gv) {
                uint32_t word;
                std::memcpy(&word, ground + gv * 4, 4);
                if (out[gv] != blend_by_division(shape[gv], word) && ++mismatches <= 5) {
                    ADD_FAILURE() << std::hex << "shape " << shape[gv] << " over " << word << " gave " << out[gv];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

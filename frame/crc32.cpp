#include "frame/crc32.h"

#include <array>

namespace {

// One byte's worth of the bit-by-bit loop for every byte value, worked out
// by the compiler: eight times fewer steps (the sleep recorder checks a
// 3 MB file of records at every listing).
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[value] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ TABLE[(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

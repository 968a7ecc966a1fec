#pragma once
// The tables that the vector readers classify a byte by: each spot group
// has a bit, set in the first tables for its firsts' low and high nibbles
// and in the second tables for its seconds'. A place stands where the
// tables of its byte and of the byte a reach on share a bit; since each
// group's bytes are all that their nibbles form (log/kernel_texts.h), that
// is exactly where a pair of a group stands. Included only by the spotting
// sources.
#include <array>
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"

namespace spotting {

struct NibbleTables {
    std::array<uint8_t, 16> first_low{}, first_high{}, second_low{}, second_high{};
};

template <size_t N>
constexpr NibbleTables nibble_tables(const SpotGroup (&groups)[N]) {
    NibbleTables tables;
    for (size_t group = 0; group < N; ++group) {
        const auto bit = static_cast<uint8_t>(1u << group);
        for (const char c : groups[group].firsts) {
            const auto byte = static_cast<unsigned char>(c);
            tables.first_low[byte & 15] |= bit;
            tables.first_high[byte >> 4] |= bit;
        }
        for (const char c : groups[group].seconds) {
            const auto byte = static_cast<unsigned char>(c);
            tables.second_low[byte & 15] |= bit;
            tables.second_high[byte >> 4] |= bit;
        }
    }
    return tables;
}

inline constexpr NibbleTables ALWAYS_NIBBLES = nibble_tables(ALWAYS_GROUPS);
inline constexpr NibbleTables ATTEMPT_NIBBLES = nibble_tables(ATTEMPT_GROUPS);

}  // namespace spotting

#pragma once
// The step loops that the SSE2 and the AVX2 spotting share: a spotting
// function gives, for a step of lanes, where a pair of the kernel text table
// matches and where a line feed stands; these loops walk the steps and check
// each spotted lane whole. Included only by the spotting sources.
#include <cstddef>
#include <array>
#include <cstdint>
#include <iterator>

#include "log/kernel_texts.h"
#include "log/text_places.h"

namespace spotting {

// Two pairs that compare the same places, with first bytes one bit apart
// ("ez" and "d-"), cost one compare of the first byte with that bit set
// and two of the second: a lane where "dz" or "e-" stands is spotted too,
// and text_at_place turns it down.
struct TwinPairs {
    uint8_t first_at = 0;
    char first = 0;      // with the bit set
    char fold = 0;       // the bit the two first bytes differ in
    uint8_t second_at = 0;
    char second = 0, other_second = 0;
};

constexpr bool one_bit(unsigned bits) {
    return bits != 0 && (bits & (bits - 1)) == 0;
}

constexpr bool twins(const SpotPair& a, const SpotPair& b) {
    return a.first_at == b.first_at && a.second_at == b.second_at &&
           one_bit(static_cast<unsigned char>(a.first ^ b.first));
}

// The always-pairs as one twin (the first two such pairs) and the rest.
inline constexpr size_t TWIN_INDEX = [] {
    for (size_t i = 0; i < std::size(ALWAYS_SPOTS); ++i) {
        for (size_t j = i + 1; j < std::size(ALWAYS_SPOTS); ++j) {
            if (twins(ALWAYS_SPOTS[i], ALWAYS_SPOTS[j])) return i * std::size(ALWAYS_SPOTS) + j;
        }
    }
    return size_t{0};
}();
static_assert(TWIN_INDEX != 0, "two always-pairs compare the same places with first bytes one bit apart");
inline constexpr TwinPairs ALWAYS_TWIN = [] {
    const SpotPair& a = ALWAYS_SPOTS[TWIN_INDEX / std::size(ALWAYS_SPOTS)];
    const SpotPair& b = ALWAYS_SPOTS[TWIN_INDEX % std::size(ALWAYS_SPOTS)];
    const char fold = static_cast<char>(a.first ^ b.first);
    return TwinPairs{a.first_at, static_cast<char>(a.first | fold), fold, a.second_at, a.second, b.second};
}();
inline constexpr auto ALWAYS_SPOTS_BUT_TWIN = [] {
    std::array<SpotPair, std::size(ALWAYS_SPOTS) - 2> pairs{};
    size_t next = 0;
    for (size_t i = 0; i < std::size(ALWAYS_SPOTS); ++i) {
        if (i != TWIN_INDEX / std::size(ALWAYS_SPOTS) && i != TWIN_INDEX % std::size(ALWAYS_SPOTS))
            pairs[next++] = ALWAYS_SPOTS[i];
    }
    return pairs;
}();

// One step's lanes: where a pair matches, and where a line feed stands (the
// lines are counted in the same pass).
struct Lanes {
    uint64_t spots;
    uint64_t feeds;
};

// The first step of LANES bytes from `at` with a spotted lane, or the first
// that does not fit; the line feeds of the steps passed are added to
// `lines`. It calls nothing, so that its constants stay in registers.
template <Lanes (*SPOT)(const char*), size_t LANES>
__attribute__((always_inline)) inline size_t next_spotted_step(const char* data, size_t at, size_t size,
                                                               Lanes& lanes, uint64_t& lines) {
    uint64_t feeds = 0;  // locals, not the callers': the bytes read could alias them
    for (; at + LANES + FARTHEST_SPOT_LOOK <= size; at += LANES) {
        const Lanes step = SPOT(data + at);
        if (step.spots != 0) {
            lanes = step;
            break;
        }
        feeds += static_cast<unsigned>(__builtin_popcountll(step.feeds));
    }
    lines += feeds;
    return at;
}

// Whole steps from `at` while they fit; the first place taken, or where the
// caller must go on; `lines` counts the line feeds before it. NEXT is one
// copy of next_spotted_step per scope and instruction set.
template <SpotScope SCOPE, size_t (*NEXT)(const char*, size_t, size_t, Lanes&, uint64_t&), size_t LANES>
size_t find_spotted_in_steps(const char* data, size_t at, size_t size, bool& found, uint64_t& lines) {
    for (;;) {
        Lanes lanes{};
        at = NEXT(data, at, size, lanes, lines);
        if (at + LANES + FARTHEST_SPOT_LOOK > size) return at;
        for (uint64_t mask = lanes.spots; mask != 0; mask &= mask - 1) {
            const unsigned lane = static_cast<unsigned>(__builtin_ctzll(mask));
            if (text_at_place(data, at + lane, size, SCOPE)) {
                lines += static_cast<unsigned>(__builtin_popcountll(lanes.feeds & ((uint64_t{1} << lane) - 1)));
                return found = true, at + lane;
            }
        }
        lines += static_cast<unsigned>(__builtin_popcountll(lanes.feeds));
        at += LANES;
    }
}

// The copy of each scope, so that a step tests no scope.
using NextStep = size_t (*)(const char*, size_t, size_t, Lanes&, uint64_t&);
template <NextStep ALWAYS, NextStep ATTEMPT, size_t LANES>
size_t find_spotted_in_scope(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                             uint64_t& lines) {
    if (scope == SpotScope::always)
        return find_spotted_in_steps<SpotScope::always, ALWAYS, LANES>(data, at, size, found, lines);
    return find_spotted_in_steps<SpotScope::attempt, ATTEMPT, LANES>(data, at, size, found, lines);
}

}  // namespace spotting

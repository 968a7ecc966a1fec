#pragma once
// The step loops that the vector spotting paths share: a spotting function
// gives, for a step of lanes, where a pair of the kernel text table may
// stand and where a line feed stands; these loops walk the steps and check
// each spotted lane whole. Included only by the spotting sources.
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"
#include "log/text_places.h"

namespace spotting {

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

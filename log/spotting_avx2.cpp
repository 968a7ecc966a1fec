#include "log/spotting_avx2.h"

#if DOZETRACK_AVX2
#include <immintrin.h>  // AVX2 only in functions that ask for it

#include <algorithm>
#include <array>

#include "log/spot_steps.h"

namespace {

using namespace spotting;

// The same over 32 lanes, for processors that have AVX2 (chosen at run time).
template <typename Pairs>
__attribute__((target("avx2"), always_inline)) inline __m256i pairs_avx2(const char* data, const Pairs& pairs,
                                                                       __m256i hit) {
#pragma GCC unroll 16
    for (const SpotPair& pair : pairs) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pair.first_at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pair.second_at));
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(pair.first)),
                                                    _mm256_cmpeq_epi8(b, _mm256_set1_epi8(pair.second))));
    }
    return hit;
}

__attribute__((target("avx2"), always_inline)) inline __m256i twin_avx2(const char* data, const TwinPairs& twin,
                                                                      __m256i hit) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + twin.first_at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + twin.second_at));
    const __m256i first = _mm256_cmpeq_epi8(_mm256_or_si256(a, _mm256_set1_epi8(twin.fold)), _mm256_set1_epi8(twin.first));
    const __m256i second = _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(twin.second)),
                                           _mm256_cmpeq_epi8(b, _mm256_set1_epi8(twin.other_second)));
    return _mm256_or_si256(hit, _mm256_and_si256(first, second));
}

// The attempt pairs, many and compared at every place inside an attempt,
// are classified by nibbles instead (two table lookups a byte): each group
// of pairs with one first byte has a bit, set in the first tables for that
// byte and in the second tables for the bytes its pairs want four on. A
// group's second bytes must form a rectangle of low and high nibbles, so
// that the lookups accept exactly the pairs and nothing else.
struct NibbleTables {
    std::array<uint8_t, 16> first_low{}, first_high{}, second_low{}, second_high{};
    size_t groups = 0;
};

constexpr bool nibble_rectangle(const std::array<bool, 256>& bytes) {
    size_t count = 0;
    std::array<bool, 16> low{}, high{};
    for (size_t byte = 0; byte < 256; ++byte) {
        if (!bytes[byte]) continue;
        ++count;
        low[byte & 15] = high[byte >> 4] = true;
    }
    return count == static_cast<size_t>(std::count(low.begin(), low.end(), true) *
                                        std::count(high.begin(), high.end(), true));
}

constexpr NibbleTables nibble_tables() {
    NibbleTables tables;
    std::array<char, 8> first{};
    std::array<std::array<bool, 256>, 8> seconds{};
    for (const SpotPair& pair : ATTEMPT_SPOTS) {
        const auto second = static_cast<unsigned char>(pair.second);
        size_t group = 0;
        for (; group < tables.groups; ++group) {
            if (first[group] != pair.first) continue;
            std::array<bool, 256> wider = seconds[group];
            wider[second] = true;
            if (nibble_rectangle(wider)) break;
        }
        if (group == tables.groups) {
            if (group == 8) return {};  // more groups than bits
            first[group] = pair.first;
            ++tables.groups;
        }
        seconds[group][second] = true;
    }
    for (size_t group = 0; group < tables.groups; ++group) {
        const uint8_t bit = static_cast<uint8_t>(1u << group);
        const auto byte = static_cast<unsigned char>(first[group]);
        tables.first_low[byte & 15] |= bit;
        tables.first_high[byte >> 4] |= bit;
        for (size_t second = 0; second < 256; ++second) {
            if (!seconds[group][second]) continue;
            tables.second_low[second & 15] |= bit;
            tables.second_high[second >> 4] |= bit;
        }
    }
    return tables;
}

constexpr bool attempt_pairs_fit_nibbles() {
    for (const SpotPair& pair : ATTEMPT_SPOTS) {
        if (pair.first_at != 0 || pair.second_at != ATTEMPT_SPOT_REACH) return false;
    }
    return nibble_tables().groups != 0;
}
static_assert(attempt_pairs_fit_nibbles(),
              "attempt pairs compare a byte and the one four on, in at most eight groups");
constexpr NibbleTables ATTEMPT_NIBBLES = nibble_tables();

__attribute__((target("avx2"), always_inline)) inline __m256i nibble_classes(__m256i bytes,
                                                                            const std::array<uint8_t, 16>& low,
                                                                            const std::array<uint8_t, 16>& high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())));
    const __m256i high_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
    return _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble)),
                            _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"), always_inline)) inline Lanes spotted_half_avx2(const char* data) {
    __m256i hit = _mm256_setzero_si256();
    if constexpr (SCOPE == SpotScope::attempt) {
        hit = pairs_avx2(data, ALWAYS_SPOTS_IN_ATTEMPT, hit);
        hit = pairs_avx2(data, FAILURE_SPOTS, hit);
    } else {
        hit = twin_avx2(data, ALWAYS_TWIN, pairs_avx2(data, ALWAYS_SPOTS_BUT_TWIN, hit));
    }
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    if constexpr (SCOPE == SpotScope::attempt) {
        const __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + ATTEMPT_SPOT_REACH));
        const __m256i classes =
            _mm256_and_si256(nibble_classes(bytes, ATTEMPT_NIBBLES.first_low, ATTEMPT_NIBBLES.first_high),
                             nibble_classes(later, ATTEMPT_NIBBLES.second_low, ATTEMPT_NIBBLES.second_high));
        hit = _mm256_or_si256(hit, _mm256_xor_si256(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()),
                                                    _mm256_set1_epi8(-1)));
    }
    return {static_cast<uint32_t>(_mm256_movemask_epi8(hit)),
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))))};
}

// Two halves a step: one test and one count for 64 places.
template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"))) Lanes spotted_lanes_avx2(const char* data) {
    const Lanes low = spotted_half_avx2<SCOPE>(data), high = spotted_half_avx2<SCOPE>(data + 32);
    return {low.spots | high.spots << 32, low.feeds | high.feeds << 32};
}

template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"), noinline)) size_t next_spotted_step_avx2(const char* data, size_t at,
                                                                               size_t size, Lanes& lanes,
                                                                               uint64_t& lines) {
    return next_spotted_step<spotted_lanes_avx2<SCOPE>, 64>(data, at, size, lanes, lines);
}

}  // namespace

__attribute__((target("avx2,popcnt"))) size_t find_spotted_avx2(const char* data, size_t at, size_t size,
                                                                 SpotScope scope, bool& found, uint64_t& lines) {
    return find_spotted_in_scope<next_spotted_step_avx2<SpotScope::always>, next_spotted_step_avx2<SpotScope::attempt>,
                                 64>(data, at, size, scope, found, lines);
}
#endif

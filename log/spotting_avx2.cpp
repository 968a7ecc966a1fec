#include "log/spotting_avx2.h"

#if DOZETRACK_AVX2
#include <immintrin.h>  // AVX2 only in functions that ask for it

#include "log/spot_nibbles.h"
#include "log/spot_steps.h"

namespace {

using namespace spotting;

// A byte's classes by one pair of nibble tables: the bits both its nibbles
// set. A byte's low nibble indexes the shuffle as it stands: a byte of 0x80
// and up gives 0, and no text holds one.
__attribute__((target("avx2"), always_inline)) inline __m256i classes_avx2(__m256i bytes, __m256i high,
                                                                          const std::array<uint8_t, 16>& low_table,
                                                                          const std::array<uint8_t, 16>& high_table) {
    const __m256i lows = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_table.data())));
    const __m256i highs =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_table.data())));
    return _mm256_and_si256(_mm256_shuffle_epi8(lows, bytes), _mm256_shuffle_epi8(highs, high));
}

__attribute__((target("avx2"), always_inline)) inline __m256i high_nibbles(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0f));
}

// The groups of one scope's tables that stand at each of 32 places.
__attribute__((target("avx2"), always_inline)) inline __m256i groups_avx2(__m256i bytes, __m256i high, const char* on,
                                                                         const NibbleTables& tables) {
    const __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(on));
    return _mm256_and_si256(classes_avx2(bytes, high, tables.first_low, tables.first_high),
                            classes_avx2(later, high_nibbles(later), tables.second_low, tables.second_high));
}

template <SpotScope SCOPE>
__attribute__((target("avx2"), always_inline)) inline __m256i spotted_half_avx2(const char* data, __m256i bytes) {
    const __m256i high = high_nibbles(bytes);
    __m256i groups = groups_avx2(bytes, high, data + ALWAYS_SPOT_REACH, ALWAYS_NIBBLES);
    if constexpr (SCOPE == SpotScope::attempt)
        groups = _mm256_or_si256(groups, groups_avx2(bytes, high, data + ATTEMPT_SPOT_REACH, ATTEMPT_NIBBLES));
    return groups;
}

__attribute__((target("avx2"), always_inline)) inline uint64_t nonzero_lanes(__m256i low, __m256i high) {
    const __m256i zero = _mm256_setzero_si256();
    const auto low_none = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
    const auto high_none = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
    return ~(low_none | uint64_t{high_none} << 32);
}

// 64 places a step; the lanes are worked out only in the rare step where
// a group stands.
template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"))) Lanes spotted_lanes_avx2(const char* data) {
    const __m256i low_bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high_bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    const __m256i low = spotted_half_avx2<SCOPE>(data, low_bytes);
    const __m256i high = spotted_half_avx2<SCOPE>(data + 32, high_bytes);
    const __m256i feed = _mm256_set1_epi8('\n');
    const auto low_feeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low_bytes, feed)));
    const auto high_feeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high_bytes, feed)));
    const __m256i any = _mm256_or_si256(low, high);
    const uint64_t spots = _mm256_testz_si256(any, any) ? 0 : nonzero_lanes(low, high);
    return {spots, low_feeds | uint64_t{high_feeds} << 32};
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

#include "log/spotting_ssse3.h"

#if DOZETRACK_SSSE3
#include <immintrin.h>  // SSSE3 only in functions that ask for it

#include "log/spot_nibbles.h"
#include "log/spot_steps.h"

namespace {

using namespace spotting;

// The AVX2 reader's classes over 16 lanes (log/spotting_avx2.cpp).
__attribute__((target("ssse3"), always_inline)) inline __m128i classes_ssse3(__m128i low, __m128i high,
                                                                            const std::array<uint8_t, 16>& low_table,
                                                                            const std::array<uint8_t, 16>& high_table) {
    return _mm_and_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_table.data())), low),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_table.data())), high));
}

__attribute__((target("ssse3"), always_inline)) inline __m128i low_nibbles(__m128i bytes) {
    return _mm_and_si128(bytes, _mm_set1_epi8(0x0f));
}
__attribute__((target("ssse3"), always_inline)) inline __m128i high_nibbles(__m128i bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
}

__attribute__((target("ssse3"), always_inline)) inline __m128i groups_ssse3(__m128i low, __m128i high, const char* on,
                                                                          const NibbleTables& tables) {
    const __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(on));
    return _mm_and_si128(classes_ssse3(low, high, tables.first_low, tables.first_high),
                         classes_ssse3(low_nibbles(later), high_nibbles(later), tables.second_low, tables.second_high));
}

template <SpotScope SCOPE>
__attribute__((target("ssse3"))) Lanes spotted_lanes_ssse3(const char* data) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i low = low_nibbles(bytes), high = high_nibbles(bytes);
    __m128i groups = groups_ssse3(low, high, data + ALWAYS_SPOT_REACH, ALWAYS_NIBBLES);
    if constexpr (SCOPE == SpotScope::attempt)
        groups = _mm_or_si128(groups, groups_ssse3(low, high, data + ATTEMPT_SPOT_REACH, ATTEMPT_NIBBLES));
    const auto none = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(groups, _mm_setzero_si128())));
    return {~none & 0xffffu, static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))};
}

template <SpotScope SCOPE>
__attribute__((target("ssse3"), noinline)) size_t next_spotted_step_ssse3(const char* data, size_t at,
                                                                                 size_t size, Lanes& lanes,
                                                                                 uint64_t& lines) {
    return next_spotted_step<spotted_lanes_ssse3<SCOPE>, 16>(data, at, size, lanes, lines);
}

}  // namespace

__attribute__((target("ssse3"))) size_t find_spotted_ssse3(const char* data, size_t at, size_t size,
                                                                   SpotScope scope, bool& found, uint64_t& lines) {
    return find_spotted_in_scope<next_spotted_step_ssse3<SpotScope::always>,
                                 next_spotted_step_ssse3<SpotScope::attempt>, 16>(data, at, size, scope, found, lines);
}
#endif

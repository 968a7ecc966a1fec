#include "log/spotting_sse2.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include "log/spot_steps.h"

namespace {

using namespace spotting;

// The spotting: one bit per lane where a pair in scope matches; the
// candidates are then checked whole by text_at_place.
template <typename Pairs>
__attribute__((always_inline)) inline __m128i pairs_sse2(const char* data, const Pairs& pairs, __m128i hit) {
#pragma GCC unroll 16
    for (const SpotPair& pair : pairs) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pair.first_at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pair.second_at));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(pair.first)),
                                              _mm_cmpeq_epi8(b, _mm_set1_epi8(pair.second))));
    }
    return hit;
}

__attribute__((always_inline)) inline __m128i twin_sse2(const char* data, const TwinPairs& twin, __m128i hit) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + twin.first_at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + twin.second_at));
    const __m128i first = _mm_cmpeq_epi8(_mm_or_si128(a, _mm_set1_epi8(twin.fold)), _mm_set1_epi8(twin.first));
    const __m128i second =
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(twin.second)), _mm_cmpeq_epi8(b, _mm_set1_epi8(twin.other_second)));
    return _mm_or_si128(hit, _mm_and_si128(first, second));
}

template <SpotScope SCOPE>
Lanes spotted_lanes_sse2(const char* data) {
    __m128i hit = _mm_setzero_si128();
    if constexpr (SCOPE == SpotScope::attempt) {
        hit = pairs_sse2(data, ALWAYS_SPOTS_IN_ATTEMPT, hit);
        hit = pairs_sse2(data, FAILURE_SPOTS, hit);
        hit = pairs_sse2(data, ATTEMPT_SPOTS, hit);
    } else {
        hit = twin_sse2(data, ALWAYS_TWIN, pairs_sse2(data, ALWAYS_SPOTS_BUT_TWIN, hit));
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    return {static_cast<unsigned>(_mm_movemask_epi8(hit)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))};
}

template <SpotScope SCOPE>
__attribute__((noinline)) size_t next_spotted_step_sse2(const char* data, size_t at, size_t size, Lanes& lanes,
                                                        uint64_t& lines) {
    return next_spotted_step<spotted_lanes_sse2<SCOPE>, 16>(data, at, size, lanes, lines);
}

}  // namespace

size_t find_spotted_sse2(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                         uint64_t& lines) {
    return find_spotted_in_scope<next_spotted_step_sse2<SpotScope::always>, next_spotted_step_sse2<SpotScope::attempt>,
                                 16>(data, at, size, scope, found, lines);
}
#endif

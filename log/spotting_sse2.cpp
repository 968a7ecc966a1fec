#include "log/spotting_sse2.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <array>

#include "log/spot_steps.h"

namespace {

using namespace spotting;

// Without a byte shuffle the groups are compared pair by pair: each first
// byte of a group with each of its seconds.
struct SpotPair {
    char first, second;
};

template <size_t N>
constexpr size_t pair_count(const SpotGroup (&groups)[N]) {
    size_t count = 0;
    for (const SpotGroup& group : groups) count += group.firsts.size() * group.seconds.size();
    return count;
}

template <size_t COUNT, size_t N>
constexpr std::array<SpotPair, COUNT> pairs_of(const SpotGroup (&groups)[N]) {
    std::array<SpotPair, COUNT> pairs{};
    size_t next = 0;
    for (const SpotGroup& group : groups) {
        for (const char first : group.firsts) {
            for (const char second : group.seconds) pairs[next++] = {first, second};
        }
    }
    return pairs;
}

constexpr auto ALWAYS_PAIRS = pairs_of<pair_count(ALWAYS_GROUPS)>(ALWAYS_GROUPS);
constexpr auto ATTEMPT_PAIRS = pairs_of<pair_count(ATTEMPT_GROUPS)>(ATTEMPT_GROUPS);

template <size_t REACH, typename Pairs>
__attribute__((always_inline)) inline __m128i pairs_sse2(const char* data, __m128i bytes, const Pairs& pairs,
                                                        __m128i hit) {
    const __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + REACH));
#pragma GCC unroll 32
    for (const SpotPair& pair : pairs) {
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(pair.first)),
                                              _mm_cmpeq_epi8(later, _mm_set1_epi8(pair.second))));
    }
    return hit;
}

template <SpotScope SCOPE>
Lanes spotted_lanes_sse2(const char* data) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i hit = pairs_sse2<ALWAYS_SPOT_REACH>(data, bytes, ALWAYS_PAIRS, _mm_setzero_si128());
    if constexpr (SCOPE == SpotScope::attempt) hit = pairs_sse2<ATTEMPT_SPOT_REACH>(data, bytes, ATTEMPT_PAIRS, hit);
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

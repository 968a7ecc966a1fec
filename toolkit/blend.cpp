#include "toolkit/blend.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Per channel (shape * a + ground * (255 - a)) / 255, rounded down, one pixel
// at a time: a row's last few and images not in the host's 32-bit layout. No
// branch on a (0 and 255 come out exact by themselves); the division is a
// multiply and shift that equals it for every sum up to 255 * 255.
inline uint32_t blend(uint32_t shape, uint32_t ground) {
    const uint32_t a = shape >> 24, rest = 255 - a;
    auto channel = [&](int shift) {
        const uint32_t sum = ((shape >> shift) & 0xFFu) * a + ((ground >> shift) & 0xFFu) * rest;
        return ((sum * 0x8081u) >> 23) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

#if defined(__SSE2__)
// Two pixels as eight 16-bit lanes, blue, green, red, alpha each. Every sum
// is at most 255 * 255 and fits a lane; (sum + 1 + (sum >> 8)) >> 8 is
// sum / 255 rounded down for all such sums, so the lanes equal blend().
__m128i blend_two(__m128i shape, __m128i ground) {
    __m128i alpha = _mm_shufflelo_epi16(shape, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(shape, alpha), _mm_mullo_epi16(ground, rest));
    const __m128i rounded = _mm_add_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), _mm_srli_epi16(sum, 8));
    return _mm_srli_epi16(rounded, 8);
}

// Four pixels at a time; the caller finishes the row's last few.
int32_t blend_row_wide(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ground + static_cast<ptrdiff_t>(i) * 4));
        const __m128i low = blend_two(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(g, zero));
        const __m128i high = blend_two(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(g, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(low, high), rgb));
    }
    return i;
}
#else
int32_t blend_row_wide(const uint32_t*, const unsigned char*, uint32_t*, int32_t) { return 0; }
#endif

}  // namespace

uint32_t blend_shape_pixel(uint32_t shape, uint32_t ground) { return blend(shape, ground); }

void blend_shape_row(const uint32_t* shape, const unsigned char* ground, uint32_t* out, int32_t count) {
    for (int32_t i = blend_row_wide(shape, ground, out, count); i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, ground + static_cast<ptrdiff_t>(i) * 4, 4);
        out[i] = blend(shape[i], word);
    }
}

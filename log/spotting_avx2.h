#pragma once
// The spotting over 64 places a step with AVX2, for the processors that
// have it (chosen at run time: the program itself is built for plain x86-64).
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define DOZETRACK_AVX2 1
// As find_spotted_sse2, on a processor that has AVX2 (the caller asks).
size_t find_spotted_avx2(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                         uint64_t& lines);
#endif

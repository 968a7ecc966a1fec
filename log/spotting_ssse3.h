#pragma once
// The spotting over 16 lanes by nibble tables, for the processors that have
// SSSE3's byte shuffle (chosen at run time) but not AVX2.
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"
#include "log/spotting_avx2.h"

#if DOZETRACK_AVX2
#define DOZETRACK_SSSE3 1
// As find_spotted_sse2, on a processor that has SSSE3 (the caller asks).
size_t find_spotted_ssse3(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                          uint64_t& lines);
#endif

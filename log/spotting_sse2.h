#pragma once
// The spotting over 16 lanes with SSE2, which every x86-64 processor has.
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"

#if defined(__SSE2__)
// The first place at or after `at` where a text of the table within
// `scope` stands (`found` set), or where the steps stop fitting (`found`
// clear: the caller looks at the rest); `lines` counts the line feeds passed.
size_t find_spotted_sse2(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                         uint64_t& lines);
#endif

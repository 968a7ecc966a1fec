#pragma once
// Finding the places where a text of the kernel text table begins: the
// widest spotting the processor has, then a byte loop for the last bytes.
#include <cstddef>
#include <cstdint>

#include "log/kernel_texts.h"

// The first place at or after `from` where a text of the table within
// `scope` stands, or `size`; `lines` counts the line feeds from `from` up to it.
size_t find_marker(const char* data, size_t from, size_t size, SpotScope scope, uint64_t& lines);

// Tests only: spot marker places with a narrower path than the processor's
// widest (16 lanes by nibble tables, or SSE2's pairs), so that one machine
// tests every path.
enum class SpottingPath : uint8_t { widest, ssse3, sse2 };
void use_spotting_path(SpottingPath path);

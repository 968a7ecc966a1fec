#pragma once
// Whether a whole text of the kernel text table stands at a place of the
// log: a bucket of the place's bytes names the few texts that can, and two
// word compares mostly settle it.
#include <cstddef>

#include "log/kernel_texts.h"

// A whole text of the table, within `scope`, stands with its anchor at `at`
// of the `size` bytes at `data`.
bool text_at_place(const char* data, size_t at, size_t size, SpotScope scope);

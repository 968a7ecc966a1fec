#include "log/text_spotting.h"

#include <atomic>

#include "log/spotting_avx2.h"
#include "log/spotting_sse2.h"
#include "log/text_places.h"

namespace {

#if defined(__SSE2__)
std::atomic<bool>& sse2_only() {
    static constinit std::atomic<bool> only{false};  // set by tests
    return only;
}

size_t find_spotted(const char* data, size_t at, size_t size, SpotScope scope, bool& found, uint64_t& lines) {
    found = false;
#if DOZETRACK_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");  // set once, then only read
    if (avx2 && !sse2_only().load(std::memory_order_relaxed)) at = find_spotted_avx2(data, at, size, scope, found, lines);
    if (found) return at;
#endif
    return find_spotted_sse2(data, at, size, scope, found, lines);
}
#endif

}  // namespace

size_t find_marker(const char* data, size_t from, size_t size, SpotScope scope, uint64_t& lines) {
    size_t at = from;
#if defined(__SSE2__)
    bool found = false;
    at = find_spotted(data, at, size, scope, found, lines);
    if (found) return at;
#endif
    for (; at < size; ++at) {
        if (text_at_place(data, at, size, scope)) return at;
        if (data[at] == '\n') ++lines;
    }
    return size;
}

void use_sse2_spotting_only(bool only) {
#if defined(__SSE2__)
    sse2_only().store(only);
#else
    (void)only;
#endif
}

#include "log/text_spotting.h"

#include <atomic>

#include "log/spotting_avx2.h"
#include "log/spotting_sse2.h"
#include "log/spotting_ssse3.h"
#include "log/text_places.h"

namespace {

#if defined(__SSE2__)
std::atomic<SpottingPath>& forced_path() {
    static constinit std::atomic<SpottingPath> path{SpottingPath::widest};  // set by tests
    return path;
}

// The widest path the processor has, then 16 lanes for the end of a block.
size_t find_spotted(const char* data, size_t at, size_t size, SpotScope scope, bool& found, uint64_t& lines) {
    found = false;
    const SpottingPath path = forced_path().load(std::memory_order_relaxed);
#if DOZETRACK_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");  // set once, then only read
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2 && path == SpottingPath::widest) at = find_spotted_avx2(data, at, size, scope, found, lines);
    if (found) return at;
    if (ssse3 && path != SpottingPath::sse2) return find_spotted_ssse3(data, at, size, scope, found, lines);
#else
    (void)path;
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

void use_spotting_path(SpottingPath path) {
#if defined(__SSE2__)
    forced_path().store(path);
#else
    (void)path;
#endif
}

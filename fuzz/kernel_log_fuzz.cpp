// The block reader against the piece-by-piece fgets reading: any input must
// give the same events and sleeps under every block size, or the program aborts. The
// first byte picks one small block size, so that block edges fall inside
// pieces and markers even for short inputs; the rest is the log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/kernel_log_parser.h"
#include "tests/log/kernel_log_reference.h"
#include "tests/log/kernel_log_stream.h"

namespace {

std::vector<KernelLogEvent> parse(const uint8_t* data, size_t size, const KernelLogReading* reading) {
    std::vector<KernelLogEvent> events;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream) std::abort();
    int32_t count = reading ? parse_kernel_log(stream, events, *reading)
                            : reference::parse_kernel_log(stream, events);
    std::fclose(stream);
    if (count != static_cast<int32_t>(events.size())) std::abort();
    return events;
}

void expect_same(const std::vector<KernelLogEvent>& expected, const std::vector<KernelLogEvent>& actual,
                 size_t block_bytes) {
    std::string difference = reference::first_difference(expected, actual);
    if (difference.empty()) return;
    std::fprintf(stderr, "block %zu: %s\n", block_bytes, difference.c_str());
    std::abort();
}

// The sleeps of the block reader fed `block` bytes at a time.
std::vector<SleepRecord> block_sleeps(const uint8_t* data, size_t size, size_t block) {
    return reference::block_tally(reinterpret_cast<const char*>(data), size,
                                  {.block_bytes = block, .current_year = reference::CURRENT_YEAR})
        .sleeps;
}

std::vector<SleepRecord> reference_sleeps(const uint8_t* data, size_t size) {
    std::vector<KernelLogEvent> events;
    SleepTally sleeps;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream) std::abort();
    reference::parse_kernel_log(stream, events, &sleeps);
    std::fclose(stream);
    return sleeps.sleeps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t small_block = 1 + data[0] % 64 * 17;  // 1 to 1072
    ++data;
    --size;
    std::vector<KernelLogEvent> expected = parse(data, size, nullptr);
    for (size_t block : {small_block, size_t{1023}, KernelLogReading{}.block_bytes}) {
        KernelLogReading reading{.block_bytes = block, .current_year = reference::CURRENT_YEAR};
        expect_same(expected, parse(data, size, &reading), block);
    }
    const std::vector<SleepRecord> expected_sleeps = reference_sleeps(data, size);
    for (size_t block : {small_block, size_t{1023}}) {
        const std::string difference = reference::first_sleep_difference(expected_sleeps, block_sleeps(data, size, block));
        if (difference.empty()) continue;
        std::fprintf(stderr, "block %zu: %s\n", block, difference.c_str());
        std::abort();
    }
    for (const KernelLogEvent& event : expected) {
        if (event.note.size() > 47 || event.timestamp.size() > 1023) std::abort();
    }
    return 0;
}

#pragma once
// Suspend and resume events picked out of kernel log text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum EventKind : int32_t { SUSPEND = 1, RESUME = 2 };

// One marker line of the kernel log.
struct KernelLogEvent {
    std::string timestamp;     // as printed in the line, "?" when unrecognised
    EventKind kind = SUSPEND;
    double kernel_time = -1.0; // seconds since boot; -1.0 without a leading "["
    std::string note;          // the "Duration / note" cell
};

// The four cells of an event in the table: "#", "Timestamp", "Type", "Duration / note".
using EventRow = std::array<std::string, 4>;

// Reads `stream` to its end and appends one event per marker line; returns
// events.size(). Neither closes nor rewinds the stream.
int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events);

// The row of an event at 1-based `position`.
EventRow make_event_row(const KernelLogEvent& event, size_t position);

// --- Reading in blocks -------------------------------------------------------

// How much parse_kernel_log asks the stream for at a time. Results never depend
// on it; tests and the fuzzer shrink it to push lines across block edges.
struct KernelLogReading {
    size_t block_bytes = 256 * 1024;  // clamped to 1 byte .. 64 MiB
};

// parse_kernel_log with a chosen block size.
int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events,
                         const KernelLogReading& reading);

#pragma once
// The block reader fed from a FILE* stream, for the tests, the fuzzer and
// the benchmarks; the program itself reads its commands through
// log/command_reader.h.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "log/kernel_log_parser.h"
#include "log/log_command.h"

// Reads `stream` to its end and appends one event per marker line; returns
// events.size(). Neither closes nor rewinds the stream; one on a pipe is widened.
inline int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events,
                                const KernelLogReading& reading = {}) {
    widen_pipe(fileno(stream));
    OwnedParse parse = start_parse(reading);
    for (;;) {
        size_t room = 0;
        char* into = parse_room(*parse, room);
        const size_t got = std::fread(into, 1, room, stream);
        parse_more(*parse, got);
        // fread comes back short only at the end of the stream or on an error.
        if (got < room) break;
    }
    KernelLogTally tally = end_parse(*parse);
    for (KernelLogEvent& event : tally.events) events.push_back(std::move(event));
    return static_cast<int32_t>(events.size());
}

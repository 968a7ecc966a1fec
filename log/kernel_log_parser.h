#pragma once
// Suspend and resume events and sleeps picked out of kernel log text, fed
// by the caller as the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "log/kernel_log_records.h"

// --- How a parse reads and what it keeps ----------------------------------------

struct KernelLogReading {
    // How much is read at a time. Results never depend on it; tests and the
    // fuzzer shrink it to push lines across block edges.
    size_t block_bytes = 256 * 1024;  // clamped to 1 byte .. 64 MiB
    // Only the newest events and sleeps are kept; the counts still cover all.
    size_t keep_newest = std::numeric_limits<size_t>::max();
    size_t keep_sleeps = 1000;
    // The year of the newest journal line; 0: the local clock's.
    int32_t current_year = 0;
    // The log goes on from one whose last wake finished (KernelLogTally's
    // sleeps_settled): wake lines before the next attempt are that wake's.
    bool settled = false;
    // ... and logind's words it left for the next attempt (KernelLogTally's
    // sleeps_cause and sleeps_trigger).
    SleepTrigger cause = SleepTrigger::none;
    SleepTrigger trigger = SleepTrigger::none;
};

// --- Parsing as the bytes arrive ---------------------------------------------------

// What a whole parse found.
struct KernelLogTally {
    std::vector<KernelLogEvent> events;  // the kept events, oldest first
    size_t first_position = 1;           // 1-based position of events[0] in the log
    size_t event_count = 0;              // every event, kept or not
    size_t suspend_count = 0;            // every SUSPEND event
    std::vector<SleepRecord> sleeps;     // the kept sleeps, oldest first
    uint64_t sleep_count = 0;            // every sleep, kept or not
    uint64_t failed_sleep_count = 0;     // failed, aborted or not restored
    uint64_t line_count = 0;             // lines of the log
    uint64_t open_sleep_line = 0;        // first line of an attempt left open; 0: none
    bool open_sleep_recorded = false;    // ... whose record is the last of sleeps
    bool sleeps_settled = false;         // the phase for a read of what follows (KernelLogReading)
    SleepTrigger sleeps_cause = SleepTrigger::none;    // ... and logind's words it begins with
    SleepTrigger sleeps_trigger = SleepTrigger::none;
};

struct KernelLogParse;  // one parse's state, defined in the source
struct KernelLogParseDeleter {
    void operator()(KernelLogParse* parse) const;
};
// The parse a caller holds.
using OwnedParse = std::unique_ptr<KernelLogParse, KernelLogParseDeleter>;

// A parse that is fed by the caller: read into parse_room, then parse_more.
OwnedParse start_parse(const KernelLogReading& reading = {});

// Where the next bytes go, and how many fit (at most block_bytes, never 0).
char* parse_room(KernelLogParse& parse, size_t& room);

// Takes `bytes` bytes that were written at parse_room. The piece it
// carries into the next read is moved to the buffer's start, over at most
// the first PIECE_CHARS (log/log_pieces.h) of those bytes; the rest stay.
void parse_more(KernelLogParse& parse, size_t bytes);

// The first line of the sleep attempt the bytes so far leave open; 0: none.
uint64_t open_sleep_line(const KernelLogParse& parse);

// Line feeds read so far (for a progress report).
uint64_t lines_read(const KernelLogParse& parse);

// The end of the stream: the last piece, then every note that waited for the
// newest line's year. The parse is spent afterwards.
KernelLogTally end_parse(KernelLogParse& parse);

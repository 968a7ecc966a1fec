#pragma once
// The sleeps already read from the journal, kept between starts so that a
// start reads only what the journal gained since. One file per user under
// $XDG_CACHE_HOME/dozetrack; a file that is damaged, of another version or
// of another machine is never trusted: the caller reads the journal whole
// and writes the file again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/kernel_log_records.h"

// Bounds a file must keep to be read at all.
inline constexpr size_t CACHE_KEEP_SLEEPS = 1000;          // the newest sleeps
// The lines of an attempt open at a read's end, carried to the next read;
// an attempt with more is not cached at all (the next read starts before it).
// A read ends inside an attempt seldom, and a night's attempt holds a few
// hundred lines: every read keeps this much in its tail, so it stays small.
inline constexpr size_t CACHE_PENDING_BYTES = 256 * 1024;
inline constexpr size_t CACHE_PENDING_LINES = 20000;
inline constexpr size_t CACHE_CURSOR_BYTES = 1024;
inline constexpr size_t CACHE_LINE_BYTES = 64 * 1024;
inline constexpr size_t CACHE_TEXT_BYTES = 4096;           // any text of a record
// 2: the newest line's year never in the future, and kept to be checked.
// 3: whether the log was settled where the next read begins.
// 4: the records' hardware sleep and resume errors.
// 5: the trigger, and whether the journal was asked for the kernel alone.
// 6: the way down's later lines, wakes and failures read outside an attempt.
inline constexpr uint32_t CACHE_VERSION = 6;

// What one read of the journal leaves for the next.
struct SleepCache {
    std::string machine_id;  // /etc/machine-id of the machine that wrote it
    std::string boot_id;     // the boot of the last entry read (the cursor's)
    std::string cursor;      // that entry's journal cursor
    std::string last_line;   // that entry as journalctl printed it
    uint64_t line_count = 0; // lines of the all-boots log read so far
    // The year the clock's rule gave `last_line` (wall_clock.h); a reader
    // whose clock gives another trusts nothing dated by it. 0: no stamp.
    int32_t last_line_year = 0;
    // The sleeps whose lines are all read, newest last; the counts cover all.
    std::vector<SleepRecord> sleeps;
    uint64_t sleep_count = 0;
    uint64_t failed_count = 0;
    // The lines of an attempt the log left open, from its first line to the
    // last entry read: the next read takes them up again.
    std::string pending;
    uint64_t pending_first_line = 0;  // its line in the log; 0: none
    // The last wake had finished where the next read begins (at `pending`
    // when there is one): its own late wake lines are no new sleep.
    bool settled = false;
    // ... and logind's words for the next attempt there.
    SleepTrigger cause = SleepTrigger::none;
    SleepTrigger trigger = SleepTrigger::none;
    // The journal refused the sleep services' matches: it is asked with -k.
    bool kernel_only = false;
};

// --- The file ----------------------------------------------------------------

// The file's bytes: a header with the version, the fields, a CRC-32.
std::string encode_sleep_cache(const SleepCache& cache);

// False with a message when the bytes are not a whole cache of this version
// with every field in bounds; `cache` is then left as it was.
bool decode_sleep_cache(std::string_view bytes, SleepCache& cache, std::string& error_out);

// Reads the file; false with a message when it is missing or not trusted
// (damaged, or written on another machine than `machine_id`).
bool read_sleep_cache(const std::string& path, const std::string& machine_id, SleepCache& cache,
                      std::string& error_out);

// Writes a temporary file beside `path` and renames it over, so that a
// reader sees the old file or the new one, never a part.
bool write_sleep_cache(const std::string& path, const SleepCache& cache, std::string& error_out);

// --- Where it lives ------------------------------------------------------------

// $XDG_CACHE_HOME/dozetrack/sleeps.cache, or ~/.cache/...; empty when
// neither variable names an absolute directory.
std::string sleep_cache_path();

// This machine's id (32 hex digits), empty when /etc/machine-id holds none.
std::string this_machine_id();

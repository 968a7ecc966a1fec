#pragma once
// The sleeps of every boot the journal keeps. `journalctl -k` gives the
// current boot only, so this reads all of them once, keeps what it found in
// the sleep cache, and on later reads asks the journal only for the entries
// after the last one read. The marker table's own scan stays as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "app/kernel_log_scan.h"

// What a read of the history gave.
struct SleepHistory {
    // The sleeps of every boot, newest last, with the counts of all and the
    // source; no events. When the journal holds no log line the scan is
    // read_kernel_log's (dmesg, or its error).
    KernelLogScan scan;
    uint64_t lines_read = 0;  // lines the journal printed this time
    bool from_cache = false;  // the cache was trusted: only new entries were read
    std::string cache_error;  // why the cache was not used or not written; informative
};

// The journal command: every boot's kernel lines, the cursor of the last
// one at the end, and with a cursor only the entries from that one on. The
// cursor is one argument of its own: no shell ever reads it.
std::vector<std::string> history_command(const std::string& cursor);

// Reads the history, using and renewing the cache at `cache_path` (empty:
// no cache). Main thread only; blocks until the journal is read.
SleepHistory read_sleep_history(const std::string& cache_path);

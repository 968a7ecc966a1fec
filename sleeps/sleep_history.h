#pragma once
// The sleeps of every boot the journal keeps. `journalctl -k` gives the
// current boot only, so this reads all of them once, keeps what it found in
// the sleep cache, and on later reads asks the journal only for the entries
// after the last one read. The marker table's own scan stays as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/background_task.h"
#include "log/kernel_log_scan.h"

// What a read of the history gave.
struct SleepHistory {
    // The sleeps of every boot, newest last, with the counts of all and the
    // source; no events. When the journal holds no log line the scan is
    // read_kernel_log's (dmesg, or its error).
    KernelLogScan scan;
    bool journal = false;     // the journal held log lines
    bool journal_answered = false;  // ... or it ended well without any
    uint64_t lines_read = 0;  // lines the journal printed this time
    bool from_cache = false;  // the cache was trusted: only new entries were read
    std::string cache_error;  // why the cache was not used or not written; informative
    std::string journal_errors;  // what journalctl wrote on standard error (its start)
};

// How the journal is asked: the kernel's lines with the sleep services'
// (log/journal_matches.h), or the kernel's alone (-k) for a journalctl that
// refuses the matches.
enum class JournalAsk : uint8_t { with_services, kernel_only };

// The journal command: every boot's lines, the cursor of the last one at
// the end, and with a cursor only the entries from that one on. The cursor
// is one argument of its own: no shell ever reads it.
std::vector<std::string> history_command(const std::string& cursor, JournalAsk ask = JournalAsk::with_services);

// How a read of the journal's history runs.
struct HistoryReading {
    int stop_fd = -1;             // once readable, the read stops and nothing it read counts
    bool report_progress = true;  // through the scan's progress report (main thread only)
};

// Reads the journal's history, using and renewing the cache at `cache_path`
// (empty: no cache); blocks until the journal is read. `journal` false: the
// journal held no log line. Stopped, the scan is `interrupted` and the cache
// stays as it was. With another input than this machine's (log/log_input.h)
// nothing is read: `journal` and `journal_answered` false, so that the
// scan reads the input. Any thread without a progress report.
SleepHistory read_journal_history(const std::string& cache_path, const HistoryReading& reading);

// The same, reporting progress, and when the journal holds no log line the
// scan of dmesg (or its error; read_kernel_log's when the journal did not
// end well). Main thread only.
SleepHistory read_sleep_history(const std::string& cache_path);

// read_journal_history on a thread of its own, for a window that serves its
// user meanwhile: `task.ready_fd` becomes readable when it is done.
struct SleepHistoryFetch {
    SleepHistory history;
    int stop_fds[2] = {-1, -1};  // a byte written to [1] stops the read
    BackgroundTask task;         // last: it is waited for before the fields it fills go

    SleepHistoryFetch() = default;
    ~SleepHistoryFetch();  // stops the read and waits for it
    SleepHistoryFetch(const SleepHistoryFetch&) = delete;
    SleepHistoryFetch& operator=(const SleepHistoryFetch&) = delete;
};

// Starts the read without progress reports; false (nothing started) when
// no pipe or thread can be made.
bool start_sleep_history_fetch(SleepHistoryFetch& fetch, const std::string& cache_path);

// Stops a read still running (its journal command is stopped) and waits for it.
void stop_sleep_history_fetch(SleepHistoryFetch& fetch);

// Waits for the read and takes what it gave; false when none was started.
bool finish_sleep_history_fetch(SleepHistoryFetch& fetch, SleepHistory& history);

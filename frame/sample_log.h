#pragma once
// The CSV sample log: a header line, one row per sample, one closing
// "shutdown" row however the process ends.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The one log of the process (see sample_log()).
struct SampleLog {
    FILE* file = nullptr;  // opened for appending; none before opening and after closing
    std::string app_name;
    std::vector<std::string> field_names;
    bool closed = true;  // no further closing row may be written

    SampleLog() = default;
    // Closes a file still open, without a row: the closing row is written
    // only by close_with_shutdown_row, under the lock.
    ~SampleLog();
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;
};

// The process-wide log. Opened on the main thread before the sampler starts;
// afterwards touched only under log_lock() (sampler thread, exit hook).
SampleLog& sample_log();

// Serialises every write to the log after start-up.
std::mutex& log_lock();

// Stores the name and fields, makes the directories and opens for appending
// (close-on-exec, never blocking). A regular file is checked under an
// advisory lock: another header refuses it, no header gets one, and a last
// line without a line feed gets one. A block device is refused. Anything
// else (a FIFO with a reader, a terminal, /dev/null) is written to without
// the check.
bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& field_names, std::string& error_out);

// "timestamp,app,event" and the field names, comma-separated.
std::string log_header(const std::vector<std::string>& field_names);

// One row: UTC timestamp, app, event, one value per field (missing ones
// empty, extra ones dropped), "\n". Nothing when the log is not open. A
// regular file found empty (its header lost to a full disk, or emptied by
// logrotate's copytruncate) gets the header again first. The caller holds
// log_lock().
void write_row(const std::vector<std::string>& values, const std::string& event);

// The one writer of the closing row, for every way the process ends (the
// exit hook, the sampler's finish): under the lock, the "shutdown" row and
// the close, once only.
void close_with_shutdown_row();

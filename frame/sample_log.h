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
    // Writes the closing row when the exit hook has not (no lock: static destruction).
    ~SampleLog();
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;
};

// The process-wide log. Opened on the main thread before the sampler starts;
// afterwards touched only under log_lock() (sampler thread, exit hook).
SampleLog& sample_log();

// Serialises every write to the log after start-up.
std::mutex& log_lock();

// Stores the name and fields, makes the directories, checks an existing
// header, opens for appending and writes the header when absent.
bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& field_names, std::string& error_out);

// "timestamp,app,event" and the field names, comma-separated.
std::string log_header(const std::vector<std::string>& field_names);

// One row: UTC timestamp, app, event, one value per field (missing ones
// empty, extra ones dropped), "\n". Nothing when the log is not open.
// The caller holds log_lock().
void write_row(const std::vector<std::string>& values, const std::string& event);

// The exit hook: under the lock, the "shutdown" row and the close, once only.
void close_with_shutdown_row();

// Creates the missing directories before a file path's last "/"; errors ignored.
void make_parent_dirs(const std::string& path);

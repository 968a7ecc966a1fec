#pragma once
// The one reader of a log command's output, whoever runs the command: it
// hands the bytes to its caller as they come, looks after a window while it
// waits (when asked and one is set), stops when a stop descriptor becomes
// readable, tells a long read's progress, and ends a command that lingers
// after its output.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "log/log_command.h"

// --- What the event loop sets ------------------------------------------------

// How a read keeps the window alive while it waits for a command.
struct ScanWindowService {
    int connection = -1;  // the X connection's descriptor; -1: nothing to serve
    // Handles what has arrived; false when the window is to close. `seconds`
    // counts from the read's start.
    bool (*serve)(double seconds) = nullptr;
};

// Set once by the event loop; tests without a window leave it empty.
void set_scan_window_service(const ScanWindowService& service);

// How far a long read has come: told a few times a second once a read has
// run for half a second, with the lines read so far; and once more with
// `done` at its end when it was told before. Main thread only.
struct ScanProgress {
    double seconds = 0.0;
    uint64_t lines = 0;
    bool done = false;
};
using ScanProgressReport = void (*)(const ScanProgress& progress);
inline constexpr double PROGRESS_AFTER_SECONDS = 0.5;
inline constexpr double PROGRESS_EVERY_SECONDS = 0.25;
void set_scan_progress_report(ScanProgressReport report);
ScanProgressReport scan_progress_report();  // the one set, or none

// Seconds on the monotonic clock from `start` to now.
double seconds_since(const timespec& start);

// --- Reading a command -----------------------------------------------------------

// Reads of up to a megabyte: as much as a widened pipe holds.
inline constexpr size_t COMMAND_READ_BYTES = size_t{1} << 20;

// Where the bytes go. `room` names the place for the next read and how many
// bytes fit there (never 0); `take` is handed what arrived there and returns
// false when the caller has seen enough (the command is then stopped);
// `lines` counts what was taken, for the progress report.
struct CommandSink {
    std::function<char*(size_t& room)> room;
    std::function<bool(const char* bytes, size_t size)> take;
    std::function<uint64_t()> lines;
};

// How a read runs.
struct CommandReading {
    timespec start{};           // the clock of the progress and the window service
    int stop_fd = -1;           // once readable, the read stops
    bool serve_window = false;  // serve the window set above (main thread only)
    bool report_progress = false;  // through the report set above (main thread only)
    bool wait_in_poll = false;  // wait for bytes in poll, never in read (a FIFO opened without blocking)
};

enum class CommandEnd {
    output_ended,  // the output's end, or the command's: `status` holds its exit status
    stopped,       // the stop descriptor or the window's close: nothing read counts
    seen_enough,   // the sink refused more
};

struct CommandRead {
    CommandEnd end = CommandEnd::output_ended;
    int status = 0;             // 128 + the signal when a signal ended the command
    double progress_told = -1;  // when progress was last told; < 0: never
    int read_error = 0;         // errno of a read that failed, which ended the output too; 0: none
};

// Reads the command's output to its end. The output ends at the pipe's end
// or when the command has ended: what it left running (a daemon holding the
// pipe, a job in the background) is stopped and what the pipe holds then is
// the rest. A command that closed its output and runs on is stopped a moment
// after (its log is read whole, so it did not fail). A stopped or refused
// read stops the command.
CommandRead read_log_command(LogCommand& command, const CommandSink& sink, const CommandReading& reading);

// The same for a saved log's descriptor: no command to end, the output
// ends with the input (a FIFO that never ends is stopped as a read is).
CommandRead read_log_input(int input, const CommandSink& sink, const CommandReading& reading);

// Between the entries of a read that makes its bytes itself (the journal
// read directly), at most every few thousand entries: serves the window
// when it is due and tells progress as a command's read does; false when
// the read is to stop (the stop descriptor, or the window's close).
struct ReadLookout {
    timespec last_serve{};
    double progress_told = -1;
};
bool look_around_read(const CommandReading& reading, ReadLookout& lookout, uint64_t lines);

// The progress report's last word, once the caller has the read's `lines`:
// told only when progress was told during the read.
void tell_read_done(const CommandRead& read, const CommandReading& reading, uint64_t lines);

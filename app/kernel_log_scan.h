#pragma once
// The kernel log scan: journal first, the ring buffer when the journal holds
// no log line; the window stays served while a command runs.
#include <cstddef>
#include <string>
#include <vector>

#include "app/kernel_log_parser.h"

// A shell command line and the name its output is reported under.
struct KernelLogSource {
    const char* command;
    const char* name;
};
inline constexpr KernelLogSource JOURNAL_SOURCE{"journalctl -k --no-pager 2>/dev/null", "journalctl"};
inline constexpr KernelLogSource DMESG_SOURCE{"dmesg 2>/dev/null", "dmesg"};

// What reading the log gave: the newest events with the counts of all, and
// the source's name, or an error text when no log could be read.
struct KernelLogRead {
    std::vector<KernelLogEvent> events;  // at most EVENT_TABLE_LIMIT, the newest
    size_t first_position = 1;           // position of events[0] in the whole log
    size_t event_count = 0;
    size_t suspend_count = 0;
    std::string source;
    std::string error;
    int ended_by_signal = 0;   // the signal that ended the command: the log may be incomplete
    bool interrupted = false;  // the window was closed while a command ran
};

// --- Journal output ------------------------------------------------------------

// Whether output holds a log line: a line that does not begin with "-- ",
// the prefix of journalctl's own notices ("-- No entries --", "-- Boot ... --").
struct LogLineCheck {
    bool found = false;
    bool in_notice = false;  // inside a notice line, up to its line feed
    size_t matched = 0;      // characters of "-- " matched at a line's start
};
void check_log_lines(LogLineCheck& check, const char* data, size_t size);
bool holds_log_line(const LogLineCheck& check);  // at the output's end

// --- Scanning ----------------------------------------------------------------

// How a scan keeps the window alive while it waits for a command.
struct ScanWindowService {
    int connection = -1;  // the X connection's descriptor; -1: nothing to serve
    // Handles what has arrived; false when the window is to close. `seconds`
    // counts from the scan's start.
    bool (*serve)(double seconds) = nullptr;
};

// Set once by the event loop; tests without a window leave it empty.
void set_scan_window_service(const ScanWindowService& service);

// Starts the journal command for the first scan ahead of time, so that it
// runs while the window is created and composed; the first read_kernel_log
// takes its output. Main thread only.
void start_journal_early();

// Runs the journal command (or takes the one started early), and the dmesg
// command only when the journal printed no log line. A command that printed
// none and failed (or could not start) is unavailable; dmesg unavailable
// after a silent journal is the error outcome (with the reason when the
// shell could not start). The output ends at the pipe's end or with the
// shell: what the shell leaves running in its group is stopped.
KernelLogRead read_kernel_log();

// The three texts a scan reports (the status line before its time suffix).
struct ScanReport {
    std::string status_line;
    std::string summary;
    std::string output_line;  // printed on standard output, line feed included
};
ScanReport describe_scan(const KernelLogRead& read);

// Reads the log into the main window's table and labels, prints the line,
// flushes standard output and redraws. A scan cut short by a close changes
// nothing and leaves the close to the event loop. Main thread only.
void scan_kernel_log();

#pragma once
// The kernel log scan: journal first, the ring buffer when the journal is silent.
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

// What reading the log gave: events and the source's name, or an error text
// when neither command could be started.
struct KernelLogRead {
    std::vector<KernelLogEvent> events;
    std::string source;
    std::string error;
};

// Starts the journal command for the first scan ahead of time, so that it
// runs while the window is created and composed; the first read_kernel_log
// takes its output. (The X connection is close-on-exec, so the command does
// not inherit it.) Main thread only.
void start_journal_early();

// Runs the journal command (or takes the one started early), and the dmesg
// command only when the journal printed nothing at all.
KernelLogRead read_kernel_log();

// The three texts a scan reports (the status line before its time suffix).
struct ScanReport {
    std::string status_line;
    std::string summary;
    std::string output_line;  // printed on standard output, line feed included
};
ScanReport describe_scan(const KernelLogRead& read);

// Reads the log into the main window's table and labels, prints the line,
// flushes standard output and redraws. Main thread only.
void scan_kernel_log();

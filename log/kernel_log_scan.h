#pragma once
// The kernel log scan: journal first, the ring buffer when the journal holds
// no log line; a window, when there is one, stays served while a command
// runs. The scan knows no window: it returns one result that the window and
// the terminal each show.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "log/command_reader.h"
#include "log/kernel_log_parser.h"

// A command's arguments (up to the first null) and the name its output is
// reported under. dmesg's standard error is kept rather than discarded (its
// first bytes, never shown in the window), so that the terminal can say why
// it failed.
struct KernelLogSource {
    std::array<const char*, 4> arguments;
    const char* name;
};
inline constexpr KernelLogSource JOURNAL_SOURCE{{"journalctl", "-k", "--no-pager"}, "journalctl"};
inline constexpr KernelLogSource DMESG_SOURCE{{"dmesg"}, "dmesg"};

// The source's command as an argv.
std::vector<std::string> arguments_of(const KernelLogSource& source);

// How much of the log a scan keeps: the newest events and sleeps (the
// counts cover all), so memory stays bounded for a log of any length.
inline constexpr size_t SCAN_KEEP_EVENTS = 1000;
inline constexpr size_t SCAN_KEEP_SLEEPS = 1000;

// One machine's sleeps in an input that holds several (the journals that
// systemd-journal-remote gathers from many machines).
struct MachineSleeps {
    std::string hostname;    // of its newest entry; empty when it has none
    std::string machine_id;  // 32 hex digits; empty when its entries carry none
    std::vector<SleepRecord> sleeps;  // the newest SCAN_KEEP_SLEEPS, oldest first
    uint64_t sleep_count = 0;
    uint64_t failed_sleep_count = 0;
    uint64_t line_count = 0;
};

// What reading the log gave: the newest events and sleeps with the counts
// of all, and the source's name, or an error text when no log could be read.
struct KernelLogScan {
    std::vector<KernelLogEvent> events;  // the newest, oldest first
    size_t first_position = 1;           // position of events[0] in the whole log
    size_t event_count = 0;
    size_t suspend_count = 0;
    std::vector<SleepRecord> sleeps;     // the newest, oldest first
    uint64_t sleep_count = 0;
    uint64_t failed_sleep_count = 0;
    uint64_t line_count = 0;             // lines of the log read
    std::string source;
    std::string error;
    std::string dmesg_errors;  // what dmesg wrote on standard error (its start), when it ran
    std::string input_errors;  // what journalctl said of the named journal files, when it failed
    std::string input_skipped; // named journal files left out, "PATH: reason" a line each
    // Each machine's, by machine ID, when journal files were read directly
    // (one or several); with several the fields above hold them all: the
    // sleeps the newest of every machine's by their start, the counts the
    // sums. Empty for every other log.
    std::vector<MachineSleeps> machines;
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

// The window service and the progress report (log/command_reader.h) serve
// the scan's commands too.

// Starts the journal command for the first scan ahead of time, so that it
// runs while the window is created and composed; the first read_kernel_log
// takes its output. Main thread only.
void start_journal_early();

// Runs the journal command (or takes the one started early), and the dmesg
// command only when the journal printed no log line. A command that printed
// none and failed (or could not start) is unavailable; dmesg unavailable
// after a silent journal is the error outcome (with the reason when the
// command could not start). The output ends at the pipe's end or with the
// command: what it leaves running in its group is stopped.
KernelLogScan read_kernel_log();

// The dmesg half of it, for a caller that has just seen the journal answer
// without a log line (the history of every boot).
KernelLogScan read_dmesg_log();

// The three texts a scan reports (the status line before its time suffix).
struct ScanReport {
    std::string status_line;
    std::string summary;
    std::string output_line;  // printed on standard output, line feed included
};
ScanReport describe_scan(const KernelLogScan& scan);

// The same for the sleeps view: how many sleeps, how many failed, and the
// last one's length and end. The line on standard output is the scan's.
ScanReport describe_sleeps(const KernelLogScan& scan);

#include "log/kernel_log_scan.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "log/log_command.h"
#include "log/sleep_text.h"

namespace {

constexpr const char* UNAVAILABLE_TEXT =
    "cannot read kernel log (journalctl and dmesg both unavailable)";
constexpr std::string_view NOTICE_PREFIX = "-- ";

// Reads of up to a megabyte: as much as a widened pipe holds.
constexpr size_t READ_BYTES = size_t{1} << 20;
// While a command runs the window is looked after at least this often, even
// when the pipe never pauses.
constexpr int SERVE_MILLISECONDS = 50;
// A shell still running this long after its output ended is stopped.
constexpr double LINGER_SECONDS = 0.5;

ScanProgressReport& progress_report() {
    static ScanProgressReport report = nullptr;  // main thread only
    return report;
}

// Tells the progress of a long scan, at most every PROGRESS_EVERY_SECONDS.
struct ProgressClock {
    double last = -1.0;  // when it was last told; < 0: never
};

void tell_progress(ProgressClock& clock, double seconds, uint64_t lines) {
    const ScanProgressReport report = progress_report();
    if (!report || seconds < PROGRESS_AFTER_SECONDS) return;
    if (clock.last >= 0.0 && seconds - clock.last < PROGRESS_EVERY_SECONDS) return;
    clock.last = seconds;
    report({.seconds = seconds, .lines = lines});
}

void end_progress(const ProgressClock& clock, double seconds, uint64_t lines) {
    if (progress_report() && clock.last >= 0.0) progress_report()({.seconds = seconds, .lines = lines, .done = true});
}

ScanWindowService& window_service() {
    static ScanWindowService service;  // main thread only
    return service;
}

// The journal command of the first scan, when the entry started it early.
// Starting a command blocks its caller until the shell has been loaded
// (about a millisecond), so a helper thread does it while the main thread
// creates the window; the first scan joins it before it reads.
struct EarlyJournal {
    std::thread starter;                // joined by the first take
    std::optional<LogCommand> command;  // written by the starter, read after the join
};
EarlyJournal& early_journal() {
    static EarlyJournal early;  // main thread, and the starter until it is joined
    return early;
}

void start_journal(std::optional<LogCommand>& into) {
    LogCommand command;
    std::string error;
    if (start_log_command(command, JOURNAL_SOURCE.command, CommandLocale::c_locale, error))
        into = std::move(command);
}

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// What one command gave.
struct CommandOutput {
    bool started = false;
    bool interrupted = false;
    bool log_line = false;  // a line other than journalctl's notices
    int status = 0;
    std::string start_error;  // why the command could not be started
    std::string errors;       // its standard error, when kept
    KernelLogTally tally;
};

enum class Wait { ready, not_yet, close };

// Waits a little for the command's output (or, with `output` -1, for the
// shell's end), serving the window meanwhile. Without a window to serve, the
// read that follows simply blocks, unless progress is to be told while the
// command pauses.
Wait wait_for_command(int output, const timespec& start, timespec& last_serve) {
    const ScanWindowService& service = window_service();
    if (service.connection < 0 || !service.serve) {
        if (output < 0) usleep(1000);
        if (output < 0 || !progress_report()) return Wait::ready;
        pollfd fd{output, POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(PROGRESS_EVERY_SECONDS * 1000)) == 0 ? Wait::not_yet : Wait::ready;
    }
    pollfd fds[2] = {{service.connection, POLLIN, 0}, {output, POLLIN, 0}};
    const int ready = poll(fds, output >= 0 ? 2 : 1, output >= 0 ? SERVE_MILLISECONDS : 10);
    const bool x_ready = ready > 0 && fds[0].revents != 0;
    if (x_ready || seconds_since(last_serve) * 1000 >= SERVE_MILLISECONDS) {
        clock_gettime(CLOCK_MONOTONIC, &last_serve);
        if (!service.serve(seconds_since(start))) return Wait::close;
    }
    return output < 0 || (ready > 0 && fds[1].revents != 0) ? Wait::ready : Wait::not_yet;
}

// Reads what the pipe holds now, without waiting; false at its end.
bool read_available(int output, KernelLogParse& parse, LogLineCheck& check) {
    int available = 0;
    while (ioctl(output, FIONREAD, &available) == 0 && available > 0) {
        size_t room = 0;
        char* into = parse_room(parse, room);
        const ssize_t got = read(output, into, std::min(room, static_cast<size_t>(available)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        check_log_lines(check, into, static_cast<size_t>(got));
        parse_more(parse, static_cast<size_t>(got));
    }
    return true;
}

// Reads the command's output to its end into a parse that keeps the table's
// rows. The output ends at the pipe's end, or when the shell has ended: what
// it left running (a daemon holding the pipe, a job in the background) is
// stopped and what the pipe holds then is the rest. A shell that closed its
// output and runs on is stopped a moment after (its log is read whole).
CommandOutput read_command(LogCommand& command, const timespec& start) {
    CommandOutput result;
    result.started = true;
    KernelLogParser parse = start_parse(
        {.block_bytes = READ_BYTES, .keep_newest = SCAN_KEEP_EVENTS, .keep_sleeps = SCAN_KEEP_SLEEPS});
    LogLineCheck check;
    timespec last_serve = start;
    ProgressClock progress;
    double last_look = 0;
    for (;;) {
        const Wait wait = wait_for_command(command.output, start, last_serve);
        if (wait == Wait::close) {
            stop_log_command(command);
            result.interrupted = true;
            return result;
        }
        const double now = seconds_since(start);
        if (now - last_look >= SERVE_MILLISECONDS / 1000.0) {
            last_look = now;
            if (log_command_ended(command)) {
                kill(-command.pid, SIGKILL);  // the group outlives its shell no longer
                read_available(command.output, *parse, check);
                break;
            }
        }
        if (wait == Wait::not_yet) {
            tell_progress(progress, now, lines_read(*parse));
            continue;
        }
        size_t room = 0;
        char* into = parse_room(*parse, room);
        const ssize_t got = read(command.output, into, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // the end, or a read error that ends it as well
        check_log_lines(check, into, static_cast<size_t>(got));
        parse_more(*parse, static_cast<size_t>(got));
        tell_progress(progress, seconds_since(start), lines_read(*parse));
    }
    const double output_end = seconds_since(start);
    while (!try_finish_log_command(command, result.status)) {
        if (wait_for_command(-1, start, last_serve) == Wait::close) {
            stop_log_command(command);
            result.interrupted = true;
            return result;
        }
        if (seconds_since(start) - output_end >= LINGER_SECONDS) {
            stop_log_command(command);  // its output is over; it did not fail
            result.status = 0;
            break;
        }
    }
    result.errors = log_command_errors(command);
    result.log_line = holds_log_line(check);
    result.tally = end_parse(*parse);
    end_progress(progress, seconds_since(start), result.tally.line_count);
    return result;
}

CommandOutput run_command(std::optional<LogCommand> command, const KernelLogSource& source,
                          CommandLocale locale, CommandErrors errors, const timespec& start) {
    if (!command) {
        command.emplace();
        std::string error;
        if (!start_log_command(*command, source.command, locale, error, errors)) {
            CommandOutput none;
            none.start_error = error;
            return none;
        }
    }
    return read_command(*command, start);
}

// A program that ends before its first scan (a refused sample log, say)
// waits for the starter: a thread still joinable at exit would abort it.
void join_early_starter() {
    EarlyJournal& early = early_journal();
    if (early.starter.joinable()) early.starter.join();
}

// The early journal command if there is one (used once), else none.
std::optional<LogCommand> take_early_journal() {
    EarlyJournal& early = early_journal();
    if (early.starter.joinable()) early.starter.join();
    std::optional<LogCommand> command = std::move(early.command);
    early.command.reset();
    return command;
}

KernelLogScan read_from(CommandOutput&& output, const char* source) {
    KernelLogScan read;
    read.events = std::move(output.tally.events);
    read.first_position = output.tally.first_position;
    read.event_count = output.tally.event_count;
    read.suspend_count = output.tally.suspend_count;
    read.sleeps = std::move(output.tally.sleeps);
    read.sleep_count = output.tally.sleep_count;
    read.failed_sleep_count = output.tally.failed_sleep_count;
    read.line_count = output.tally.line_count;
    read.source = source;
    // 128 + n: a signal ended the command (or the shell reports one that
    // ended its child); what it printed may stop short.
    if (output.status > 128) read.ended_by_signal = output.status - 128;
    return read;
}

KernelLogScan interrupted_read() {
    KernelLogScan read;
    read.interrupted = true;
    return read;
}

// Messages are formatted into 256-byte buffers, so they stop at 255 bytes.
template <typename... Args>
std::string format_message(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

void check_log_lines(LogLineCheck& check, const char* data, size_t size) {
    const char* end = data + size;
    while (!check.found && data < end) {
        if (check.in_notice) {
            const void* feed = std::memchr(data, '\n', static_cast<size_t>(end - data));
            if (!feed) return;
            data = static_cast<const char*>(feed) + 1;
            check.in_notice = false;
            check.matched = 0;
            continue;
        }
        if (*data != NOTICE_PREFIX[check.matched]) {
            check.found = true;
            return;
        }
        ++data;
        if (++check.matched == NOTICE_PREFIX.size()) check.in_notice = true;
    }
}

bool holds_log_line(const LogLineCheck& check) {
    // Output that ends inside "-- " ends with a line that is not a notice.
    return check.found || (!check.in_notice && check.matched > 0);
}

void set_scan_progress_report(ScanProgressReport report) {
    progress_report() = report;
}

ScanProgressReport scan_progress_report() {
    return progress_report();
}

void set_scan_window_service(const ScanWindowService& service) {
    window_service() = service;
}

void start_journal_early() {
    EarlyJournal& early = early_journal();
    if (early.starter.joinable() || early.command) return;
    static const bool joined_at_exit = std::atexit(join_early_starter) == 0;  // after `early` exists
    (void)joined_at_exit;
    try {
        early.starter = std::thread(start_journal, std::ref(early.command));
    } catch (const std::system_error&) {
        start_journal(early.command);  // no thread to spare: start it here
    }
}

namespace {

// The dmesg command after a journal without a log line; `start` is the
// scan's, for its window service and progress.
KernelLogScan read_dmesg_since(const timespec& start) {
    CommandOutput dmesg =
        run_command(std::nullopt, DMESG_SOURCE, CommandLocale::inherited, CommandErrors::kept, start);
    if (dmesg.interrupted) return interrupted_read();
    const bool dmesg_unavailable = !dmesg.started || (!dmesg.log_line && dmesg.status != 0);
    if (dmesg_unavailable) {
        KernelLogScan read;
        read.error = UNAVAILABLE_TEXT;
        if (!dmesg.start_error.empty()) read.error += ": " + dmesg.start_error;
        read.dmesg_errors = std::move(dmesg.errors);
        return read;
    }
    if (!dmesg.log_line) dmesg.tally = KernelLogTally{};  // notices alone are no log
    std::string errors = std::move(dmesg.errors);
    KernelLogScan read = read_from(std::move(dmesg), DMESG_SOURCE.name);
    read.dmesg_errors = std::move(errors);
    return read;
}

}  // namespace

KernelLogScan read_kernel_log() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    CommandOutput journal =
        run_command(take_early_journal(), JOURNAL_SOURCE, CommandLocale::c_locale, CommandErrors::inherited, start);
    if (journal.interrupted) return interrupted_read();
    if (journal.started && journal.log_line) return read_from(std::move(journal), JOURNAL_SOURCE.name);
    return read_dmesg_since(start);
}

KernelLogScan read_dmesg_log() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    return read_dmesg_since(start);
}


ScanReport describe_scan(const KernelLogScan& read) {
    if (!read.error.empty()) {
        return ScanReport{
            .status_line = "dozetrack: " + read.error,
            .summary = "no events -- use \"Show example data\" to see sample output",
            .output_line = format_message("dozetrack: %s\n", read.error.c_str()),
        };
    }
    // Counts are formatted at their full width: a log of 2^31 markers and more
    // must not read as a negative count or as a machine that never slept.
    const size_t count = read.event_count;
    const char* source = read.source.c_str();
    ScanReport report;
    report.output_line =
        format_message("dozetrack: scanned the %s kernel log -> %zu suspend/resume event(s)\n",
                       source, count);
    if (count > 0) {
        report.status_line =
            format_message("dozetrack: %zu suspend/resume event(s) from the %s log", count, source);
        report.summary = format_message("%zu event(s), %zu suspend entry/exit marker(s)", count,
                                        read.suspend_count);
    } else if (read.sleep_count > 0) {
        // The sleeps found what no marker line says (a hibernation, an old
        // kernel's texts): the machine did sleep.
        report.status_line = "dozetrack: no suspend/resume events found (" + read.source + " log scanned)";
        report.summary = format_message(
            "0 events in the %s log -- none of its lines is a marker line; the sleeps view holds %llu "
            "sleep(s)",
            source, static_cast<unsigned long long>(read.sleep_count));
    } else {
        report.status_line = "dozetrack: no suspend/resume events found (" + read.source + " log scanned)";
        report.summary = format_message(
            "0 events in the %s log -- this machine has never suspended; press \"Show example "
            "data\" for sample output",
            source);
    }
    if (read.ended_by_signal != 0) {
        // The events read are shown; the status line says they may not be all.
        report.status_line = format_message("%s -- the log may be incomplete (%s ended by signal %d)",
                                            report.status_line.c_str(), source, read.ended_by_signal);
    }
    return report;
}

ScanReport describe_sleeps(const KernelLogScan& read) {
    ScanReport report = describe_scan(read);
    if (!read.error.empty()) return report;
    const char* source = read.source.c_str();
    if (read.sleep_count == 0) {
        report.status_line = "dozetrack: no sleeps found (" + read.source + " log scanned)";
        report.summary = format_message(
            "0 sleeps in the %s log -- press \"Show example data\" for sample output", source);
        return report;
    }
    report.status_line = format_message("dozetrack: %llu sleep(s) in the %s log, %llu failed",
                                        static_cast<unsigned long long>(read.sleep_count), source,
                                        static_cast<unsigned long long>(read.failed_sleep_count));
    const SleepRecord& last = read.sleeps.back();
    const std::string outcome = outcome_text(last);
    if (last.end.empty() && !last.end_time) {
        report.summary = format_message("last sleep: began %s -- %s", start_text(last).c_str(), outcome.c_str());
    } else {
        report.summary = format_message("last sleep: %s asleep, ended %s -- %s",
                                        asleep_text(last.asleep_seconds).c_str(), end_text(last).c_str(),
                                        outcome.c_str());
    }
    return report;
}

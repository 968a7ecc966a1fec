#include "log/kernel_log_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "log/journal_reader.h"
#include "log/log_command.h"
#include "log/log_input.h"
#include "log/sleep_text.h"

namespace {

constexpr const char* UNAVAILABLE_TEXT =
    "cannot read kernel log (journalctl and dmesg both unavailable)";
constexpr std::string_view NOTICE_PREFIX = "-- ";

// The journal command of the first scan, when the entry started it early.
// Starting a command blocks its caller until the program has been loaded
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
    if (start_log_command(command, arguments_of(JOURNAL_SOURCE), CommandLocale::c_locale, error))
        into = std::move(command);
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

// A parse that keeps the table's rows, fed by a read.
struct ScanParse {
    OwnedParse parse;
    LogLineCheck check;
    CommandSink sink;

    explicit ScanParse(int32_t current_year, size_t keep_events = SCAN_KEEP_EVENTS)
        : parse(start_parse({.block_bytes = COMMAND_READ_BYTES,
                             .keep_newest = keep_events,
                             .keep_sleeps = SCAN_KEEP_SLEEPS,
                             .current_year = current_year})) {
        sink.room = [this](size_t& room) { return parse_room(*parse, room); };
        sink.take = [this](const char* bytes, size_t size) {
            check_log_lines(check, bytes, size);
            parse_more(*parse, size);
            return true;
        };
        sink.lines = [this] { return lines_read(*parse); };
    }
    ScanParse(const ScanParse&) = delete;
    ScanParse& operator=(const ScanParse&) = delete;
};

// What a read into `parse` gave, once it has ended.
CommandOutput output_of(ScanParse& parse, const CommandRead& read, const CommandReading& reading) {
    CommandOutput result;
    result.started = true;
    if (read.end == CommandEnd::stopped) {
        result.interrupted = true;
        return result;
    }
    result.status = read.status;
    result.log_line = holds_log_line(parse.check);
    result.tally = end_parse(*parse.parse);
    tell_read_done(read, reading, result.tally.line_count);
    return result;
}

// Reads the command's output to its end, serving the window and telling
// progress meanwhile. `current_year`: the newest line's, when known (0: the
// parse works it out).
CommandOutput read_command(LogCommand& command, const timespec& start, int32_t current_year = 0) {
    ScanParse parse(current_year);
    const CommandReading reading{.start = start, .serve_window = true, .report_progress = true};
    const CommandRead read = read_log_command(command, parse.sink, reading);
    CommandOutput result = output_of(parse, read, reading);
    result.errors = log_command_errors(command);
    return result;
}

CommandOutput run_command(std::optional<LogCommand> command, const KernelLogSource& source,
                          CommandLocale locale, CommandErrors errors, const timespec& start) {
    if (!command) {
        command.emplace();
        std::string error;
        if (!start_log_command(*command, arguments_of(source), locale, error, errors)) {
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
    // 128 + n: a signal ended the command; what it printed may stop short.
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

std::vector<std::string> arguments_of(const KernelLogSource& source) {
    std::vector<std::string> arguments;
    for (const char* argument : source.arguments) {
        if (!argument) break;
        arguments.emplace_back(argument);
    }
    return arguments;
}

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

void start_journal_early() {
    if (!reading_local_machine()) return;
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

// --- Other logs than this machine's --------------------------------------------

// A saved log, from its file or standard input, read as it comes. Standard
// input or a FIFO can be read once: a later scan gives the first one's
// result again.
KernelLogScan read_saved_log(const std::string& path, const timespec& start) {
    static std::optional<KernelLogScan> read_once;  // main thread only
    if (read_once) return *read_once;
    KernelLogScan read;
    std::string error;
    if (!check_saved_log(path, error)) {
        read.error = error;
        return read;
    }
    const bool standard_input = path == "-";
    // Without blocking: a FIFO with no writer yet must not hold the
    // window; the read then waits for its bytes in poll.
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.error = "cannot read " + path + ": " + std::strerror(errno);
        return read;
    }
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ScanParse parse(0);
    const CommandReading reading{
        .start = start, .serve_window = true, .report_progress = true, .wait_in_poll = !regular};
    const CommandRead got = read_log_input(fd, parse.sink, reading);
    CommandOutput output = output_of(parse, got, reading);
    if (!standard_input) close(fd);
    if (output.interrupted) return interrupted_read();
    if (got.read_error != 0) {
        // What came before the failure is not the whole log (a standard
        // input open for writing only, an I/O error on the disk).
        read.error = "cannot read " + log_input_name(log_input()) + ": " + std::strerror(got.read_error);
        if (!regular) read_once = read;
        return read;
    }
    read = read_from(std::move(output), log_input_name(log_input()).c_str());
    if (!regular) read_once = read;
    return read;
}

// The newest kernel line's year in the named journal files, for the stamps
// of the short output that has none; 0 when none can be read.
int32_t newest_journal_year(const LogInput& input) {
    std::vector<std::string> argv = journal_input_command(input);
    argv.insert(argv.end(), {"-n", "1", "--output=short-iso"});
    LogCommand command;
    std::string error;
    if (!start_log_command(command, argv, CommandLocale::c_locale, error)) return 0;
    std::string text;
    char buffer[256];
    for (ssize_t got; text.size() < 4096 && (got = read(command.output, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    stop_log_command(command);
    // "2026-03-01T10:00:00+0100 host kernel: ...", after any "-- " notice.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        if (line.size() > 10 && line[4] == '-' && line[7] == '-' && line[10] == 'T') {
            const int32_t year = std::atoi(std::string(line.substr(0, 4)).c_str());
            if (year >= 1970 && year <= 9999) return year;
        }
        at = end + 1;
    }
    return 0;
}

// The sleeps of all machines as one scan's: the newest SCAN_KEEP_SLEEPS by
// their start (those without a wall clock first), the counts summed. Only
// pointers are sorted: a copy of every machine's sleeps doubled the peak.
void join_machines(KernelLogScan& read) {
    std::vector<const SleepRecord*> all;
    for (const MachineSleeps& machine : read.machines) {
        for (const SleepRecord& sleep : machine.sleeps) all.push_back(&sleep);
        read.sleep_count += machine.sleep_count;
        read.failed_sleep_count += machine.failed_sleep_count;
        read.line_count += machine.line_count;
    }
    std::stable_sort(all.begin(), all.end(), [](const SleepRecord* a, const SleepRecord* b) {
        return a->start_time.value_or(-1e300) < b->start_time.value_or(-1e300);
    });
    const size_t first = all.size() > SCAN_KEEP_SLEEPS ? all.size() - SCAN_KEEP_SLEEPS : 0;
    read.sleeps.clear();
    for (size_t i = first; i < all.size(); ++i) read.sleeps.push_back(*all[i]);
}

// Every sleep's boot: the last one begun at or before its first line.
void set_boots(std::vector<SleepRecord>& sleeps, const std::vector<JournalBoot>& boots) {
    for (SleepRecord& sleep : sleeps) {
        const auto after = std::upper_bound(boots.begin(), boots.end(), sleep.line,
                                            [](uint64_t line, const JournalBoot& boot) { return line < boot.first_line; });
        if (after != boots.begin()) sleep.boot_id = std::prev(after)->boot_id;
    }
}

// Journal files or a directory read directly, one machine after the other,
// each machine's parse ended before the next begins: memory holds one
// parse and the kept sleeps of each machine. False when libsystemd cannot
// be loaded (journalctl then reads them).
bool read_journal_machines(const LogInput& input, const timespec& start, KernelLogScan& read) {
    const std::string name = log_input_name(input);
    std::vector<std::string> files = input.paths;
    std::string error;
    if (input.kind == LogInputKind::journal_directory) {
        files.clear();
        if (!journal_directory_files(input.paths.at(0), files, error)) {
            read.error = "cannot read " + name + ": " + error;
            return true;
        }
    }
    std::vector<JournalMachine> machines;
    std::string why_not;
    if (!find_journal_machines(files, machines, read.input_skipped, why_not)) return false;
    if (machines.empty() && !read.input_skipped.empty()) {
        read.error = "cannot read " + name + ": " + read.input_skipped.substr(0, read.input_skipped.find('\n'));
        read.input_skipped.clear();
        return true;
    }
    const CommandReading reading{.start = start, .serve_window = true, .report_progress = true};
    CommandRead last_read;
    uint64_t lines_before = 0;
    std::vector<KernelLogEvent> events;
    ReadLookout lookout;
    for (const JournalMachine& machine : machines) {
        // A machine's read looks around every few thousand entries; a fleet
        // of small journals is looked after between machines as well.
        if (!look_around_read(reading, lookout, lines_before)) return read = interrupted_read(), true;
        JournalMachineNewest newest;
        error.clear();
        if (!newest_machine_entry(machine, newest, error)) {
            if (!error.empty()) read.input_skipped += "machine " + machine.machine_id + ": " + error + "\n";
            continue;  // or: no kernel entry
        }
        // The marker lines kept: each machine's share of what one log keeps.
        ScanParse parse(newest.year, std::max<size_t>(1, SCAN_KEEP_EVENTS / machines.size()));
        CommandSink sink = parse.sink;
        sink.lines = [&] { return lines_before + lines_read(*parse.parse); };
        std::vector<JournalBoot> boots;
        CommandRead machine_read;
        machine_read.progress_told = last_read.progress_told;
        if (!read_journal_machine(machine, sink, reading, machine_read, boots, error)) {
            read.input_skipped += "machine " + machine.machine_id + ": " + error + "\n";
            continue;
        }
        if (machine_read.end == CommandEnd::stopped) return read = interrupted_read(), true;
        last_read = machine_read;
        KernelLogTally tally = end_parse(*parse.parse);
        lines_before += tally.line_count;
        set_boots(tally.sleeps, boots);
        tally.sleeps.shrink_to_fit();  // a thousand machines' sleeps stay for the whole read
        MachineSleeps sleeps{.hostname = newest.hostname,
                             .machine_id = machine.machine_id,
                             .sleeps = std::move(tally.sleeps),
                             .sleep_count = tally.sleep_count,
                             .failed_sleep_count = tally.failed_sleep_count,
                             .line_count = tally.line_count};
        read.machines.push_back(std::move(sleeps));
        read.event_count += tally.event_count;
        read.suspend_count += tally.suspend_count;
        events.insert(events.end(), std::make_move_iterator(tally.events.begin()),
                      std::make_move_iterator(tally.events.end()));
        if (events.size() > SCAN_KEEP_EVENTS) {
            const size_t drop = events.size() - SCAN_KEEP_EVENTS;
            events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    tell_read_done(last_read, reading, lines_before);
    read.source = name;
    read.events = std::move(events);
    read.first_position = read.event_count - read.events.size() + 1;
    if (read.machines.size() == 1) {
        const MachineSleeps& only = read.machines.front();
        read.sleeps = only.sleeps;
        read.sleep_count = only.sleep_count;
        read.failed_sleep_count = only.failed_sleep_count;
        read.line_count = only.line_count;
    } else {
        join_machines(read);
    }
    return true;
}

// Journal files or a directory: read directly where libsystemd loads,
// else through journalctl --file / --directory.
KernelLogScan read_journal_input(const LogInput& input, const timespec& start) {
    if (journal_read_choice().read != JournalRead::command) {
        KernelLogScan read;
        if (read_journal_machines(input, start, read)) return read;
    }
    const int32_t year = newest_journal_year(input);
    LogCommand command;
    std::string error;
    const std::string name = log_input_name(input);
    if (!start_log_command(command, journal_input_command(input), CommandLocale::c_locale, error,
                           CommandErrors::kept)) {
        KernelLogScan read;
        read.error = "cannot read " + name + ": " + error;
        return read;
    }
    CommandOutput output = read_command(command, start, year);
    if (output.interrupted) return interrupted_read();
    if (!output.log_line && output.status != 0) {
        KernelLogScan read;
        read.error = "cannot read " + name + " (journalctl exited " + std::to_string(output.status) + ")";
        read.input_errors = std::move(output.errors);
        return read;
    }
    if (!output.log_line) output.tally = KernelLogTally{};  // notices alone are no log
    return read_from(std::move(output), name.c_str());
}

}  // namespace

KernelLogScan read_kernel_log() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const LogInput& input = log_input();
    if (input.kind == LogInputKind::saved_log) return read_saved_log(input.paths.at(0), start);
    if (input.kind != LogInputKind::local) return read_journal_input(input, start);
    CommandOutput journal =
        run_command(take_early_journal(), JOURNAL_SOURCE, CommandLocale::c_locale, CommandErrors::discarded, start);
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

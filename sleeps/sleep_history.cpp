#include "sleeps/sleep_history.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "log/log_command.h"
#include "log/wall_clock.h"
#include "sleeps/sleep_cache.h"

namespace {

constexpr std::string_view CURSOR_PREFIX = "-- cursor: ";
constexpr size_t READ_BYTES = size_t{1} << 20;
// journalctl ends right after its output; one that runs on this long is stopped.
constexpr int LINGER_MILLISECONDS = 500;

// One run of the journal command, fed to a parse that keeps the sleeps.
struct JournalRun {
    KernelLogParser parse;
    LogLineCheck check;
    std::string tail;              // the newest lines fed, see keep_tail
    bool tail_in_line = false;     // tail[0] lies inside a line too long to keep whole
    uint64_t tail_first_line = 1;  // line of tail[0] in what was fed (1-based)
    uint64_t printed_lines = 0;    // lines the command printed
    KernelLogTally tally;          // what the parse found, once the command has ended
    bool started = false;
    bool first_line_matches = true;
    bool stopped = false;          // the caller asked it to stop: nothing it read counts
    int status = 0;
    std::string errors;            // the start of its standard error
};

// memchr, not a byte loop: every byte of the output is counted, and at a
// gigabyte a second a byte loop would be most of a --list's time.
uint64_t line_feeds(std::string_view text) {
    uint64_t count = 0;
    for (const char *at = text.data(), *end = at + text.size(); at < end; ++count) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!at) break;
        ++at;
    }
    return count;
}

// The newest bytes the tail keeps: the lines of an open attempt (at most the
// pending bound), then the last entry's line and the cursor line.
constexpr size_t TAIL_KEEP = CACHE_PENDING_BYTES + CACHE_LINE_BYTES + CACHE_CURSOR_BYTES + 64;

// Keeps the newest lines of what is fed, from a line start. Only the end of
// a large read is copied, and a tail of small reads is cut seldom: each cut
// moves what is kept to the front. Nothing is counted here: the parse counts
// the lines, and the tail's first line is worked out at the end from its
// count less the line feeds the kept tail holds. A line longer than all that
// is kept leaves the tail starting inside it (`tail_in_line`).
void keep_tail(JournalRun& run, std::string_view bytes) {
    std::string& tail = run.tail;
    if (bytes.size() >= TAIL_KEEP) {
        tail.clear();
        bytes.remove_prefix(bytes.size() - TAIL_KEEP);
        const size_t feed = bytes.find('\n');
        run.tail_in_line = feed == std::string_view::npos || feed + 1 == bytes.size();
        if (!run.tail_in_line) bytes.remove_prefix(feed + 1);
    }
    tail.append(bytes);
    if (tail.size() <= 4 * TAIL_KEEP) return;
    const size_t feed = tail.find('\n', tail.size() - TAIL_KEEP);
    run.tail_in_line = feed == std::string::npos || feed + 1 == tail.size();
    tail.erase(0, run.tail_in_line ? tail.size() - TAIL_KEEP : feed + 1);
}

// Bytes that now stand at the parse's room: they are looked at and taken.
void take_fed(JournalRun& run, std::string_view bytes) {
    keep_tail(run, bytes);
    check_log_lines(run.check, bytes.data(), bytes.size());
    parse_more(*run.parse, bytes.size());
}

// Feeds the parse with bytes from elsewhere (pending lines, the rest of a
// read whose first line was checked).
void feed(JournalRun& run, std::string_view bytes) {
    while (!bytes.empty()) {
        size_t room = 0;
        char* into = parse_room(*run.parse, room);
        const size_t now = std::min(room, bytes.size());
        std::memcpy(into, bytes.data(), now);
        take_fed(run, {into, now});
        bytes.remove_prefix(now);
    }
}

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Tells a long read's progress as the window's scan does.
struct Progress {
    ScanProgressReport report;  // none: nothing is told
    timespec start{};
    double last = -1.0;  // when it was last told; < 0: never
};

void tell_progress(Progress& progress, uint64_t lines, bool done) {
    if (!progress.report) return;
    const double seconds = seconds_since(progress.start);
    if (done) {
        if (progress.last >= 0.0) progress.report({.seconds = seconds, .lines = lines, .done = true});
        return;
    }
    if (seconds < PROGRESS_AFTER_SECONDS) return;
    if (progress.last >= 0.0 && seconds - progress.last < PROGRESS_EVERY_SECONDS) return;
    progress.last = seconds;
    progress.report({.seconds = seconds, .lines = lines});
}

// Waits for output; while a report is set, never longer than its step.
// False when `stop_fd` became readable first.
bool wait_for_output(int output, int stop_fd, Progress& progress, uint64_t lines) {
    if (!progress.report && stop_fd < 0) return true;
    pollfd fds[] = {{output, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int wait = progress.report ? static_cast<int>(PROGRESS_EVERY_SECONDS * 1000) : -1;
    for (;;) {
        const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR) return true;  // the read says what is wrong
        if (stop_fd >= 0 && fds[1].revents != 0) return false;
        if (ready > 0) return true;
        tell_progress(progress, lines, false);
    }
}

void finish(LogCommand& command, int& status) {
    for (int waited = 0; !try_finish_log_command(command, status); ++waited) {
        if (waited >= LINGER_MILLISECONDS) {
            stop_log_command(command);
            status = 0;
            return;
        }
        usleep(1000);
    }
}

// Runs the command after feeding `pending`. With `first_line` set, the
// command's first line must be that line (it is not fed again): the cursor
// then names the same entry in this journal.
void run_journal(JournalRun& run, const std::string& cursor, const std::string& pending, bool settled,
                 const std::string* first_line, const HistoryReading& reading) {
    run.parse = start_parse(
        {.block_bytes = READ_BYTES, .keep_newest = 1, .keep_sleeps = CACHE_KEEP_SLEEPS, .settled = settled});
    LogCommand command;
    std::string error;
    if (!start_log_command_argv(command, history_command(cursor), CommandLocale::c_locale, error,
                                CommandErrors::kept))
        return;
    run.started = true;
    if (!pending.empty()) feed(run, pending);
    const uint64_t pending_lines_fed = line_feeds(pending);
    uint64_t checked_lines = 0;  // the cursor's own line, checked, not fed
    bool checking = first_line != nullptr;
    std::string block(checking ? READ_BYTES : 0, '\0');  // the reads while the first line is checked
    std::string head;  // the first line while it is checked
    Progress progress{reading.report_progress ? scan_progress_report() : ScanProgressReport{}};
    clock_gettime(CLOCK_MONOTONIC, &progress.start);
    for (;;) {
        if (!wait_for_output(command.output, reading.stop_fd, progress, lines_read(*run.parse))) {
            run.stopped = true;
            stop_log_command(command);
            return;
        }
        if (!checking) {  // straight into the parse, as the window's scan reads
            size_t room = 0;
            char* into = parse_room(*run.parse, room);
            const ssize_t got = read(command.output, into, room);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            take_fed(run, {into, static_cast<size_t>(got)});
            tell_progress(progress, lines_read(*run.parse), false);
            continue;
        }
        const ssize_t got = read(command.output, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view bytes(block.data(), static_cast<size_t>(got));
        const size_t feed_at = bytes.find('\n');
        head.append(bytes.substr(0, feed_at));
        if (feed_at == std::string_view::npos && head.size() <= CACHE_LINE_BYTES) continue;
        checking = false;
        if (feed_at == std::string_view::npos || head != *first_line) {
            run.printed_lines += line_feeds(bytes);
            run.first_line_matches = false;
            stop_log_command(command);
            return;
        }
        checked_lines = 1;
        bytes.remove_prefix(feed_at + 1);
        feed(run, bytes);
        tell_progress(progress, lines_read(*run.parse), false);
    }
    run.tally = end_parse(*run.parse);
    const uint64_t fed_lines = lines_read(*run.parse);
    run.tail_first_line = fed_lines + 1 - line_feeds(run.tail);
    run.printed_lines = checked_lines + fed_lines - pending_lines_fed;
    tell_progress(progress, run.printed_lines, true);
    if (checking) run.first_line_matches = false;  // the output ended inside it
    finish(command, run.status);
    run.errors = log_command_errors(command);
}

// The end of what was fed: "-- cursor: ..." and the entry line before it.
struct RunEnd {
    std::string cursor;
    std::string last_line;
    uint64_t last_line_number = 0;  // in what was fed
    size_t last_line_end = 0;       // in the tail, after its line feed
};

bool find_end(const JournalRun& run, RunEnd& end) {
    const std::string& tail = run.tail;
    if (tail.size() < 2 || tail.back() != '\n') return false;
    const size_t cursor_at = tail.rfind('\n', tail.size() - 2);
    const size_t cursor_start = cursor_at == std::string::npos ? 0 : cursor_at + 1;
    const std::string_view cursor_line(tail.data() + cursor_start, tail.size() - 1 - cursor_start);
    // Before the cursor line there must be a whole line of at least one byte.
    if (cursor_line.substr(0, CURSOR_PREFIX.size()) != CURSOR_PREFIX || cursor_start < 2) return false;
    end.cursor = std::string(cursor_line.substr(CURSOR_PREFIX.size()));
    const size_t line_at = tail.rfind('\n', cursor_start - 2);
    const size_t line_start = line_at == std::string::npos ? 0 : line_at + 1;
    if (line_start == 0 && run.tail_in_line) return false;  // only the line's end is kept
    end.last_line = tail.substr(line_start, cursor_start - 1 - line_start);
    if (end.last_line.empty() || end.last_line.compare(0, 3, "-- ") == 0) return false;  // no entry
    end.last_line_end = cursor_start;
    end.last_line_number = run.tail_first_line + line_feeds(std::string_view(tail).substr(0, cursor_start)) - 1;
    return true;
}

// The cursor's boot: its "b=" field.
std::string cursor_boot(const std::string& cursor) {
    size_t at = 0;
    while (at < cursor.size()) {
        const size_t next = std::min(cursor.find(';', at), cursor.size());
        if (cursor.compare(at, 2, "b=") == 0) return cursor.substr(at + 2, next - at - 2);
        at = next + 1;
    }
    return {};
}

// The lines from `line` (in what was fed) up to the entry before the cursor.
std::string pending_lines(const JournalRun& run, const RunEnd& end, uint64_t line) {
    if (line < run.tail_first_line || (line == run.tail_first_line && run.tail_in_line)) return {};
    size_t at = 0;
    for (uint64_t n = run.tail_first_line; n < line && at != std::string::npos; ++n) {
        at = run.tail.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at > end.last_line_end) return {};
    return run.tail.substr(at, end.last_line_end - at);
}

void keep_newest(std::vector<SleepRecord>& sleeps) {
    if (sleeps.size() > CACHE_KEEP_SLEEPS)
        sleeps.erase(sleeps.begin(), sleeps.end() - static_cast<std::ptrdiff_t>(CACHE_KEEP_SLEEPS));
}

// The year the clock's rule gives a journal line; 0 when it has no stamp.
int32_t last_line_year(const std::string& line, int64_t now) {
    const std::optional<WallStamp> stamp = read_wall_stamp(line);
    return stamp ? year_before_now(*stamp, now) : 0;
}

SleepHistory stopped_history(SleepHistory& history) {
    history.scan.interrupted = true;
    return std::move(history);
}

}  // namespace

std::vector<std::string> history_command(const std::string& cursor) {
    std::vector<std::string> argv = {"journalctl", "-k", "-b", "all", "--no-pager", "--show-cursor"};
    if (!cursor.empty()) argv.push_back("--cursor=" + cursor);
    return argv;
}

SleepHistory read_journal_history(const std::string& cache_path, const HistoryReading& reading) {
    SleepHistory history;
    const std::string machine = this_machine_id();
    SleepCache cache;
    bool warm = !cache_path.empty() && !machine.empty() &&
                read_sleep_cache(cache_path, machine, cache, history.cache_error);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (warm && last_line_year(cache.last_line, now) != cache.last_line_year) {
        warm = false;  // its sleeps were dated by another year than a whole read would give them
        history.cache_error = "a sleep cache dated by another year";
    }
    JournalRun run;
    if (warm) {
        run_journal(run, cache.cursor, cache.pending, cache.settled, &cache.last_line, reading);
        if (run.stopped) return stopped_history(history);
        warm = run.started && run.first_line_matches && run.status == 0;
        if (!warm) history.cache_error = "the journal does not hold the cached cursor's entry";
        history.lines_read = run.printed_lines;
        history.journal_errors = run.errors;
    }
    if (!warm) {
        cache = SleepCache{};
        run = JournalRun{};
        run_journal(run, {}, {}, false, nullptr, reading);
        if (run.stopped) return stopped_history(history);
        history.lines_read += run.printed_lines;
        history.journal_errors = run.errors;
        if (!run.started || !holds_log_line(run.check)) {
            history.journal_answered = run.started && run.status == 0;
            return history;
        }
    }
    history.journal = true;
    history.from_cache = warm;
    // Line numbers of what was fed, in the log of all boots read so far.
    const uint64_t offset = cache.pending_first_line > 0 ? cache.pending_first_line - 1 : cache.line_count;
    KernelLogTally& tally = run.tally;
    for (SleepRecord& sleep : tally.sleeps) sleep.line += offset;

    KernelLogScan& scan = history.scan;
    scan.source = JOURNAL_SOURCE.name;
    if (run.status > 128) scan.ended_by_signal = run.status - 128;
    scan.sleeps = cache.sleeps;
    scan.sleeps.insert(scan.sleeps.end(), tally.sleeps.begin(), tally.sleeps.end());
    keep_newest(scan.sleeps);
    scan.sleep_count = cache.sleep_count + tally.sleep_count;
    scan.failed_sleep_count = cache.failed_count + tally.failed_sleep_count;

    RunEnd end;
    const bool end_found = find_end(run, end);
    scan.line_count = offset + (end_found ? end.last_line_number : tally.line_count);
    if (cache_path.empty() || machine.empty() || scan.ended_by_signal != 0 || !end_found ||
        end.cursor.size() > CACHE_CURSOR_BYTES || end.last_line.size() > CACHE_LINE_BYTES) {
        if (history.cache_error.empty()) history.cache_error = "no cursor to keep";
        return history;
    }
    SleepCache next;
    next.machine_id = machine;
    next.boot_id = cursor_boot(end.cursor);
    next.cursor = end.cursor;
    next.last_line = end.last_line;
    next.line_count = offset + end.last_line_number;
    next.last_line_year = last_line_year(end.last_line, now);
    next.sleeps = scan.sleeps;
    next.sleep_count = scan.sleep_count;
    next.failed_count = scan.failed_sleep_count;
    next.settled = tally.sleeps_settled;
    // An attempt the log leaves open, whatever it holds so far, is read again
    // with what follows it: its wake, end and stronger reason may still come.
    if (tally.open_sleep_line > 0) {
        std::string pending = pending_lines(run, end, tally.open_sleep_line);
        const bool fits = !pending.empty() && pending.size() <= CACHE_PENDING_BYTES &&
                          line_feeds(pending) <= CACHE_PENDING_LINES;
        if (fits) {
            next.pending = std::move(pending);
            next.pending_first_line = tally.open_sleep_line + offset;
            if (tally.open_sleep_recorded) {
                const SleepRecord& open = next.sleeps.back();
                next.sleep_count -= 1;
                if (failed(open.result)) next.failed_count -= 1;
                next.sleeps.pop_back();
            }
        } else if (tally.open_sleep_recorded) {
            // Cached as finished it would differ from a fresh read for ever;
            // the cache as it was reads this attempt again next time.
            if (history.cache_error.empty()) history.cache_error = "an open attempt too long to keep";
            return history;
        }
    }
    std::string error;
    if (!write_sleep_cache(cache_path, next, error)) history.cache_error = error;
    return history;
}

SleepHistory read_sleep_history(const std::string& cache_path) {
    SleepHistory history = read_journal_history(cache_path, {});
    // A journal that answered without a line for every boot holds none for
    // this one either: dmesg at once, not the journal a second time.
    if (!history.journal) history.scan = history.journal_answered ? read_dmesg_log() : read_kernel_log();
    return history;
}

// --- On a thread of its own ---------------------------------------------------

SleepHistoryFetch::~SleepHistoryFetch() {
    stop_sleep_history_fetch(*this);
    if (stop_fds[0] >= 0) close(stop_fds[0]);
    if (stop_fds[1] >= 0) close(stop_fds[1]);
}

bool start_sleep_history_fetch(SleepHistoryFetch& fetch, const std::string& cache_path) {
    if (fetch.stop_fds[0] < 0 && pipe2(fetch.stop_fds, O_CLOEXEC) != 0) return false;
    const HistoryReading reading{.stop_fd = fetch.stop_fds[0], .report_progress = false};
    return start_background_task(fetch.task, [&fetch, cache_path, reading] {
        fetch.history = read_journal_history(cache_path, reading);
    });
}

void stop_sleep_history_fetch(SleepHistoryFetch& fetch) {
    if (!fetch.task.worker.joinable()) return;
    const char stop = 1;
    while (write(fetch.stop_fds[1], &stop, 1) < 0 && errno == EINTR) {
    }
    finish_background_task(fetch.task);
}

bool finish_sleep_history_fetch(SleepHistoryFetch& fetch, SleepHistory& history) {
    if (!finish_background_task(fetch.task)) return false;
    history = std::move(fetch.history);
    return true;
}

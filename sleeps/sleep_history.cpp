#include "sleeps/sleep_history.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "frame/fail_with.h"
#include "log/log_pieces.h"
#include "log/journal_matches.h"
#include "log/log_command.h"
#include "log/journal_reader.h"
#include "log/log_input.h"
#include "log/wall_clock.h"
#include "sleeps/sleep_cache.h"

namespace {

constexpr std::string_view CURSOR_PREFIX = "-- cursor: ";

// One run of the journal command, fed to a parse that keeps the sleeps.
struct JournalRun {
    OwnedParse parse;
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
// pending bound), then the last entry's line and the cursor line; while no
// attempt is open, only those two lines.
constexpr size_t TAIL_END_KEEP = CACHE_LINE_BYTES + CACHE_CURSOR_BYTES + 64;
constexpr size_t TAIL_KEEP = CACHE_PENDING_BYTES + TAIL_END_KEEP;

// Keeps the newest `keep` bytes of what is fed, from a line start. Only the
// end of a large read is copied, and a tail of small reads is cut seldom:
// each cut moves what is kept to the front. Nothing is counted here: the
// parse counts the lines, and the tail's first line is worked out at the end
// from its count less the line feeds the kept tail holds. A line longer than
// all that is kept leaves the tail starting inside it (`tail_in_line`).
void keep_tail(JournalRun& run, std::string_view bytes, size_t keep) {
    std::string& tail = run.tail;
    if (bytes.size() >= keep) {
        tail.clear();
        bytes.remove_prefix(bytes.size() - keep);
        const size_t feed = bytes.find('\n');
        run.tail_in_line = feed == std::string_view::npos || feed + 1 == bytes.size();
        if (!run.tail_in_line) bytes.remove_prefix(feed + 1);
    }
    tail.append(bytes);
    if (tail.size() <= 4 * keep) return;
    const size_t feed = tail.find('\n', tail.size() - keep);
    run.tail_in_line = feed == std::string::npos || feed + 1 == tail.size();
    tail.erase(0, run.tail_in_line ? tail.size() - keep : feed + 1);
}

// Bytes that now stand at the parse's room: they are looked at and taken.
// While an attempt is open every read goes into the tail; else only the end
// of one, unless an attempt opened in it, which the parse tells afterwards
// (a copy of every read cost more than the parse looking for its texts).
void take_fed(JournalRun& run, std::string_view bytes) {
    const bool open_before = open_sleep_line(*run.parse) != 0;
    if (open_before) keep_tail(run, bytes, TAIL_KEEP);
    char head[PIECE_CHARS];  // the parse may move the piece it carries over these
    const size_t head_size = open_before ? 0 : std::min(bytes.size(), sizeof head);
    std::memcpy(head, bytes.data(), head_size);
    check_log_lines(run.check, bytes.data(), bytes.size());
    parse_more(*run.parse, bytes.size());
    if (open_before) return;
    const size_t keep = open_sleep_line(*run.parse) != 0 ? TAIL_KEEP : TAIL_END_KEEP;
    keep_tail(run, {head, head_size}, keep);
    keep_tail(run, bytes.substr(head_size), keep);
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

// The check of the command's first line against the cached cursor's entry:
// until it is seen whole, reads go to a block of their own.
struct FirstLineCheck {
    const std::string* expected = nullptr;  // none: nothing to check
    std::string block;                      // the reads while it is checked
    std::string head;                       // the first line so far
    uint64_t checked_lines = 0;             // 1 once it matched (it is not fed)
};

// Takes a read made while the first line is checked; false when it is not
// the cached entry's line (the command is then stopped).
bool take_checked(JournalRun& run, FirstLineCheck& check, std::string_view bytes) {
    const size_t feed_at = bytes.find('\n');
    check.head.append(bytes.substr(0, feed_at));
    if (feed_at == std::string_view::npos && check.head.size() <= CACHE_LINE_BYTES) return true;
    const std::string* expected = check.expected;
    check.expected = nullptr;
    if (feed_at == std::string_view::npos || check.head != *expected) {
        run.printed_lines += line_feeds(bytes);
        run.first_line_matches = false;
        return false;
    }
    check.checked_lines = 1;
    bytes.remove_prefix(feed_at + 1);
    feed(run, bytes);
    return true;
}

// Runs the command after feeding `pending`. With `first_line` set, the
// command's first line must be that line (it is not fed again): the cursor
// then names the same entry in this journal.
// `from` says how the parse begins: the cache's state where the pending
// lines (or the command's) begin.
void run_journal(JournalRun& run, const std::string& cursor, JournalAsk ask, const std::string& pending,
                 const SleepCache& from, const std::string* first_line, const HistoryReading& reading) {
    run.parse = start_parse({.block_bytes = COMMAND_READ_BYTES,
                             .keep_newest = 1,
                             .keep_sleeps = CACHE_KEEP_SLEEPS,
                             .settled = from.settled,
                             .cause = from.cause,
                             .trigger = from.trigger});
    if (!pending.empty()) feed(run, pending);
    const uint64_t pending_lines_fed = line_feeds(pending);
    FirstLineCheck check;
    check.expected = first_line;
    if (first_line) check.block.resize(COMMAND_READ_BYTES);
    const CommandSink sink{
        .room = [&](size_t& room) {
            if (!check.expected) return parse_room(*run.parse, room);
            room = check.block.size();
            return check.block.data();
        },
        .take = [&](const char* bytes, size_t size) {
            if (check.expected) return take_checked(run, check, {bytes, size});
            take_fed(run, {bytes, size});  // straight into the parse, as the window's scan reads
            return true;
        },
        .lines = [&] { return lines_read(*run.parse); },
    };
    CommandReading how{.stop_fd = reading.stop_fd, .report_progress = reading.report_progress};
    clock_gettime(CLOCK_MONOTONIC, &how.start);
    // The journal itself where it can be opened, else journalctl prints it.
    CommandRead read;
    std::string why_not;
    if (!journal_read_directly() || !read_journal_directly(cursor, sink, how, read, why_not)) {
        LogCommand command;
        std::string error;
        if (!start_log_command(command, history_command(cursor, ask), CommandLocale::c_locale, error,
                               CommandErrors::kept))
            return;
        read = read_log_command(command, sink, how);
        run.errors = log_command_errors(command);
    }
    run.started = true;
    if (read.end == CommandEnd::stopped) run.stopped = true;
    if (read.end != CommandEnd::output_ended) return;
    run.tally = end_parse(*run.parse);
    const uint64_t fed_lines = lines_read(*run.parse);
    run.tail_first_line = fed_lines + 1 - line_feeds(run.tail);
    run.printed_lines = check.checked_lines + fed_lines - pending_lines_fed;
    tell_read_done(read, how, run.printed_lines);
    if (check.expected) run.first_line_matches = false;  // the output ended inside it
    run.status = read.status;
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

std::vector<std::string> history_command(const std::string& cursor, JournalAsk ask) {
    std::vector<std::string> argv = {"journalctl"};
    if (ask == JournalAsk::kernel_only) argv.emplace_back("-k");
    argv.insert(argv.end(), {"-b", "all", "--no-pager", "--show-cursor"});
    if (ask == JournalAsk::with_services) {
        const std::vector<std::string> matches = journal_match_arguments();
        argv.insert(argv.end(), matches.begin(), matches.end());
    }
    if (!cursor.empty()) argv.push_back("--cursor=" + cursor);
    return argv;
}

namespace {

// The run to build on: from the cache's cursor when the cache is trusted and
// the journal still holds its entry, else every boot from the start (the
// cache then emptied). False when the read was stopped.
bool run_from_cache_or_start(SleepHistory& history, SleepCache& cache, bool warm, JournalRun& run,
                             const HistoryReading& reading) {
    if (warm) {
        const JournalAsk ask = cache.kernel_only ? JournalAsk::kernel_only : JournalAsk::with_services;
        run_journal(run, cache.cursor, ask, cache.pending, cache, &cache.last_line, reading);
        if (run.stopped) return false;
        warm = run.started && run.first_line_matches && run.status == 0;
        if (!warm) history.cache_error = "the journal does not hold the cached cursor's entry";
        history.lines_read = run.printed_lines;
        history.journal_errors = run.errors;
    }
    history.from_cache = warm;
    if (warm) return true;
    cache = SleepCache{};
    run = JournalRun{};
    run_journal(run, {}, JournalAsk::with_services, {}, SleepCache{}, nullptr, reading);
    if (run.stopped) return false;
    // A journalctl that refuses the matches still reads the kernel's lines.
    if (!run.started || (run.status != 0 && !holds_log_line(run.check))) {
        history.lines_read += run.printed_lines;
        run = JournalRun{};
        cache.kernel_only = true;
        run_journal(run, {}, JournalAsk::kernel_only, {}, SleepCache{}, nullptr, reading);
        if (run.stopped) return false;
    }
    history.lines_read += run.printed_lines;
    history.journal_errors = run.errors;
    return true;
}

// The cache's sleeps and counts, then the run's, as one scan of the journal.
void join_cache_and_run(KernelLogScan& scan, const SleepCache& cache, KernelLogTally& tally, int status,
                        uint64_t offset) {
    for (SleepRecord& sleep : tally.sleeps) sleep.line += offset;
    scan.source = JOURNAL_SOURCE.name;
    if (status > 128) scan.ended_by_signal = status - 128;
    scan.sleeps = cache.sleeps;
    scan.sleeps.insert(scan.sleeps.end(), tally.sleeps.begin(), tally.sleeps.end());
    keep_newest(scan.sleeps);
    scan.sleep_count = cache.sleep_count + tally.sleep_count;
    scan.failed_sleep_count = cache.failed_count + tally.failed_sleep_count;
}

// The cache to write after a run that ended at `end`: the scan's sleeps and
// counts, with an attempt the log leaves open, whatever it holds so far,
// held back as pending lines to be read again with what follows it (its
// wake, end and stronger reason may still come). False, with the reason,
// when the cache as it was is to stay.
bool next_cache(const KernelLogScan& scan, const JournalRun& run, const RunEnd& end, uint64_t offset,
                SleepCache& next, std::string& why_not) {
    next.boot_id = cursor_boot(end.cursor);
    next.cursor = end.cursor;
    next.last_line = end.last_line;
    next.line_count = offset + end.last_line_number;
    next.sleeps = scan.sleeps;
    next.sleep_count = scan.sleep_count;
    next.failed_count = scan.failed_sleep_count;
    const KernelLogTally& tally = run.tally;
    next.settled = tally.sleeps_settled;
    next.cause = tally.sleeps_cause;
    next.trigger = tally.sleeps_trigger;
    if (tally.open_sleep_line == 0) return true;
    std::string pending = pending_lines(run, end, tally.open_sleep_line);
    const bool fits = !pending.empty() && pending.size() <= CACHE_PENDING_BYTES &&
                      line_feeds(pending) <= CACHE_PENDING_LINES;
    if (!fits) {
        // Cached as finished it would differ from a fresh read for ever;
        // the cache as it was reads this attempt again next time.
        if (tally.open_sleep_recorded) return fail_with(why_not, "an open attempt too long to keep");
        return true;
    }
    next.pending = std::move(pending);
    next.pending_first_line = tally.open_sleep_line + offset;
    if (tally.open_sleep_recorded) {
        const SleepRecord& open = next.sleeps.back();
        next.sleep_count -= 1;
        if (failed(open.result)) next.failed_count -= 1;
        next.sleeps.pop_back();
    }
    return true;
}

}  // namespace

SleepHistory read_journal_history(const std::string& cache_path, const HistoryReading& reading) {
    SleepHistory history;
    if (!reading_local_machine()) return history;  // the named input is read as a scan, uncached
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
    if (!run_from_cache_or_start(history, cache, warm, run, reading)) return stopped_history(history);
    if (!history.from_cache && (!run.started || !holds_log_line(run.check))) {
        history.journal_answered = run.started && run.status == 0;
        return history;
    }
    history.journal = true;
    // Line numbers of what was fed, in the log of all boots read so far.
    const uint64_t offset = cache.pending_first_line > 0 ? cache.pending_first_line - 1 : cache.line_count;
    join_cache_and_run(history.scan, cache, run.tally, run.status, offset);

    RunEnd end;
    const bool end_found = find_end(run, end);
    history.scan.line_count = offset + (end_found ? end.last_line_number : run.tally.line_count);
    if (cache_path.empty() || machine.empty() || history.scan.ended_by_signal != 0 || !end_found ||
        end.cursor.size() > CACHE_CURSOR_BYTES || end.last_line.size() > CACHE_LINE_BYTES) {
        if (history.cache_error.empty()) history.cache_error = "no cursor to keep";
        return history;
    }
    SleepCache next;
    next.machine_id = machine;
    next.kernel_only = cache.kernel_only;
    next.last_line_year = last_line_year(end.last_line, now);
    std::string why_not;
    if (!next_cache(history.scan, run, end, offset, next, why_not)) {
        if (history.cache_error.empty()) history.cache_error = why_not;
        return history;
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

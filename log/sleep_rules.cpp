#include "log/sleep_rules.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log/kernel_texts.h"
#include "log/log_line.h"

namespace {

// --- Reading the parts of a text ---------------------------------------------

std::string_view after(std::string_view piece, std::string_view text) {
    const size_t at = piece.find(text);
    return at == std::string_view::npos ? std::string_view{} : piece.substr(at + text.size());
}

std::string_view before(std::string_view piece, std::string_view text) {
    const size_t at = piece.find(text);
    return at == std::string_view::npos ? piece : piece.substr(0, at);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The text up to `close` after `open` at the start of `rest` ("(deep)" -> "deep").
std::string_view enclosed(std::string_view rest, char open, char close) {
    if (rest.empty() || rest.front() != open) return {};
    const size_t end = rest.find(close);
    return end == std::string_view::npos ? std::string_view{} : rest.substr(1, end - 1);
}

double number_at(std::string_view text) {
    char copy[64];
    const size_t length = std::min(text.size(), sizeof copy - 1);
    std::memcpy(copy, text.data(), length);
    copy[length] = '\0';
    return std::strtod(copy, nullptr);
}

// "error -110" -> -110; 0 (unknown) when the text has no such number or one
// no int can hold.
int32_t error_code(std::string_view text) {
    const std::string_view rest = text.empty() ? text : trimmed(text);
    if (rest.empty() || (rest.front() != '-' && !digit(rest.front()))) return 0;
    const double code = number_at(rest);
    if (!(code >= INT32_MIN && code <= INT32_MAX)) return 0;
    return static_cast<int32_t>(code);
}

// The kernel's "suspended for N seconds": NaN (unknown, whatever is added
// to it) when N is not a time a sleep can last.
double asleep_figure(std::string_view text) {
    const double seconds = number_at(text);
    return seconds >= 0.0 && seconds <= MOST_ASLEEP_SECONDS ? seconds : std::nan("");
}

int64_t days_in_month(int64_t year, int64_t month) {
    constexpr int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

// Android's "2020-06-07 16:27:41.246277668 UTC" as seconds since 1970.
std::optional<double> read_utc_stamp(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 23 || text.substr(text.size() - 4) != " UTC") return std::nullopt;
    const char* p = text.data();
    auto field = [&](size_t at, size_t width) -> int64_t {
        int64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            if (!digit(p[at + i])) return -1;
            value = value * 10 + (p[at + i] - '0');
        }
        return value;
    };
    if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return std::nullopt;
    const int64_t year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int64_t hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // Only digits after the point: the fraction of a second and nothing more.
    double fraction = 0.0;
    const std::string_view digits(p + 19, text.size() - 19 - 4);
    if (!digits.empty()) {
        if (digits.front() != '.' || digits.size() < 2) return std::nullopt;
        double scale = 0.1;
        for (char c : digits.substr(1)) {
            if (!digit(c)) return std::nullopt;
            fraction += (c - '0') * scale;
            scale /= 10.0;
        }
    }
    const int64_t days = days_from_civil(year, month, day);
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) + fraction;
}

// --- Reasons -----------------------------------------------------------------

// A reason that names the task or device beats one that names a callback,
// which beats the PM core's summary.
int32_t strength(ReasonKind kind) {
    switch (kind) {
    case ReasonKind::task_would_not_freeze:
    case ReasonKind::device_failed: return 3;
    case ReasonKind::callback_failed: return 2;
    case ReasonKind::none: return 0;
    default: return 1;
    }
}

void mark_failed(SleepDraft& draft, SleepReason reason) {
    if (draft.record.result == SleepResult::aborted && draft.result_known) return;
    draft.record.result = SleepResult::failed;
    draft.result_known = true;
    if (strength(reason.kind) > strength(draft.record.reason.kind)) draft.record.reason = std::move(reason);
}

void abort_attempt(SleepDraft& draft, SleepReason reason) {
    if (draft.result_known && draft.record.result == SleepResult::aborted) {
        if (draft.record.reason.kind == ReasonKind::wakeup_pending && draft.record.reason.subject.empty())
            draft.record.reason.subject = reason.subject;
        return;
    }
    draft.record.result = SleepResult::aborted;
    draft.result_known = true;
    draft.record.reason = std::move(reason);
}

void restore_failed(SleepDraft& draft, SleepReason reason) {
    if (draft.result_known) return;
    draft.record.result = SleepResult::restore_failed;
    draft.result_known = true;
    draft.record.reason = std::move(reason);
}

// "Abort: Pending Wakeup Sources: a b " -> "a, b".
std::string source_list(std::string_view words) {
    std::string list;
    for (words = trimmed(words); !words.empty();) {
        const size_t blank = words.find(' ');
        if (!list.empty()) list += ", ";
        list += words.substr(0, blank);
        if (blank == std::string_view::npos) break;
        words = trimmed(words.substr(blank));
    }
    return list;
}

// The old dump line after a freeze failure: the task's name padded to 15,
// a blank and its state letter ("zulip           D ...").
void take_task_dump(SleepDraft& draft, std::string_view piece) {
    if (draft.record.reason.kind != ReasonKind::tasks_would_not_freeze) return;
    const std::string_view message = message_of(piece);
    if (message.size() < 18 || message[15] != ' ' || std::strchr("RSDTtXZPIW", message[16]) == nullptr ||
        message[17] != ' ')
        return;
    const std::string_view name = trimmed(message.substr(0, 15));
    if (!name.empty() && name.find(first_text_of(SleepRole::task_dump).text) == std::string_view::npos)
        draft.record.reason = {ReasonKind::task_would_not_freeze, std::string(name)};
}

// "(1 tasks refusing to freeze" names tasks that a dump follows.
bool names_refusing_tasks(std::string_view piece) {
    const size_t at = piece.find(" tasks refusing to freeze");
    if (at == std::string_view::npos) return false;
    size_t digits = at;
    while (digits > 0 && digit(piece[digits - 1])) --digits;
    return digits < at && number_at(piece.substr(digits, at - digits)) > 0;
}

// --- The attempt's lines ---------------------------------------------------------

struct Piece {
    std::string_view text;
    uint64_t line;
    double kernel_time;
    std::optional<YearedStamp> stamp;  // journal lines only
};

std::string stamp_text(std::string_view piece) {
    std::string stamp = read_timestamp(piece);
    if (stamp == "?") return {};
    const size_t first = stamp.find_first_not_of(' ');
    return first == std::string::npos ? std::string{} : stamp.substr(first);
}

// The label a begin line prints ("PM: suspend entry (deep)", "PM: Preparing
// system for mem sleep"), or Android's UTC stamp in its place.
void read_begin_details(SleepDraft& draft, const Piece& piece, const KernelText& text) {
    const std::string_view rest = after(piece.text, text.text);
    std::string_view label;
    switch (text.reads) {
    case TextReads::state_and_utc_stamp:
        label = enclosed(trimmed(rest), '(', ')');
        if (!draft.utc_entry) draft.utc_entry = read_utc_stamp(rest);
        break;
    case TextReads::state_before_sleep:
        // "for mem sleep" before 4.14, "for sleep (deep)" after
        label = rest.substr(0, 7) == "sleep (" ? enclosed(rest.substr(6), '(', ')') : before(rest, text.also);
        break;
    case TextReads::state_to_bracket: label = before(rest, ")"); break;
    default: break;
    }
    label = trimmed(label);
    if (draft.record.state.empty() && !label.empty() && label.size() <= 16) draft.record.state = label;
}

SleepKind kind_of(SleepRole role) {
    return role == SleepRole::begin_hibernate ? SleepKind::hibernate : SleepKind::suspend;
}

void start_draft(SleepLog& log, const Piece& piece, SleepRole role) {
    log.open = SleepDraft{};
    SleepDraft& draft = log.open;
    draft.record.kind = kind_of(role);
    draft.kind_known = role != SleepRole::begin_either;
    draft.record.start = stamp_text(piece.text);
    draft.record.line = piece.line;
    draft.begin_kernel_time = piece.kernel_time;
    draft.start_stamp = piece.stamp;
}

void finish_open(SleepLog& log, ReasonKind cut_short) {
    SleepDraft& draft = log.open;
    const SleepPhase phase = log.phase;
    log.phase = SleepPhase::idle;
    if (phase == SleepPhase::idle) return;
    if (phase == SleepPhase::restore && !draft.result_known) return;  // a restore that worked is no sleep
    if (!draft.result_known) {
        if (phase == SleepPhase::attempt) {
            draft.record.result = SleepResult::no_wake_recorded;
            draft.record.reason = {cut_short, {}};
        } else {
            draft.record.result = SleepResult::ok;
            draft.record.reason = draft.wake_source;
        }
    }
    if (draft.record.state.empty()) draft.record.state = draft.acpi_state;
    ++log.sleep_count;
    if (failed(draft.record.result)) ++log.failed_count;
    if (log.keep_newest == 0) return;
    if (log.kept.size() == log.keep_newest) log.kept.pop_front();
    log.kept.push_back(std::move(draft));
}

bool compatible(const SleepDraft& draft, SleepRole role) {
    if (role == SleepRole::begin_either || !draft.kind_known) return true;
    return draft.record.kind == kind_of(role);
}

void on_begin(SleepLog& log, const Piece& piece, const KernelText& text) {
    const bool joins = log.phase == SleepPhase::attempt && !log.open.result_known && compatible(log.open, text.sleep);
    if (!joins) {
        finish_open(log, ReasonKind::log_ends);
        start_draft(log, piece, text.sleep);
        log.phase = SleepPhase::attempt;
    } else if (!log.open.kind_known && text.sleep != SleepRole::begin_either) {
        log.open.record.kind = kind_of(text.sleep);
        log.open.kind_known = true;
    }
    read_begin_details(log.open, piece, text);
}

void on_wake(SleepLog& log, const Piece& piece, const KernelText& text) {
    SleepDraft& draft = log.open;
    if (log.phase == SleepPhase::restore) {
        if (!text.in_restore) finish_open(log, ReasonKind::none);
        return;
    }
    if (log.phase == SleepPhase::attempt) {
        draft.record.end = stamp_text(piece.text);
        draft.end_stamp = piece.stamp;
        log.phase = SleepPhase::woken;
    }
    if (log.phase == SleepPhase::woken && !draft.utc_exit && text.reads == TextReads::utc_stamp)
        draft.utc_exit = read_utc_stamp(after(piece.text, text.text));
}

void on_restore_begin(SleepLog& log, const Piece& piece) {
    if (log.phase == SleepPhase::restore) return;
    finish_open(log, ReasonKind::new_boot);
    start_draft(log, piece, SleepRole::begin_hibernate);
    log.phase = SleepPhase::restore;
}

void on_restore_failure(SleepLog& log, const Piece& piece, SleepReason reason) {
    if (log.phase != SleepPhase::restore) on_restore_begin(log, piece);
    restore_failed(log.open, std::move(reason));
}

// What a failure text says went wrong.
SleepReason failure_reason(const Piece& piece, const KernelText& text) {
    const std::string_view rest = after(piece.text, text.text);
    switch (text.sleep) {
    case SleepRole::freeze_failed: return {ReasonKind::tasks_would_not_freeze, {}};
    case SleepRole::freeze_aborted: return {ReasonKind::wakeup_while_freezing, {}};
    case SleepRole::device_failed:
        return {ReasonKind::device_failed, std::string(trimmed(before(rest, text.also))),
                error_code(after(rest, "error "))};
    case SleepRole::device_said_failed: {
        // "usb 1-1: PM: failed to suspend": the device and ": " come before the text.
        const std::string_view message = message_of(piece.text);
        const size_t at = message.find(text.text);
        const bool named = at != std::string_view::npos && at >= 2 && message.substr(at - 2, 2) == ": ";
        return {ReasonKind::device_failed, std::string(trimmed(named ? message.substr(0, at - 2) : message)),
                error_code(after(rest, "error "))};
    }
    case SleepRole::callback_failed: {
        std::string_view callback = trimmed(rest);
        if (!callback.empty() && callback.front() == ':') callback.remove_prefix(1);
        callback = trimmed(before(before(callback, " returns"), "+"));
        return {ReasonKind::callback_failed, std::string(callback), error_code(after(rest, " returns "))};
    }
    case SleepRole::devices_failed: return {ReasonKind::devices_failed, {}};
    case SleepRole::wakeup_pending: return {ReasonKind::wakeup_pending, {}};
    case SleepRole::pending_sources: return {ReasonKind::wakeup_pending, source_list(rest)};
    case SleepRole::image_not_loaded: return {ReasonKind::image_not_loaded, {}};
    case SleepRole::image_mismatch: return {ReasonKind::image_mismatch, {}};
    case SleepRole::error_resuming: return {ReasonKind::error_resuming, {}, error_code(rest)};
    default: return {};
    }
}

// A text that matters inside an attempt only; a failure text gives the
// result its row names.
void on_attempt_text(SleepLog& log, const Piece& piece, const KernelText& text) {
    SleepDraft& draft = log.open;
    if (text.fails == SleepResult::failed) {
        mark_failed(draft, failure_reason(piece, text));
        if (text.sleep == SleepRole::freeze_failed && names_refusing_tasks(piece.text)) log.want_next_line = true;
        return;
    }
    if (text.fails == SleepResult::aborted) {
        abort_attempt(draft, failure_reason(piece, text));
        return;
    }
    const std::string_view rest = after(piece.text, text.text);
    switch (text.sleep) {
    case SleepRole::asleep_kernel:
        draft.kernel_asleep += asleep_figure(rest);
        draft.kernel_asleep_known = true;
        break;
    case SleepRole::task_dump:
        if (draft.record.reason.kind == ReasonKind::tasks_would_not_freeze)
            draft.record.reason = {ReasonKind::task_would_not_freeze, std::string(trimmed(before(rest, text.also)))};
        break;
    case SleepRole::wake_irq: draft.wake_source = {ReasonKind::woken_by, "IRQ " + std::string(trimmed(rest))}; break;
    case SleepRole::wake_cause:
    case SleepRole::wake_named: draft.wake_source = {ReasonKind::woken_by, std::string(trimmed(rest))}; break;
    case SleepRole::acpi_state: {
        const std::string_view number = trimmed(rest);
        if (!number.empty() && digit(number.front())) draft.acpi_state = std::string{'S', number.front()};
        break;
    }
    default: break;
    }
}

bool in_attempt(const SleepLog& log) {
    return log.phase == SleepPhase::attempt || log.phase == SleepPhase::restore;
}

// The texts a piece holds that the rules may read now: the texts that open
// an attempt always, the others only inside one (the fast reader spots them
// only there).
size_t matching_texts(const SleepLog& log, std::string_view piece, const KernelText* (&found)[KERNEL_TEXT_COUNT]) {
    size_t count = 0;
    const bool attempt = in_attempt(log);
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
        const KernelText& text = KERNEL_TEXTS[i];
        if (text.sleep == SleepRole::none) continue;
        if (!attempt && TEXT_ANCHORS[i].scope != SpotScope::always) continue;
        if (holds_text(piece, text)) found[count++] = &text;
    }
    return count;
}

// A boot began inside the attempt: its notice, or kernel times that start
// again near 0 (some clocks step back a few seconds on resume; that is no boot).
constexpr double NEW_BOOT_SECONDS = 60.0;

bool new_boot(const SleepLog& log, const Piece& piece, const KernelText* const* found, size_t count) {
    if (!in_attempt(log)) return false;
    for (size_t i = 0; i < count; ++i) {
        if (found[i]->sleep == SleepRole::new_boot) return true;
    }
    return piece.kernel_time >= 0.0 && piece.kernel_time < NEW_BOOT_SECONDS &&
           piece.kernel_time < log.open.begin_kernel_time;
}

}  // namespace

bool sleep_attempt_open(const SleepLog& log) {
    return in_attempt(log);
}

bool sleep_attempt_failed(const SleepLog& log) {
    return log.phase == SleepPhase::attempt && log.open.result_known && failed(log.open.record.result);
}

bool wants_next_line(const SleepLog& log) {
    return log.want_next_line;
}

void track_piece(SleepLog& log, std::string_view text, uint64_t line) {
    if (log.want_next_line) {
        log.want_next_line = false;
        if (log.phase == SleepPhase::attempt) take_task_dump(log.open, text);
    }
    const KernelText* found[KERNEL_TEXT_COUNT];
    const size_t count = matching_texts(log, text, found);
    if (count == 0) return;
    Piece piece{text, line, read_kernel_time(text), std::nullopt};
    if (piece.kernel_time < 0.0 && (text.empty() || text[0] != '[')) {
        if (const std::optional<WallStamp> stamp = read_wall_stamp(text)) piece.stamp = count_year(log.years, *stamp);
    }
    if (new_boot(log, piece, found, count)) finish_open(log, ReasonKind::new_boot);
    for (size_t i = 0; i < count; ++i) {
        const KernelText& match = *found[i];
        const SleepRole role = match.sleep;
        if (role == SleepRole::begin_suspend || role == SleepRole::begin_hibernate || role == SleepRole::begin_either) {
            on_begin(log, piece, match);
        } else if (role == SleepRole::restore_begin) {
            on_restore_begin(log, piece);
        } else if (role == SleepRole::wake) {
            on_wake(log, piece, match);
        } else if (match.fails == SleepResult::restore_failed) {
            if (log.phase != SleepPhase::attempt) on_restore_failure(log, piece, failure_reason(piece, match));
        } else if (log.phase == SleepPhase::attempt) {
            on_attempt_text(log, piece, match);
        }
    }
}

namespace {

void settle_times(SleepDraft& draft, int32_t years_total, int32_t newest_year) {
    SleepRecord& record = draft.record;
    auto local = [&](const std::optional<YearedStamp>& stamp) -> std::optional<double> {
        if (!stamp) return std::nullopt;
        const std::optional<int64_t> epoch = local_epoch(stamp->stamp, year_of(*stamp, years_total, newest_year));
        return epoch ? std::optional<double>(static_cast<double>(*epoch)) : std::nullopt;
    };
    record.start_time = draft.utc_entry ? draft.utc_entry : local(draft.start_stamp);
    record.end_time = draft.utc_exit ? draft.utc_exit : local(draft.end_stamp);
    if (record.result != SleepResult::ok) return;
    if (draft.kernel_asleep_known && draft.kernel_asleep <= MOST_ASLEEP_SECONDS) {
        record.asleep_seconds = draft.kernel_asleep;
        record.asleep_from = AsleepFrom::kernel;
    } else if (draft.utc_entry && draft.utc_exit && *draft.utc_exit >= *draft.utc_entry &&
               *draft.utc_exit - *draft.utc_entry <= MOST_ASLEEP_SECONDS) {
        record.asleep_seconds = *draft.utc_exit - *draft.utc_entry;
        record.asleep_from = AsleepFrom::utc;
    } else if (draft.start_stamp && draft.end_stamp && years_fit_one_attempt(*draft.start_stamp, *draft.end_stamp) &&
               record.start_time && record.end_time && *record.end_time >= *record.start_time) {
        record.asleep_seconds = *record.end_time - *record.start_time;
        record.asleep_from = AsleepFrom::wall_clock;
    }
}

}  // namespace

SleepTally end_sleeps(SleepLog& log, std::string_view last_line, int32_t newest_year) {
    SleepTally tally;
    const uint64_t sleeps_before = log.sleep_count;
    if (in_attempt(log)) tally.open_line = log.open.record.line;
    finish_open(log, ReasonKind::log_ends);
    tally.open_recorded = tally.open_line != 0 && log.sleep_count > sleeps_before && log.keep_newest > 0;
    const int32_t years = years_to_last_line(log.years, last_line);
    tally.sleep_count = log.sleep_count;
    tally.failed_count = log.failed_count;
    tally.sleeps.reserve(log.kept.size());
    for (SleepDraft& draft : log.kept) {
        settle_times(draft, years, newest_year);
        tally.sleeps.push_back(std::move(draft.record));
    }
    log.kept.clear();
    return tally;
}

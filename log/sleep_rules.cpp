#include "log/sleep_rules.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log/kernel_texts.h"
#include "log/log_line.h"
#include "log/sleep_text.h"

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

// Android's "2020-06-07 16:27:41.246277668 UTC" as seconds since 1970.
std::optional<double> read_utc_stamp(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 4 || text.substr(text.size() - 4) != " UTC") return std::nullopt;
    const std::string_view time = text.substr(0, text.size() - 4);
    const std::optional<CivilTime> civil = read_civil_time(time, ' ');
    if (!civil || civil->length != time.size()) return std::nullopt;
    return civil->seconds;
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
    std::optional<double> iso_time;    // a line that begins with an RFC 3339 stamp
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
    case TextReads::names_s2idle: label = "s2idle"; break;
    default: break;
    }
    label = trimmed(label);
    if (draft.record.state.empty() && !label.empty() && label.size() <= 16) draft.record.state = label;
}

SleepKind kind_of(SleepRole role) {
    return role == SleepRole::begin_hibernate ? SleepKind::hibernate : SleepKind::suspend;
}

// A text printed before a suspend and a hibernation alike.
bool either_kind(SleepRole role) {
    return role == SleepRole::begin_either || role == SleepRole::going_down;
}

// Whether a begin text's stamp comes late (see SleepDraft::start_stamped_late).
bool stamped_late(const KernelText& text) {
    return text.late || text.sleep == SleepRole::going_down;
}

void start_draft(SleepLog& log, const Piece& piece, SleepRole role, bool late = true) {
    const bool settled = log.phase == SleepPhase::settled;
    log.open = SleepDraft{};
    log.open.began_settled = settled;
    SleepDraft& draft = log.open;
    draft.record.kind = kind_of(role);
    draft.kind_known = !either_kind(role);
    draft.record.start = stamp_text(piece.text);
    draft.record.line = piece.line;
    draft.begin_kernel_time = piece.kernel_time;
    draft.start_stamp = piece.stamp;
    draft.iso_start = piece.iso_time;
    draft.start_stamped_late = late;
    draft.cause_before = log.cause;
    draft.trigger_before = log.trigger;
    draft.record.trigger = log.trigger;
    log.cause = log.trigger = SleepTrigger::none;
    log.phase = SleepPhase::attempt;
}

// A wake whose attempt the log does not hold: its start is unknown.
void start_draft_at_wake(SleepLog& log, const Piece& piece) {
    const bool settled = log.phase == SleepPhase::settled;
    log.open = SleepDraft{};
    log.open.began_settled = settled;
    log.open.record.line = piece.line;
    log.open.begin_kernel_time = piece.kernel_time;
    log.open.cause_before = log.cause;
    log.open.trigger_before = log.trigger;
    log.phase = SleepPhase::attempt;
}

void finish_open(SleepLog& log, ReasonKind cut_short) {
    SleepDraft& draft = log.open;
    const SleepPhase phase = log.phase;
    const bool settles = phase == SleepPhase::settled || (phase == SleepPhase::woken && draft.resumed);
    log.phase = settles ? SleepPhase::settled : SleepPhase::idle;
    if (phase == SleepPhase::idle || phase == SleepPhase::settled) return;
    if (phase == SleepPhase::restore && !draft.result_known) return;  // a restore that worked is no sleep
    if (!draft.result_known) {
        if (phase == SleepPhase::attempt && !draft.waking) {
            draft.record.result = SleepResult::no_wake_recorded;
            draft.record.reason = {cut_short, {}};
        } else if ((cut_short == ReasonKind::new_boot || cut_short == ReasonKind::kernel_panic) && !draft.resumed) {
            draft.record.result = SleepResult::resume_failed;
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
    if (either_kind(role) || !draft.kind_known) return true;
    return draft.record.kind == kind_of(role);
}

// The kernel's first line of an attempt systemd-sleep began: the record
// starts there, as it would without systemd's lines.
void adopt_kernel_start(SleepDraft& draft, const Piece& piece, const KernelText& text) {
    if (draft.lead_line == 0) draft.lead_line = draft.record.line;
    draft.record.start = stamp_text(piece.text);
    draft.record.line = piece.line;
    draft.begin_kernel_time = piece.kernel_time;
    draft.start_stamp = piece.stamp;
    draft.iso_start = piece.iso_time;
    draft.start_stamped_late = stamped_late(text);
    draft.service_only = false;
}

void on_begin(SleepLog& log, const Piece& piece, const KernelText& text) {
    if (log.phase == SleepPhase::restore && text.sleep == SleepRole::going_down) return;  // a restore freezes too
    const bool joins = log.phase == SleepPhase::attempt && !log.open.result_known && !log.open.waking &&
                       compatible(log.open, text.sleep);
    if (!joins) {
        finish_open(log, ReasonKind::log_ends);
        start_draft(log, piece, text.sleep, stamped_late(text));
    } else if (log.open.service_only) {
        adopt_kernel_start(log.open, piece, text);
    }
    if (joins && !log.open.kind_known && !either_kind(text.sleep)) {
        log.open.record.kind = kind_of(text.sleep);
        log.open.kind_known = true;
    }
    read_begin_details(log.open, piece, text);
}

// The first line printed once awake gives the end, unless it is only a
// provisional one and a wake line follows.
void mark_awake(SleepDraft& draft, const Piece& piece, bool provisional) {
    if (!draft.waking || (draft.end_provisional && !provisional)) {
        draft.record.end = stamp_text(piece.text);
        draft.end_stamp = piece.stamp;
        draft.iso_end = piece.iso_time;
        draft.end_provisional = provisional;
    }
    draft.waking = true;
}

void on_wake(SleepLog& log, const Piece& piece, const KernelText& text) {
    if (log.phase == SleepPhase::restore) {
        if (!text.in_restore) {
            finish_open(log, ReasonKind::none);
            log.phase = SleepPhase::settled;
        }
        return;
    }
    if (log.phase == SleepPhase::settled) return;
    if (log.phase == SleepPhase::idle) start_draft_at_wake(log, piece);
    SleepDraft& draft = log.open;
    if (log.phase == SleepPhase::attempt) {
        mark_awake(draft, piece, false);
        log.phase = SleepPhase::woken;
    }
    draft.woke_line = piece.line;
    if (!draft.utc_exit && text.reads == TextReads::utc_stamp) draft.utc_exit = read_utc_stamp(after(piece.text, text.text));
    if (text.reads == TextReads::names_s2idle && draft.record.state.empty()) draft.record.state = "s2idle";
    if (text.resumed) draft.resumed = true;
}

// A line printed only once awake (ACPI's low-level resume, the noirq and
// early resume of devices, the kernel's time asleep): after the last wake
// it is a wake of its own, whose attempt the log does not hold.
void on_waking(SleepLog& log, const Piece& piece) {
    if (log.phase == SleepPhase::restore) return;
    if (log.phase == SleepPhase::idle || log.phase == SleepPhase::settled ||
        (log.phase == SleepPhase::woken && log.open.resumed)) {
        finish_open(log, ReasonKind::log_ends);
        start_draft_at_wake(log, piece);
    }
    if (log.phase == SleepPhase::attempt) mark_awake(log.open, piece, true);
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
    case SleepRole::device_back_failed:
        return {ReasonKind::device_failed, std::string(trimmed(before(rest, text.also))),
                error_code(after(rest, "error "))};
    case SleepRole::device_said_failed:
    case SleepRole::device_said_back_failed: {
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

// Inside an attempt every text may matter, and a new boot cuts a resume
// short until it has finished.
bool in_attempt(const SleepLog& log) {
    return log.phase == SleepPhase::attempt || log.phase == SleepPhase::restore ||
           (log.phase == SleepPhase::woken && !log.open.resumed);
}

// Where every text is looked for: inside an attempt, and while logind's
// words wait for the next one (a new boot drops them).
bool looks_inside(const SleepLog& log) {
    return in_attempt(log) || log.cause != SleepTrigger::none || log.trigger != SleepTrigger::none;
}

// The texts a piece holds that the rules may read now: the texts that open
// an attempt always, the others only inside one (the fast reader spots them
// only there).
size_t matching_texts(const SleepLog& log, std::string_view piece, const KernelText* (&found)[KERNEL_TEXT_COUNT]) {
    size_t count = 0;
    const bool attempt = looks_inside(log);
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
        const KernelText& text = KERNEL_TEXTS[i];
        if (text.sleep == SleepRole::none) continue;
        if (!attempt && TEXT_ANCHORS[i].scope != SpotScope::always) continue;
        if (holds_text(piece, text)) found[count++] = &text;
    }
    return count;
}

// --- The services' lines -------------------------------------------------------
//
// systemd-logind (src/login: logind-button.c, logind-action.c, logind.c,
// logind-dbus.c) and elogind say what they saw and what they did:
//   "Lid closed.", "Power key pressed." (v250 on "... short." and
//   "... long."), "Suspend key pressed.", "Hibernate key pressed.", "System
//   idle. ..."; then "Suspending...", "Hibernating...", "Suspending, then
//   hibernating...", and for any sleep, a program's too, "The system will
//   suspend now!" (v255 on also after a key or the lid).
// systemd-sleep (src/sleep/sleep.c): "Suspending system...", "Hibernating
//   system..." (before v246), "Entering sleep state 'suspend'..." (v246 on),
//   "Performing sleep operation 'suspend'..." (v254 on); "Failed to put
//   system to sleep. System resumed again: %m" (older: "Failed to suspend
//   system. System resumed again: %m"); "System resumed.", "System returned
//   from sleep state." and "System returned from sleep operation '...'.".

struct LogindCause {
    std::string_view text;
    SleepTrigger trigger;
};
constexpr LogindCause LOGIND_CAUSES[] = {
    {"Lid closed", SleepTrigger::lid},
    {"Power key pressed", SleepTrigger::power_key},
    {"Suspend key pressed", SleepTrigger::suspend_key},
    {"Hibernate key pressed", SleepTrigger::hibernate_key},
    {"System idle", SleepTrigger::idle},
};

bool starts_with(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// What the service said: after its "[pid]: ".
std::string_view service_message(std::string_view piece, const KernelText& text) {
    const std::string_view rest = after(piece, text.text);
    const size_t colon = rest.find("]: ");
    return colon == std::string_view::npos ? std::string_view{} : trimmed(rest.substr(colon + 3));
}

void on_logind(SleepLog& log, std::string_view message) {
    for (const LogindCause& cause : LOGIND_CAUSES) {
        if (!starts_with(message, cause.text)) continue;
        log.cause = cause.trigger;
        return;
    }
    if (starts_with(message, "Lid opened")) {
        log.cause = SleepTrigger::none;
        return;
    }
    const bool acting = starts_with(message, "Suspending") || starts_with(message, "Hibernating");
    const bool asked = starts_with(message, "The system will ") &&
                       (holds(message, "suspend") || holds(message, "hibernate") || holds(message, "sleep"));
    if (!acting && !asked) return;
    if (log.trigger == SleepTrigger::none) {
        log.trigger = log.cause != SleepTrigger::none ? log.cause : asked ? SleepTrigger::request : SleepTrigger::none;
    }
    log.cause = SleepTrigger::none;
}

// The operation systemd-sleep names: "'suspend'", "'hibernate'", or the
// older "Suspending system..."; the kind is known only for those two.
bool service_begin(std::string_view message, SleepKind& kind, bool& kind_known) {
    std::string_view operation;
    if (starts_with(message, "Suspending system")) operation = "suspend";
    else if (starts_with(message, "Hibernating system")) operation = "hibernate";
    else if (starts_with(message, "Entering sleep state '") || starts_with(message, "Performing sleep operation '"))
        operation = before(after(message, "'"), "'");
    else return false;
    kind_known = operation == "suspend" || operation == "hibernate" || operation == "hybrid-sleep";
    kind = operation == "suspend" || !kind_known ? SleepKind::suspend : SleepKind::hibernate;
    return true;
}

// Whether systemd-sleep's draft is the open one, before or after its wake.
bool service_draft_open(const SleepLog& log) {
    return (log.phase == SleepPhase::attempt || log.phase == SleepPhase::woken) && log.open.service_open;
}

// systemd-sleep says the attempt failed right after the kernel's way back
// ("Failed to put system to sleep. System resumed again: ..."): within this
// many lines of a wake whose begin it did not log, the failure is that
// wake's attempt's.
constexpr uint64_t SERVICE_WORD_LINES = 20;

bool wake_awaits_service(const SleepLog& log, uint64_t line) {
    return log.phase == SleepPhase::woken && !log.open.service_open && !log.open.result_known &&
           line <= log.open.woke_line + SERVICE_WORD_LINES;
}

void on_sleep_service(SleepLog& log, const Piece& piece, std::string_view message) {
    SleepKind kind = SleepKind::suspend;
    bool kind_known = false;
    if (service_begin(message, kind, kind_known)) {
        if (log.phase == SleepPhase::restore) return;
        if (log.phase != SleepPhase::attempt || log.open.waking || log.open.result_known) {
            finish_open(log, ReasonKind::log_ends);
            const SleepRole role = kind == SleepKind::hibernate ? SleepRole::begin_hibernate : SleepRole::begin_either;
            start_draft(log, piece, role, false);  // systemd-sleep stamps its own line
            log.open.service_only = true;
        }
        if (kind_known) {
            log.open.record.kind = kind;
            log.open.kind_known = true;
        }
        log.open.service_open = true;
        return;
    }
    if (starts_with(message, "Failed to ") &&
        (holds(message, "sleep") || holds(message, "suspend") || holds(message, "hibernat"))) {
        if (!service_draft_open(log) && !wake_awaits_service(log, piece.line)) {
            finish_open(log, ReasonKind::log_ends);
            start_draft(log, piece, SleepRole::begin_either);
        }
        SleepDraft& draft = log.open;
        const std::string_view said = holds(message, "again: ") ? after(message, "again: ") : message;
        if (!draft.result_known) {
            draft.record.result = SleepResult::failed;
            draft.record.reason = {ReasonKind::sleep_service_failed, std::string(trimmed(said))};
            draft.result_known = true;
        }
        draft.service_open = false;
        if (draft.service_only || log.phase == SleepPhase::attempt) {
            finish_open(log, ReasonKind::none);
            log.phase = SleepPhase::settled;
        }
        return;
    }
    if (starts_with(message, "System resumed") || starts_with(message, "System returned from sleep")) {
        if (!service_draft_open(log)) return;
        SleepDraft& draft = log.open;
        draft.service_open = false;
        if (log.phase == SleepPhase::attempt) {
            // The kernel said nothing of the way back: systemd's return ends it.
            mark_awake(draft, piece, false);
            draft.resumed = true;
            log.phase = SleepPhase::woken;
        }
    }
}

// --- The way back -------------------------------------------------------------

constexpr size_t RESUME_ERRORS_BYTES = 1024;  // the record stays small; the first errors tell most

void add_resume_error(SleepDraft& draft, const std::string& error) {
    std::string& errors = draft.record.resume_errors;
    if (error.empty() || errors.find(error) != std::string::npos) return;
    if (errors.size() + error.size() + 2 > RESUME_ERRORS_BYTES) return;
    if (!errors.empty()) errors += "; ";
    errors += error;
}

// "0000:03:00.0 failed to restore: error -62", "pci_pm_resume returned error -5".
std::string way_back_error(const Piece& piece, const KernelText& text) {
    const SleepReason reason = failure_reason(piece, text);
    if (text.sleep == SleepRole::callback_failed) return reason_text(reason);
    const std::string_view said = text.also.empty() ? text.text : text.also;  // "... failed to restore"
    std::string error = reason.subject + " failed to " + std::string(after(said, "failed to "));
    if (reason.error != 0) error += ": error " + std::to_string(reason.error);
    return error;
}

// A callback named for the way back after a sleep (pci_pm_resume,
// ..._restore); ..._thaw runs before a hibernation writes its image.
bool callback_after_sleep(const SleepReason& reason) {
    const std::string_view callback = reason.subject;
    return callback.find("resume") != std::string_view::npos || callback.find("restore") != std::string_view::npos;
}

// A callback's failure is the way back's once the machine is awake, or when
// the callback is named for it.
bool callback_on_way_back(const SleepLog& log, const SleepReason& reason) {
    if (log.phase == SleepPhase::woken || log.open.waking) return true;
    return callback_after_sleep(reason) || reason.subject.find("thaw") != std::string::npos;
}

// The platform's word: a miss in any wake inside the attempt stands; the
// times in the deepest state add up.
void note_deepest(SleepDraft& draft, const Piece& piece, const KernelText& text) {
    SleepRecord& record = draft.record;
    if (text.sleep == SleepRole::deepest_missed) {
        record.hardware_sleep = HardwareSleep::not_reached;
        return;
    }
    const std::string_view micros = trimmed(after(piece.text, text.text));
    if (micros.empty() || !digit(micros.front())) return;
    if (record.hardware_sleep == HardwareSleep::unknown) record.hardware_sleep = HardwareSleep::reached;
    record.hardware_sleep_seconds = record.hardware_sleep_seconds.value_or(0.0) + number_at(micros) / 1e6;
}

// A failure of the way down after the last wake (or at the log's start) is
// an attempt of its own. A callback's failure may be the way back's, and a
// restore's lines are its own. Only texts looked for everywhere begin one,
// so that a read that starts here finds the same.
void on_failure_without_begin(SleepLog& log, const Piece& piece, const KernelText& text) {
    if (log.phase == SleepPhase::restore || text.sleep == SleepRole::callback_failed) return;
    finish_open(log, ReasonKind::log_ends);
    start_draft(log, piece, SleepRole::begin_either);
    on_attempt_text(log, piece, text);
}

// A boot began inside the attempt: its notice, or kernel times that start
// again near 0 (some clocks step back a few seconds on resume; that is no boot).
constexpr double NEW_BOOT_SECONDS = 60.0;

bool holds_role(const KernelText* const* found, size_t count, SleepRole role) {
    for (size_t i = 0; i < count; ++i) {
        if (found[i]->sleep == role) return true;
    }
    return false;
}

bool new_boot(const SleepLog& log, const Piece& piece, const KernelText* const* found, size_t count) {
    if (!in_attempt(log)) return false;
    if (holds_role(found, count, SleepRole::new_boot)) return true;
    return piece.kernel_time >= 0.0 && piece.kernel_time < NEW_BOOT_SECONDS &&
           piece.kernel_time < log.open.begin_kernel_time;
}

}  // namespace

bool sleep_attempt_open(const SleepLog& log) {
    return looks_inside(log);
}

uint64_t open_attempt_line(const SleepLog& log, uint64_t lines) {
    if (!in_attempt(log) && !service_draft_open(log) && !wake_awaits_service(log, lines + 1)) return 0;
    const uint64_t lead = log.open.lead_line;
    return lead != 0 && lead < log.open.record.line ? lead : log.open.record.line;
}

void start_settled(SleepLog& log) {
    if (log.phase == SleepPhase::idle) log.phase = SleepPhase::settled;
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
    Piece piece{text, line, read_kernel_time(text), std::nullopt, std::nullopt};
    if (piece.kernel_time < 0.0 && (text.empty() || text[0] != '[')) {
        if (const std::optional<WallStamp> stamp = read_wall_stamp(text)) {
            piece.stamp = count_year(log.years, *stamp);
        } else if (const std::optional<IsoStamp> iso = read_iso_stamp(text)) {
            piece.iso_time = iso->seconds;
        }
    }
    if (new_boot(log, piece, found, count)) {
        finish_open(log, ReasonKind::new_boot);
        log.phase = SleepPhase::settled;
    }
    if (in_attempt(log) && log.phase != SleepPhase::restore && holds_role(found, count, SleepRole::kernel_panic)) {
        finish_open(log, ReasonKind::kernel_panic);
        log.phase = SleepPhase::settled;
    }
    if (holds_role(found, count, SleepRole::new_boot))
        log.cause = log.trigger = SleepTrigger::none;  // what logind said is the old boot's
    bool asleep_read = false;  // both forms of the kernel's time asleep match one line
    for (size_t i = 0; i < count; ++i) {
        const KernelText& match = *found[i];
        const SleepRole role = match.sleep;
        if (role == SleepRole::asleep_kernel) {
            if (asleep_read) continue;
            asleep_read = true;
        }
        if (role == SleepRole::logind_says || role == SleepRole::sleep_service_says) {
            const std::string_view message = service_message(text, match);
            if (role == SleepRole::logind_says) on_logind(log, message);
            else on_sleep_service(log, piece, message);
        } else if (role == SleepRole::begin_suspend || role == SleepRole::begin_hibernate || either_kind(role)) {
            on_begin(log, piece, match);
        } else if (role == SleepRole::restore_begin) {
            on_restore_begin(log, piece);
        } else if (role == SleepRole::wake) {
            on_wake(log, piece, match);
        } else if (match.fails == SleepResult::restore_failed) {
            if (log.phase != SleepPhase::attempt) on_restore_failure(log, piece, failure_reason(piece, match));
        } else if (role == SleepRole::image_loaded) {
            on_restore_begin(log, piece);
            log.open.image_loaded = true;
        } else if (role == SleepRole::device_back_failed || role == SleepRole::device_said_back_failed) {
            if (match.awake && !in_attempt(log) && log.phase != SleepPhase::restore) on_waking(log, piece);
            if (in_attempt(log) && log.phase != SleepPhase::restore)
                add_resume_error(log.open, way_back_error(piece, match));
        } else if (role == SleepRole::deepest_unchecked) {
            if (in_attempt(log) && log.phase != SleepPhase::restore) log.open.record.deepest_unchecked = true;
        } else if (role == SleepRole::deepest_missed || role == SleepRole::deepest_reached) {
            if (match.awake && !in_attempt(log) && log.phase != SleepPhase::restore) on_waking(log, piece);
            if (in_attempt(log) && log.phase != SleepPhase::restore) note_deepest(log.open, piece, match);
        } else if (role == SleepRole::callback_failed && !in_attempt(log) && log.phase != SleepPhase::restore &&
                   callback_after_sleep(failure_reason(piece, match))) {
            // Outside an attempt only the way back's callback tells a wake.
            on_waking(log, piece);
            add_resume_error(log.open, way_back_error(piece, match));
        } else if (role == SleepRole::callback_failed && in_attempt(log) && log.phase != SleepPhase::restore &&
                   callback_on_way_back(log, failure_reason(piece, match))) {
            add_resume_error(log.open, way_back_error(piece, match));
        } else if (log.phase == SleepPhase::restore && log.open.image_loaded && match.fails == SleepResult::aborted) {
            on_restore_failure(log, piece, failure_reason(piece, match));
        } else if (role == SleepRole::acpi_state && !in_attempt(log) && log.phase != SleepPhase::restore) {
            // ACPI's "Preparing to enter" after the last wake begins an attempt.
            on_begin(log, piece, first_text_of(SleepRole::going_down));
            on_attempt_text(log, piece, match);
        } else if (role == SleepRole::waking || role == SleepRole::asleep_kernel || role == SleepRole::wake_cause) {
            on_waking(log, piece);
            // What woke the machine may be told after the first wake line.
            const bool woken = log.phase == SleepPhase::woken && !log.open.resumed;
            if (log.phase == SleepPhase::attempt || (woken && role == SleepRole::wake_cause))
                on_attempt_text(log, piece, match);
        } else if (log.phase == SleepPhase::attempt && !log.open.waking) {
            on_attempt_text(log, piece, match);
        } else if (match.fails != SleepResult::ok && TEXT_ANCHORS[&match - KERNEL_TEXTS].scope == SpotScope::always) {
            on_failure_without_begin(log, piece, match);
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
    record.start_time =
        draft.utc_entry ? draft.utc_entry : draft.iso_start ? draft.iso_start : local(draft.start_stamp);
    record.end_time = draft.utc_exit ? draft.utc_exit : draft.iso_end ? draft.iso_end : local(draft.end_stamp);
    if (record.result != SleepResult::ok) return;
    if (draft.kernel_asleep_known && draft.kernel_asleep <= MOST_ASLEEP_SECONDS) {
        record.asleep_seconds = draft.kernel_asleep;
        record.asleep_from = AsleepFrom::kernel;
    } else if (draft.utc_entry && draft.utc_exit && *draft.utc_exit >= *draft.utc_entry &&
               *draft.utc_exit - *draft.utc_entry <= MOST_ASLEEP_SECONDS) {
        record.asleep_seconds = *draft.utc_exit - *draft.utc_entry;
        record.asleep_from = AsleepFrom::utc;
    } else if (draft.start_stamped_late) {
        // the wall clock gives no length
    } else if (draft.iso_start && draft.iso_end && *draft.iso_end >= *draft.iso_start &&
               *draft.iso_end - *draft.iso_start <= MOST_ASLEEP_SECONDS) {
        record.asleep_seconds = *draft.iso_end - *draft.iso_start;
        record.asleep_from = AsleepFrom::wall_clock;
    } else if (draft.start_stamp && draft.end_stamp && years_fit_one_attempt(*draft.start_stamp, *draft.end_stamp) &&
               record.start_time && record.end_time && *record.end_time >= *record.start_time) {
        record.asleep_seconds = *record.end_time - *record.start_time;
        record.asleep_from = AsleepFrom::wall_clock;
    }
}

}  // namespace

SleepTally end_sleeps(SleepLog& log, std::string_view last_line, int32_t newest_year, uint64_t lines) {
    SleepTally tally;
    const uint64_t sleeps_before = log.sleep_count;
    // A read of what follows begins at the open attempt's first line with
    // logind's words as they were there, or after the log with them as
    // they are now.
    tally.cause = log.cause;
    tally.trigger = log.trigger;
    tally.open_line = open_attempt_line(log, lines);
    if (tally.open_line != 0) {
        tally.cause = log.open.cause_before;
        tally.trigger = log.open.trigger_before;
    }
    tally.settled = tally.open_line != 0 ? log.open.began_settled
                                         : log.phase == SleepPhase::settled || log.phase == SleepPhase::woken;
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

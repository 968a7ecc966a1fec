#include "log/sleep_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "log/wall_clock.h"

namespace {

std::tm local_parts(double seconds, double& fraction) {
    const double whole = std::floor(seconds);
    fraction = seconds - whole;
    const std::time_t time = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

std::string when_text(const std::optional<double>& time, const std::string& stamp) {
    if (time) return local_time_text(*time);
    return stamp.empty() ? "-" : stamp;
}

// A value past the table (a record read from elsewhere) reads as the first.
template <typename Enum, size_t N>
const char* name_of(const std::array<const char*, N>& names, Enum value) {
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : names[0];
}

// What put the machine to sleep, in words: "after the lid closed".
std::string trigger_words(SleepTrigger trigger) {
    switch (trigger) {
    case SleepTrigger::lid: return "after the lid closed";
    case SleepTrigger::power_key: return "after the power key";
    case SleepTrigger::suspend_key: return "after the suspend key";
    case SleepTrigger::hibernate_key: return "after the hibernate key";
    case SleepTrigger::idle: return "after idling";
    case SleepTrigger::request: return "asked by a program";
    case SleepTrigger::none:
    case SleepTrigger::count: break;
    }
    return {};
}

}  // namespace

const char* kind_text(SleepKind kind) {
    return name_of(SLEEP_KIND_NAMES, kind);
}

const char* result_text(SleepResult result) {
    return name_of(SLEEP_RESULT_NAMES, result);
}

const char* asleep_from_text(AsleepFrom from) {
    return name_of(ASLEEP_FROM_NAMES, from);
}

const char* hardware_sleep_text(HardwareSleep sleep) {
    return name_of(HARDWARE_SLEEP_NAMES, sleep);
}

const char* trigger_text(SleepTrigger trigger) {
    return name_of(TRIGGER_NAMES, trigger);
}

std::string reason_text(const SleepReason& reason) {
    const std::string& subject = reason.subject;
    const std::string error = ": error " + std::to_string(reason.error);
    switch (reason.kind) {
    case ReasonKind::none: return {};
    case ReasonKind::task_would_not_freeze: return "task " + subject + " would not freeze";
    case ReasonKind::tasks_would_not_freeze: return "tasks would not freeze";
    case ReasonKind::device_failed:
        return "device " + subject + " failed to suspend" + (reason.error ? error : "");
    case ReasonKind::callback_failed: return subject + " returned error " + std::to_string(reason.error);
    case ReasonKind::devices_failed: return "some devices failed to suspend";
    case ReasonKind::wakeup_pending: return subject.empty() ? "wakeup pending" : "wakeup pending: " + subject;
    case ReasonKind::wakeup_while_freezing: return "wakeup while freezing tasks";
    case ReasonKind::woken_by: return "woken by " + subject;
    case ReasonKind::log_ends: return "log ends";
    case ReasonKind::new_boot: return "new boot";
    case ReasonKind::image_not_loaded: return "failed to load hibernation image";
    case ReasonKind::image_mismatch: return "image mismatch";
    case ReasonKind::error_resuming: return "error " + std::to_string(reason.error) + " resuming";
    case ReasonKind::sleep_service_failed: return "systemd-sleep: " + subject;
    case ReasonKind::kernel_panic: return "kernel panic";
    case ReasonKind::count: break;
    }
    return {};
}

constexpr const char* NOT_REACHED_WORDS = "never reached the deepest state";
constexpr const char* UNCHECKED_WORDS = "deepest state unknown: kernel without CONFIG_AMD_PMC";


std::string record_reason_text(const SleepRecord& sleep) {
    std::string text = reason_text(sleep.reason);
    if (sleep.deepest_unchecked) text += (text.empty() ? "" : "; ") + std::string(UNCHECKED_WORDS);
    return text;
}

std::string full_reason_text(const SleepRecord& sleep) {
    std::string text = reason_text(sleep.reason);
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (sleep.hardware_sleep == HardwareSleep::not_reached) add(NOT_REACHED_WORDS);
    if (sleep.deepest_unchecked) add(UNCHECKED_WORDS);
    if (!sleep.resume_errors.empty()) add(sleep.resume_errors);
    if (sleep.trigger != SleepTrigger::none) add(trigger_words(sleep.trigger));
    return text;
}

std::string outcome_text(const SleepRecord& sleep) {
    const std::string reason = reason_text(sleep.reason);
    std::string text = result_text(sleep.result);
    if (!reason.empty() && sleep.result != SleepResult::no_wake_recorded) text += ": " + reason;
    if (sleep.hardware_sleep == HardwareSleep::not_reached) text += std::string(", ") + NOT_REACHED_WORDS;
    if (sleep.deepest_unchecked) text += std::string("; ") + UNCHECKED_WORDS;
    if (!sleep.resume_errors.empty()) text += "; " + sleep.resume_errors;
    if (sleep.trigger != SleepTrigger::none) text += "; " + trigger_words(sleep.trigger);
    return text;
}

std::string asleep_text(const std::optional<double>& seconds) {
    if (!seconds || !(*seconds >= 0.0 && *seconds <= MOST_ASLEEP_SECONDS)) return "-";
    if (*seconds < 59.95) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fs", *seconds);
        return text;
    }
    return duration_text(static_cast<int64_t>(std::llround(*seconds)));
}

std::string iso_local_time(double seconds_since_1970) {
    double fraction = 0.0;
    const std::tm local = local_parts(seconds_since_1970, fraction);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string text = date;
    const int millis = static_cast<int>(std::floor(fraction * 1000.0 + 1e-6));
    if (millis > 0) {
        char part[16];
        std::snprintf(part, sizeof part, ".%03d", millis);
        text += part;
    }
    const long offset = local.tm_gmtoff;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                  std::labs(offset) / 60 % 60);
    return text + zone;
}

std::string local_time_text(double seconds_since_1970) {
    double fraction = 0.0;
    const std::tm local = local_parts(seconds_since_1970, fraction);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string when_text(const SleepRecord& sleep) {
    // Raw dmesg seconds read like a clock: "boot +123.5s - +245.1s".
    const std::string boot_start = sleep.start_time ? std::string() : since_boot_text(sleep.start);
    const std::string boot_end = sleep.end_time ? std::string() : since_boot_text(sleep.end);
    const std::string start = boot_start.empty() ? start_text(sleep) : boot_start;
    if (sleep.end.empty() && !sleep.end_time) return start;
    // A wake whose attempt the log does not hold: "- - 16:27:41" would read as two blanks.
    if (sleep.start.empty() && !sleep.start_time) return "woke " + (boot_end.empty() ? end_text(sleep) : boot_end);
    if (!boot_end.empty()) return start + " - " + (boot_start.empty() ? boot_end : boot_end.substr(5));
    std::string end = end_text(sleep);
    // The same day twice says nothing: "2026-11-27 14:18:57 - 14:19:24".
    if (sleep.start_time && sleep.end_time && start.size() == 19 && end.size() == 19 &&
        start.compare(0, 11, end, 0, 11) == 0)
        end = end.substr(11);
    return start + " - " + end;
}

SleepRow make_sleep_row(const SleepRecord& sleep) {
    std::string state = sleep.state.empty() ? "-" : sleep.state;
    if (sleep.kind == SleepKind::hibernate) state = state == "-" ? "hibernate" : "hibernate " + state;
    return {when_text(sleep), asleep_text(sleep.asleep_seconds), state, outcome_text(sleep)};
}

std::string start_text(const SleepRecord& sleep) {
    return when_text(sleep.start_time, sleep.start);
}

std::string end_text(const SleepRecord& sleep) {
    return when_text(sleep.end_time, sleep.end);
}

std::string since_boot_text(const std::string& stamp) {
    const size_t point = stamp.find('.');
    if (stamp.empty() || stamp.size() > 20 || point == 0 || point == std::string::npos || point + 1 == stamp.size() ||
        stamp.find_first_not_of("0123456789.") != std::string::npos || stamp.find('.', point + 1) != std::string::npos)
        return {};
    // By hand: strtod would read the decimal point of the user's locale.
    double seconds = 0.0;
    for (size_t i = 0; i < point; ++i) seconds = seconds * 10 + (stamp[i] - '0');
    double scale = 0.1;
    for (size_t i = point + 1; i < stamp.size(); ++i, scale /= 10) seconds += (stamp[i] - '0') * scale;
    // Tenths of a second matter near the start of a boot, not hours into it.
    if (seconds < 999.95) {
        char text[32];
        std::snprintf(text, sizeof text, "boot +%.1fs", seconds);
        return text;
    }
    return "boot +" + duration_text(static_cast<int64_t>(std::llround(seconds)));
}

int sleep_depth(const SleepRecord& sleep) {
    if (sleep.kind == SleepKind::hibernate) return 3;
    if (sleep.state == "s2idle" || sleep.state == "freeze") return 1;
    if (sleep.state == "standby" || sleep.state == "shallow" || sleep.state == "S1") return 2;
    return sleep.state.empty() ? 0 : 3;
}

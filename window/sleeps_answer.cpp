#include "window/sleeps_answer.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "log/sleep_text.h"

namespace {

constexpr double DAY_SECONDS = 24.0 * 3600.0;
constexpr double QUICK_WAKE_SECONDS = 60.0;

bool is_recent(const SleepRecord& sleep, double now) {
    return sleep.start_time && *sleep.start_time >= now - ANSWER_DAYS * DAY_SECONDS;
}

// "07:02" within a day of `now`, else "2026-11-27 14:19"; for a log
// without dates "boot +256.1s".
std::string moment_text(const std::optional<double>& time, const std::string& stamp, double now) {
    if (!time) {
        const std::string since_boot = since_boot_text(stamp);
        return since_boot.empty() ? stamp : "at " + since_boot;
    }
    const std::time_t seconds = static_cast<std::time_t>(std::floor(*time));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, now - *time < DAY_SECONDS ? "%H:%M" : "%Y-%m-%d %H:%M", &local);
    return text;
}

// "battery -3%", "on AC"; empty when the charge is unknown.
std::string battery_words(const SleepCharge& charge) {
    if (charge.on_ac) return "on AC";
    if (!charge.before || !charge.after) return "";
    const long points = std::lround(*charge.after - *charge.before);
    return "battery " + std::string(points > 0 ? "+" : "") + std::to_string(points) + "%";
}

std::string cut(std::string text, size_t most) {
    if (text.size() <= most) return text;
    text.resize(most > 3 ? most - 3 : 0);
    return text + "...";
}

struct Counts {
    size_t sleeps = 0;
    size_t failed = 0;
    size_t shallow = 0;
    size_t quick = 0;
    size_t not_reached = 0;  // the platform said it never reached its deepest state
    double asleep = 0.0;
    size_t timed = 0;  // of the sleeps that did not fail, those whose time asleep is known
};

Counts count_sleeps(const std::vector<const SleepRecord*>& sleeps) {
    Counts counts;
    int deepest = 0;
    for (const SleepRecord* sleep : sleeps) {
        if (!failed(sleep->result)) deepest = std::max(deepest, sleep_depth(*sleep));
    }
    for (const SleepRecord* sleep : sleeps) {
        ++counts.sleeps;
        if (failed(sleep->result)) {
            ++counts.failed;
            continue;
        }
        if (sleep->asleep_seconds) {
            counts.asleep += *sleep->asleep_seconds;
            ++counts.timed;
        }
        if (sleep->hardware_sleep == HardwareSleep::not_reached) ++counts.not_reached;
        if (sleep_depth(*sleep) > 0 && sleep_depth(*sleep) < deepest) ++counts.shallow;
        if (sleep->result == SleepResult::ok && sleep->asleep_seconds && *sleep->asleep_seconds < QUICK_WAKE_SECONDS)
            ++counts.quick;
    }
    return counts;
}

// " -- 1 failed, 2 not deep, 1 woke within a minute, 1 never reached the
// deepest state"; empty when all went well.
std::string attention_text(const Counts& counts, const std::string& deepest_name) {
    std::string parts;
    const auto add = [&parts](size_t count, const std::string& words) {
        if (count == 0) return;
        parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + words;
    };
    add(counts.failed, "failed");
    add(counts.shallow, "not " + deepest_name);
    add(counts.quick, "woke within a minute");
    add(counts.not_reached, "never reached the deepest state");
    return parts.empty() ? "" : " -- " + parts;
}

std::string deepest_name(const std::vector<const SleepRecord*>& sleeps) {
    const SleepRecord* deepest = nullptr;
    for (const SleepRecord* sleep : sleeps) {
        if (!failed(sleep->result) && (!deepest || sleep_depth(*sleep) > sleep_depth(*deepest))) deepest = sleep;
    }
    return deepest && !deepest->state.empty() ? deepest->state : "deep";
}

// The last sleep in words, without the counts.
std::string last_sleep_text(const SleepRecord& last, const SleepCharge& charge, double now) {
    if (failed(last.result)) {
        const std::string why = reason_text(last.reason);
        const char* verb = last.result == SleepResult::aborted ? "Last sleep aborted" : "Last sleep failed";
        return std::string(verb) + (why.empty() ? "" : ": " + why);
    }
    std::string text = "Last sleep: ";
    if (last.result == SleepResult::no_wake_recorded) {
        text += "no wake recorded";
        const std::string why = reason_text(last.reason);
        if (!why.empty()) text += " (" + why + ")";
        return text + ", began " + moment_text(last.start_time, last.start, now);
    }
    if (last.asleep_seconds) text += short_duration(*last.asleep_seconds) + ", ";
    if (!last.state.empty()) text += last.state + ", ";
    text += "woke " + moment_text(last.end_time, last.end, now);
    const std::string why = reason_text(last.reason);
    if (!why.empty()) text += " (" + why + ")";
    const std::string battery = battery_words(charge);
    if (!battery.empty()) text += ", " + battery;
    return text;
}

}  // namespace

std::string short_duration(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%lds", total);
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%ldm", total / 60);
    } else if (total < 86400) {
        std::snprintf(text, sizeof text, "%ldh %02ldm", total / 3600, total % 3600 / 60);
    } else {
        std::snprintf(text, sizeof text, "%ldd %02ldh", total / 86400, total % 86400 / 3600);
    }
    return text;
}

SleepsAnswer answer_sleeps(const std::vector<SleepRecord>& sleeps, const std::vector<SleepCharge>& charges,
                           const std::string& source, double now) {
    bool dated = false;
    for (const SleepRecord& sleep : sleeps) dated = dated || sleep.start_time.has_value();
    std::vector<const SleepRecord*> covered;
    size_t last_index = 0;
    for (size_t i = 0; i < sleeps.size(); ++i) {
        if (dated && !is_recent(sleeps[i], now)) continue;
        covered.push_back(&sleeps[i]);
        last_index = i;
    }
    const std::string week = "Last " + std::to_string(static_cast<int>(ANSWER_DAYS)) + " days";
    const std::string in_log = "(" + source + " log)";
    SleepsAnswer answer;
    if (covered.empty()) {
        answer.status = dated ? "No sleep in the l" + week.substr(1) : "No sleep in the " + source + " log";
        if (dated) {
            // The newest sleep still answers, after the week's word.
            std::string last = last_sleep_text(sleeps.back(), sleeps.size() <= charges.size() ? charges[sleeps.size() - 1] : SleepCharge{}, now);
            last[0] = 'l';
            answer.status = cut(answer.status + "; " + last, ANSWER_STATUS_CHARS);
        }
        answer.summary = sleeps.empty() ? "0 sleeps in the " + source + " log -- press \"Show example data\" for sample output"
                                        : week + ": no sleep; the log holds " + std::to_string(sleeps.size()) +
                                              " older sleep(s) " + in_log;
        return answer;
    }
    const Counts counts = count_sleeps(covered);
    const SleepCharge charge = last_index < charges.size() ? charges[last_index] : SleepCharge{};
    const std::string attention = attention_text(counts, deepest_name(covered));
    const std::string last = last_sleep_text(sleeps[last_index], charge, now);
    answer.status = cut(last, ANSWER_STATUS_CHARS - std::min(attention.size(), ANSWER_STATUS_CHARS / 2)) + attention;
    answer.status = cut(answer.status, ANSWER_STATUS_CHARS);
    const std::string span = dated ? week : "In the log";
    const std::string sleeps_word = std::to_string(counts.sleeps) + (counts.sleeps == 1 ? " sleep" : " sleeps");
    // "0s asleep" would claim what the log never said: no slept sleep has a known length.
    const bool untimed = counts.timed == 0 && counts.sleeps > counts.failed;
    answer.summary = span + ": " +
                     (untimed ? sleeps_word + ", time asleep unknown, "
                              : short_duration(counts.asleep) + " asleep in " + sleeps_word + ", ") +
                     std::to_string(counts.failed) + " failed " + in_log;
    return answer;
}

#include "window/sleep_week.h"

#include <algorithm>
#include <cmath>
#include <ctime>

SleepShade sleep_shade(const SleepRecord& sleep) {
    if (sleep.kind == SleepKind::hibernate) return SleepShade::hibernate;
    if (sleep.state == "s2idle" || sleep.state == "freeze") return SleepShade::s2idle;
    return SleepShade::deep;
}

std::vector<WeekSleep> week_sleeps(const std::vector<SleepRecord>& sleeps, double log_end) {
    std::vector<WeekSleep> placed;
    for (size_t i = 0; i < sleeps.size(); ++i) {
        const SleepRecord& sleep = sleeps[i];
        if (!sleep.start_time) continue;
        const double start = *sleep.start_time;
        const bool attempt_failed = sleep.result == SleepResult::failed || sleep.result == SleepResult::aborted;
        WeekMark mark = WeekMark::none;
        if (sleep.result == SleepResult::no_wake_recorded) mark = WeekMark::no_wake;
        if (sleep.result == SleepResult::restore_failed) mark = WeekMark::resume_failed;
        if (!attempt_failed && mark == WeekMark::none && !sleep.end_time) continue;
        double end = sleep.end_time.value_or(start);
        if (mark != WeekMark::none && !sleep.end_time) {
            // Up to the next sleep, else the log's end, at most a day.
            end = std::max(start, log_end);
            for (size_t next = i + 1; next < sleeps.size(); ++next) {
                if (sleeps[next].start_time && *sleeps[next].start_time >= start) {
                    end = std::min(end, *sleeps[next].start_time);
                    break;
                }
            }
            end = std::min(end, start + UNWOKEN_MOST_SECONDS);
        }
        placed.push_back({.start = start,
                          .end = end,
                          .shade = sleep_shade(sleep),
                          .failed = attempt_failed,
                          .mark = mark,
                          .shallow = !attempt_failed && mark == WeekMark::none && sleep.hardware_sleep_share &&
                                     *sleep.hardware_sleep_share < SHALLOW_HARDWARE_SHARE});
    }
    return placed;
}

std::vector<WeekCharge> week_charge(const std::vector<ChargePoint>& history) {
    std::vector<WeekCharge> charge;
    charge.reserve(history.size());
    for (const ChargePoint& point : history) charge.push_back({point.time, point.percent});
    return charge;
}

std::optional<double> newest_moment(const std::vector<SleepRecord>& sleeps) {
    std::optional<double> newest;
    for (const SleepRecord& sleep : sleeps) {
        const std::optional<double>& moment = sleep.end_time ? sleep.end_time : sleep.start_time;
        if (moment && (!newest || *moment > *newest)) newest = moment;
    }
    return newest;
}

std::string week_note(const std::vector<SleepRecord>& sleeps, const WeekDays& days) {
    if (sleeps.empty()) return "";
    const std::optional<double> newest = newest_moment(sleeps);
    if (!newest) return "the chart needs the journal's dates; this log has none";
    if (*newest >= days.starts.front()) return "";
    const std::time_t seconds = static_cast<std::time_t>(std::floor(*newest));
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%a %Y-%m-%d", &local);
    return std::string("no sleep in these 7 days; the newest was on ") + date;
}

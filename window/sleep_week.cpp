#include "window/sleep_week.h"

#include <algorithm>

SleepShade sleep_shade(const SleepRecord& sleep) {
    if (sleep.kind == SleepKind::hibernate) return SleepShade::hibernate;
    if (sleep.state == "s2idle" || sleep.state == "freeze") return SleepShade::s2idle;
    return SleepShade::deep;
}

std::vector<WeekSleep> week_sleeps(const std::vector<SleepRecord>& sleeps) {
    std::vector<WeekSleep> placed;
    for (const SleepRecord& sleep : sleeps) {
        if (!sleep.start_time) continue;
        const bool did_fail = failed(sleep.result);
        if (!did_fail && !sleep.end_time) continue;
        placed.push_back({.start = *sleep.start_time,
                          .end = sleep.end_time.value_or(*sleep.start_time),
                          .shade = sleep_shade(sleep),
                          .failed = did_fail,
                          .shallow = !did_fail && sleep.hardware_sleep_share &&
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

double week_end_of(const std::vector<SleepRecord>& sleeps, double now) {
    bool found = false;
    double newest = 0.0;
    for (const SleepRecord& sleep : sleeps) {
        const std::optional<double>& moment = sleep.end_time ? sleep.end_time : sleep.start_time;
        if (!moment) continue;
        newest = found ? std::max(newest, *moment) : *moment;
        found = true;
    }
    return found ? newest : now;
}

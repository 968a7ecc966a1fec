#pragma once
// The week chart's view of a scan: the sleeps that have wall-clock times,
// the battery's history, and which week to show. Pure.
#include <optional>
#include <string>
#include <vector>

#include "battery/battery_history.h"
#include "log/kernel_log_records.h"
#include "widgets/week_plan.h"

// s2idle (and "freeze") one look, hibernation another, every other state deep.
SleepShade sleep_shade(const SleepRecord& sleep);

inline constexpr double SHALLOW_HARDWARE_SHARE = 0.5;

// A sleep that never woke is drawn at most this long.
inline constexpr double UNWOKEN_MOST_SECONDS = 24.0 * 3600.0;

// The sleeps the chart can place: a start on the wall clock, and an end
// unless the attempt failed or was aborted (those are marks at their
// start). A sleep without a wake, or a hibernation never restored, runs to
// the next sleep or to `log_end` (when the log was read), at most
// UNWOKEN_MOST_SECONDS. A sleep that woke is shallow when the recorder saw
// under SHALLOW_HARDWARE_SHARE of it in hardware sleep.
std::vector<WeekSleep> week_sleeps(const std::vector<SleepRecord>& sleeps, double log_end);

std::vector<WeekCharge> week_charge(const std::vector<ChargePoint>& history);

// The newest moment the sleeps know on the wall clock (an end, else a
// start); none when no sleep has one.
std::optional<double> newest_moment(const std::vector<SleepRecord>& sleeps);

// What the chart says over its days when they show nothing although the
// log has sleeps: that a log without dates cannot be charted, or on which
// day the newest sleep was. Empty otherwise.
std::string week_note(const std::vector<SleepRecord>& sleeps, const WeekDays& days);

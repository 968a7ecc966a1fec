#pragma once
// The week chart's view of a scan: the sleeps that have wall-clock times,
// the battery's history, and which week to show. Pure.
#include <vector>

#include "battery/battery_history.h"
#include "log/kernel_log_records.h"
#include "widgets/week_plan.h"

// s2idle (and "freeze") one look, hibernation another, every other state deep.
SleepShade sleep_shade(const SleepRecord& sleep);

inline constexpr double SHALLOW_HARDWARE_SHARE = 0.5;

// The sleeps the chart can place: a start on the wall clock, and an end
// unless the attempt failed or was aborted (those are marks at their start);
// shallow when the recorder saw under SHALLOW_HARDWARE_SHARE of it in
// hardware sleep.
std::vector<WeekSleep> week_sleeps(const std::vector<SleepRecord>& sleeps);

std::vector<WeekCharge> week_charge(const std::vector<ChargePoint>& history);

// The newest moment the sleeps know on the wall clock (an end, else a
// start), or `now` when none has one: the chart's week ends on its day.
double week_end_of(const std::vector<SleepRecord>& sleeps, double now);

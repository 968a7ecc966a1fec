#pragma once
// The sleeps view's answer to "how did my machine sleep?" in words: the
// status line tells the last sleep (or that there was none this week) and
// counts what needs a look; the summary tells the week. Pure.
#include <string>
#include <vector>

#include "battery/battery_history.h"
#include "log/kernel_log_records.h"

// The days the answer looks back over.
inline constexpr double ANSWER_DAYS = 7.0;

// The most characters the status line's answer takes, so that with its
// "  --  last scan HH:MM:SS" it fits the default window's width.
inline constexpr size_t ANSWER_STATUS_CHARS = 106;

struct SleepsAnswer {
    std::string status;
    std::string summary;
};

// `sleeps` in the log's order, `charges` one per sleep (or empty), `source`
// the log's name ("journalctl", "dmesg"), `now` seconds since 1970. With
// wall-clock times the answer covers the last ANSWER_DAYS days before
// `now`; without them (a dmesg log) the whole log.
//   "Last sleep: 7h 12m, deep, woke 07:02 (woken by lid), battery -3%"
//   "Last sleep failed: task btrfs would not freeze -- 1 failed"
//   "No sleep in the last 7 days; last sleep: 24s, s2idle, woke 2026-11-27 14:19"
// A count of what needs a look follows: failed attempts, sleeps that
// stayed shallower than the deepest state the log shows, wakes within a
// minute. The summary: "Last 7 days: 23h 10m asleep in 6 sleeps, 1 failed
// (journalctl log)".
SleepsAnswer answer_sleeps(const std::vector<SleepRecord>& sleeps, const std::vector<SleepCharge>& charges,
                           const std::string& source, double now);

// "24s", "12m", "7h 12m", "2d 03h": a time asleep as the answer says it.
std::string short_duration(double seconds);

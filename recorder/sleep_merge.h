#pragma once
// The log's sleeps and the recorded ones as one list: a recording matched
// to the log's sleep by time lends it its exact length and its wake IRQ; a
// recorded sleep the log does not hold is listed all the same; a log sleep
// without a recording stays as it is.
#include <optional>
#include <string>
#include <vector>

#include "log/kernel_log_records.h"
#include "recorder/sleep_recording.h"

// How far the hook's steps may lie from the log's first begin line and
// first resume line: systemd sleeps once every hook has ended.
inline constexpr double PRE_BEFORE_START_SECONDS = 120.0;
inline constexpr double POST_AFTER_END_SECONDS = 120.0;
// Journal stamps are whole seconds: a step may read just past them.
inline constexpr double STAMP_SLACK_SECONDS = 2.0;

struct MergedSleeps {
    std::vector<SleepRecord> sleeps;  // oldest first
    std::vector<std::optional<SleepRecording>> recordings;  // one per sleep
};

// `log` oldest first (a scan's sleeps), `recorded` in any order.
MergedSleeps merge_recordings(const std::vector<SleepRecord>& log, std::vector<SleepRecording> recorded);

// A recorded sleep the log does not hold, as a sleep record.
SleepRecord sleep_of_recording(const SleepRecording& recording);

// "9 acpi", "9"; empty without a wake IRQ.
std::string wake_irq_text(const SleepRecording& recording);

// What `--record watch` calls a sleep: logind does not say which it is.
inline constexpr const char* WATCHED_OPERATION = "sleep";

// Every recording a listing shows: root's and the user's own, oldest first;
// a sleep both the hook and a watch recorded once.
std::vector<SleepRecording> read_every_recording(const std::string& root);

#pragma once
// One recorded sleep: what changed between the readings just before it and
// just after it, and how the records and the step in between are written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/record_line.h"
#include "recorder/sleep_readings.h"

// A wakeup source whose counters rose during the sleep.
struct WakeSourceRise {
    std::string name;
    uint64_t events = 0;   // event_count's growth
    uint64_t wakeups = 0;  // wakeup_count's growth
};

// One battery before and after, in its own unit.
struct BatteryChange {
    std::string name;
    BatteryUnit unit = BatteryUnit::energy;
    int64_t before = 0;  // µWh or µAh
    int64_t after = 0;
    std::optional<int64_t> full;
};

// Where the hardware-sleep time came from.
enum class HardwareSleepFrom : uint8_t { none, last_hw_sleep, lpit };

// Intel's last_hw_sleep counts microseconds in 32 bits: it wraps after
// 4294.97 s (71.6 minutes).
inline constexpr uint64_t HW_SLEEP_WRAP_US = uint64_t{1} << 32;

struct SleepRecording {
    bool woke = true;        // false: a `pre` that no `post` followed
    std::string operation;   // "suspend", "hibernate", "hybrid-sleep", "suspend-then-hibernate"
    std::string step;        // SYSTEMD_SLEEP_ACTION when systemd named one
    std::string boot_id;
    int64_t pre_realtime_ns = 0;
    int64_t post_realtime_ns = 0;
    int64_t pre_monotonic_ns = 0;
    std::optional<int64_t> asleep_ns;  // CLOCK_BOOTTIME - CLOCK_MONOTONIC growth
    std::optional<uint64_t> hardware_sleep_us;
    HardwareSleepFrom hardware_sleep_from = HardwareSleepFrom::none;
    bool hardware_sleep_wrapped = false;  // last_hw_sleep wrapped: not used
    std::string mem_sleep;
    std::optional<int32_t> wake_irq;
    std::string wake_irq_name;
    std::vector<WakeSourceRise> wake_sources;  // most first
    std::vector<BatteryChange> batteries;
    std::optional<uint64_t> success_growth;
    std::optional<uint64_t> fail_growth;
};

// --- Making one ----------------------------------------------------------

// What the sleep between `pre` and `post` changed.
SleepRecording recording_between(const SleepReadings& pre, const SleepReadings& post,
                                 const std::string& operation, const std::string& step);

// A `pre` that no `post` followed: an attempt with no wake.
SleepRecording attempt_of(const SleepReadings& pre, const std::string& operation, const std::string& step);

// The share of the time asleep spent in hardware sleep, 0..1; nullopt when
// either is unknown.
std::optional<double> hardware_sleep_share(const SleepRecording& recording);

// Summed energy (Wh) or charge (Ah) of every battery of one unit, before
// or after; nullopt when a battery of that unit is missing.
struct BatteryTotals {
    std::optional<double> energy_before_wh, energy_after_wh;
    std::optional<double> charge_before_ah, charge_after_ah;
    std::optional<double> percent_before, percent_after;  // of the summed full
};
BatteryTotals battery_totals(const SleepRecording& recording);

// --- Writing and reading ---------------------------------------------------

std::string encode_recording(const SleepRecording& recording);
std::optional<SleepRecording> decode_recording(const RecordFields& fields);

// The readings a `pre` keeps for its `post`, with the step's names.
struct PendingStep {
    SleepReadings readings;
    std::string operation;
    std::string step;
};
std::string encode_pending(const PendingStep& pending);
std::optional<PendingStep> decode_pending(const RecordFields& fields);

#pragma once
// What a scan of the kernel log finds: its marker lines (events) and its
// sleeps. Plain numbers and texts as the log printed them; formatting for a
// person happens where a record is shown.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// --- Marker lines ----------------------------------------------------------

enum EventKind : int32_t { SUSPEND = 1, RESUME = 2 };

// One marker line of the kernel log.
struct KernelLogEvent {
    std::string timestamp;     // as printed in the line, "?" when unrecognised
    EventKind kind = SUSPEND;
    double kernel_time = -1.0; // seconds since boot; -1.0 without a leading "["
    std::string note;          // the "Duration / note" cell
};

// The four cells of an event in the table: "#", "Timestamp", "Type", "Duration / note".
using EventRow = std::array<std::string, 4>;

// The row of an event at 1-based `position`.
EventRow make_event_row(const KernelLogEvent& event, size_t position);

// --- Sleeps ----------------------------------------------------------------

// Each enum of a record ends in `count`, which sizes its name table (see
// sleep_text.h) and bounds its values where they are read back.
template <typename Enum>
inline constexpr size_t enum_count = static_cast<size_t>(Enum::count);

enum class SleepKind : uint8_t { suspend, hibernate, count };

// resume_failed: the machine began to wake, then a new boot came before the
// resume had finished.
enum class SleepResult : uint8_t { ok, failed, aborted, no_wake_recorded, restore_failed, resume_failed, count };

// The one answer to "did it fail": the attempt never slept, its image was
// never restored, or it never came back. The counts, the marker notes, the
// week chart and the cache all ask this.
constexpr bool failed(SleepResult result) {
    return result == SleepResult::failed || result == SleepResult::aborted ||
           result == SleepResult::restore_failed || result == SleepResult::resume_failed;
}

// Where the time asleep came from, best first; the sleep recorder's
// exact figure wins over all the log's.
enum class AsleepFrom : uint8_t { none, kernel, utc, wall_clock, recorder, count };

// The platform's own word on whether it reached its deepest state.
enum class HardwareSleep : uint8_t { unknown, reached, not_reached, count };

// What put the machine to sleep, as logind said just before: the lid, a
// key, the idle timer, or a program that asked over the bus.
enum class SleepTrigger : uint8_t { none, lid, power_key, suspend_key, hibernate_key, idle, request, count };

// Why a sleep ended as it did, in the kernel's own names.
enum class ReasonKind : uint8_t {
    none,
    task_would_not_freeze,   // subject: the task's name
    tasks_would_not_freeze,  // no task named
    device_failed,           // subject: the device; error: its code
    callback_failed,         // subject: the PM callback; error: its code
    devices_failed,          // only the PM core's summary
    wakeup_pending,          // subject: the pending sources, ", "-separated, or empty
    wakeup_while_freezing,
    woken_by,                // subject: the wake source
    log_ends,
    new_boot,
    image_not_loaded,
    image_mismatch,
    error_resuming,          // error: its code
    sleep_service_failed,    // subject: systemd-sleep's words ("Device or resource busy")
    kernel_panic,
    count
};

struct SleepReason {
    ReasonKind kind = ReasonKind::none;
    std::string subject;
    int32_t error = 0;
};

// The bounds of a figure a kernel can print; one outside them is unknown,
// never converted.
inline constexpr double MOST_ASLEEP_SECONDS = 10 * 366 * 86400.0;  // ten years
inline constexpr double FIRST_STAMP_SECONDS = 0.0;                 // 1970-01-01 UTC
inline constexpr double LAST_STAMP_SECONDS = 253402300800.0;       // 10000-01-01 UTC

// One attempt to sleep, from its first begin line to its wake.
struct SleepRecord {
    SleepKind kind = SleepKind::suspend;
    std::string state;                 // "deep", "s2idle", "S3", ...; empty: not printed
    std::string start;                 // stamp of the first begin line as printed; empty: none
    std::string end;                   // stamp of the first resume line; empty: none
    std::optional<double> start_time;  // seconds since 1970 (UTC), when the wall clock is known
    std::optional<double> end_time;
    std::optional<double> asleep_seconds;
    AsleepFrom asleep_from = AsleepFrom::none;
    SleepResult result = SleepResult::ok;
    SleepReason reason;
    uint64_t line = 0;                 // 1-based line of the log where the attempt began
    std::string boot_id;               // 32 hex digits when the log is a journal read directly; else empty
    HardwareSleep hardware_sleep = HardwareSleep::unknown;
    std::optional<double> hardware_sleep_seconds;  // time in the deepest state, as the platform said
    // Devices and callbacks that failed on the way back: "0000:03:00.0 failed
    // to restore: error -62", several joined with "; "; empty: none.
    std::string resume_errors;
    SleepTrigger trigger = SleepTrigger::none;
    // amdgpu said the kernel cannot tell (no CONFIG_AMD_PMC): hardware_sleep
    // stays unknown and the reason says why.
    bool deepest_unchecked = false;
    // What the sleep recorder adds; the log never fills it.
    std::optional<double> hardware_sleep_share;  // 0..1 of the time asleep
};

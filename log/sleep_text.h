#pragma once
// A sleep record's fields written for a person or a program: the words the
// terminal, its JSON and the window share.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "log/kernel_log_records.h"

// Each enum's names by value, in one table sized by its count: a value
// added to the enum without a name stops the build.
inline constexpr std::array<const char*, enum_count<SleepKind>> SLEEP_KIND_NAMES = {"suspend", "hibernate"};
inline constexpr std::array<const char*, enum_count<SleepResult>> SLEEP_RESULT_NAMES = {
    "ok", "failed", "aborted", "no wake recorded", "restore failed", "resume failed"};
inline constexpr std::array<const char*, enum_count<AsleepFrom>> ASLEEP_FROM_NAMES = {"", "kernel", "utc",
                                                                                      "wall clock", "recorder"};
inline constexpr std::array<const char*, enum_count<HardwareSleep>> HARDWARE_SLEEP_NAMES = {"", "reached",
                                                                                           "not reached"};
inline constexpr std::array<const char*, enum_count<SleepTrigger>> TRIGGER_NAMES = {
    "", "lid", "power key", "suspend key", "hibernate key", "idle", "request"};

template <size_t N>
constexpr bool every_value_named(const std::array<const char*, N>& names) {
    for (const char* name : names) {
        if (name == nullptr) return false;
    }
    return true;
}
static_assert(every_value_named(SLEEP_KIND_NAMES) && every_value_named(SLEEP_RESULT_NAMES) &&
                  every_value_named(ASLEEP_FROM_NAMES) && every_value_named(HARDWARE_SLEEP_NAMES) &&
                  every_value_named(TRIGGER_NAMES),
              "every value of a record's enum has its name");

const char* kind_text(SleepKind kind);            // "suspend", "hibernate"
const char* result_text(SleepResult result);      // "ok", "failed", ..., "resume failed"
const char* asleep_from_text(AsleepFrom from);    // "kernel", "utc", "wall clock", "recorder"; "" for none
const char* hardware_sleep_text(HardwareSleep sleep);  // "reached", "not reached"; "" for unknown
const char* trigger_text(SleepTrigger trigger);        // "lid", "power key", ..., "request"; "" for none

// "task zulip would not freeze", "wakeup pending: a, b", "woken by IRQ 9";
// empty for none.
std::string reason_text(const SleepReason& reason);

// The kernel's reason, and the platform's when the kernel cannot check the
// deepest state: what the JSON's "reason" holds.
std::string record_reason_text(const SleepRecord& sleep);

// The reason with what else the record knows: "woken by IRQ 9; never
// reached the deepest state; 0000:03:00.0 failed to restore: error -62".
std::string full_reason_text(const SleepRecord& sleep);

// "ok", "failed: task zulip would not freeze", "no wake recorded", "ok,
// never reached the deepest state", "ok; 0000:03:00.0 failed to restore:
// error -62".
std::string outcome_text(const SleepRecord& sleep);

// "18.2s" under a minute, else "5m 05s", "19h 39m 18s", "2d 03h 10m"; "-" unknown.
std::string asleep_text(const std::optional<double>& seconds);

// "2020-06-07T18:27:41+02:00" (".246" added when the stamp had milliseconds)
// in the local time zone.
std::string iso_local_time(double seconds_since_1970);

// "2020-06-07 18:27:41" in the local time zone: the table's "when".
std::string local_time_text(double seconds_since_1970);

// The four cells of a sleep in the window's sleeps view: "When", "Asleep",
// "State", "Result".
using SleepRow = std::array<std::string, 4>;
SleepRow make_sleep_row(const SleepRecord& sleep);

// "2026-11-27 14:18:57 - 14:19:24" (the end's date only when it differs),
// "boot +123.5s - +125.1s" from dmesg stamps, the start alone, or
// "woke 2020-06-07 16:27:41" for a wake whose start the log does not hold.
std::string when_text(const SleepRecord& sleep);

// When the sleep began and ended as a person reads it: the local time when
// the wall clock is known, else the log's own stamp; "-" when neither.
std::string start_text(const SleepRecord& sleep);
std::string end_text(const SleepRecord& sleep);

// A dmesg stamp ("255.698873", seconds since boot) as a person reads it:
// "boot +255.7s", from 1000 seconds on "boot +2h 05m 10s"; empty when
// `stamp` is no such number.
std::string since_boot_text(const std::string& stamp);

// How deep the sleep went: 1 for s2idle or freeze, 2 for standby, shallow
// or S1, 3 for deep, any other state named and hibernation; 0 when the
// log names no state.
int sleep_depth(const SleepRecord& sleep);

#pragma once
// The battery's charge before and after each sleep, from the history that
// upowerd keeps and hands to any user over the system D-Bus
// (org.freedesktop.UPower, a device's GetHistory("charge", 0, 0)).
//
// The bus is spoken through sd-bus of libsystemd rather than libdbus-1: on
// Debian libdbus-1 itself links libsystemd, so sd-bus is one shared library
// to load instead of two, and sd-bus connects, authenticates and calls
// without ever blocking, so one deadline bounds the whole conversation (the
// blocking connect of libdbus-1 waits out its own authentication time-out).
// It honours DBUS_SYSTEM_BUS_ADDRESS like every D-Bus library. The library
// is loaded on the fetch's thread when the history is first asked for, so
// that no start pays for loading it (app/sd_bus_functions.h).
//
// Matching is pure, plain points and sleeps in, charges out; the fetch runs
// on a thread of its own and says when it is done through a descriptor, so
// the window can poll it with the X connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/background_task.h"
#include "log/kernel_log_records.h"

// --- History ---------------------------------------------------------------

// UPower's device states, as its history records them.
enum class ChargeState : uint32_t {
    unknown = 0,
    charging = 1,
    discharging = 2,
    empty = 3,
    fully_charged = 4,
    pending_charge = 5,
    pending_discharge = 6,
};

// One point of the history: when, the charge in percent, the state then.
struct ChargePoint {
    double time = 0.0;  // seconds since 1970 (UTC)
    double percent = 0.0;
    ChargeState state = ChargeState::unknown;
};

// Orders points oldest first and drops upowerd's gap marks (charge 0 in
// state unknown, written where the daemon stopped watching).
void tidy_charge_history(std::vector<ChargePoint>& history);

// --- Matching ----------------------------------------------------------------

// A point further from the sleep than this says nothing about it.
inline constexpr double CHARGE_POINT_REACH_SECONDS = 15.0 * 60.0;

struct SleepCharge {
    std::optional<double> before;  // percent at the last point at or before the start
    std::optional<double> after;   // percent at the first point at or after the end
    // Percentage points lost per hour between those two points (negative:
    // gained); none when either is unknown or on AC.
    std::optional<double> drain_per_hour;
    bool on_ac = false;  // the history says charging or full across the sleep
};

// The charge around one sleep; `history` tidied. Unknown without both times.
SleepCharge charge_around(const std::vector<ChargePoint>& history, const std::optional<double>& start_time,
                          const std::optional<double>& end_time);

// One SleepCharge per sleep, in the same order.
std::vector<SleepCharge> charges_of_sleeps(const std::vector<ChargePoint>& history,
                                           const std::vector<SleepRecord>& sleeps);

// "-4% (0.5%/h)", "on AC"; empty when the drain is unknown.
std::string charge_text(const SleepCharge& charge);

// The battery cell of a sleep's row: its charge_text, or "-" without one.
std::string charge_cell(const SleepCharge& charge);

// --- Fetching ----------------------------------------------------------------

// The whole conversation with upowerd stays within this.
inline constexpr double BATTERY_FETCH_SECONDS = 1.0;

// Asks upowerd for the charge history of the first battery that has one
// (Type 2, a power supply), tidied; false with the reason in `message` when
// there is no bus, no upowerd, no battery, or no answer before the time-out.
// A device that cannot be read is skipped and the next asked; `message`
// then says which and why, even when a battery answered. Charges outside
// 0..100 (or not numbers) are no points.
// Once `stop_fd` is readable the fetch gives up at once ("stopped").
bool fetch_battery_history(double timeout_seconds, std::vector<ChargePoint>& history, std::string& message,
                           int stop_fd = -1);

// fetch_battery_history on a thread of its own. `task.ready_fd` becomes readable
// when the thread is done; the destructor stops it and waits, which is at
// once however long upowerd keeps its answer.
struct BatteryFetch {
    bool ok = false;
    std::vector<ChargePoint> history;
    std::string message;
    int stop_fds[2] = {-1, -1};  // a byte written to [1] stops the fetch
    BackgroundTask task;  // last: it is waited for before the fields it fills go

    BatteryFetch() = default;
    ~BatteryFetch();
    BatteryFetch(const BatteryFetch&) = delete;
    BatteryFetch& operator=(const BatteryFetch&) = delete;
};

// Starts the thread; false (and nothing started) when it cannot.
bool start_battery_fetch(BatteryFetch& fetch, double timeout_seconds = BATTERY_FETCH_SECONDS);

// Waits for the thread and takes its history; false with the reason as
// fetch_battery_history gives it.
bool finish_battery_fetch(BatteryFetch& fetch, std::vector<ChargePoint>& history, std::string& message);

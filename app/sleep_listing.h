#pragma once
// The sleeps on the terminal: `--list` prints an aligned table, `--list
// --json` one JSON document; newest first. The battery's charge comes
// beside each sleep when upowerd knows it.
#include <string>
#include <string_view>
#include <vector>

#include "battery/battery_history.h"
#include "log/kernel_log_scan.h"
#include "recorder/sleep_recording.h"

// `charges` holds one entry per sleep of the scan, in its order, or none at all.

// The table: a header line, then one line per sleep, laid out for `width`
// columns (0: no limit; see sleep_table_layout.h). The BATTERY column is
// there only when some sleep's drain is known, so a machine without a
// battery sees the table it always saw. Without sleeps, one line: "no sleeps
// in the journal (N lines read)".
std::string sleep_table(const KernelLogScan& scan, const std::vector<SleepCharge>& charges, size_t width);

// The width `--list` lays its table out for: the terminal's columns when
// `fd` is a terminal (COLUMNS, then 80, when it tells none); 0, no limit,
// when it is a file or a pipe, so that every sleep stays one line for grep.
size_t listing_width(int fd);

// `recordings`, one per sleep or none at all: what the sleep recorder noted.
using SleepRecordings = std::vector<std::optional<SleepRecording>>;

// {"source": ..., "sleeps": [...]}, followed by a line feed; every sleep
// has "hardware_sleep", "hardware_sleep_seconds" (the recorder's figure when
// it has one), "trigger" and "resume_errors" after "reason", ends in
// "charge_before", "charge_after" and "drain_per_hour", then the
// recorder's "hardware_sleep_share", "wake_irq",
// "wake_sources", "energy_before_wh" and "energy_after_wh", null when
// unknown. A log command ended by a signal adds "complete": false and the
// "reason" after the source.
std::string sleep_json(const KernelLogScan& scan, const std::vector<SleepCharge>& charges,
                       const SleepRecordings& recordings = {});

// The charge a recording saw where upowerd's history said nothing.
void fill_charges_from_recordings(std::vector<SleepCharge>& charges, const SleepRecordings& recordings);

// An input of several machines (scan.machines) gives instead {"source":
// ..., "machines": [{"hostname", "machine_id", "sleeps": [...]}]}, each
// sleep with its "boot_id" too; an input of one keeps the document above.
// Its table is one per machine, each under a line naming it ("laptop-a,
// machine ID ..."), in machine ID order.

// `--list --summary`: one row per machine (one for a log of one machine):
// its sleeps, how many failed, how many never reached the deepest state it
// reached, the start of the last one and the median drain per hour of those
// whose drain is known.
std::string sleep_summary(const KernelLogScan& scan, const std::vector<SleepCharge>& charges);

// Why the scan's log may be incomplete; empty when it is whole.
std::string incomplete_reason(const KernelLogScan& scan);

// `text` as a JSON string, quotes included: escaped, and bytes that are not
// UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

// What `--list` was asked for.
struct ListingOptions {
    bool json = false;  // --json
    bool wide = false;  // --wide: one line per sleep whatever the terminal's width
    bool summary = false;  // --summary: one row per machine
};

// Reads the sleeps of every boot (sleep_history.h), and meanwhile the
// battery's history, merges the sleep recorder's records, and prints them
// as `--list` asks; the exit status (1 when no log could be read and
// nothing was recorded, with the failure, the commands' words and what to
// do on standard error, or when the list cannot be written). A missing
// battery, upowerd or bus prints nothing; a log command ended by a signal
// is said on standard error, and the list of what it printed is still
// written, status 0.
int list_sleeps(const ListingOptions& options);

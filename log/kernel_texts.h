#pragma once
// The kernel's own texts that a scan knows, in one table: the marker lines,
// the lines that begin and end a sleep, failures, aborts, reasons and the
// kernel's time asleep. The marker rules, the note rules, the sleep records
// and the fast reader's spotting data all come from it.
//
// Where the texts come from (printk formats with their pr_fmt prefixes):
//   kernel/power/suspend.c   "PM: suspend entry (%s)", "PM: suspend exit",
//                            "PM: Some devices failed to suspend, or early
//                            wake event detected"; before 4.14 "PM: Syncing
//                            filesystems ... ", "PM: Preparing system for %s
//                            sleep", "PM: Entering %s sleep", and in 3.x
//                            "PM: Suspending system (%s)"; Android adds
//                            "PM: suspend entry %d-%02d-%02d %02d:%02d:%02d.%09lu UTC"
//                            and the same for "exit"
//   kernel/power/hibernate.c "PM: hibernation: hibernation entry" (5.7 on;
//                            "PM: hibernation entry" from 4.15), "... exit",
//                            "Creating image", "Preallocating image memory",
//                            restore at boot: "Checking hibernation image
//                            partition", "resume from hibernation", "Loading
//                            hibernation image", "Failed to load image,
//                            recovering" (before 5.7 without "hibernation: ")
//   kernel/power/swap.c      "PM: Image signature found, resuming",
//                            "PM: Image mismatch: ...", "PM: Error %d resuming"
//   kernel/power/process.c   "Freezing of tasks failed after %d.%03d seconds
//                            (%d tasks refusing to freeze, wq_busy=%d):"
//                            (6.2 on: "Freezing user space processes failed
//                            after ..."), "... aborted after", "Restarting
//                            tasks ... done." (6.16: "Restarting tasks: Done")
//   kernel/sched/core.c      sched_show_task: "task:%-15.15s state:%c" (5.x
//                            on); older "%-15.15s %c" at the start of the line
//   drivers/base/power/main.c "PM: Device %s failed to %s%s: error %d",
//                            "%s: PM: failed to %s: error %d" (dev_err),
//                            "PM: dpm_run_callback(): %pS returns %d" (the
//                            prefix from 5.x), "PM: suspend of devices
//                            aborted after", "PM: resume of devices complete"
//   drivers/base/power/wakeup.c "PM: Wakeup pending, aborting suspend", "PM:
//                            active wakeup source: %s"; Android's wakeup_reason.c
//                            "Abort: Pending Wakeup Sources: %s", "Resume caused
//                            by IRQ %d, %s"; kernel/cpu.c "Wakeup pending. Abort
//                            CPU freeze"
//   kernel/power/suspend.c / s2idle "PM: Triggering wakeup from IRQ %d"
//   kernel/time/timekeeping_debug.c "PM: Timekeeping suspended for %lld.%03lu
//                            seconds" (4.x on), "Suspended for %lld.%03lu
//                            seconds" before; s2idle prints one per wake-up
//   drivers/acpi/sleep.c     "ACPI: PM: Preparing to enter system sleep state
//                            S%d", "ACPI: PM: Waking up from system sleep state
//                            S%d" (5.x on; 4.x and older without "PM: ")
//   init/main.c              "Linux version " opens every boot; journalctl
//                            prints "-- Boot ID --" (and "-- Reboot --") between boots
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "log/kernel_log_records.h"

// What a text means to the sleep records.
enum class SleepRole : uint8_t {
    none,
    begin_suspend,
    begin_hibernate,
    begin_either,      // printed before a suspend and a hibernation alike
    wake,              // the machine is awake again
    restore_begin,     // a boot looks for a hibernation image
    image_not_loaded,  // ... and could not restore it
    image_mismatch,
    error_resuming,
    asleep_kernel,     // the kernel's own time asleep follows the text
    freeze_failed,
    freeze_aborted,
    task_dump,
    device_failed,     // "PM: Device X failed to suspend"
    device_said_failed,  // "X: PM: failed to suspend"
    callback_failed,
    devices_failed,
    wakeup_pending,
    pending_sources,
    wake_irq,
    wake_cause,
    wake_named,
    acpi_state,
    new_boot,
};

struct KernelText {
    std::string_view text;
    int32_t marker = 0;           // EventKind of a marker line; 0: not a marker
    bool notes_failure = false;   // the notes call the attempt "suspend failed"
    SleepRole sleep = SleepRole::none;
    std::string_view also = {};   // the line must hold this too
};

// Marker texts first, in the order the marker rule tries them.
inline constexpr KernelText KERNEL_TEXTS[] = {
    {"PM: suspend entry", SUSPEND, false, SleepRole::begin_suspend},
    {"suspending console", SUSPEND},
    {"PM: suspending", SUSPEND},
    {"PM: suspend exit", RESUME, false, SleepRole::wake},
    {"PM: resume", RESUME, false, SleepRole::wake},
    {"ACPI: PM: Waking up", RESUME, false, SleepRole::wake},
    {"Restarting tasks", RESUME, false, SleepRole::wake},

    {"PM: hibernation: hibernation entry", 0, false, SleepRole::begin_hibernate},
    {"PM: hibernation entry", 0, false, SleepRole::begin_hibernate},
    {"PM: Syncing filesystems", 0, false, SleepRole::begin_either},
    {"PM: Preparing system for ", 0, false, SleepRole::begin_suspend, " sleep"},
    {"PM: Entering ", 0, false, SleepRole::begin_suspend, " sleep"},
    {"PM: Suspending system (", 0, false, SleepRole::begin_suspend},
    {"PM: Creating hibernation image", 0, false, SleepRole::begin_hibernate},
    {"PM: hibernation: Creating image", 0, false, SleepRole::begin_hibernate},
    {"PM: Preallocating image memory", 0, false, SleepRole::begin_hibernate},
    {"PM: hibernation: Preallocating image memory", 0, false, SleepRole::begin_hibernate},

    {"PM: hibernation: hibernation exit", 0, false, SleepRole::wake},
    {"PM: hibernation exit", 0, false, SleepRole::wake},
    {"Done restarting tasks", 0, false, SleepRole::wake},
    {"PM: Finishing wakeup", 0, false, SleepRole::wake},
    {"ACPI: Waking up from system sleep state", 0, false, SleepRole::wake},
    {"PM: restore of devices complete", 0, false, SleepRole::wake},

    {"PM: Image signature found, resuming", 0, false, SleepRole::restore_begin},
    {"PM: Checking hibernation image partition", 0, false, SleepRole::restore_begin},
    {"PM: hibernation: Checking hibernation image partition", 0, false, SleepRole::restore_begin},
    {"PM: hibernation: resume from hibernation", 0, false, SleepRole::restore_begin},
    {"PM: Loading hibernation image", 0, false, SleepRole::restore_begin},
    {"PM: hibernation: Loading hibernation image", 0, false, SleepRole::restore_begin},
    {"PM: Failed to load hibernation image", 0, false, SleepRole::image_not_loaded},
    {"PM: hibernation: Failed to load image", 0, false, SleepRole::image_not_loaded},
    {"PM: Image mismatch", 0, false, SleepRole::image_mismatch},
    {"PM: hibernation: Image mismatch", 0, false, SleepRole::image_mismatch},
    {"PM: Error ", 0, false, SleepRole::error_resuming, " resuming"},

    {"Timekeeping suspended for ", 0, false, SleepRole::asleep_kernel},
    {"Suspended for ", 0, false, SleepRole::asleep_kernel},

    {"failed after", 0, true, SleepRole::freeze_failed, "Freezing"},
    {"aborted after", 0, true, SleepRole::freeze_aborted, "Freezing"},
    {"task:", 0, false, SleepRole::task_dump, " state:"},
    {"PM: Device ", 0, true, SleepRole::device_failed, " failed to suspend"},
    {"PM: failed to suspend", 0, true, SleepRole::device_said_failed},
    {"Some devices failed to suspend", 0, true, SleepRole::devices_failed},
    {"Some devices failed to power down", 0, true, SleepRole::devices_failed},
    {"suspend of devices aborted", 0, true, SleepRole::devices_failed},
    {"suspend of devices failed", 0, true, SleepRole::devices_failed},
    {"Wakeup pending, aborting suspend", 0, true, SleepRole::wakeup_pending},
    {"dpm_run_callback()", 0, false, SleepRole::callback_failed, " returns -"},
    {"Wakeup pending. Abort CPU freeze", 0, false, SleepRole::wakeup_pending},
    {"Abort: Pending Wakeup Sources:", 0, false, SleepRole::pending_sources},
    {"PM: Pending Wakeup Sources:", 0, false, SleepRole::pending_sources},
    {"PM: active wakeup source:", 0, false, SleepRole::pending_sources},

    {"PM: Triggering wakeup from IRQ ", 0, false, SleepRole::wake_irq},
    {"Resume caused by ", 0, false, SleepRole::wake_cause},
    {"PM: Wakeup source ", 0, false, SleepRole::wake_named},
    {"ACPI: PM: Preparing to enter system sleep state S", 0, false, SleepRole::acpi_state},
    {"ACPI: Preparing to enter system sleep state S", 0, false, SleepRole::acpi_state},
    {"-- Boot ", 0, false, SleepRole::new_boot},
    {"-- Reboot --", 0, false, SleepRole::new_boot},
    {"Linux version ", 0, false, SleepRole::new_boot},
};
inline constexpr size_t KERNEL_TEXT_COUNT = std::size(KERNEL_TEXTS);

// --- Spotting: where a text may begin ---------------------------------------
//
// The fast reader compares two bytes per pair at every place of a block and
// looks closer only where a pair matches. Every text holds a pair at its
// anchor. "PM: ", and "s" at 2 with "g" at 9 (what "suspending" and
// "Restarting" share), are looked for everywhere; "fail" and "abor" inside a
// marker attempt, whose failure the notes report; the rest only inside a
// sleep attempt, since their texts matter only there.

struct SpotPair {
    uint8_t first_at;
    char first;
    uint8_t second_at;
    char second;
};

// How far the reader must look for a text.
enum class SpotScope : uint8_t { always, failures, attempt };

inline constexpr SpotPair ALWAYS_SPOTS[] = {{0, 'P', 2, ':'}, {2, 's', 9, 'g'}};
inline constexpr SpotPair FAILURE_SPOTS[] = {
    {0, 'f', 3, 'l'},  // fail
    {0, 'a', 3, 'r'},  // abor(ted)
};
// Each compares a byte and the one four after it, so that the AVX2 reader
// can classify every place by two table lookups (see the parser).
inline constexpr SpotPair ATTEMPT_SPOTS[] = {
    {0, 't', 4, ':'},  // task:
    {0, 'A', 4, ':'},  // ACPI:
    {0, 'A', 4, 't'},  // Abort
    {0, 'R', 4, 'm'},  // Resume
    {0, 'd', 4, 'f'},  // (Timekeeping) suspended for, Suspended for: "ded for"
    {0, '_', 4, '_'},  // dpm_run_callback
    {0, '-', 4, 'o'},  // -- Boot
    {0, '-', 4, 'b'},  // -- Reboot --, from its second "-"
    {0, 'L', 4, 'x'},  // Linux
};
inline constexpr size_t ATTEMPT_SPOT_REACH = 4;
inline constexpr size_t FARTHEST_SPOT_LOOK = 9;  // the farthest byte a pair compares

constexpr bool pair_at(const SpotPair& pair, std::string_view text, size_t at) {
    return at + pair.second_at < text.size() && at + pair.first_at < text.size() &&
           text[at + pair.first_at] == pair.first && text[at + pair.second_at] == pair.second;
}

template <size_t N>
constexpr bool any_pair_at(const SpotPair (&pairs)[N], std::string_view text, size_t at) {
    for (const SpotPair& pair : pairs) {
        if (pair_at(pair, text, at)) return true;
    }
    return false;
}

// A text's anchor: its first place where a pair of the narrowest scope
// matches; text.size() when none does.
struct TextAnchor {
    size_t at = 0;
    SpotScope scope = SpotScope::always;
};
constexpr TextAnchor text_anchor(std::string_view text) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (any_pair_at(ALWAYS_SPOTS, text, at)) return {at, SpotScope::always};
    }
    for (size_t at = 0; at < text.size(); ++at) {
        if (any_pair_at(FAILURE_SPOTS, text, at)) return {at, SpotScope::failures};
    }
    for (size_t at = 0; at < text.size(); ++at) {
        if (any_pair_at(ATTEMPT_SPOTS, text, at)) return {at, SpotScope::attempt};
    }
    return {text.size(), SpotScope::attempt};
}

inline constexpr auto TEXT_ANCHORS = [] {
    std::array<TextAnchor, KERNEL_TEXT_COUNT> anchors{};
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) anchors[i] = text_anchor(KERNEL_TEXTS[i].text);
    return anchors;
}();

// The roles that open an attempt must be seen outside one.
constexpr bool opens_attempt(const KernelText& text) {
    return text.marker != 0 || text.sleep == SleepRole::begin_suspend ||
           text.sleep == SleepRole::begin_hibernate || text.sleep == SleepRole::begin_either ||
           text.sleep == SleepRole::restore_begin;
}

// The reader compares the bytes at an anchor and four after it first.
inline constexpr size_t ANCHOR_KEY_REACH = 4;

constexpr bool table_is_spottable() {
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
        const KernelText& text = KERNEL_TEXTS[i];
        const TextAnchor anchor = TEXT_ANCHORS[i];
        if (anchor.at == text.text.size() || anchor.at + ANCHOR_KEY_REACH >= text.text.size()) return false;
        if (opens_attempt(text) && anchor.scope != SpotScope::always) return false;
        if (text.notes_failure && anchor.scope == SpotScope::attempt) return false;
    }
    return true;
}
static_assert(table_is_spottable(),
              "every text holds a spot pair with four bytes after it; texts that open an attempt an always-pair; "
              "the notes' failures a failure pair");

constexpr bool markers_come_first() {
    bool past_markers = false;
    for (const KernelText& text : KERNEL_TEXTS) {
        if (text.marker == 0) past_markers = true;
        else if (past_markers) return false;
    }
    return true;
}
static_assert(markers_come_first(), "the marker rule tries the marker texts in table order");

constexpr bool suspend_markers_before_resume_markers() {
    bool resume_seen = false;
    for (const KernelText& text : KERNEL_TEXTS) {
        if (text.marker == RESUME) resume_seen = true;
        if (text.marker == SUSPEND && resume_seen) return false;
    }
    return true;
}
static_assert(suspend_markers_before_resume_markers(), "a line with both kinds is a SUSPEND line");

// --- Matching a piece ---------------------------------------------------------

// Whether `piece` holds the text (and its companion).
constexpr bool holds_text(std::string_view piece, const KernelText& text) {
    return piece.find(text.text) != std::string_view::npos &&
           (text.also.empty() || piece.find(text.also) != std::string_view::npos);
}

#pragma once
// The kernel's own texts that a scan knows, in one table: the marker lines,
// the lines that begin and end a sleep, failures, aborts, reasons and the
// kernel's time asleep. The marker rules, the sleep records (and through
// them the notes' failed attempts) and the fast reader's spotting data all
// come from it.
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
//   kernel/power/suspend.c   s2idle_loop: "PM: suspend-to-idle", "PM: resume
//                            from suspend-to-idle" (pm_pr_dbg)
//   kernel/power/process.c   on every attempt's way down "Freezing user space
//                            processes", "Freezing remaining freezable tasks"
//                            (" ... " and " done." or " completed" after), "OOM
//                            killer disabled."; kernel/printk/printk.c "printk:
//                            Suspending console(s)"; kernel/power/main.c
//                            "Filesystems sync: %ld.%03ld seconds"; kernel/cpu.c
//                            "Disabling non-boot CPUs ..." and, once awake,
//                            "Enabling non-boot CPUs ..."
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
//                            and its "noirq " and "early " steps, printed only
//                            once awake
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
//                            S%d" (5.x on; 4.x and older without "PM: "), and
//                            likewise "ACPI: PM: Low-level resume complete", the
//                            first line once awake from S3
//   kernel/panic.c           "Kernel panic - not syncing: %s"
//   init/main.c              "Linux version " opens every boot; journalctl
//                            prints "-- Boot ID --" (and "-- Reboot --") between boots
// Not the kernel's, but read with it (log/journal_matches.h): the services
// that put the machine to sleep, by the syslog identifier journalctl and
// rsyslog print ("systemd-logind[612]: Lid closed."); what they say is
// read by the sleep rules (log/sleep_rules.cpp names the texts).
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
    going_down,        // printed on every attempt's way down, of either kind:
                       // begins an attempt after a wake, else continues it
    wake,              // the machine is awake again
    waking,            // printed only once the machine is awake again; a
                       // wake line may still follow
    restore_begin,     // a boot looks for a hibernation image
    image_loaded,      // ... and loaded it: an abort now fails the restore
    image_not_loaded,  // ... and could not restore it
    image_mismatch,
    error_resuming,
    asleep_kernel,     // the kernel's own time asleep follows the text
    freeze_failed,
    freeze_aborted,
    task_dump,
    device_failed,     // "PM: Device X failed to suspend"
    device_said_failed,  // "X: PM: failed to suspend"
    callback_failed,   // on the way down, or back (a resume error)
    device_back_failed,       // "PM: Device X failed to resume/restore/thaw"
    device_said_back_failed,  // "X: PM: failed to resume/restore/thaw"
    deepest_missed,    // the platform never reached its deepest state
    deepest_reached,   // ... it did, for the microseconds that follow
    deepest_unchecked, // ... the kernel cannot tell
    devices_failed,
    wakeup_pending,
    pending_sources,
    wake_irq,
    wake_cause,
    wake_named,
    acpi_state,
    new_boot,
    kernel_panic,        // the kernel stops: a resume not yet finished failed
    logind_says,         // systemd-logind's or elogind's line: why the machine sleeps
    sleep_service_says,  // systemd-sleep's: its begin, its failure, its return
};

// What a text's line holds after it, for the record.
enum class TextReads : uint8_t {
    nothing,              // or what its sleep role says
    state_and_utc_stamp,  // "(deep)", or Android's "2020-06-07 16:27:41.246277668 UTC"
    utc_stamp,            // Android's stamp alone
    state_before_sleep,   // "mem sleep" before 4.14, "sleep (deep)" after
    state_to_bracket,     // "mem)"
    names_s2idle,         // the text itself tells the state: s2idle
};

struct KernelText {
    std::string_view text;
    int32_t marker = 0;                   // EventKind of a marker line; 0: not a marker
    SleepResult fails = SleepResult::ok;  // the result the text gives the attempt it lies in
    SleepRole sleep = SleepRole::none;
    TextReads reads = TextReads::nothing;
    bool in_restore = false;              // a wake text a restore prints too ("PM: resume from
                                          // hibernation"): it ends no restore
    bool resumed = false;                 // the resume has finished: no new boot can cut it
    bool late = false;                    // printed once the way down is under way (every
                                          // going_down text is): a journal stamps it on waking
    bool awake = false;                   // printed only once the machine is awake again (every
                                          // wake-side role is): outside an attempt, a wake
    std::string_view also = {};           // the line must hold this too
};

// Marker texts first, in the order the marker rule tries them.
inline constexpr KernelText KERNEL_TEXTS[] = {
    {.text = "PM: suspend entry", .marker = SUSPEND, .sleep = SleepRole::begin_suspend,
     .reads = TextReads::state_and_utc_stamp},
    {.text = "suspending console", .marker = SUSPEND},
    {.text = "PM: suspending", .marker = SUSPEND},
    {.text = "PM: suspend exit", .marker = RESUME, .sleep = SleepRole::wake, .reads = TextReads::utc_stamp,
     .resumed = true},
    {.text = "PM: resume", .marker = RESUME, .sleep = SleepRole::wake, .in_restore = true},
    {.text = "ACPI: PM: Waking up", .marker = RESUME, .sleep = SleepRole::wake},
    {.text = "Restarting tasks", .marker = RESUME, .sleep = SleepRole::wake, .resumed = true},

    {.text = "PM: hibernation: hibernation entry", .sleep = SleepRole::begin_hibernate},
    {.text = "PM: hibernation entry", .sleep = SleepRole::begin_hibernate},
    {.text = "PM: Syncing filesystems", .sleep = SleepRole::begin_either},
    {.text = "PM: Preparing system for ", .sleep = SleepRole::begin_suspend, .reads = TextReads::state_before_sleep,
     .also = " sleep"},
    {.text = "PM: Entering ", .sleep = SleepRole::begin_suspend, .reads = TextReads::state_before_sleep,
     .late = true, .also = " sleep"},
    {.text = "PM: Suspending system (", .sleep = SleepRole::begin_suspend, .reads = TextReads::state_to_bracket},
    {.text = "PM: Creating hibernation image", .sleep = SleepRole::begin_hibernate, .late = true},
    {.text = "PM: hibernation: Creating image", .sleep = SleepRole::begin_hibernate, .late = true},
    {.text = "PM: Preallocating image memory", .sleep = SleepRole::begin_hibernate, .late = true},
    {.text = "PM: hibernation: Preallocating image memory", .sleep = SleepRole::begin_hibernate, .late = true},
    {.text = "PM: suspend-to-idle", .sleep = SleepRole::begin_suspend, .reads = TextReads::names_s2idle,
     .late = true},
    {.text = "Freezing user space processes", .sleep = SleepRole::going_down},
    {.text = "Freezing remaining freezable tasks", .sleep = SleepRole::going_down},
    {.text = "printk: Suspending console", .sleep = SleepRole::going_down},
    {.text = "Filesystems sync:", .sleep = SleepRole::going_down},
    {.text = "OOM killer disabled", .sleep = SleepRole::going_down},
    {.text = "Disabling non-boot CPUs", .sleep = SleepRole::going_down},

    {.text = "PM: resume from suspend-to-idle", .sleep = SleepRole::wake, .reads = TextReads::names_s2idle},
    {.text = "PM: hibernation: hibernation exit", .sleep = SleepRole::wake, .resumed = true},
    {.text = "PM: hibernation exit", .sleep = SleepRole::wake, .resumed = true},
    {.text = "Done restarting tasks", .sleep = SleepRole::wake, .resumed = true},
    {.text = "PM: Finishing wakeup", .sleep = SleepRole::wake},
    {.text = "ACPI: Waking up from system sleep state", .sleep = SleepRole::wake},
    {.text = "PM: restore of devices complete", .sleep = SleepRole::wake},
    {.text = "ACPI: PM: Low-level resume complete", .sleep = SleepRole::waking},
    {.text = "ACPI: Low-level resume complete", .sleep = SleepRole::waking},
    {.text = "PM: noirq resume of devices complete", .sleep = SleepRole::waking},
    {.text = "PM: early resume of devices complete", .sleep = SleepRole::waking},
    {.text = "Enabling non-boot CPUs", .sleep = SleepRole::waking},

    {.text = "PM: Image signature found, resuming", .sleep = SleepRole::restore_begin},
    {.text = "PM: Checking hibernation image partition", .sleep = SleepRole::restore_begin},
    {.text = "PM: hibernation: Checking hibernation image partition", .sleep = SleepRole::restore_begin},
    {.text = "PM: hibernation: resume from hibernation", .sleep = SleepRole::restore_begin},
    {.text = "PM: Loading hibernation image", .sleep = SleepRole::restore_begin},
    {.text = "PM: hibernation: Loading hibernation image", .sleep = SleepRole::restore_begin},
    {.text = "PM: Loading and decompressing image data", .sleep = SleepRole::restore_begin},
    {.text = "PM: hibernation: Loading and decompressing image data", .sleep = SleepRole::restore_begin},
    {.text = "PM: Loading image data pages", .sleep = SleepRole::restore_begin},
    {.text = "PM: Image successfully loaded", .sleep = SleepRole::image_loaded},
    {.text = "PM: hibernation: Image successfully loaded", .sleep = SleepRole::image_loaded},
    {.text = "PM: Failed to load hibernation image", .fails = SleepResult::restore_failed,
     .sleep = SleepRole::image_not_loaded},
    {.text = "PM: hibernation: Failed to load image", .fails = SleepResult::restore_failed,
     .sleep = SleepRole::image_not_loaded},
    {.text = "PM: Image mismatch", .fails = SleepResult::restore_failed, .sleep = SleepRole::image_mismatch},
    {.text = "PM: hibernation: Image mismatch", .fails = SleepResult::restore_failed,
     .sleep = SleepRole::image_mismatch},
    {.text = "PM: Error ", .fails = SleepResult::restore_failed, .sleep = SleepRole::error_resuming,
     .also = " resuming"},

    {.text = "PM: Timekeeping suspended for ", .sleep = SleepRole::asleep_kernel},  // looked for after any wake
    {.text = "Timekeeping suspended for ", .sleep = SleepRole::asleep_kernel},
    {.text = "Suspended for ", .sleep = SleepRole::asleep_kernel},

    {.text = "Freezing", .fails = SleepResult::failed, .sleep = SleepRole::freeze_failed, .also = "failed after"},
    {.text = "Freezing", .fails = SleepResult::aborted, .sleep = SleepRole::freeze_aborted, .also = "aborted after"},
    {.text = "task:", .sleep = SleepRole::task_dump, .also = " state:"},
    {.text = "PM: Device ", .fails = SleepResult::failed, .sleep = SleepRole::device_failed,
     .also = " failed to suspend"},
    {.text = "PM: failed to suspend", .fails = SleepResult::failed, .sleep = SleepRole::device_said_failed},
    {.text = "PM: Some devices failed to suspend", .fails = SleepResult::failed, .sleep = SleepRole::devices_failed},
    {.text = "PM: Some devices failed to power down", .fails = SleepResult::failed,
     .sleep = SleepRole::devices_failed},
    {.text = "PM: hibernation: Some devices failed to power down", .fails = SleepResult::failed,
     .sleep = SleepRole::devices_failed},
    {.text = "suspend of devices aborted", .fails = SleepResult::failed, .sleep = SleepRole::devices_failed},
    {.text = "suspend of devices failed", .fails = SleepResult::failed, .sleep = SleepRole::devices_failed},
    {.text = "Wakeup pending, aborting suspend", .fails = SleepResult::aborted, .sleep = SleepRole::wakeup_pending},
    {.text = "dpm_run_callback()", .fails = SleepResult::failed, .sleep = SleepRole::callback_failed,
     .also = " returns -"},
    {.text = "Wakeup pending. Abort CPU freeze", .fails = SleepResult::aborted, .sleep = SleepRole::wakeup_pending},
    {.text = "Abort: Pending Wakeup Sources:", .fails = SleepResult::aborted, .sleep = SleepRole::pending_sources},
    {.text = "PM: Pending Wakeup Sources:", .fails = SleepResult::aborted, .sleep = SleepRole::pending_sources},
    {.text = "PM: active wakeup source:", .fails = SleepResult::aborted, .sleep = SleepRole::pending_sources},

    {.text = "PM: Device ", .sleep = SleepRole::device_back_failed, .awake = true, .also = " failed to resume"},
    {.text = "PM: Device ", .sleep = SleepRole::device_back_failed, .awake = true, .also = " failed to restore"},
    {.text = "PM: Device ", .sleep = SleepRole::device_back_failed, .also = " failed to thaw"},  // before a hibernation
    {.text = "PM: failed to resume", .sleep = SleepRole::device_said_back_failed, .awake = true},
    {.text = "PM: failed to restore", .sleep = SleepRole::device_said_back_failed, .awake = true},
    {.text = "PM: failed to thaw", .sleep = SleepRole::device_said_back_failed},
    {.text = "Last suspend didn't reach deepest state", .sleep = SleepRole::deepest_missed, .awake = true},
    {.text = "CPU did not enter SLP_S0", .sleep = SleepRole::deepest_missed, .awake = true},
    {.text = "CPU did not enter Package C10", .sleep = SleepRole::deepest_missed, .awake = true},
    {.text = "Could not transition all powerdomains to target state", .sleep = SleepRole::deepest_missed,
     .awake = true},
    {.text = "Last suspend in deepest state for ", .sleep = SleepRole::deepest_reached, .awake = true},
    {.text = "has not been compiled with CONFIG_AMD_PMC", .sleep = SleepRole::deepest_unchecked},

    {.text = "PM: Triggering wakeup from IRQ ", .sleep = SleepRole::wake_irq},
    {.text = "Resume caused by ", .sleep = SleepRole::wake_cause},
    {.text = "PM: Wakeup source ", .sleep = SleepRole::wake_named},
    {.text = "ACPI: PM: Preparing to enter system sleep state S", .sleep = SleepRole::acpi_state},
    {.text = "ACPI: Preparing to enter system sleep state S", .sleep = SleepRole::acpi_state},
    {.text = "-- Boot ", .sleep = SleepRole::new_boot},
    {.text = "-- Reboot --", .sleep = SleepRole::new_boot},
    {.text = "Linux version ", .sleep = SleepRole::new_boot},
    {.text = "Kernel panic - not syncing", .sleep = SleepRole::kernel_panic},

    {.text = "d-logind[", .sleep = SleepRole::logind_says},  // systemd-logind
    {.text = "d-daemon[", .sleep = SleepRole::logind_says},  // elogind-daemon
    {.text = "d-sleep[", .sleep = SleepRole::sleep_service_says},
};
inline constexpr size_t KERNEL_TEXT_COUNT = std::size(KERNEL_TEXTS);

// --- Spotting: where a text may begin ---------------------------------------
//
// The fast reader looks at every place of a block for a byte of a group's
// firsts with a byte of its seconds a fixed reach on, and looks closer only
// where one stands. Every text holds such a pair at its anchor. The always
// groups are looked for everywhere, the attempt groups only inside a sleep
// attempt, where every text matters.

struct SpotGroup {
    std::string_view firsts;
    std::string_view seconds;
};

// How far the reader must look for a text.
enum class SpotScope : uint8_t { always, attempt };

inline constexpr size_t ALWAYS_SPOT_REACH = 3;
inline constexpr SpotGroup ALWAYS_GROUPS[] = {
    {"P", " p"},   // "PM: ", ACPI's "Prep(aring to enter)"
    {"sS", "p"},   // "susp(end)", "Susp(ending console)", "(Timekeeping) susp(ended for)"
    {"FGVW", "ei"},  // "Free(zing)", "File(systems sync)", "Wake(up pending)", "Waki(ng up from)";
                     // G and V only complete the rectangle of nibbles
    {"-", "ego"},  // the services' "d-log(ind[", "d-dae(mon[", "d-sle(ep["; "non-boo(t CPUs"; "-- Bo(ot",
                   // "-- Re(boot", "panic - no(t syncing"
    {"k", "l"},    // "(OOM) kill(er disabled)"
    {"C", " ,`l"},   // the platforms' "CPU (did not enter", "Coul(d not transition"; ',' and '`'
                     // only complete the rectangle
    {"Rr", "U_u\x7f"},  // "Resu(me caused by)", "(Low-level) resu(me complete)", "(dpm_)run_(callback)";
                        // U and DEL only complete the rectangle
    {"t", "k"},    // "(Restarting) task(s)", "task:"
};
inline constexpr size_t ATTEMPT_SPOT_REACH = 4;
inline constexpr SpotGroup ATTEMPT_GROUPS[] = {
    {"_", "_"},   // "CONFIG_AMD_PMC"
    {"L", "x"},   // "Linux version"
};
inline constexpr size_t FARTHEST_SPOT_LOOK = std::max(ALWAYS_SPOT_REACH, ATTEMPT_SPOT_REACH);

template <size_t N>
constexpr bool group_at(const SpotGroup (&groups)[N], size_t reach, std::string_view text, size_t at) {
    if (at + reach >= text.size()) return false;
    for (const SpotGroup& group : groups) {
        if (group.firsts.find(text[at]) != std::string_view::npos &&
            group.seconds.find(text[at + reach]) != std::string_view::npos)
            return true;
    }
    return false;
}

// The texts that matter outside an attempt: those that begin one, and the
// wakes and failures that make an attempt of their own where the log holds
// no begin (a callback's failure, only when it is named for the way back).
// The pending wakeup sources only name what aborted an attempt (Android
// prints them after its tasks restarted), so those wait for one. Every
// other text matters only inside an attempt.
constexpr bool opens_attempt(const KernelText& text) {
    return text.marker != 0 || text.sleep == SleepRole::begin_suspend ||
           text.sleep == SleepRole::begin_hibernate || text.sleep == SleepRole::begin_either ||
           text.sleep == SleepRole::going_down || text.sleep == SleepRole::restore_begin ||
           text.sleep == SleepRole::image_loaded || text.sleep == SleepRole::logind_says ||
           text.sleep == SleepRole::sleep_service_says;
}

constexpr SpotScope text_scope(const KernelText& text) {
    if (opens_attempt(text) || text.awake) return SpotScope::always;
    switch (text.sleep) {
    case SleepRole::wake:
    case SleepRole::waking:
    case SleepRole::asleep_kernel:
    case SleepRole::wake_cause:
    case SleepRole::acpi_state: return SpotScope::always;
    case SleepRole::pending_sources: return SpotScope::attempt;
    default: return text.fails != SleepResult::ok ? SpotScope::always : SpotScope::attempt;
    }
}

// The reader compares the bytes at an anchor and four after it first.
inline constexpr size_t ANCHOR_KEY_REACH = 4;

// A text's anchor: its first place where a pair of a group looked for in
// its scope stands, with four bytes after it; text.size() when none does.
struct TextAnchor {
    size_t at = 0;
    SpotScope scope = SpotScope::always;
};
constexpr TextAnchor text_anchor(const KernelText& text) {
    const SpotScope scope = text_scope(text);
    for (size_t at = 0; at + ANCHOR_KEY_REACH < text.text.size(); ++at) {
        if (group_at(ALWAYS_GROUPS, ALWAYS_SPOT_REACH, text.text, at)) return {at, scope};
        if (scope == SpotScope::attempt && group_at(ATTEMPT_GROUPS, ATTEMPT_SPOT_REACH, text.text, at))
            return {at, scope};
    }
    return {text.text.size(), scope};
}

inline constexpr auto TEXT_ANCHORS = [] {
    std::array<TextAnchor, KERNEL_TEXT_COUNT> anchors{};
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) anchors[i] = text_anchor(KERNEL_TEXTS[i]);
    return anchors;
}();

constexpr bool table_is_spottable() {
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
        if (TEXT_ANCHORS[i].at == KERNEL_TEXTS[i].text.size()) return false;
    }
    return true;
}
static_assert(table_is_spottable(), "every text holds a pair of a group of its scope with four bytes after it");

// The vector readers test a byte's two nibbles against tables, so that a
// group's firsts (and its seconds) must be every byte their nibbles can
// form: then they accept exactly the pairs the 16-lane reader compares.
constexpr bool nibbles_form_exactly(std::string_view bytes) {
    size_t lows = 0, highs = 0;
    for (int nibble = 0; nibble < 16; ++nibble) {
        bool low = false, high = false;
        for (const char c : bytes) {
            low = low || (static_cast<unsigned char>(c) & 15) == nibble;
            high = high || (static_cast<unsigned char>(c) >> 4) == nibble;
        }
        lows += low ? 1 : 0;
        highs += high ? 1 : 0;
    }
    return bytes.size() == lows * highs;  // the bytes are distinct
}

template <size_t N>
constexpr bool groups_fit_nibbles(const SpotGroup (&groups)[N]) {
    for (const SpotGroup& group : groups) {
        if (!nibbles_form_exactly(group.firsts) || !nibbles_form_exactly(group.seconds)) return false;
    }
    return N <= 8;  // a bit each
}
static_assert(groups_fit_nibbles(ALWAYS_GROUPS) && groups_fit_nibbles(ATTEMPT_GROUPS),
              "at most eight groups a scope, each a rectangle of nibbles");


// A failure's role names its reason and its row the result, so the rows
// with a failure's role and the rows that give a result are the same; the
// restore's failures come at boot, the others inside an attempt.
constexpr bool failure_role(SleepRole role) {
    switch (role) {
    case SleepRole::freeze_failed:
    case SleepRole::freeze_aborted:
    case SleepRole::device_failed:
    case SleepRole::device_said_failed:
    case SleepRole::callback_failed:
    case SleepRole::devices_failed:
    case SleepRole::wakeup_pending:
    case SleepRole::pending_sources:
    case SleepRole::image_not_loaded:
    case SleepRole::image_mismatch:
    case SleepRole::error_resuming: return true;
    default: return false;
    }
}

constexpr bool restore_role(SleepRole role) {
    return role == SleepRole::image_not_loaded || role == SleepRole::image_mismatch ||
           role == SleepRole::error_resuming;
}

constexpr bool failures_have_their_roles() {
    for (const KernelText& text : KERNEL_TEXTS) {
        if ((text.fails != SleepResult::ok) != failure_role(text.sleep)) return false;
        if ((text.fails == SleepResult::restore_failed) != restore_role(text.sleep)) return false;
        if (text.fails != SleepResult::ok && !failed(text.fails)) return false;
    }
    return true;
}
static_assert(failures_have_their_roles(), "a row that gives a failure has a failure's role, and the other way round");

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

// The first row with the role: for a rule that must know a text of its own.
constexpr const KernelText& first_text_of(SleepRole role) {
    for (const KernelText& text : KERNEL_TEXTS) {
        if (text.sleep == role) return text;
    }
    return KERNEL_TEXTS[0];
}


// Whether `piece` holds the text (and its companion).
constexpr bool holds_text(std::string_view piece, const KernelText& text) {
    return piece.find(text.text) != std::string_view::npos &&
           (text.also.empty() || piece.find(text.also) != std::string_view::npos);
}

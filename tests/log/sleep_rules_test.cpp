// The sleep rules over short logs: which lines make one attempt, its result,
// reason and time asleep. Each log is a handful of lines as kernels print them.
#include "log/sleep_rules.h"

#include <string>
#include <vector>

#include "log/sleep_text.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr int32_t NEWEST_YEAR = 2026;

// Feeds the lines (each gets its line feed) and ends the log.
SleepTally sleeps_of(const std::vector<std::string>& lines, size_t keep = 1000) {
    SleepLog log;
    log.keep_newest = keep;
    uint64_t number = 0;
    std::string last;
    for (const std::string& line : lines) {
        last = line + "\n";
        track_piece(log, last, ++number);
    }
    return end_sleeps(log, last.substr(0, 15), NEWEST_YEAR, number);
}

// A sleep as one line of words: "kind state start..end asleep/from result: reason @line".
std::string summary(const SleepRecord& sleep) {
    std::string text = std::string(kind_text(sleep.kind)) + " " + (sleep.state.empty() ? "-" : sleep.state) + " " +
                       (sleep.start.empty() ? "-" : sleep.start) + ".." + (sleep.end.empty() ? "-" : sleep.end) + " ";
    text += sleep.asleep_seconds ? asleep_text(sleep.asleep_seconds) + "/" + asleep_from_text(sleep.asleep_from) : "-";
    return text + " " + outcome_text(sleep) + (sleep.result == SleepResult::no_wake_recorded && sleep.reason.kind != ReasonKind::none
                                                   ? " (" + reason_text(sleep.reason) + ")"
                                                   : "") +
           " @" + std::to_string(sleep.line);
}

std::vector<std::string> summaries(const SleepTally& tally) {
    std::vector<std::string> got;
    for (const SleepRecord& sleep : tally.sleeps) got.push_back(summary(sleep));
    return got;
}

struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> sleeps;  // summaries, oldest first
};

TEST(SleepRecords, ShortLogs) {
    ScopedEnv zone("TZ", "UTC0");
    const Case cases[] = {
        {"Android's doubled begin and end lines make one sleep timed by its UTC stamps",
         {"[  347.742049] PM: PM: suspend entry 2020-06-07 16:27:41.246277668 UTC",
          "[  347.742067] PM: suspend entry (deep)", "[  347.742077] PM: Syncing filesystems ... done.",
          "[  347.965365] PM: PM: suspend exit 2020-06-07 16:28:43.131762123 UTC", "[  347.965375] PM: suspend exit"},
         {"suspend deep 347.742049..347.965365 1m 02s/utc ok @1"}},
        {"s2idle adds up the kernel's figures; a dmesg time difference is never time asleep",
         {"[ 10.0] PM: suspend entry (s2idle)", "[ 10.5] PM: Timekeeping suspended for 3.000 seconds",
          "[ 10.6] Timekeeping suspended for 1.500 seconds", "[ 10.7] PM: resume from suspend-to-idle",
          "[ 10.8] PM: suspend exit", "[ 20.0] PM: suspend entry (s2idle)", "[ 25.0] PM: suspend exit"},
         {"suspend s2idle 10.0..10.7 4.5s/kernel ok @1", "suspend s2idle 20.0..25.0 - ok @6"}},
        {"before 4.14: three begin lines, the old kernel figure, the old ACPI line",
         {"[ 1.0] PM: Syncing filesystems ... done.", "[ 1.1] PM: Preparing system for mem sleep",
          "[ 1.2] Freezing user space processes ... (elapsed 0.002 seconds) done.", "[ 1.3] PM: Entering mem sleep",
          "[ 1.4] ACPI: Preparing to enter system sleep state S3", "[ 1.5] Suspended for 7.119 seconds",
          "[ 1.6] ACPI: Waking up from system sleep state S3", "[ 1.7] Restarting tasks ... done."},
         {"suspend mem 1.0..1.6 7.1s/kernel ok @1"}},
        {"the ACPI state stands in for a label the kernel did not print",
         {"[ 1.0] PM: Syncing filesystems ... done.", "[ 1.4] ACPI: PM: Preparing to enter system sleep state S3",
          "[ 1.6] ACPI: PM: Waking up from system sleep state S3"},
         {"suspend S3 1.0..1.6 - ok @1"}},
        {"a text printed before either kind becomes a hibernation by a later one",
         {"[ 1.0] PM: Syncing filesystems ... done.", "[ 1.1] PM: Creating hibernation image:",
          "[ 1.2] PM: restore of devices complete after 12.3 msecs", "[ 1.3] Restarting tasks ... done."},
         {"hibernate - 1.0..1.2 - ok @1"}},
        {"a journal hibernation over new year, timed by the wall clock",
         {"Dec 31 23:59:50 host kernel: PM: hibernation: hibernation entry",
          "Jan 01 00:00:30 host kernel: PM: hibernation: hibernation exit"},
         {"hibernate - Dec 31 23:59:50..Jan 01 00:00:30 40.0s/wall clock ok @1"}},
        {"a freeze failure names the task; no resume line follows",
         {"Nov 27 14:18:57 h kernel: PM: suspend entry (deep)",
          "Nov 27 14:19:57 h kernel: Freezing user space processes failed after 60.002 seconds (1 tasks refusing to "
          "freeze, wq_busy=0):",
          "Nov 27 14:19:57 h kernel: task:zulip           state:D stack:0     pid:4242  ppid:1"},
         {"suspend deep Nov 27 14:18:57..- - failed: task zulip would not freeze @1"}},
        {"the older dump line after the failure names the task",
         {"[ 5.0] PM: suspend entry (deep)",
          "[ 25.0] Freezing of tasks failed after 20.003 seconds (1 tasks refusing to freeze, wq_busy=0):",
          "[ 25.0] Web Content     D ffff88003fc13780     0  1234   1 0x00000004", "[ 25.1] Restarting tasks ... done."},
         {"suspend deep 5.0..25.1 - failed: task Web Content would not freeze @1"}},
        {"no task named when none refused (a busy workqueue)",
         {"[ 5.0] PM: suspend entry (s2idle)",
          "[ 25.0] Freezing remaining freezable tasks failed after 20.002 seconds (0 tasks refusing to freeze, "
          "wq_busy=1):",
          "[ 25.0] Showing freezable workqueues that are still busy:", "[ 25.1] PM: suspend exit"},
         {"suspend s2idle 5.0..25.1 - failed: tasks would not freeze @1"}},
        {"the device beats the callback that came first; resume-side errors fail nothing, they are the way back's",
         {"[ 1.0] PM: suspend entry (deep)", "[ 1.1] PM: dpm_run_callback(): pci_pm_suspend+0x0/0x160 returns -110",
          "[ 1.1] PM: Device 0000:03:00.4 failed to suspend async: error -110",
          "[ 1.2] PM: Some devices failed to suspend, or early wake event detected", "[ 1.3] PM: suspend exit",
          "[ 9.0] PM: suspend entry (deep)", "[ 9.5] ACPI: PM: Waking up from system sleep state S3",
          "[ 9.6] PM: dpm_run_callback(): scsi_bus_resume+0x0/0x90 returns -5", "[ 9.7] PM: suspend exit"},
         {"suspend deep 1.0..1.3 - failed: device 0000:03:00.4 failed to suspend: error -110 @1",
          "suspend deep 9.0..9.5 - ok; scsi_bus_resume returned error -5 @6"}},
        {"the device form that dev_err prints, and a callback alone",
         {"[ 1.0] PM: suspend entry (s2idle)", "[ 1.1] lwis-i2c eeprom@2: PM: failed to suspend: error -16",
          "[ 1.3] PM: suspend exit", "[ 2.0] PM: suspend entry (s2idle)",
          "[ 2.1] dpm_run_callback(): usb_dev_suspend+0x0/0x20 returns -16", "[ 2.3] PM: suspend exit"},
         {"suspend s2idle 1.0..1.3 - failed: device lwis-i2c eeprom@2 failed to suspend: error -16 @1",
          "suspend s2idle 2.0..2.3 - failed: usb_dev_suspend returned error -16 @4"}},
        {"a pending wakeup aborts, whatever failure text follows; Android names the sources",
         {"[ 1.0] PM: suspend entry (deep)", "[ 1.1] PM: Wakeup pending, aborting suspend",
          "[ 1.2] PM: noirq suspend of devices failed", "[ 1.3] Restarting tasks ... done.",
          "[ 2.0] PM: suspend entry (deep)", "[ 2.1] Abort: Pending Wakeup Sources: PowerManagerService.Display  a ",
          "[ 2.3] PM: suspend exit", "[ 3.0] PM: suspend entry (deep)", "[ 3.1] Freezing of tasks aborted after 0.000 seconds",
          "[ 3.2] Restarting tasks ... done."},
         {"suspend deep 1.0..1.3 - aborted: wakeup pending @1",
          "suspend deep 2.0..2.3 - aborted: wakeup pending: PowerManagerService.Display, a @5",
          "suspend deep 3.0..3.2 - aborted: wakeup while freezing tasks @8"}},
        {"the wake source of a good sleep",
         {"[ 1.0] PM: suspend entry (s2idle)", "[ 1.5] PM: Triggering wakeup from IRQ 9",
          "[ 1.6] PM: resume from suspend-to-idle", "[ 2.0] PM: suspend entry (deep)",
          "[ 2.5] Resume caused by IRQ 200, qpnp_kpdpwr_status", "[ 2.6] PM: resume of devices complete after 9 msecs"},
         {"suspend s2idle 1.0..1.6 - ok: woken by IRQ 9 @1",
          "suspend deep 2.0..2.6 - ok: woken by IRQ 200, qpnp_kpdpwr_status @4"}},
        {"a new boot cuts an attempt short: the journal's notice, or kernel times near 0",
         {"Mar 01 10:00:00 h kernel: PM: suspend entry (deep)", "-- Boot 0123abcd --",
          "Mar 01 11:00:00 h kernel: PM: suspend entry (s2idle)", "Mar 01 11:00:09 h kernel: PM: suspend exit",
          "[ 300.0] PM: suspend entry (deep)", "[ 0.000000] Linux version 6.1.0", "[ 5.0] PM: resume"},
         {"suspend deep Mar 01 10:00:00..- - no wake recorded (new boot) @1",
          "suspend s2idle Mar 01 11:00:00..Mar 01 11:00:09 9.0s/wall clock ok @3",
          "suspend deep 300.0..- - no wake recorded (new boot) @5"}},
        {"a clock that steps back a few seconds is no new boot; the log's end cuts the last attempt",
         {"[ 126.0] PM: suspend entry (deep)", "[ 122.7] PM: suspend exit", "[ 200.0] PM: suspend entry (deep)"},
         {"suspend deep 126.0..122.7 - ok @1", "suspend deep 200.0..- - no wake recorded (log ends) @3"}},
        {"a failed restore of a hibernation image at boot; a restore that worked is no sleep",
         {"[ 1.0] PM: Image signature found, resuming", "[ 1.1] PM: resume from hibernation",
          "[ 1.2] PM: Image mismatch: architecture specific data", "[ 1.3] PM: Error -1 resuming",
          "[ 1.4] PM: Failed to load hibernation image, recovering.", "[ 1.5] Restarting tasks ... done.",
          "[ 2.0] PM: hibernation: resume from hibernation", "[ 2.1] PM: hibernation: Loading hibernation image."},
         {"hibernate - 1.0..- - restore failed: image mismatch @1"}},
        {"a failure with no begin before it (a log that starts mid-attempt) is an attempt of its own",
         {"[ 1.0] Freezing of tasks aborted after 0.000 seconds", "[ 1.1] Restarting tasks ... done.",
          "[ 1.2] PM: suspend exit 2016-03-01 16:26:05.961222028 UTC"},
         {"suspend - 1.0..1.1 - aborted: wakeup while freezing tasks @1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SleepTally tally = sleeps_of(c.lines);
        EXPECT_EQ(summaries(tally), c.sleeps);
        EXPECT_EQ(tally.sleep_count, c.sleeps.size());
    }
}

// An attempt found from any of its lines: the way down begins one, a line
// printed only once awake ends one, whatever the log left out before it.
TEST(SleepRecords, AttemptsFromAnyOfTheirLines) {
    const Case cases[] = {
        {"an s2idle excerpt that starts inside the attempt; its wakes inside the loop add up; it names the state",
         {"[ 10.0] PM: suspend-to-idle", "[ 20.0] PM: Timekeeping suspended for 9.000 seconds",
          "[ 20.1] PM: Triggering wakeup from IRQ 9", "[ 30.0] PM: Timekeeping suspended for 9.500 seconds",
          "[ 30.1] PM: resume from suspend-to-idle", "[ 30.5] PM: suspend exit"},
         {"suspend s2idle 10.0..30.1 18.5s/kernel ok: woken by IRQ 9 @1"}},
        {"a wake seen from the kernel's time asleep alone; ACPI's preparing line begins an attempt",
         {"[ 5.0] PM: Timekeeping suspended for 61.885 seconds", "[ 5.1] PM: suspend exit",
          "[ 9.0] ACPI: PM: Preparing to enter system sleep state S3", "[ 9.5] ACPI: PM: Low-level resume complete",
          "[ 9.6] PM: suspend exit"},
         {"suspend - -..5.1 1m 02s/kernel ok @1", "suspend S3 9.0..9.6 - ok @3"}},
        {"a freezer-only log: each night's failed attempt is one",
         {"Nov 27 01:00:00 h kernel: Freezing user space processes ... ",
          "Nov 27 01:00:20 h kernel: Freezing of tasks failed after 20.003 seconds (1 tasks refusing to freeze, "
          "wq_busy=0):",
          "Nov 27 01:00:20 h kernel: Restarting tasks ... done.",
          "Nov 28 01:00:00 h kernel: Freezing user space processes failed after 20.001 seconds (0 tasks refusing "
          "to freeze, wq_busy=1):",
          "Nov 28 01:00:00 h kernel: OOM killer enabled."},
         {"suspend - Nov 27 01:00:00..Nov 27 01:00:20 - failed: tasks would not freeze @1",
          "suspend - Nov 28 01:00:00..- - failed: tasks would not freeze @4"}},
        {"a failure report whose begin was cut is a failed attempt; a callback alone tells no side",
         {"[ 5.0] port dw: PM: dpm_run_callback(): pm_runtime_force_suspend+0x0/0x120 returns -16",
          "[ 5.1] vhci_hcd.0: PM: failed to suspend: error -16", "[ 5.2] Restarting tasks ... done."},
         {"suspend - 5.1..5.2 - failed: device vhci_hcd.0 failed to suspend: error -16 @2"}},
        {"a wake seen only from its end, at the log's start and after the last wake",
         {"[ 1.0] ACPI: PM: Low-level resume complete", "[ 1.1] ACPI: PM: Waking up from system sleep state S3",
          "[ 1.2] PM: early resume of devices complete after 2.1 msecs", "[ 1.3] PM: suspend exit",
          "[ 9.0] Resume caused by IRQ 9, acpi", "[ 9.5] PM: noirq resume of devices complete after 1.0 msecs",
          "[ 9.9] Restarting tasks ... done."},
         {"suspend - -..1.1 - ok @1", "suspend - -..9.9 - ok: woken by IRQ 9, acpi @5"}},
        {"the kernel's own figure and the low-level resume are printed once awake: a cut log is a wake",
         {"[ 1.0] PM: Syncing filesystems ... done.", "[ 1.1] PM: Entering mem sleep",
          "[ 1.5] Suspended for 7.119 seconds"},
         {"suspend mem 1.0..1.5 7.1s/kernel ok @1"}},
        {"a new boot before the resume finished is \"resume failed\"; a log that just ends there is ok",
         {"Mar 01 10:00:00 h kernel: PM: suspend entry (deep)",
          "Mar 01 10:30:00 h kernel: ACPI: PM: Waking up from system sleep state S3", "-- Boot 0123abcd --",
          "Mar 01 11:00:00 h kernel: PM: suspend entry (deep)",
          "Mar 01 11:30:00 h kernel: ACPI: PM: Low-level resume complete", "-- Reboot --",
          "Mar 01 12:00:00 h kernel: PM: suspend entry (deep)",
          "Mar 01 12:30:00 h kernel: ACPI: PM: Waking up from system sleep state S3"},
         {"suspend deep Mar 01 10:00:00..Mar 01 10:30:00 - resume failed: new boot @1",
          "suspend deep Mar 01 11:00:00..Mar 01 11:30:00 - resume failed: new boot @4",
          "suspend deep Mar 01 12:00:00..Mar 01 12:30:00 30m 00s/wall clock ok @7"}},
        {"the way down's later lines begin an attempt; a journal stamps them once awake, so no length",
         {"Mar 01 10:00:00 h kernel: PM: suspend exit",
          "Mar 01 10:30:05 h kernel: Filesystems sync: 0.010 seconds", "Mar 01 10:30:05 h kernel: OOM killer disabled.",
          "Mar 01 10:30:05 h kernel: Disabling non-boot CPUs ...", "Mar 01 10:30:05 h kernel: Enabling non-boot CPUs ...",
          "Mar 01 10:30:06 h kernel: PM: suspend exit", "Mar 01 11:00:00 h kernel: Disabling non-boot CPUs ...",
          "Mar 01 11:00:00 h kernel: Enabling non-boot CPUs ..."},
         {"suspend - -..Mar 01 10:00:00 - ok @1", "suspend - Mar 01 10:30:05..Mar 01 10:30:06 - ok @2",
          "suspend - Mar 01 11:00:00..Mar 01 11:00:00 - ok @7"}},
        {"a kernel panic before the resume finished is \"resume failed\"; on the way down no wake; after, nothing",
         {"[ 100.0] PM: suspend entry (deep)", "[ 110.0] ACPI: PM: Waking up from system sleep state S3",
          "[ 110.2] Kernel panic - not syncing: Fatal exception in interrupt", "[ 200.0] PM: suspend entry (deep)",
          "[ 200.5] Kernel panic - not syncing: Attempted to kill init!", "[ 300.0] PM: suspend entry (deep)",
          "[ 310.0] Restarting tasks ... done.", "[ 310.2] Kernel panic - not syncing: VFS"},
         {"suspend deep 100.0..110.0 - resume failed: kernel panic @1",
          "suspend deep 200.0..- - no wake recorded (kernel panic) @4", "suspend deep 300.0..310.0 - ok @6"}},
        {"...but not once the resume finished",
         {"[ 100.0] PM: suspend entry (deep)", "[ 110.0] ACPI: PM: Waking up from system sleep state S3",
          "[ 110.5] Restarting tasks ... done.", "-- Boot 0123abcd --", "[ 1.0] Linux version 6.1.0"},
         {"suspend deep 100.0..110.0 - ok @1"}},
        {"a restore freezes tasks and wakes too: none of it is an attempt",
         {"[ 1.0] PM: hibernation: resume from hibernation", "[ 1.1] Freezing user space processes",
          "[ 1.2] PM: hibernation: Loading hibernation image.", "[ 5.0] PM: noirq restore of devices complete",
          "[ 5.1] Restarting tasks ... done.", "[ 5.2] PM: hibernation: hibernation exit"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SleepTally tally = sleeps_of(c.lines);
        EXPECT_EQ(summaries(tally), c.sleeps);
        EXPECT_EQ(tally.sleep_count, c.sleeps.size());
    }
}

// The way back and the platform's verdict: whatever the result, a record
// says which devices failed to come back and whether the hardware reached
// its deepest state; a restore that loaded its image can still be aborted.
TEST(SleepRecords, TheWayBackAndTheHardwaresVerdict) {
    const Case cases[] = {
        {"devices that fail to resume, restore or thaw, in both forms; one error once",
         {"[ 1.0] PM: hibernation: hibernation entry", "[ 5.0] PM: Device 0000:03:00.0 failed to restore async: error -62",
          "[ 5.1] PM: Device 0000:03:00.0 failed to restore async: error -62",
          "[ 5.2] usb 1-1: PM: failed to thaw: error -5", "[ 5.3] PM: restore of devices complete after 9 msecs",
          "[ 5.4] PM: hibernation: hibernation exit"},
         {"hibernate - 1.0..5.3 - ok; 0000:03:00.0 failed to restore: error -62; usb 1-1 failed to thaw: error -5 @1"}},
        {"a callback on the way back, and after the wake; the way down's still fails the attempt",
         {"[ 1.0] PM: suspend entry (deep)", "[ 1.5] PM: dpm_run_callback(): pci_pm_resume_noirq+0x0/0x120 returns -19",
          "[ 1.6] ACPI: PM: Waking up from system sleep state S3",
          "[ 1.7] PM: dpm_run_callback(): usb_dev_resume+0x0/0x20 returns -5",
          "[ 1.8] PM: Device 1-1 failed to resume async: error -5", "[ 1.9] PM: suspend exit"},
         {"suspend deep 1.0..1.6 - ok; pci_pm_resume_noirq returned error -19; usb_dev_resume returned error -5; 1-1 "
          "failed to resume: error -5 @1"}},
        {"AMD's figure adds up over the wakes of one s2idle sleep; Intel's and TI's misses",
         {"[ 10.0] PM: suspend entry (s2idle)", "[ 20.0] amd_pmc AMDI0007:00: Last suspend in deepest state for 758373565us",
          "[ 21.0] amd_pmc AMDI0007:00: Last suspend in deepest state for 1000000us", "[ 30.0] PM: suspend exit",
          "[ 40.0] PM: suspend entry (s2idle)", "[ 41.0] amd_pmc AMDI000B:00: Last suspend didn't reach deepest state",
          "[ 42.0] PM: suspend exit", "[ 50.0] PM: suspend entry (s2idle)",
          "[ 51.0] intel_pmc_core INT33A1:00: CPU did not enter SLP_S0!!! (S0ix cnt=0)", "[ 52.0] PM: suspend exit",
          "[ 60.0] PM: suspend entry (deep)", "[ 61.0] pm33xx pm33xx: PM: Could not transition all powerdomains to "
          "target state", "[ 62.0] PM: suspend exit"},
         {"suspend s2idle 10.0..30.0 - ok @1", "suspend s2idle 40.0..42.0 - ok, never reached the deepest state @5",
          "suspend s2idle 50.0..52.0 - ok, never reached the deepest state @8",
          "suspend deep 60.0..62.0 - ok, never reached the deepest state @11"}},
        {"a 6.x restore that loaded its image and was aborted; a platform line outside a sleep is nobody's",
         {"[ 1.0] PM: hibernation: resume from hibernation", "[ 1.1] Freezing user space processes",
          "[ 1.2] PM: Loading and decompressing image data (123 pages)...", "[ 3.0] PM: Image successfully loaded",
          "[ 3.1] Disabling non-boot CPUs ...", "[ 3.2] Wakeup pending. Abort CPU freeze",
          "[ 3.3] PM: hibernation: Failed to load image, recovering.",
          "[ 9.0] amd_pmc AMDI000B:00: Last suspend didn't reach deepest state"},
         {"hibernate - 1.0..- - restore failed: wakeup pending @1"}},
        {"a wake seen only from the way back's device or callback failure, or from the platform's verdict",
         {"[ 5.0] usb 1-5: PM: failed to resume async: error -5", "[ 5.5] Restarting tasks ... done.",
          "[ 9.0] amd_pmc AMDI000B:00: Last suspend didn't reach deepest state", "[ 9.1] PM: suspend exit",
          "[ 9.2] usb 1-1: PM: failed to thaw: error -5",
          "[ 20.0] intel_pmc_core INT33A1:00: CPU did not enter SLP_S0!!! (S0ix cnt=0)", "[ 20.1] PM: suspend exit",
          "[ 30.0] pm33xx pm33xx: PM: Could not transition all powerdomains to target state",
          "[ 30.1] PM: suspend exit", "[ 31.0] dpm_run_callback(): pci_pm_thaw+0x0/0x90 returns -5",
          "[ 40.0] dpm_run_callback(): pci_pm_resume+0x0/0xa0 returns -19"},
         {"suspend - -..5.5 - ok; usb 1-5 failed to resume: error -5 @1",
          "suspend - -..9.1 - ok, never reached the deepest state @3",
          "suspend - -..20.1 - ok, never reached the deepest state @6",
          "suspend - -..30.1 - ok, never reached the deepest state @8",
          "suspend - -..40.0 - ok; pci_pm_resume returned error -19 @11"}},
        {"amdgpu: the kernel cannot check the deepest state; the platform's words then stay unknown",
         {"[ 1.0] PM: suspend entry (s2idle)",
          "[ 1.1] amdgpu 0000:04:00.0: Power consumption will be higher as the kernel has not been compiled with "
          "CONFIG_AMD_PMC.",
          "[ 9.0] PM: suspend exit"},
         {"suspend s2idle 1.0..9.0 - ok; deepest state unknown: kernel without CONFIG_AMD_PMC @1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SleepTally tally = sleeps_of(c.lines);
        EXPECT_EQ(summaries(tally), c.sleeps);
    }
    const SleepTally amd = sleeps_of({"[ 10.0] PM: suspend entry (s2idle)",
                                      "[ 20.0] amd_pmc: Last suspend in deepest state for 758373565us",
                                      "[ 21.0] amd_pmc: Last suspend in deepest state for 1000000us", "[ 30.0] PM: suspend exit"});
    ASSERT_EQ(amd.sleeps.size(), 1u);
    EXPECT_EQ(amd.sleeps[0].hardware_sleep, HardwareSleep::reached);
    ASSERT_TRUE(amd.sleeps[0].hardware_sleep_seconds);
    EXPECT_NEAR(*amd.sleeps[0].hardware_sleep_seconds, 759.373565, 1e-6);
}

// What logind and systemd-sleep say around the kernel's lines: why the
// machine slept, systemd-sleep's own failure where the kernel says nothing
// better, attempts the kernel never logged, and the kind systemd names.
TEST(SleepRecords, WhyItSleptAndWhatSystemdSaw) {
    const std::string logind = "Jun  2 10:00:00 h systemd-logind[612]: ";
    const std::string sleep = "Jun  2 10:00:01 h systemd-sleep[900]: ";
    const std::string kernel = "Jun  2 10:00:02 h kernel: ";
    const std::string awake = "Jun  2 11:00:00 h kernel: ";
    const Case cases[] = {
        {"the lid, then logind acts; the kernel's lines make the record",
         {logind + "Lid closed.", logind + "Suspending...", logind + "The system will suspend now!",
          sleep + "Entering sleep state 'suspend'...", kernel + "PM: suspend entry (deep)",
          awake + "PM: suspend exit", awake + "h systemd-sleep[900]: System returned from sleep state."},
         {"suspend deep Jun  2 10:00:02..Jun  2 11:00:00 59m 58s/wall clock ok; after the lid closed @5"}},
        {"a key (v250's words) beats the bus notice after it; a program's request alone",
         {logind + "Power key pressed short.", logind + "The system will suspend now!",
          kernel + "PM: suspend entry (s2idle)", awake + "PM: suspend exit",
          logind + "The system will suspend now!", kernel + "PM: suspend entry (s2idle)", awake + "PM: suspend exit"},
         {"suspend s2idle Jun  2 10:00:02..Jun  2 11:00:00 59m 58s/wall clock ok; after the power key @3",
          "suspend s2idle Jun  2 10:00:02..Jun  2 11:00:00 59m 58s/wall clock ok; asked by a program @6"}},
        {"a cause logind did not act on, and an old boot's trigger, give none",
         {logind + "Lid closed.", logind + "Lid opened.", logind + "Suspend key pressed.", logind + "Suspending...",
          "-- Boot 0123 --", kernel + "PM: suspend entry (deep)", awake + "PM: suspend exit"},
         {"suspend deep Jun  2 10:00:02..Jun  2 11:00:00 59m 58s/wall clock ok @6"}},
        {"systemd-sleep's failure where the kernel names none; the kernel's reason beats it",
         {sleep + "Performing sleep operation 'suspend'...", kernel + "PM: suspend entry (deep)",
          kernel + "PM: Some devices failed to suspend, or early wake event detected", kernel + "PM: suspend exit",
          sleep + "Failed to put system to sleep. System resumed again: Device or resource busy",
          sleep + "Suspending system...", kernel + "PM: suspend entry (deep)", kernel + "PM: suspend exit",
          sleep + "Failed to suspend system. System resumed again: Device or resource busy",
          sleep + "Suspending system...",
          sleep + "Failed to put system to sleep. System resumed again: Input/output error"},
         {"suspend deep Jun  2 10:00:02..Jun  2 10:00:02 - failed: some devices failed to suspend @2",
          "suspend deep Jun  2 10:00:02..Jun  2 10:00:02 - failed: systemd-sleep: Device or resource busy @7",
          "suspend - Jun  2 10:00:01..- - failed: systemd-sleep: Input/output error @10"}},
        {"a failure just after a wake whose begin the excerpt cut is that wake's; over twenty lines on, its own",
         {awake + "Restarting tasks ... done.",
          sleep + "Failed to put system to sleep. System resumed again: Device or resource busy",
          awake + "PM: suspend exit", awake + "Restarting tasks ... done.", awake + "a", awake + "b", awake + "c",
          awake + "d", awake + "e", awake + "f", awake + "g", awake + "h", awake + "i", awake + "j", awake + "k",
          awake + "l", awake + "m", awake + "n", awake + "o", awake + "p", awake + "q", awake + "r", awake + "s",
          awake + "t", sleep + "Failed to put system to sleep. System resumed again: Device or resource busy"},
         {"suspend - -..Jun  2 11:00:00 - failed: systemd-sleep: Device or resource busy @1",
          "suspend - Jun  2 10:00:01..- - failed: systemd-sleep: Device or resource busy @25"}},
        {"attempts the kernel never logged: cut by a new boot, at the log's end; hibernate named",
         {logind + "Lid closed.", logind + "Suspending...", sleep + "Suspending system...", "-- Reboot --",
          logind + "Hibernate key pressed.", logind + "Hibernating...", sleep + "Entering sleep state 'hibernate'..."},
         {"suspend - Jun  2 10:00:01..- - no wake recorded; after the lid closed (new boot) @3",
          "hibernate - Jun  2 10:00:01..- - no wake recorded; after the hibernate key (log ends) @7"}},
        {"the kind follows the operation: suspend-then-hibernate's hibernation leg",
         {sleep + "Performing sleep operation 'suspend'...", kernel + "PM: suspend entry (s2idle)",
          awake + "PM: suspend exit", sleep + "Performing sleep operation 'hibernate'...",
          awake + "PM: hibernation: hibernation entry", awake + "PM: hibernation: hibernation exit"},
         {"suspend s2idle Jun  2 10:00:02..Jun  2 11:00:00 59m 58s/wall clock ok @2",
          "hibernate - Jun  2 11:00:00..Jun  2 11:00:00 0.0s/wall clock ok @5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SleepTally tally = sleeps_of(c.lines);
        EXPECT_EQ(summaries(tally), c.sleeps);
    }
}

TEST(SleepRecords, WallClockTimesCarryTheirYearAndZone) {
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const SleepTally tally = sleeps_of({"Mar 29 01:59:00 h kernel: PM: suspend entry (deep)",
                                        "Mar 29 03:01:00 h kernel: PM: suspend exit"});
    ASSERT_EQ(tally.sleeps.size(), 1u);
    const SleepRecord& sleep = tally.sleeps[0];
    ASSERT_TRUE(sleep.start_time && sleep.end_time);
    const std::string year = std::to_string(year_before_now({3, 29, 3, 1, 0}, std::time(nullptr)));
    EXPECT_EQ(iso_local_time(*sleep.start_time), year + "-03-29T01:59:00+01:00");
    EXPECT_EQ(iso_local_time(*sleep.end_time), year + "-03-29T03:01:00+02:00");
    EXPECT_EQ(sleep.asleep_seconds, 120.0);  // summer time began in between
}

// Lines stamped by rsyslog (RFC 3339): the moment from each stamp's own
// offset, the time asleep between the two, whatever the local zone.
TEST(SleepRecords, Rfc3339StampsGiveTheMoment) {
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const SleepTally tally = sleeps_of({"2024-06-02T06:23:31.469565+10:00 h kernel: PM: suspend entry (s2idle)",
                                        "2024-06-02T07:25:01.000000+10:00 h kernel: PM: resume from suspend-to-idle",
                                        "2024-06-02T07:25:01.250000+10:00 h kernel: PM: suspend exit",
                                        "2024-06-02T07:30:00.000000+10:00 h kernel: PM: suspend entry (s2idle)",
                                        "2024-06-02T07:31:00.000000+10:00 h kernel: Timekeeping suspended for 5.5 seconds",
                                        "2024-06-02T07:31:00.100000+10:00 h kernel: PM: suspend exit"});
    ASSERT_EQ(tally.sleeps.size(), 2u);
    const SleepRecord& first = tally.sleeps[0];
    EXPECT_EQ(first.start, "2024-06-02T06:23:31.469565+10:00");
    ASSERT_TRUE(first.start_time && first.end_time && first.asleep_seconds);
    EXPECT_EQ(iso_local_time(*first.start_time), "2024-06-01T22:23:31.469+02:00");
    EXPECT_NEAR(*first.asleep_seconds, 3689.530435, 1e-5);
    EXPECT_EQ(first.asleep_from, AsleepFrom::wall_clock);
    EXPECT_EQ(tally.sleeps[1].asleep_seconds, 5.5);  // the kernel's own figure beats the stamps
    EXPECT_EQ(tally.sleeps[1].asleep_from, AsleepFrom::kernel);
}

TEST(SleepRecords, KeepsTheNewestAndCountsAll) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1500; ++i) {
        lines.push_back("[ " + std::to_string(100 + i) + ".0] PM: suspend entry (deep)");
        lines.push_back("[ " + std::to_string(100 + i) + ".5] PM: Some devices failed to suspend");
        lines.push_back("[ " + std::to_string(100 + i) + ".6] PM: suspend exit");
    }
    const SleepTally tally = sleeps_of(lines, 1000);
    EXPECT_EQ(tally.sleep_count, 1500u);
    EXPECT_EQ(tally.failed_count, 1500u);
    ASSERT_EQ(tally.sleeps.size(), 1000u);
    EXPECT_EQ(tally.sleeps.front().line, 1501u);
    EXPECT_EQ(tally.sleeps.back().start, "1599.0");
}

}  // namespace

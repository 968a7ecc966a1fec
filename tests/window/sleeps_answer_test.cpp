// The sleeps view's answer in words, from records; no server needed.
#include "window/sleeps_answer.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace {

// 2026-03-10 08:00:00 UTC.
constexpr double NOW = 1773129600.0;
constexpr double HOUR = 3600.0;

SleepRecord slept(double start, double seconds, std::string state = "deep") {
    SleepRecord sleep;
    sleep.state = std::move(state);
    sleep.start_time = start;
    sleep.end_time = start + seconds;
    sleep.asleep_seconds = seconds;
    sleep.asleep_from = AsleepFrom::utc;
    return sleep;
}

SleepRecord failed_at(double start, ReasonKind kind, std::string subject, SleepResult result = SleepResult::failed) {
    SleepRecord sleep;
    sleep.state = "deep";
    sleep.start_time = start;
    sleep.result = result;
    sleep.reason = {kind, std::move(subject), 0};
    return sleep;
}

TEST(SleepsAnswer, TellsTheLastSleepAndWhatNeedsALook) {
    ScopedEnv zone("TZ", "UTC0");
    tzset();
    SleepRecord woken = slept(NOW - 9 * HOUR, 7 * HOUR + 12 * 60);
    woken.reason = {ReasonKind::woken_by, "lid", 0};
    SleepCharge drained;
    drained.before = 80;
    drained.after = 77;
    drained.drain_per_hour = -0.4;
    SleepRecord no_wake = failed_at(NOW - HOUR, ReasonKind::new_boot, "", SleepResult::no_wake_recorded);
    no_wake.state = "s2idle";
    SleepRecord shallow_hardware = slept(NOW - 2 * HOUR, HOUR, "s2idle");
    shallow_hardware.hardware_sleep = HardwareSleep::not_reached;
    struct Case {
        const char* name;
        std::vector<SleepRecord> sleeps;
        std::vector<SleepCharge> charges;
        std::string status;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"a night", {woken}, {drained},
         "Last sleep: 7h 12m, deep, woke 06:12 (woken by lid), battery -3%",
         "Last 7 days: 7h 12m asleep in 1 sleep, 0 failed (journalctl log)"},
        {"a failed attempt last",
         {slept(NOW - 30 * HOUR, 6 * HOUR), failed_at(NOW - 2 * HOUR, ReasonKind::task_would_not_freeze, "btrfs")},
         {},
         "Last sleep failed: task btrfs would not freeze -- 1 failed",
         "Last 7 days: 6h 00m asleep in 2 sleeps, 1 failed (journalctl log)"},
        {"aborted",
         {failed_at(NOW - 2 * HOUR, ReasonKind::wakeup_pending, "", SleepResult::aborted)},
         {},
         "Last sleep aborted: wakeup pending -- 1 failed",
         "Last 7 days: 0s asleep in 1 sleep, 1 failed (journalctl log)"},
        {"shallow and quick sleeps are counted",
         {slept(NOW - 50 * HOUR, 8 * HOUR), slept(NOW - 20 * HOUR, 2 * HOUR, "s2idle"), slept(NOW - 3 * HOUR, 30)},
         {},
         "Last sleep: 30s, deep, woke 05:00 -- 1 not deep, 1 woke within a minute",
         "Last 7 days: 10h 00m asleep in 3 sleeps, 0 failed (journalctl log)"},
        {"a platform that never reached its deepest state is counted",
         {slept(NOW - 20 * HOUR, 2 * HOUR, "s2idle"), shallow_hardware}, {},
         "Last sleep: 1h 00m, s2idle, woke 07:00 -- 1 never reached the deepest state",
         "Last 7 days: 3h 00m asleep in 2 sleeps, 0 failed (journalctl log)"},
        {"no wake recorded", {no_wake}, {},
         "Last sleep: no wake recorded (new boot), began 07:00",
         "Last 7 days: 1 sleep, time asleep unknown, 0 failed (journalctl log)"},
        {"only older sleeps", {slept(NOW - 10 * 24 * HOUR, 5 * HOUR)}, {},
         "No sleep in the last 7 days; last sleep: 5h 00m, deep, woke 2026-02-28 13:00",
         "Last 7 days: no sleep; the log holds 1 older sleep(s) (journalctl log)"},
        {"no sleeps", {}, {}, "No sleep in the journalctl log",
         "0 sleeps in the journalctl log -- press \"Show example data\" for sample output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SleepsAnswer answer = answer_sleeps(c.sleeps, c.charges, "journalctl", NOW);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.summary, c.summary);
        EXPECT_LE(answer.status.size(), ANSWER_STATUS_CHARS);
    }
}

// A dmesg log has no dates: the whole log is answered, times since boot.
TEST(SleepsAnswer, LogWithoutDatesIsAnsweredWhole) {
    SleepRecord sleep;
    sleep.state = "deep";
    sleep.start = "123.456789";
    sleep.end = "245.100000";
    sleep.asleep_seconds = 121.6;
    const SleepsAnswer answer = answer_sleeps({sleep, sleep}, {}, "dmesg", NOW);
    EXPECT_EQ(answer.status, "Last sleep: 2m, deep, woke at boot +245.1s");
    EXPECT_EQ(answer.summary, "In the log: 4m asleep in 2 sleeps, 0 failed (dmesg log)");
}

// A long reason is cut so that the counts and the line fit the default width.
TEST(SleepsAnswer, LongReasonIsCutToTheWidth) {
    const std::string device(200, 'd');
    const std::vector<SleepRecord> sleeps = {failed_at(NOW - HOUR, ReasonKind::device_failed, device)};
    const SleepsAnswer answer = answer_sleeps(sleeps, {}, "journalctl", NOW);
    EXPECT_EQ(answer.status.size(), ANSWER_STATUS_CHARS);
    EXPECT_EQ(answer.status.substr(answer.status.size() - 15), "... -- 1 failed");
}

TEST(SleepsAnswer, ShortDurations) {
    const std::pair<double, const char*> cases[] = {
        {0, "0s"}, {24.4, "24s"}, {59.4, "59s"}, {60, "1m"}, {3599, "59m"},
        {3600, "1h 00m"}, {7 * 3600 + 12 * 60 + 5, "7h 12m"}, {86400 * 2 + 3 * 3600, "2d 03h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(short_duration(seconds), text) << seconds;
}

}  // namespace

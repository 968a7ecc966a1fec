// Which sleeps the week chart can place, how each looks, and where its week ends.
#include "window/sleep_week.h"

#include <ctime>

#include "tests/support/scoped_env.h"

namespace {

SleepRecord sleep_of(SleepKind kind, std::string state, std::optional<double> start, std::optional<double> end,
                     SleepResult result = SleepResult::ok) {
    SleepRecord sleep;
    sleep.kind = kind;
    sleep.state = std::move(state);
    sleep.start_time = start;
    sleep.end_time = end;
    sleep.result = result;
    return sleep;
}

TEST(SleepWeek, SleepsWithWallClockTimesBecomeBarsOrMarks) {
    struct Case {
        const char* name;
        SleepRecord sleep;
        std::optional<WeekSleep> placed;
    };
    const Case cases[] = {
        {"deep", sleep_of(SleepKind::suspend, "deep", 100, 200), WeekSleep{100, 200, SleepShade::deep, false}},
        {"shallow looks deep", sleep_of(SleepKind::suspend, "shallow", 100, 200), WeekSleep{100, 200, SleepShade::deep, false}},
        {"S3 looks deep", sleep_of(SleepKind::suspend, "S3", 100, 200), WeekSleep{100, 200, SleepShade::deep, false}},
        {"state not printed", sleep_of(SleepKind::suspend, "", 100, 200), WeekSleep{100, 200, SleepShade::deep, false}},
        {"s2idle", sleep_of(SleepKind::suspend, "s2idle", 100, 200), WeekSleep{100, 200, SleepShade::s2idle, false}},
        {"freeze is s2idle", sleep_of(SleepKind::suspend, "freeze", 100, 200), WeekSleep{100, 200, SleepShade::s2idle, false}},
        {"hibernate", sleep_of(SleepKind::hibernate, "disk", 100, 200), WeekSleep{100, 200, SleepShade::hibernate, false}},
        {"failed without an end", sleep_of(SleepKind::suspend, "deep", 100, std::nullopt, SleepResult::failed),
         WeekSleep{100, 100, SleepShade::deep, true}},
        {"aborted", sleep_of(SleepKind::suspend, "s2idle", 100, 101, SleepResult::aborted),
         WeekSleep{100, 101, SleepShade::s2idle, true}},
        {"no wake recorded: hollow up to the log's end", sleep_of(SleepKind::suspend, "deep", 100, std::nullopt,
                                                                  SleepResult::no_wake_recorded),
         WeekSleep{100, 5000, SleepShade::deep, false, WeekMark::no_wake}},
        {"no wake recorded: at most a day",
         sleep_of(SleepKind::suspend, "deep", -UNWOKEN_MOST_SECONDS, std::nullopt, SleepResult::no_wake_recorded),
         WeekSleep{-UNWOKEN_MOST_SECONDS, 0, SleepShade::deep, false, WeekMark::no_wake}},
        {"restore failed: hollow in red", sleep_of(SleepKind::hibernate, "disk", 100, std::nullopt, SleepResult::restore_failed),
         WeekSleep{100, 5000, SleepShade::hibernate, false, WeekMark::resume_failed}},
        {"dmesg stamps only", sleep_of(SleepKind::suspend, "deep", std::nullopt, std::nullopt), std::nullopt},
        {"failed without a start", sleep_of(SleepKind::suspend, "deep", std::nullopt, 5, SleepResult::failed),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WeekSleep> placed = week_sleeps({c.sleep}, 5000);
        ASSERT_EQ(placed.size(), c.placed ? 1u : 0u);
        if (!c.placed) continue;
        EXPECT_EQ(placed[0].start, c.placed->start);
        EXPECT_EQ(placed[0].end, c.placed->end);
        EXPECT_EQ(placed[0].shade, c.placed->shade);
        EXPECT_EQ(placed[0].failed, c.placed->failed);
        EXPECT_EQ(placed[0].mark, c.placed->mark);
    }
}

// A sleep that never woke runs to the next sleep's start.
TEST(SleepWeek, UnwokenSleepEndsAtTheNextOne) {
    const std::vector<WeekSleep> placed =
        week_sleeps({sleep_of(SleepKind::suspend, "deep", 100, std::nullopt, SleepResult::no_wake_recorded),
                     sleep_of(SleepKind::suspend, "deep", 900, 1000)},
                    5000);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].end, 900);
}

// The recorder's hardware-sleep share: under half marks the sleep.
TEST(SleepWeek, ASleepUnderHalfInHardwareSleepIsShallow) {
    struct Case {
        const char* name;
        std::optional<double> share;
        SleepResult result;
        bool shallow;
    };
    const Case cases[] = {
        {"not reached", 0.0, SleepResult::ok, true},
        {"a fifth", 0.2, SleepResult::ok, true},
        {"just half", 0.5, SleepResult::ok, false},
        {"reached", 0.97, SleepResult::ok, false},
        {"no recording", std::nullopt, SleepResult::ok, false},
        {"failed: a mark of its own", 0.1, SleepResult::failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepRecord sleep = sleep_of(SleepKind::suspend, "s2idle", 100, 200, c.result);
        sleep.hardware_sleep_share = c.share;
        const std::vector<WeekSleep> placed = week_sleeps({sleep}, 1000);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].shallow, c.shallow);
    }
}

TEST(SleepWeek, NewestKnownMomentAndTheChartsNote) {
    const std::vector<SleepRecord> sleeps = {
        sleep_of(SleepKind::suspend, "deep", 100, 900),
        sleep_of(SleepKind::suspend, "deep", 1000, std::nullopt, SleepResult::no_wake_recorded),
        sleep_of(SleepKind::suspend, "deep", 300, 400),
        sleep_of(SleepKind::suspend, "deep", std::nullopt, std::nullopt),
    };
    EXPECT_EQ(newest_moment(sleeps), 1000);
    EXPECT_EQ(newest_moment({sleeps[0], sleeps[2]}), 900);
    EXPECT_EQ(newest_moment({sleeps[3]}), std::nullopt);
    EXPECT_EQ(newest_moment({}), std::nullopt);
    ScopedEnv zone("TZ", "UTC0");
    tzset();
    const WeekDays week = week_ending_at(10 * 86400.0);  // 1970-01-05 .. 01-11
    EXPECT_EQ(week_note({sleeps[3]}, week), "the chart needs the journal's dates; this log has none");
    EXPECT_EQ(week_note({sleeps[0]}, week), "no sleep in these 7 days; the newest was on Thu 1970-01-01");
    EXPECT_EQ(week_note({sleep_of(SleepKind::suspend, "deep", 9 * 86400.0, 9 * 86400.0 + 60)}, week), "");
    EXPECT_EQ(week_note({}, week), "");
}

}  // namespace

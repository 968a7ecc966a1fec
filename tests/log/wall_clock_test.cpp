// Journal stamps read as dates, and the time between two of them as a person reads it.
#include "log/wall_clock.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "tests/support/scoped_env.h"

namespace {

TEST(WallClock, ReadsTheJournalsShortStampAndNothingElse) {
    struct Case {
        const char* line;
        bool valid;
        WallStamp stamp;
    };
    const Case cases[] = {
        {"Apr 19 06:34:37 gaming kernel: PM: suspend entry", true, {4, 19, 6, 34, 37}},
        {"Feb  3 01:02:03 host kernel: x", true, {2, 3, 1, 2, 3}},
        {"Dec 01 23:59:59\n", true, {12, 1, 23, 59, 59}},
        {"Jan 31 00:00:00", true, {1, 31, 0, 0, 0}},
        {"Foo 99 99:99:99 host", false, {}},
        {"jan 12 10:11:12 lower-case month", false, {}},
        {"Jan 32 10:11:12 day", false, {}},
        {"Jan 00 10:11:12 day", false, {}},
        {"Jan 12 24:00:00 hour", false, {}},
        {"Jan 12 10:60:00 minute", false, {}},
        {"Jan 12 10:11:60 second", false, {}},
        {"Jan 12 10-11-12 separators", false, {}},
        {"déc. 21 10:11:12", false, {}},
        {"Jan 12 10:11:1", false, {}},
        {"[  123.456789] PM: suspend entry", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<WallStamp> stamp = read_wall_stamp(c.line);
        ASSERT_EQ(stamp.has_value(), c.valid);
        if (!stamp) continue;
        EXPECT_EQ(stamp->month, c.stamp.month);
        EXPECT_EQ(stamp->day, c.stamp.day);
        EXPECT_EQ(stamp->hour, c.stamp.hour);
        EXPECT_EQ(stamp->minute, c.stamp.minute);
        EXPECT_EQ(stamp->second, c.stamp.second);
    }
}

// rsyslog's default and journalctl's short-iso forms: each stamp its own
// date and offset, so the moment needs no year rule and no local zone.
TEST(WallClock, ReadsRfc3339StampsWithTheirOwnOffset) {
    struct Case {
        const char* line;
        std::optional<double> seconds;  // since 1970, UTC
        size_t length;
    };
    const double june_2 = 1717286400.0;  // 2024-06-02T00:00:00Z
    const Case cases[] = {
        {"2024-06-02T06:23:31.469565+10:00 host kernel: PM: suspend entry (s2idle)", june_2 - 36000 + 23011.469565,
         32},
        {"2024-06-02T06:23:31+1000 host kernel: x", june_2 - 36000 + 23011, 24},
        {"2024-06-02T06:23:31Z", june_2 + 23011, 20},
        {"2024-06-01T23:59:59.5-04:30 h kernel: x", june_2 - 1 + 16200 + 0.5, 32 - 5},
        {"2024-02-29T00:00:00+00:00 leap day", 1709164800.0, 25},
        {"2023-02-29T00:00:00+00:00 no such day", std::nullopt, 0},
        {"2024-06-02T06:23:31 no offset", std::nullopt, 0},
        {"2024-06-02T06:23:31.+10:00 point without digits", std::nullopt, 0},
        {"2024-06-02T24:00:00+10:00 hour", std::nullopt, 0},
        {"2024-06-02T06:23:31+10:00host stamp not ended by a blank", std::nullopt, 0},
        {"2024-06-02 06:23:31+10:00 blank for T", std::nullopt, 0},
        {"2024-06-02T06:23:31+25:00 offset", std::nullopt, 0},
        {"Jun  2 06:23:31 host kernel: x", std::nullopt, 0},
        {"[ 1.0] 2024-06-02T06:23:31Z", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<IsoStamp> stamp = read_iso_stamp(c.line);
        ASSERT_EQ(stamp.has_value(), c.seconds.has_value());
        if (!stamp) continue;
        EXPECT_NEAR(stamp->seconds, *c.seconds, 1e-5);
        EXPECT_EQ(stamp->length, c.length);
    }
}

TEST(WallClock, ADayOrMoreBackMeansANewYearLessIsAClockSetBack) {
    struct Case {
        WallStamp earlier;
        WallStamp later;
        bool new_year;
    };
    const Case cases[] = {
        {{12, 31, 23, 0, 0}, {1, 1, 0, 0, 0}, true},
        {{3, 5, 0, 10, 0}, {3, 4, 0, 10, 0}, true},    // a whole day back
        {{3, 5, 0, 10, 0}, {3, 4, 22, 20, 0}, false},  // 1 h 50 min back across midnight
        {{3, 5, 10, 0, 0}, {3, 5, 9, 0, 0}, false},
        {{1, 1, 0, 0, 0}, {12, 31, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.earlier.month << "/" << c.earlier.day << " -> " << c.later.month << "/"
                                        << c.later.day);
        EXPECT_EQ(starts_new_year(c.earlier, c.later), c.new_year);
    }
}

TEST(WallClock, DurationsAreWrittenForAPerson) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0s"},          {42, "42s"},           {59, "59s"},           {60, "1m 00s"},
        {305, "5m 05s"},    {3599, "59m 59s"},     {3600, "1h 00m 00s"},  {70758, "19h 39m 18s"},
        {86399, "23h 59m 59s"}, {86400, "1d 00h 00m"}, {184259, "2d 03h 10m"}, {100 * 86400 + 61, "100d 00h 01m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(duration_text(c.seconds), c.text);
    }
}

// The local zone decides: a sleep over the spring change of summer time is
// an hour shorter than its wall clocks say; a day that does not exist gives none.
TEST(WallClock, TimeBetweenStampsFollowsTheLocalZone) {
    ScopedEnv zone("TZ", std::string("Europe/Berlin"));
    tzset();
    EXPECT_EQ(seconds_between({3, 29, 1, 30, 0}, 2026, {3, 29, 3, 30, 0}, 2026), 3600);
    EXPECT_EQ(seconds_between({10, 25, 1, 0, 0}, 2026, {10, 25, 4, 0, 0}, 2026), 4 * 3600);
    EXPECT_EQ(seconds_between({12, 31, 23, 59, 50}, 2026, {1, 1, 0, 0, 30}, 2027), 40);
    EXPECT_EQ(seconds_between({2, 28, 12, 0, 0}, 2028, {3, 1, 12, 0, 0}, 2028), 2 * 86400);
    EXPECT_EQ(seconds_between({2, 29, 12, 0, 0}, 2027, {3, 1, 12, 0, 0}, 2027), std::nullopt);
    EXPECT_EQ(seconds_between({4, 31, 12, 0, 0}, 2026, {5, 1, 12, 0, 0}, 2026), std::nullopt);
}

}  // namespace

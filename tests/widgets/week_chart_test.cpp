// Where the week chart puts its bars, marks and charge line; no server needed.
#include "widgets/week_chart.h"

#include <ctime>
#include <ostream>

#include "tests/support/scoped_env.h"

std::ostream& operator<<(std::ostream& out, const ChartRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
std::ostream& operator<<(std::ostream& out, const ChartBar& b) {
    return out << b.rect << " shade " << static_cast<int>(b.shade);
}
std::ostream& operator<<(std::ostream& out, const ChartPoint& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

namespace {

constexpr double HOUR = 3600.0;
constexpr double DAY = 24 * HOUR;

// A plot 960 pixels wide (40 per hour) from x 68 with the legend right of
// it, rows 12 pixels apart from y 14, each 11 high; days of 24 hours from 0.
constexpr int32_t WIDTH = WEEK_LABEL_WIDTH + 960 + WEEK_RIGHT_MARGIN + WEEK_LEGEND_WIDTH;
constexpr int32_t HEIGHT = WEEK_AXIS_HEIGHT + 2 + 7 * 12;

WeekDays plain_days() {
    WeekDays days;
    for (size_t i = 0; i < days.starts.size(); ++i) days.starts[i] = static_cast<double>(i) * DAY;
    return days;
}

int32_t row_y(int32_t day) { return 14 + 12 * day; }
// A bar in day `day` from x0 to x1.
ChartBar bar(int32_t day, int32_t x0, int32_t x1, SleepShade shade = SleepShade::deep) {
    return {{x0, row_y(day) + 1, x1 - x0, 9}, shade};
}
int32_t x_at(double hours) { return 68 + static_cast<int32_t>(hours * 40); }

TEST(WeekChartPlan, SleepsBecomeBarsSplitAtMidnight) {
    struct Case {
        const char* name;
        WeekSleep sleep;
        std::vector<ChartBar> bars;
        std::vector<ChartRect> marks;
    };
    const Case cases[] = {
        {"within a day", {1 * DAY + 1 * HOUR, 1 * DAY + 3.5 * HOUR}, {bar(1, x_at(1), x_at(3.5))}, {}},
        {"across midnight",
         {2 * DAY + 22 * HOUR, 3 * DAY + 6 * HOUR},
         {bar(2, x_at(22), x_at(24)), bar(3, x_at(0), x_at(6))},
         {}},
        {"over a whole day",
         {3 * DAY + 20 * HOUR, 5 * DAY + 2 * HOUR},
         {bar(3, x_at(20), x_at(24)), bar(4, x_at(0), x_at(24)), bar(5, x_at(0), x_at(2))},
         {}},
        {"begun before the week", {-4 * HOUR, 2 * HOUR}, {bar(0, x_at(0), x_at(2))}, {}},
        {"ended after the week", {6 * DAY + 23 * HOUR, 7 * DAY + 5 * HOUR}, {bar(6, x_at(23), x_at(24))}, {}},
        {"all before the week", {-5 * HOUR, -1 * HOUR}, {}, {}},
        {"all after the week", {7 * DAY + 1 * HOUR, 7 * DAY + 2 * HOUR}, {}, {}},
        {"ten seconds still three pixels", {4 * DAY + 12 * HOUR, 4 * DAY + 12 * HOUR + 10},
         {bar(4, x_at(12), x_at(12) + WEEK_MIN_BAR_WIDTH)}, {}},
        {"a short sleep at the day's end stays inside", {1 * DAY + 23.999 * HOUR, 2 * DAY},
         {bar(1, x_at(24) - WEEK_MIN_BAR_WIDTH, x_at(24))}, {}},
        {"no wake recorded: hollow", {2 * DAY + 1 * HOUR, 2 * DAY + 5 * HOUR, SleepShade::deep, false, WeekMark::no_wake},
         {{{x_at(1), row_y(2) + 1, x_at(5) - x_at(1), 9}, SleepShade::deep, WeekMark::no_wake}}, {}},
        {"ending at midnight touches one day", {1 * DAY + 23 * HOUR, 2 * DAY}, {bar(1, x_at(23), x_at(24))}, {}},
        {"s2idle", {5 * DAY + 6 * HOUR, 5 * DAY + 7 * HOUR, SleepShade::s2idle},
         {bar(5, x_at(6), x_at(7), SleepShade::s2idle)}, {}},
        {"hibernate", {6 * DAY, 6 * DAY + 1 * HOUR, SleepShade::hibernate},
         {bar(6, x_at(0), x_at(1), SleepShade::hibernate)}, {}},
        {"failed: a mark just left of its start, no bar",
         {4 * DAY + 12 * HOUR, 4 * DAY + 12 * HOUR + 2, SleepShade::deep, true},
         {},
         {{x_at(12) - 2, row_y(4), 2, 11}}},
        {"failed just before midnight stays inside",
         {2 * DAY + 23.99 * HOUR, 2 * DAY + 23.99 * HOUR, SleepShade::deep, true},
         {},
         {{x_at(24) - 2, row_y(2), 2, 11}}},
        {"failed outside the week", {-1 * HOUR, -1 * HOUR, SleepShade::deep, true}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WeekChartPlan plan = plan_week_chart(WIDTH, HEIGHT, plain_days(), {c.sleep}, {});
        EXPECT_EQ(plan.bars, c.bars);
        EXPECT_EQ(plan.failure_marks, c.marks);
    }
}

// A sleep the hardware spent mostly awake keeps its bars, each topped by a
// strip; a failed attempt has no bar to top.
TEST(WeekChartPlan, ShallowSleepsAreToppedOnEveryBar) {
    WeekSleep across{2 * DAY + 22 * HOUR, 3 * DAY + 6 * HOUR, SleepShade::s2idle};
    across.shallow = true;
    WeekSleep failed{4 * DAY + 12 * HOUR, 4 * DAY + 12 * HOUR, SleepShade::s2idle, true};
    failed.shallow = true;
    const WeekSleep reached{5 * DAY + 1 * HOUR, 5 * DAY + 2 * HOUR, SleepShade::s2idle};
    const WeekChartPlan plan = plan_week_chart(WIDTH, HEIGHT, plain_days(), {across, failed, reached}, {});
    ASSERT_EQ(plan.bars.size(), 3u);
    // A third of the 9-pixel bar.
    const std::vector<ChartRect> strips = {{x_at(22), row_y(2) + 1, x_at(24) - x_at(22), 3},
                                           {x_at(0), row_y(3) + 1, x_at(6) - x_at(0), 3}};
    EXPECT_EQ(plan.shallow_marks, strips);
    EXPECT_EQ(plan.failure_marks.size(), 1u);
}

TEST(WeekChartPlan, RowsAndHoursFollowTheSize) {
    struct Case {
        int32_t width, height;
        int32_t plot_right, row_pitch;
        int32_t six_hours_x;
    };
    const Case cases[] = {
        {WIDTH, HEIGHT, 68 + 960, 12, x_at(6)},
        {920, 94, 794, 11, 68 + (794 - 68) / 4 + 1},  // the window's default: 726 / 4 = 181.5 rounds up
        {1160, 249, 1034, 33, 68 + 966 / 4 + 1},
        {599, 94, 589, 11, 68 + 521 / 4},  // no room for the legend: 130.25 rounds down
        {10, 10, 69, 2, 68},  // too small for anything: still ordered, nothing negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const WeekChartPlan plan = plan_week_chart(c.width, c.height, plain_days(), {}, {});
        EXPECT_EQ(plan.plot_left, WEEK_LABEL_WIDTH);
        EXPECT_EQ(plan.plot_right, c.plot_right);
        EXPECT_EQ(plan.legend_x, c.width >= WEEK_LEGEND_MIN_CHART ? c.plot_right + WEEK_RIGHT_MARGIN : 0);
        for (int32_t day = 0; day < WEEK_DAYS; ++day) {
            const ChartRect& row = plan.rows[static_cast<size_t>(day)];
            EXPECT_EQ(row.y, WEEK_AXIS_HEIGHT + day * c.row_pitch);
            EXPECT_EQ(row.height, c.row_pitch - 1);
            EXPECT_EQ(row.width, c.plot_right - WEEK_LABEL_WIDTH);
        }
        ASSERT_EQ(plan.ticks.size(), 9u);  // 0, 3, ..., 24 h
        EXPECT_EQ(plan.ticks.front().x, plan.plot_left);
        EXPECT_EQ(plan.ticks.back().x, plan.plot_right);
        EXPECT_EQ(plan.ticks[2].x, c.six_hours_x);
        EXPECT_TRUE(plan.ticks[2].labelled);
        EXPECT_FALSE(plan.ticks[1].labelled);
    }
}

TEST(WeekChartPlan, ChargeLineIsCutAtMidnightsAndInterpolated) {
    struct Case {
        const char* name;
        std::vector<WeekCharge> charge;
        std::vector<std::vector<ChartPoint>> lines;
    };
    // Rows are 11 high: 100% on a row's top, 0% on its bottom, 10 pixels between.
    const Case cases[] = {
        {"within a day", {{12 * HOUR, 100}, {18 * HOUR, 50}}, {{{x_at(12), 14}, {x_at(18), 19}}}},
        {"across midnight",
         {{12 * HOUR, 100}, {DAY + 12 * HOUR, 50}},
         {{{x_at(12), 14}, {x_at(24), 17}}, {{x_at(0), 29}, {x_at(12), 31}}}},  // 75% at midnight
        {"three points", {{HOUR, 80}, {2 * HOUR, 70}, {3 * HOUR, 90}},
         {{{x_at(1), 16}, {x_at(2), 17}, {x_at(3), 15}}}},
        {"clamped to 0..100", {{HOUR, 130}, {2 * HOUR, -5}}, {{{x_at(1), 14}, {x_at(2), 24}}}},
        {"before the week only", {{-5 * HOUR, 80}, {-1 * HOUR, 70}}, {}},
        {"one point is no line", {{HOUR, 80}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WeekChartPlan plan = plan_week_chart(WIDTH, HEIGHT, plain_days(), {}, c.charge);
        EXPECT_EQ(plan.charge_lines, c.lines);
    }
}

TEST(WeekDays, SevenLocalDaysEndingWithTheLastMomentsDay) {
    struct Case {
        const char* zone;
        double last_moment;
        double first_start;
        std::array<double, 7> lengths_in_hours;
        const char* first_label;
        const char* last_label;
    };
    const Case cases[] = {
        {"UTC0", 1741483200, 1740960000, {24, 24, 24, 24, 24, 24, 24}, "Mon 03-03", "Sun 03-09"},  // 2025-03-09 01:20
        // Summer time begins on Sunday 2025-03-30: that day has 23 hours.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1743415200, 1742857200, {24, 24, 24, 24, 24, 23, 24}, "Tue 03-25",
         "Mon 03-31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedEnv zone("TZ", std::string(c.zone));
        tzset();
        const WeekDays days = week_ending_at(c.last_moment);
        EXPECT_EQ(days.starts[0], c.first_start);
        for (size_t day = 0; day < 7; ++day) {
            EXPECT_EQ(days.starts[day + 1] - days.starts[day], c.lengths_in_hours[day] * HOUR) << day;
        }
        EXPECT_LE(days.starts[6], c.last_moment);
        EXPECT_GT(days.starts[7], c.last_moment);
        EXPECT_EQ(days.labels.front(), c.first_label);
        EXPECT_EQ(days.labels.back(), c.last_label);
    }
    tzset();
}

// On the days summer time begins and ends a bar stands at its clock times:
// the missing hour is empty, the repeated one folded, and nothing runs past
// the right edge.
TEST(WeekChartPlan, BarsStandAtTheirLocalClockTimesOnSummerTimeChanges) {
    struct Case {
        const char* what;
        double start, end;  // seconds since 1970
        double from_hours, to_hours;
    };
    const Case cases[] = {
        // 2025-03-30 has 23 hours in Berlin: 02:00 CET is 03:00 CEST.
        {"04:00-05:00 CEST after the spring change", 1743300000, 1743303600, 4, 5},
        {"01:00-03:30 across the missing hour", 1743292800, 1743298200, 1, 3.5},
        // 2025-10-26 has 25 hours: 03:00 CEST is 02:00 CET.
        {"04:00-05:00 CET after the autumn change", 1761447600, 1761451200, 4, 5},
        {"22:00 to midnight", 1761512400, 1761519600, 22, 24},
        {"the repeated 02:30-02:45 CET, folded", 1761442200, 1761443100, 2.5, 2.75},
    };
    ScopedEnv zone("TZ", std::string("CET-1CEST,M3.5.0,M10.5.0/3"));
    tzset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WeekDays days = week_ending_at(c.start);
        const WeekChartPlan plan = plan_week_chart(WIDTH, HEIGHT, days, {{c.start, c.end}}, {});
        ASSERT_EQ(plan.bars.size(), 1u);
        EXPECT_EQ(plan.bars[0], bar(6, x_at(c.from_hours), x_at(c.to_hours)));
    }
    tzset();
}

}  // namespace

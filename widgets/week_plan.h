#pragma once
// The week chart's plan: one row per day, the hours across, each sleep a
// bar, failed attempts and shallow sleeps marked, the battery's charge as a line. Pure: plain
// numbers in, pixel positions out, no X.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- What the chart shows ----------------------------------------------------

// The three looks of a sleep: s2idle, deep (and shallow, mem, S3), hibernate.
enum class SleepShade : uint8_t { s2idle, deep, hibernate };
inline constexpr size_t SLEEP_SHADE_COUNT = 3;

// How a sleep that did not simply wake is drawn: no wake recorded, or a
// hibernation whose image was never restored, each a hollow bar up to the
// log's end or the next sleep.
enum class WeekMark : uint8_t { none, no_wake, resume_failed };

// One sleep on the wall clock, seconds since 1970.
struct WeekSleep {
    double start = 0.0;
    double end = 0.0;
    SleepShade shade = SleepShade::deep;
    bool failed = false;  // failed or aborted: a red mark at its start
    WeekMark mark = WeekMark::none;
    // Asleep, yet under half of it in the hardware's low-power state: a
    // strip a third of its bar's height along the bar's top.
    bool shallow = false;
};

// One point of the battery's history.
struct WeekCharge {
    double time = 0.0;  // seconds since 1970
    double percent = 0.0;
};

inline constexpr int32_t WEEK_DAYS = 7;

// The days shown, oldest first: day i runs from starts[i] to starts[i + 1]
// (local midnights, so a day may have 23 or 25 hours), with its label. A
// moment is placed by its local clock time: from clock_change_at[i] on, the
// day's clock runs clock_change_seconds[i] ahead of the time elapsed since
// its midnight (+3600 after summer time begins, so the missing hour stays
// empty; -3600 after it ends, so the repeated hour is drawn folded).
struct WeekDays {
    std::array<double, WEEK_DAYS + 1> starts{};
    std::array<std::string, WEEK_DAYS> labels;
    std::array<double, WEEK_DAYS> clock_change_at{};
    std::array<double, WEEK_DAYS> clock_change_seconds{};
};

// The seven local days ending with the day that holds `last_moment`,
// labelled "Mon 03-03". Reads the time zone.
WeekDays week_ending_at(double last_moment);

// --- The plan ------------------------------------------------------------------

struct ChartRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ChartRect&, const ChartRect&) = default;
};

struct ChartBar {
    ChartRect rect;
    SleepShade shade = SleepShade::deep;
    WeekMark mark = WeekMark::none;  // none: filled; else hollow
    friend bool operator==(const ChartBar&, const ChartBar&) = default;
};

struct ChartPoint {
    int32_t x = 0, y = 0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartTick {
    int32_t x = 0;
    int32_t hour = 0;
    bool labelled = false;  // every 6 hours
};

// Where everything falls, in pixels from the chart's top-left corner.
struct WeekChartPlan {
    int32_t plot_left = 0;   // the x of 0 h
    int32_t plot_right = 0;  // the x of 24 h
    int32_t axis_y = 0;      // the baseline of the hour labels
    std::array<ChartRect, WEEK_DAYS> rows;  // one per day, oldest on top
    std::vector<ChartTick> ticks;           // 0, 3, ..., 24 h
    std::vector<ChartBar> bars;             // a sleep across midnight gives two
    std::vector<ChartRect> failure_marks;
    std::vector<ChartRect> shallow_marks;  // one per bar of a shallow sleep
    std::vector<std::vector<ChartPoint>> charge_lines;  // one polyline per day it crosses
    int32_t legend_x = 0;  // the legend's column right of the plot; 0: no room for it
};

// Room left of the plot for the day labels, and above it for the hours.
inline constexpr int32_t WEEK_LABEL_WIDTH = 68;
inline constexpr int32_t WEEK_AXIS_HEIGHT = 14;
inline constexpr int32_t WEEK_RIGHT_MARGIN = 10;
// The legend's column right of the plot, in a chart at least this wide.
inline constexpr int32_t WEEK_LEGEND_WIDTH = 116;
inline constexpr int32_t WEEK_LEGEND_MIN_CHART = 600;
// A bar is at least this wide, so that a sleep of seconds shows.
inline constexpr int32_t WEEK_MIN_BAR_WIDTH = 3;

// Pure: the plan for a chart of `width` by `height` over `days`. Sleeps and
// charge points outside the week are left out; a bar is at least
// WEEK_MIN_BAR_WIDTH pixels wide; 100% lies on a row's top, 0% on its bottom.
WeekChartPlan plan_week_chart(int32_t width, int32_t height, const WeekDays& days,
                              const std::vector<WeekSleep>& sleeps, const std::vector<WeekCharge>& charge);

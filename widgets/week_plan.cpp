#include "widgets/week_plan.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr double DAY_SECONDS = 24.0 * 3600.0;
constexpr int32_t TICK_HOURS = 3;
constexpr int32_t LABELLED_TICK_HOURS = 6;
constexpr int32_t FAILURE_MARK_WIDTH = 2;
// A third of the bar, and never thinner than a line between two rows.
int32_t shallow_mark_height(int32_t bar_height) { return std::min(bar_height, std::max(2, bar_height / 3)); }

int32_t nearest(double value) {
    return static_cast<int32_t>(std::lround(value));
}

// The x of a moment of day `day` by its local clock time on the 0-24 h axis.
int32_t x_of(const WeekChartPlan& plan, const WeekDays& days, int32_t day, double moment) {
    const size_t index = static_cast<size_t>(day);
    double clock = moment - days.starts[index];
    if (days.clock_change_seconds[index] != 0.0 && moment >= days.clock_change_at[index])
        clock += days.clock_change_seconds[index];
    const double share = std::clamp(clock / DAY_SECONDS, 0.0, 1.0);
    const int32_t x = plan.plot_left + nearest(share * (plan.plot_right - plan.plot_left));
    return std::clamp(x, plan.plot_left, plan.plot_right);
}

int32_t y_of(const ChartRect& row, double percent) {
    const double from_top = (100.0 - std::clamp(percent, 0.0, 100.0)) / 100.0;
    return row.y + nearest(from_top * (row.height - 1));
}

double day_start(const WeekDays& days, int32_t day) { return days.starts[static_cast<size_t>(day)]; }
double day_end(const WeekDays& days, int32_t day) { return days.starts[static_cast<size_t>(day) + 1]; }

void plan_rows(WeekChartPlan& plan, int32_t height) {
    const int32_t pitch = std::max(2, (height - WEEK_AXIS_HEIGHT - 2) / WEEK_DAYS);
    for (int32_t day = 0; day < WEEK_DAYS; ++day) {
        plan.rows[static_cast<size_t>(day)] = {plan.plot_left, WEEK_AXIS_HEIGHT + day * pitch,
                                               plan.plot_right - plan.plot_left, pitch - 1};
    }
}

void plan_ticks(WeekChartPlan& plan) {
    for (int32_t hour = 0; hour <= 24; hour += TICK_HOURS) {
        const int32_t x = plan.plot_left + nearest(hour / 24.0 * (plan.plot_right - plan.plot_left));
        plan.ticks.push_back({x, hour, hour % LABELLED_TICK_HOURS == 0});
    }
}

// A sleep's pieces, one per day it touches; a failed attempt is a mark at its start.
void plan_sleep(WeekChartPlan& plan, const WeekDays& days, const WeekSleep& sleep) {
    for (int32_t day = 0; day < WEEK_DAYS; ++day) {
        const ChartRect& row = plan.rows[static_cast<size_t>(day)];
        if (sleep.failed) {
            if (sleep.start < day_start(days, day) || sleep.start >= day_end(days, day)) continue;
            // Just left of its start, so that a sleep right after it (a retry) stays visible.
            const int32_t x = std::clamp(x_of(plan, days, day, sleep.start) - FAILURE_MARK_WIDTH, plan.plot_left,
                                         plan.plot_right - FAILURE_MARK_WIDTH);
            plan.failure_marks.push_back({x, row.y, FAILURE_MARK_WIDTH, row.height});
            continue;
        }
        const double from = std::max(sleep.start, day_start(days, day));
        const double to = std::min(sleep.end, day_end(days, day));
        if (from >= to) continue;
        const int32_t x0 = std::min(x_of(plan, days, day, from), plan.plot_right - WEEK_MIN_BAR_WIDTH);
        const int32_t x1 = std::max(x_of(plan, days, day, to), x0 + WEEK_MIN_BAR_WIDTH);
        const ChartRect rect{x0, row.y + 1, x1 - x0, std::max(1, row.height - 2)};
        plan.bars.push_back({rect, sleep.shade, sleep.mark});
        if (sleep.shallow)
            plan.shallow_marks.push_back({rect.x, rect.y, rect.width, shallow_mark_height(rect.height)});
    }
}

double charge_at(const WeekCharge& a, const WeekCharge& b, double moment) {
    if (b.time <= a.time) return b.percent;
    return a.percent + (b.percent - a.percent) * (moment - a.time) / (b.time - a.time);
}

// The history cut at midnights: each day's row gets the part of the line
// that falls in it, ends interpolated at the day's edges.
void plan_charge(WeekChartPlan& plan, const WeekDays& days, const std::vector<WeekCharge>& charge) {
    for (int32_t day = 0; day < WEEK_DAYS; ++day) {
        const ChartRect& row = plan.rows[static_cast<size_t>(day)];
        std::vector<ChartPoint> line;
        auto add = [&](ChartPoint point) {
            if (line.empty() || !(line.back() == point)) line.push_back(point);
        };
        for (size_t i = 0; i + 1 < charge.size(); ++i) {
            const WeekCharge& a = charge[i];
            const WeekCharge& b = charge[i + 1];
            const double from = std::max(a.time, day_start(days, day));
            const double to = std::min(b.time, day_end(days, day));
            if (from > to) continue;
            add({x_of(plan, days, day, from), y_of(row, charge_at(a, b, from))});
            add({x_of(plan, days, day, to), y_of(row, charge_at(a, b, to))});
        }
        if (line.size() >= 2) plan.charge_lines.push_back(std::move(line));
    }
}

long zone_offset_at(double moment) {
    const std::time_t time = static_cast<std::time_t>(std::floor(moment));
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_gmtoff;
}

// Where a day that is not 24 hours long changes its clock: the first second
// with the day's last offset, found by halving.
void find_clock_change(WeekDays& days, size_t day) {
    const double start = days.starts[day];
    const double end = days.starts[day + 1];
    const double change = DAY_SECONDS - (end - start);
    if (change == 0.0) return;
    const long last_offset = zone_offset_at(end - 1);
    double low = start, high = end - 1;  // offset(low) differs, offset(high) is the last
    while (high - low > 1.0) {
        const double middle = std::floor((low + high) / 2);
        (zone_offset_at(middle) == last_offset ? high : low) = middle;
    }
    days.clock_change_at[day] = high;
    days.clock_change_seconds[day] = change;
}

}  // namespace

WeekDays week_ending_at(double last_moment) {
    WeekDays days;
    const std::time_t moment = static_cast<std::time_t>(std::floor(last_moment));
    std::tm last{};
    localtime_r(&moment, &last);
    for (int32_t day = 0; day <= WEEK_DAYS; ++day) {
        std::tm midnight = last;
        midnight.tm_mday += day - (WEEK_DAYS - 1);
        midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
        midnight.tm_isdst = -1;  // mktime finds whether summer time holds then
        const std::time_t start = std::mktime(&midnight);
        days.starts[static_cast<size_t>(day)] = static_cast<double>(start);
        if (day > 0) find_clock_change(days, static_cast<size_t>(day) - 1);
        if (day == WEEK_DAYS) break;
        char label[32];
        std::strftime(label, sizeof label, "%a %m-%d", &midnight);
        days.labels[static_cast<size_t>(day)] = label;
    }
    return days;
}

WeekChartPlan plan_week_chart(int32_t width, int32_t height, const WeekDays& days,
                              const std::vector<WeekSleep>& sleeps, const std::vector<WeekCharge>& charge) {
    WeekChartPlan plan;
    plan.plot_left = WEEK_LABEL_WIDTH;
    const bool legend = width >= WEEK_LEGEND_MIN_CHART;
    plan.plot_right = std::max(plan.plot_left + 1, width - WEEK_RIGHT_MARGIN - (legend ? WEEK_LEGEND_WIDTH : 0));
    plan.legend_x = legend ? plan.plot_right + WEEK_RIGHT_MARGIN : 0;
    plan.axis_y = WEEK_AXIS_HEIGHT - 3;
    plan_rows(plan, height);
    plan_ticks(plan);
    for (const WeekSleep& sleep : sleeps) plan_sleep(plan, days, sleep);
    plan_charge(plan, days, charge);
    return plan;
}

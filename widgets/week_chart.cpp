#include "widgets/week_chart.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "frame/themes.h"
#include "toolkit/paint_log.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

constexpr double DAY_SECONDS = 24.0 * 3600.0;
constexpr int32_t TICK_HOURS = 3;
constexpr int32_t LABELLED_TICK_HOURS = 6;
constexpr int32_t FAILURE_MARK_WIDTH = 2;

int32_t nearest(double value) {
    return static_cast<int32_t>(std::lround(value));
}

// The x of a moment of day `day`, on a scale of 24 hours whatever the day's
// length (a 25-hour day runs into the right edge).
int32_t x_of(const WeekChartPlan& plan, const WeekDays& days, int32_t day, double moment) {
    const double share = (moment - days.starts[static_cast<size_t>(day)]) / DAY_SECONDS;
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
            const int32_t x = std::min(x_of(plan, days, day, sleep.start), plan.plot_right - FAILURE_MARK_WIDTH);
            plan.failure_marks.push_back({x, row.y, FAILURE_MARK_WIDTH, row.height});
            continue;
        }
        const double from = std::max(sleep.start, day_start(days, day));
        const double to = std::min(sleep.end, day_end(days, day));
        if (from >= to) continue;
        const int32_t x0 = std::min(x_of(plan, days, day, from), plan.plot_right - 1);
        const int32_t x1 = std::max(x_of(plan, days, day, to), x0 + 1);
        plan.bars.push_back({{x0, row.y + 1, x1 - x0, std::max(1, row.height - 2)}, sleep.shade});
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

Rgb theme_or(ThemeSlot slot, Rgb fallback) {
    return pick_theme_color(theme_slot(selected_theme(), slot), fallback);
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
    plan.plot_right = std::max(plan.plot_left + 1, width - WEEK_RIGHT_MARGIN);
    plan.axis_y = WEEK_AXIS_HEIGHT - 3;
    plan_rows(plan, height);
    plan_ticks(plan);
    for (const WeekSleep& sleep : sleeps) plan_sleep(plan, days, sleep);
    plan_charge(plan, days, charge);
    return plan;
}

WeekChart make_week_chart(Display* display, int32_t screen, Window window, GC gc, DrawContext& context,
                          int32_t x, int32_t y, int32_t width, int32_t height) {
    WeekChart chart;
    chart.widget = make_widget(display, screen, window, gc, context, x, y, width, height, "WeekChart", "");
    WeekChartColors& colors = chart.colors;
    colors.background = theme_or(ThemeSlot::surface, colors.background);
    colors.grid = theme_or(ThemeSlot::border, colors.grid);
    colors.text = theme_or(ThemeSlot::text, colors.text);
    colors.shades = {theme_or(ThemeSlot::blue, colors.shades[0]), theme_or(ThemeSlot::green, colors.shades[1]),
                     theme_or(ThemeSlot::magenta, colors.shades[2])};
    colors.failure = theme_or(ThemeSlot::red, colors.failure);
    colors.charge = theme_or(ThemeSlot::orange, colors.charge);
    chart.days = week_ending_at(static_cast<double>(std::time(nullptr)));
    return chart;
}

namespace {

void set_color(const WeekChart& chart, Rgb rgb) {
    const Widget& w = chart.widget;
    XSetForeground(w.display, w.gc, style_color(*w.context, rgb));
}

void paint_axis(const WeekChart& chart, const WeekChartPlan& plan, const XFontStruct* font) {
    const Widget& w = chart.widget;
    const ChartRect& first = plan.rows.front();
    const ChartRect& last = plan.rows.back();
    set_color(chart, chart.colors.grid);
    for (const ChartTick& tick : plan.ticks) {
        draw_line(w.display, w.window, w.gc, w.left + tick.x, w.top + first.y, w.left + tick.x,
                  w.top + last.y + last.height - 1);
    }
    if (!font) return;
    set_color(chart, chart.colors.text);
    for (const ChartTick& tick : plan.ticks) {
        if (!tick.labelled) continue;
        const std::string text = std::to_string(tick.hour);
        const int32_t x = w.left + tick.x - text_width(font, text) / 2;
        draw_string(w.display, w.window, w.gc, font, x, w.top + plan.axis_y, text);
    }
    for (size_t day = 0; day < plan.rows.size(); ++day) {
        const ChartRect& row = plan.rows[day];
        const int32_t baseline = row.y + (row.height + font->ascent - font->descent) / 2;
        draw_string(w.display, w.window, w.gc, font, w.left + 4, w.top + baseline, chart.days.labels[day]);
    }
}

void fill(const WeekChart& chart, const ChartRect& rect) {
    const Widget& w = chart.widget;
    fill_rectangle(w.display, w.window, w.gc, w.left + rect.x, w.top + rect.y, rect.width, rect.height);
}

}  // namespace

void paint(WeekChart& chart) {
    Widget& w = chart.widget;
    if (!w.visible) return;
    const Style style = find_style(*w.context, w.style_name);
    const int32_t width = w.right - w.left;
    const int32_t height = w.bottom - w.top;
    const WeekChartPlan plan = plan_week_chart(width, height, chart.days, chart.sleeps, chart.charge);
    set_color(chart, chart.colors.background);
    fill_rectangle(w.display, w.window, w.gc, w.left, w.top, width, height);
    XGCValues values;
    values.line_width = 1;
    XChangeGC(w.display, w.gc, GCLineWidth, &values);
    if (style.font) XSetFont(w.display, w.gc, style.font->fid);
    paint_axis(chart, plan, style.font);
    for (const ChartBar& bar : plan.bars) {
        set_color(chart, chart.colors.shades[static_cast<size_t>(bar.shade)]);
        fill(chart, bar.rect);
    }
    set_color(chart, chart.colors.failure);
    for (const ChartRect& mark : plan.failure_marks) fill(chart, mark);
    set_color(chart, chart.colors.charge);
    for (const std::vector<ChartPoint>& line : plan.charge_lines) {
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            draw_line(w.display, w.window, w.gc, w.left + line[i].x, w.top + line[i].y, w.left + line[i + 1].x,
                      w.top + line[i + 1].y);
        }
    }
    XFlush(w.display);
}

#include "widgets/week_chart.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>

#include "frame/themes.h"
#include "toolkit/contrast.h"
#include "toolkit/paint_log.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

Rgb theme_or(const ThemeEntry* theme, ThemeSlot slot, Rgb fallback) {
    const ThemeColor* color = theme_slot(theme, slot);
    return color ? Rgb{color->red, color->green, color->blue} : fallback;
}

}  // namespace

WeekChartColors week_chart_colors(const ThemeEntry* theme) {
    WeekChartColors colors;
    colors.background = theme_or(theme, ThemeSlot::surface, colors.background);
    colors.grid = theme_or(theme, ThemeSlot::border, colors.grid);
    colors.text = theme_or(theme, ThemeSlot::text, colors.text);
    colors.shades = {theme_or(theme, ThemeSlot::blue, colors.shades[0]), theme_or(theme, ThemeSlot::green, colors.shades[1]),
                     theme_or(theme, ThemeSlot::magenta, colors.shades[2])};
    colors.failure = theme_or(theme, ThemeSlot::red, colors.failure);
    colors.charge = theme_or(theme, ThemeSlot::orange, colors.charge);
    // A bar, a mark or the line that fades into the ground is moved toward
    // the text until it stands out; one that does keeps the theme's colour.
    for (Rgb& shade : colors.shades) shade = visible_against(shade, colors.background, colors.text);
    colors.failure = visible_against(colors.failure, colors.background, colors.text);
    colors.charge = visible_against(colors.charge, colors.background, colors.text);
    return colors;
}

WeekChart make_week_chart(int32_t x, int32_t y, int32_t width, int32_t height) {
    WeekChart chart;
    chart.widget = make_widget(x, y, width, height, "");
    chart.colors = week_chart_colors(selected_theme());
    chart.days = week_ending_at(static_cast<double>(std::time(nullptr)));
    return chart;
}

namespace {

void set_color(const Painter& p, Rgb rgb) {
    XSetForeground(p.display, p.gc, style_color(*p.context, rgb));
}

void paint_axis(const WeekChart& chart, const Painter& p, const WeekChartPlan& plan, const XFontStruct* font) {
    const Widget& w = chart.widget;
    const ChartRect& first = plan.rows.front();
    const ChartRect& last = plan.rows.back();
    set_color(p, chart.colors.grid);
    for (const ChartTick& tick : plan.ticks) {
        draw_line(p.display, p.drawable, p.gc, w.left + tick.x, w.top + first.y, w.left + tick.x,
                  w.top + last.y + last.height - 1);
    }
    if (!font) return;
    set_color(p, chart.colors.text);
    for (const ChartTick& tick : plan.ticks) {
        if (!tick.labelled) continue;
        const std::string text = std::to_string(tick.hour);
        const int32_t x = w.left + tick.x - text_width(font, text) / 2;
        draw_string(p.display, p.drawable, p.gc, font, x, w.top + plan.axis_y, text);
    }
    for (size_t day = 0; day < plan.rows.size(); ++day) {
        const ChartRect& row = plan.rows[day];
        const int32_t baseline = row.y + (row.height + font->ascent - font->descent) / 2;
        draw_string(p.display, p.drawable, p.gc, font, w.left + 4, w.top + baseline, chart.days.labels[day]);
    }
}

void fill(const WeekChart& chart, const Painter& p, const ChartRect& rect) {
    const Widget& w = chart.widget;
    fill_rectangle(p.display, p.drawable, p.gc, w.left + rect.x, w.top + rect.y, rect.width, rect.height);
}

void outline(const WeekChart& chart, const Painter& p, const ChartRect& rect) {
    const Widget& w = chart.widget;
    draw_rectangle(p.display, p.drawable, p.gc, w.left + rect.x, w.top + rect.y, rect.width - 1, rect.height - 1);
}

// The legend's entries, top to bottom, as the chart draws them.
enum class LegendSwatch { shade, failure, hollow, shallow, charge };
struct LegendEntry {
    const char* text;
    LegendSwatch swatch;
    SleepShade shade = SleepShade::deep;
};
constexpr LegendEntry LEGEND[] = {
    {"deep", LegendSwatch::shade, SleepShade::deep},
    {"s2idle", LegendSwatch::shade, SleepShade::s2idle},
    {"hibernate", LegendSwatch::shade, SleepShade::hibernate},
    {"failed", LegendSwatch::failure},
    {"never woke", LegendSwatch::hollow},
    {"shallow sleep", LegendSwatch::shallow},
    {"charge 0-100%", LegendSwatch::charge},
};
constexpr int32_t LEGEND_PITCH = 13;
constexpr int32_t SWATCH = 9;

void paint_legend(const WeekChart& chart, const Painter& p, const WeekChartPlan& plan, const XFontStruct* font) {
    if (plan.legend_x == 0 || !font) return;
    const Widget& w = chart.widget;
    const int32_t height = w.bottom - w.top;
    for (size_t i = 0; i < std::size(LEGEND); ++i) {
        const LegendEntry& entry = LEGEND[i];
        const int32_t top = WEEK_AXIS_HEIGHT + static_cast<int32_t>(i) * LEGEND_PITCH;
        if (top + LEGEND_PITCH > height) break;
        const ChartRect swatch{plan.legend_x, top + 2, SWATCH, SWATCH};
        switch (entry.swatch) {
        case LegendSwatch::shade:
            set_color(p, chart.colors.shades[static_cast<size_t>(entry.shade)]);
            fill(chart, p, swatch);
            break;
        case LegendSwatch::failure:
            set_color(p, chart.colors.failure);
            fill(chart, p, {swatch.x + 3, swatch.y, 2, SWATCH});
            break;
        case LegendSwatch::hollow:
            set_color(p, chart.colors.shades[static_cast<size_t>(SleepShade::deep)]);
            outline(chart, p, swatch);
            break;
        case LegendSwatch::shallow:  // a bar topped with red, as a sleep under half in hardware sleep
            set_color(p, chart.colors.shades[static_cast<size_t>(SleepShade::s2idle)]);
            fill(chart, p, swatch);
            set_color(p, chart.colors.failure);
            fill(chart, p, {swatch.x, swatch.y, SWATCH, 2});
            break;
        case LegendSwatch::charge:  // a rising line beside the rows' own axis: 0% below, 100% on top
            set_color(p, chart.colors.charge);
            draw_line(p.display, p.drawable, p.gc, w.left + swatch.x, w.top + swatch.y + SWATCH - 1,
                      w.left + swatch.x + SWATCH - 4, w.top + swatch.y + 1);
            fill(chart, p, {swatch.x + SWATCH - 3, swatch.y, 1, SWATCH});
            fill(chart, p, {swatch.x + SWATCH - 3, swatch.y, 3, 1});
            fill(chart, p, {swatch.x + SWATCH - 3, swatch.y + SWATCH - 1, 3, 1});
            break;
        }
        set_color(p, chart.colors.text);
        const int32_t baseline = top + (LEGEND_PITCH + font->ascent - font->descent) / 2;
        draw_string(p.display, p.drawable, p.gc, font, w.left + plan.legend_x + SWATCH + 5, w.top + baseline, entry.text);
    }
}

// The charge's own axis right of the plot: in each row a line from 0%
// (the row's bottom) to 100% (its top) with a tick at either end, drawn
// while there is a charge line; a row tall enough for two lines of text
// below the legend names its ends.
constexpr int32_t CHARGE_AXIS_GAP = 3;
void paint_charge_axis(const WeekChart& chart, const Painter& p, const WeekChartPlan& plan, const XFontStruct* font) {
    if (plan.charge_lines.empty()) return;
    const Widget& w = chart.widget;
    const int32_t x = w.left + plan.plot_right + CHARGE_AXIS_GAP;
    const int32_t legend_bottom = WEEK_AXIS_HEIGHT + static_cast<int32_t>(std::size(LEGEND)) * LEGEND_PITCH;
    for (const ChartRect& row : plan.rows) {
        const int32_t top = w.top + row.y, bottom = w.top + row.y + row.height - 1;
        set_color(p, chart.colors.charge);
        fill_rectangle(p.display, p.drawable, p.gc, x, top, 1, bottom - top + 1);
        fill_rectangle(p.display, p.drawable, p.gc, x, top, 3, 1);
        fill_rectangle(p.display, p.drawable, p.gc, x, bottom, 3, 1);
        if (!font || plan.legend_x == 0 || row.y < legend_bottom) continue;
        if (row.height < 2 * (font->ascent + font->descent)) continue;
        set_color(p, chart.colors.text);
        draw_string(p.display, p.drawable, p.gc, font, x + 5, top + font->ascent, "100%");
        draw_string(p.display, p.drawable, p.gc, font, x + 5, bottom, "0%");
    }
}

// The chart's note, centred over the plot's middle rows.
void paint_note(const WeekChart& chart, const Painter& p, const WeekChartPlan& plan, const XFontStruct* font) {
    if (chart.note.empty() || !font) return;
    const Widget& w = chart.widget;
    const ChartRect& middle = plan.rows[WEEK_DAYS / 2];
    const int32_t x = plan.plot_left + std::max(0, (plan.plot_right - plan.plot_left - text_width(font, chart.note)) / 2);
    const int32_t baseline = middle.y + (middle.height + font->ascent - font->descent) / 2;
    set_color(p, chart.colors.text);
    draw_string(p.display, p.drawable, p.gc, font, w.left + x, w.top + baseline, chart.note);
}

}  // namespace

void paint(const WeekChart& chart, const Painter& p) {
    const Widget& w = chart.widget;
    if (!w.visible) return;
    const Style style = find_style(*p.context, w.style_name);
    const int32_t width = w.right - w.left;
    const int32_t height = w.bottom - w.top;
    const WeekChartPlan plan = plan_week_chart(width, height, chart.days, chart.sleeps, chart.charge);
    set_color(p, chart.colors.background);
    fill_rectangle(p.display, p.drawable, p.gc, w.left, w.top, width, height);
    XGCValues values;
    values.line_width = 1;
    XChangeGC(p.display, p.gc, GCLineWidth, &values);
    if (style.font) XSetFont(p.display, p.gc, style.font->fid);
    paint_axis(chart, p, plan, style.font);
    for (const ChartBar& bar : plan.bars) {
        const bool restore_failed = bar.mark == WeekMark::resume_failed;
        set_color(p, restore_failed ? chart.colors.failure : chart.colors.shades[static_cast<size_t>(bar.shade)]);
        if (bar.mark == WeekMark::none) {
            fill(chart, p, bar.rect);
        } else {
            outline(chart, p, bar.rect);
        }
    }
    set_color(p, chart.colors.failure);
    for (const ChartRect& mark : plan.failure_marks) fill(chart, p, mark);
    for (const ChartRect& mark : plan.shallow_marks) fill(chart, p, mark);
    set_color(p, chart.colors.charge);
    for (const std::vector<ChartPoint>& line : plan.charge_lines) {
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            draw_line(p.display, p.drawable, p.gc, w.left + line[i].x, w.top + line[i].y, w.left + line[i + 1].x,
                      w.top + line[i + 1].y);
        }
    }
    paint_charge_axis(chart, p, plan, style.font);
    paint_legend(chart, p, plan, style.font);
    paint_note(chart, p, plan, style.font);
    XFlush(p.display);
}

#pragma once
// A week of sleeps at a glance: one row per day, the hours across, each
// sleep a bar coloured by its state, failed attempts marked in red, sleeps
// that never woke (or never restored) as hollow bars, a shallow sleep's bar
// topped with red, the battery's charge as a line over the rows (0% at a
// row's bottom, 100% at its top, on an axis of its own), and a legend that
// says so. The plan (widgets/week_plan.h)
// says what goes where; paint only draws it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/colors.h"
#include "widgets/week_plan.h"
#include "widgets/widget.h"

// --- The widget ------------------------------------------------------------------

struct WeekChartColors {
    Rgb background{255, 255, 255};
    Rgb grid{215, 215, 215};
    Rgb text{20, 20, 20};
    std::array<Rgb, SLEEP_SHADE_COUNT> shades{Rgb{60, 120, 210}, Rgb{40, 150, 80}, Rgb{150, 80, 180}};
    Rgb failure{210, 40, 40};
    Rgb charge{200, 110, 0};  // 3.7:1 on white
};

struct WeekChart {
    Widget widget;
    WeekChartColors colors;  // the theme's where it has them
    WeekDays days;
    std::vector<WeekSleep> sleeps;
    std::vector<WeekCharge> charge;
    std::string note;  // one line over the plot when its days show nothing: why
};

struct ThemeEntry;

// A theme's chart colours (surface, border, text, blue, green, magenta,
// red, orange; the built-in ones without a theme), each bar, mark and line
// colour keeping 3:1 against the ground (derived from the theme's where
// that fails).
WeekChartColors week_chart_colors(const ThemeEntry* theme);

// Colours from the selected theme.
WeekChart make_week_chart(int32_t x, int32_t y, int32_t width, int32_t height);

void paint(const WeekChart& chart, const Painter& painter);

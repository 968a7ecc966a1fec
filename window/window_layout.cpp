#include "window/window_layout.h"

#include <algorithm>

namespace {

constexpr WidgetRect TITLE_PLACE{20, 12, 920, 30};
constexpr WidgetRect STATUS_PLACE{20, 44, 920, 30};
constexpr WidgetRect TABLE_PLACE{20, 86, 920, 182};
constexpr WidgetRect REFRESH_PLACE{20, 296, 160, 34};
constexpr WidgetRect EXAMPLE_PLACE{208, 296, 180, 34};
constexpr WidgetRect VIEW_PLACE{416, 296, 180, 34};
constexpr WidgetRect SUMMARY_PLACE{20, 344, 920, 30};
constexpr int32_t NOTE_COLUMN_WIDTH = 540;
constexpr int32_t WEEK_CHART_HEIGHT = 94;
constexpr int32_t WEEK_CHART_GAP = 4;

WidgetRect wider(WidgetRect place, int32_t extra) {
    place.width += extra;
    return place;
}

WidgetRect lower(WidgetRect place, int32_t extra) {
    place.y += extra;
    return place;
}

}  // namespace

WindowLayout window_layout(int32_t window_width, int32_t window_height) {
    // A window smaller than the default in a direction shrinks nothing in it.
    const int32_t extra_width = std::max(window_width, LAYOUT_BASE_WIDTH) - LAYOUT_BASE_WIDTH;
    const int32_t extra_height = std::max(window_height, LAYOUT_BASE_HEIGHT) - LAYOUT_BASE_HEIGHT;
    WidgetRect table = wider(TABLE_PLACE, extra_width);
    table.height += extra_height;
    const WidgetRect week{table.x, table.y, table.width, WEEK_CHART_HEIGHT + extra_height / 2};
    const int32_t below_week = week.height + WEEK_CHART_GAP;
    const WidgetRect sleep_table{table.x, table.y + below_week, table.width, table.height - below_week};
    return WindowLayout{
        .title = wider(TITLE_PLACE, extra_width),
        .status = wider(STATUS_PLACE, extra_width),
        .table = table,
        .refresh = lower(REFRESH_PLACE, extra_height),
        .example = lower(EXAMPLE_PLACE, extra_height),
        .view = lower(VIEW_PLACE, extra_height),
        .summary = lower(wider(SUMMARY_PLACE, extra_width), extra_height),
        .note_column_width = NOTE_COLUMN_WIDTH + extra_width,
        .week = week,
        .sleep_table = sleep_table,
    };
}

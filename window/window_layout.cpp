#include "window/window_layout.h"

#include <algorithm>

namespace {

constexpr int32_t MARGIN = 20;
constexpr WidgetRect TITLE_PLACE{20, 12, 920, 30};
constexpr int32_t STATUS_HEIGHT = 30;
constexpr int32_t STATUS_GAP = 2;   // between the title and the status line
constexpr int32_t TABLE_GAP = 12;   // between the status line and the table
constexpr WidgetRect REFRESH_PLACE{20, 296, 160, 34};
constexpr WidgetRect EXAMPLE_PLACE{208, 296, 180, 34};
constexpr WidgetRect VIEW_PLACE{416, 296, 180, 34};
constexpr int32_t BUTTON_GAP = 12;  // between shared buttons in a narrow window
constexpr int32_t BUTTONS_FROM_BOTTOM = LAYOUT_BASE_HEIGHT - 296;
constexpr int32_t BUTTONS_BELOW_TABLE = 296 - 268;
constexpr int32_t SUMMARY_FROM_BOTTOM = LAYOUT_BASE_HEIGHT - 344;
constexpr int32_t SUMMARY_HEIGHT = 30;
constexpr int32_t OTHER_COLUMNS_WIDTH = 56 + 190 + 130;  // "#", "Timestamp", "Type"
constexpr int32_t TABLE_FRAME = 4;
// Seven day rows of one text line (13 pixels) under the hours; the chart
// stands right under the status line, its table where the marker table's
// rows begin.
constexpr int32_t WEEK_CHART_HEIGHT = 107;
constexpr int32_t WEEK_CHART_GAP = 3;
// A table of its header and three rows: 20 + 4 + 3 x 18.
constexpr int32_t TABLE_MIN_HEIGHT = 78;
constexpr int32_t SLEEP_TABLE_MIN_HEIGHT = 84;  // what the default window leaves under the chart

// The three buttons at their places, or, when those do not fit, sharing
// the row in equal parts.
void place_buttons(WindowLayout& layout, int32_t width, int32_t y) {
    const int32_t room = width - 2 * MARGIN;
    if (VIEW_PLACE.x + VIEW_PLACE.width <= MARGIN + room) {
        layout.refresh = {REFRESH_PLACE.x, y, REFRESH_PLACE.width, REFRESH_PLACE.height};
        layout.example = {EXAMPLE_PLACE.x, y, EXAMPLE_PLACE.width, EXAMPLE_PLACE.height};
        layout.view = {VIEW_PLACE.x, y, VIEW_PLACE.width, VIEW_PLACE.height};
        return;
    }
    const int32_t each = (room - 2 * BUTTON_GAP) / 3;
    layout.refresh = {MARGIN, y, each, REFRESH_PLACE.height};
    layout.example = {MARGIN + each + BUTTON_GAP, y, each, EXAMPLE_PLACE.height};
    layout.view = {MARGIN + 2 * (each + BUTTON_GAP), y, each, VIEW_PLACE.height};
}

}  // namespace

WindowLayout window_layout(int32_t window_width, int32_t window_height) {
    // 0: not known yet, the default size.
    const int32_t width = window_width == 0 ? LAYOUT_BASE_WIDTH : std::max(window_width, MIN_WINDOW_WIDTH);
    const int32_t height = window_height == 0 ? LAYOUT_BASE_HEIGHT : std::max(window_height, MIN_WINDOW_HEIGHT);
    const int32_t inner = width - 2 * MARGIN;
    WindowLayout layout;
    const int32_t buttons_y = height - BUTTONS_FROM_BOTTOM;
    const int32_t table_bottom = buttons_y - BUTTONS_BELOW_TABLE;
    const int32_t table_top_with_title = TITLE_PLACE.y + TITLE_PLACE.height + STATUS_GAP + STATUS_HEIGHT + TABLE_GAP;
    layout.title_shown = table_bottom - table_top_with_title >= TABLE_MIN_HEIGHT;
    layout.title = {MARGIN, TITLE_PLACE.y, inner, TITLE_PLACE.height};
    const int32_t status_y = layout.title_shown ? TITLE_PLACE.y + TITLE_PLACE.height + STATUS_GAP : TITLE_PLACE.y;
    layout.status = {MARGIN, status_y, inner, STATUS_HEIGHT};
    const int32_t table_y = status_y + STATUS_HEIGHT + TABLE_GAP;
    layout.table = {MARGIN, table_y, inner, table_bottom - table_y};
    place_buttons(layout, width, buttons_y);
    layout.summary = {MARGIN, height - SUMMARY_FROM_BOTTOM, inner, SUMMARY_HEIGHT};
    layout.note_column_width = inner - TABLE_FRAME - OTHER_COLUMNS_WIDTH;
    const int32_t extra_height = std::max(height, LAYOUT_BASE_HEIGHT) - LAYOUT_BASE_HEIGHT;
    const int32_t week_y = status_y + STATUS_HEIGHT;
    layout.week = {MARGIN, week_y, inner, WEEK_CHART_HEIGHT + extra_height / 2};
    const int32_t sleep_table_y = week_y + layout.week.height + WEEK_CHART_GAP;
    layout.week_shown = table_bottom - sleep_table_y >= SLEEP_TABLE_MIN_HEIGHT;
    layout.sleep_table = layout.week_shown ? WidgetRect{MARGIN, sleep_table_y, inner, table_bottom - sleep_table_y}
                                           : layout.table;
    return layout;
}

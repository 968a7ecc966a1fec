// Where the main window's widgets stand for a window size; no server needed.
#include "window/window_layout.h"

#include <ostream>

// Found by GoogleTest through the argument's namespace, so not in the anonymous one.
std::ostream& operator<<(std::ostream& out, const WidgetRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

// The places of the default window.
const WindowLayout DEFAULT_LAYOUT{
    .title = {20, 12, 920, 30},
    .status = {20, 44, 920, 30},
    .table = {20, 86, 920, 182},
    .refresh = {20, 296, 160, 34},
    .example = {208, 296, 180, 34},
    .view = {416, 296, 180, 34},
    .summary = {20, 344, 920, 30},
    .note_column_width = 540,
    .week = {20, 74, 920, 107},  // right under the status line
    .sleep_table = {20, 184, 920, 84},
};

// The default places grown (or, for a negative `dw`, narrowed) by `dw` and `dh`.
WindowLayout grown(int32_t dw, int32_t dh) {
    return WindowLayout{
        .title = {20, 12, 920 + dw, 30},
        .status = {20, 44, 920 + dw, 30},
        .table = {20, 86, 920 + dw, 182 + dh},
        .refresh = {20, 296 + dh, 160, 34},
        .example = {208, 296 + dh, 180, 34},
        .view = {416, 296 + dh, 180, 34},
        .summary = {20, 344 + dh, 920 + dw, 30},
        .note_column_width = 540 + dw,
        .week = {20, 74, 920 + dw, 107 + dh / 2},
        .sleep_table = {20, 184 + dh / 2, 920 + dw, 84 + dh - dh / 2},
    };
}

// A window `dh` pixels shorter than the default (dh < 0) but with its title:
// the table shrinks, the chart is gone and the sleeps table is the table.
WindowLayout shorter(int32_t dw, int32_t dh) {
    WindowLayout layout = grown(dw, dh);
    layout.week = {20, 74, 920 + dw, 107};
    layout.sleep_table = layout.table;
    layout.week_shown = false;
    return layout;
}

// The minimum window, 460 x 260: the buttons share the row, the title and
// the chart are gone, the status line moved up, a table of three rows.
const WindowLayout MINIMUM_LAYOUT{
    .title = {20, 12, 420, 30},
    .status = {20, 12, 420, 30},
    .table = {20, 54, 420, 84},
    .refresh = {20, 166, 132, 34},
    .example = {164, 166, 132, 34},
    .view = {308, 166, 132, 34},
    .summary = {20, 214, 420, 30},
    .note_column_width = 40,
    .week = {20, 42, 420, 107},
    .sleep_table = {20, 54, 420, 84},
    .title_shown = false,
    .week_shown = false,
};

TEST(WindowLayout, OneRuleForEverySize) {
    struct Case {
        const char* name;
        int32_t width, height;
        WindowLayout expected;
    };
    const Case cases[] = {
        {"default", 960, 390, DEFAULT_LAYOUT},
        {"unknown size", 0, 0, DEFAULT_LAYOUT},
        {"one pixel wider", 961, 390, grown(1, 0)},
        {"wider only", 1200, 390, grown(240, 0)},
        {"taller only", 960, 800, grown(0, 410)},
        {"narrower but taller", 800, 600, grown(-160, 210)},
        {"narrowest with the buttons at their places", 636, 390, grown(-324, 0)},
        {"one pixel shorter: the chart goes", 960, 389, shorter(0, -1)},
        {"shortest with the title", 960, 286, shorter(0, -104)},
        {"minimum", 460, 260, MINIMUM_LAYOUT},
        {"below the minimum", 400, 250, MINIMUM_LAYOUT},
        {"far below it", 1, 1, MINIMUM_LAYOUT},
        {"full screen of 1280x1024", 1278, 1022, grown(318, 632)},
        {"largest geometry", 7680, 4320, grown(6720, 3930)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowLayout layout = window_layout(c.width, c.height);
        EXPECT_EQ(layout.title, c.expected.title);
        EXPECT_EQ(layout.status, c.expected.status);
        EXPECT_EQ(layout.table, c.expected.table);
        EXPECT_EQ(layout.refresh, c.expected.refresh);
        EXPECT_EQ(layout.example, c.expected.example);
        EXPECT_EQ(layout.view, c.expected.view);
        EXPECT_EQ(layout.summary, c.expected.summary);
        EXPECT_EQ(layout.note_column_width, c.expected.note_column_width);
        EXPECT_EQ(layout.week, c.expected.week);
        EXPECT_EQ(layout.sleep_table, c.expected.sleep_table);
        EXPECT_EQ(layout.title_shown, c.expected.title_shown);
        EXPECT_EQ(layout.week_shown, c.expected.week_shown);
    }
}

// At every size from the minimum up: nothing leaves the window or meets
// another widget, the buttons hold their captions (17 glyphs of 7 pixels
// and a frame), and the table keeps a header and three rows.
TEST(WindowLayout, EverySizeKeepsTheWidgetsWholeAndApart) {
    for (int32_t width = MIN_WINDOW_WIDTH; width <= 1400; width += 37) {
        for (int32_t height = MIN_WINDOW_HEIGHT; height <= 900; height += 23) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            const WindowLayout l = window_layout(width, height);
            for (const WidgetRect& r : {l.status, l.table, l.refresh, l.example, l.view, l.summary}) {
                EXPECT_GE(r.x, 0);
                EXPECT_LE(r.x + r.width, width);
                EXPECT_LE(r.y + r.height, height);
            }
            for (const WidgetRect& button : {l.refresh, l.example, l.view}) {
                EXPECT_GE(button.width, 17 * 7 + 8);
            }
            EXPECT_LE(l.refresh.x + l.refresh.width, l.example.x);
            EXPECT_LE(l.example.x + l.example.width, l.view.x);
            if (l.title_shown) {
                EXPECT_LE(l.title.y + l.title.height, l.status.y);
            }
            EXPECT_LE(l.status.y + l.status.height, l.table.y);
            EXPECT_LE(l.table.y + l.table.height, l.refresh.y);
            EXPECT_LE(l.refresh.y + l.refresh.height, l.summary.y);
            EXPECT_GE(l.table.height, 20 + 4 + 3 * 18);
            EXPECT_GE(l.sleep_table.height, 20 + 4 + 3 * 18);
            if (l.week_shown) {
                EXPECT_LE(l.week.y + l.week.height, l.sleep_table.y);
                EXPECT_TRUE(l.title_shown);  // the chart goes before the title
            }
        }
    }
}

// What a grown window keeps: the 20-pixel side margins, the gaps between the
// widgets, the summary's distance from the bottom, and a header that spans
// the table (four columns 56 + 190 + 130 + note, 4 pixels narrower).
TEST(WindowLayout, GrownWindowKeepsMarginsAndGaps) {
    for (const auto& [width, height] : {std::pair{961, 391}, {1500, 900}, {3840, 2160}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const WindowLayout l = window_layout(width, height);
        EXPECT_EQ(width - (l.table.x + l.table.width), 20);
        EXPECT_EQ(width - (l.summary.x + l.summary.width), 20);
        EXPECT_EQ(height - (l.summary.y + l.summary.height), 390 - 374);
        EXPECT_EQ(l.refresh.y - (l.table.y + l.table.height), 296 - 268);
        EXPECT_EQ(l.summary.y - (l.refresh.y + l.refresh.height), 344 - 330);
        EXPECT_EQ(56 + 190 + 130 + l.note_column_width, l.table.width - 4);
    }
}

}  // namespace

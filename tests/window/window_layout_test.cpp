// Where the main window's widgets stand for a window size; no server needed.
#include "window/window_layout.h"

#include <ostream>

// Found by GoogleTest through the argument's namespace, so not in the anonymous one.
std::ostream& operator<<(std::ostream& out, const WidgetRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

// The places of the default window, which every smaller one keeps too.
const WindowLayout DEFAULT_LAYOUT{
    .title = {20, 12, 920, 30},
    .status = {20, 44, 920, 30},
    .table = {20, 86, 920, 182},
    .refresh = {20, 296, 160, 34},
    .example = {208, 296, 180, 34},
    .view = {416, 296, 180, 34},
    .summary = {20, 344, 920, 30},
    .note_column_width = 540,
    .week = {20, 86, 920, 94},
    .sleep_table = {20, 184, 920, 84},
};

// The default places grown by `dw` and `dh`.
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
        .week = {20, 86, 920 + dw, 94 + dh / 2},
        .sleep_table = {20, 184 + dh / 2, 920 + dw, 84 + dh - dh / 2},
    };
}

TEST(WindowLayout, DefaultPlacesGrowWithTheWindowOnly) {
    struct Case {
        const char* name;
        int32_t width, height;
        WindowLayout expected;
    };
    const Case cases[] = {
        {"default", 960, 390, DEFAULT_LAYOUT},
        {"unknown size", 0, 0, DEFAULT_LAYOUT},
        {"smaller", 400, 300, DEFAULT_LAYOUT},
        {"minimum", 200, 150, DEFAULT_LAYOUT},
        {"one pixel wider", 961, 390, grown(1, 0)},
        {"wider only", 1200, 390, grown(240, 0)},
        {"taller only", 960, 800, grown(0, 410)},
        {"narrower but taller", 800, 600, grown(0, 210)},
        {"wider but shorter", 1400, 200, grown(440, 0)},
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

// List views: row counts, keys, scrolling and presses need no server; the
// layout of the four view styles is read from the recorded Xlib calls, and
// the fills, separators and text colours are read back from a real Xvfb window.
#include "widgets/list_view.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/widgets/widget_harness.h"

namespace {

std::vector<ListRow> numbered_rows(int count) {
    std::vector<ListRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back({std::to_string(i)});
    return rows;
}

// The monitor's event list: 920 x 182 at (20, 100), so right 940 and bottom 282.
ListView detached_list(ViewStyle style = ViewStyle::report, int row_count = 20) {
    ListView list = make_list_view(20, 100, 920, 182);
    list.view_style = style;
    list.rows = numbered_rows(row_count);
    return list;
}

TEST(ListViewFields, ConstructorDefaultsAndDemoContent) {
    ListView list = make_list_view(20, 100, 920, 182);
    EXPECT_EQ(list.widget.caption, "TListView");
    EXPECT_TRUE(list.widget.visible && list.widget.enabled);
    EXPECT_FALSE(list.widget.focused);
    EXPECT_EQ(list.view_style, ViewStyle::report);
    ASSERT_EQ(list.columns.size(), 3u);
    EXPECT_EQ(list.columns[0].title, "Name");
    EXPECT_EQ(list.columns[1].width, 70);
    EXPECT_EQ(list.columns[2].title, "Type");
    EXPECT_EQ(list.columns[2].width, 110);
    ASSERT_EQ(list.rows.size(), 6u);
    EXPECT_EQ(list.rows[0], (ListRow{"alpha.txt", "12 KB", "Text file"}));
    EXPECT_EQ(list.rows[5], (ListRow{"zeta.dat", "96 KB", "Data file"}));
    EXPECT_EQ(list.selected_index, 0);
    EXPECT_EQ(list.first_visible, 0);
    EXPECT_EQ(list.header_height, 20);
    EXPECT_EQ(list.row_height, 18);
    EXPECT_EQ(list.background_color, (Rgb{255, 255, 255}));
    EXPECT_EQ(list.selection_color, (Rgb{180, 205, 240}));
    EXPECT_EQ(list.grid_color, (Rgb{215, 215, 215}));
    EXPECT_EQ(list.disabled_color, (Rgb{140, 140, 140}));
    EXPECT_FALSE(list.on_select);

    add_column(list, "Duration / note", 540);
    ASSERT_EQ(list.columns.size(), 4u);
    EXPECT_EQ(list.columns[3].title, "Duration / note");
    EXPECT_EQ(list.columns[3].width, 540);

    select_theme(find_theme("nord"));
    const ListView themed = make_list_view(0, 0, 10, 10);
    select_theme(nullptr);
    EXPECT_EQ(themed.background_color, (Rgb{0x2e, 0x34, 0x40}));
    EXPECT_EQ(themed.grid_color, (Rgb{0x4c, 0x56, 0x6a}));
    EXPECT_EQ(themed.disabled_color, (Rgb{0xd8, 0xde, 0xe9}));
    EXPECT_EQ(themed.selection_color, (Rgb{180, 205, 240}));
}

TEST(ListViewRows, VisibleRowCount) {
    struct Case {
        const char* name;
        ViewStyle style;
        int32_t height;
        int32_t header_height;
        int32_t row_height;
        int32_t expected;
    };
    const Case cases[] = {
        {"the monitor's list", ViewStyle::report, 182, 20, 18, 8},
        {"a taller header", ViewStyle::report, 182, 30, 18, 8},
        {"one row exactly", ViewStyle::report, 42, 20, 18, 1},
        {"one pixel short", ViewStyle::report, 41, 20, 18, 0},
        {"no row height", ViewStyle::report, 182, 20, 0, 0},
        {"small list", ViewStyle::small_list, 182, 20, 18, 8},
        {"large list", ViewStyle::large_list, 182, 20, 18, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list = detached_list(c.style);
        list.widget.bottom = list.widget.top + c.height;
        list.header_height = c.header_height;
        list.row_height = c.row_height;
        EXPECT_EQ(visible_row_count(list), c.expected);
    }
}

class ListViewKeys : public ::testing::Test {
protected:
    // Presses `key` and checks the result, the selection and the scroll position.
    void expect_key(KeySym key, bool taken, int32_t selected, int32_t first) {
        const int before = selections;
        EXPECT_EQ(move_selection(list, key), taken);
        EXPECT_EQ(list.selected_index, selected);
        EXPECT_EQ(list.first_visible, first);
        EXPECT_EQ(selections, before + (taken ? 1 : 0));
    }
    void SetUp() override {
        list.widget.focused = true;
        list.on_select = [this] { ++selections; };
    }

    ListView list = detached_list();
    int selections = 0;
};

TEST_F(ListViewKeys, DownScrollsOneRowAndUpScrollsBack) {
    list.selected_index = 7;
    expect_key(XK_Down, true, 8, 1);
    for (int32_t index = 7; index >= 1; --index) expect_key(XK_Up, true, index, 1);
    expect_key(XK_Up, true, 0, 0);
}

TEST_F(ListViewKeys, EndsKeepTheSelectionButStillSelect) {
    expect_key(XK_Up, true, 0, 0);
    list.selected_index = 19;
    list.first_visible = 12;
    expect_key(XK_Down, true, 19, 12);
    expect_key(XK_Right, true, 19, 12);
    expect_key(XK_Left, true, 18, 12);  // Left acts as Up
}

TEST_F(ListViewKeys, IgnoredWithoutFocusEnabledOrRows) {
    struct Case {
        const char* name;
        bool focused;
        bool enabled;
        int row_count;
        KeySym key;
    };
    const Case cases[] = {
        {"never clicked", false, true, 20, XK_Down},
        {"disabled", true, false, 20, XK_Down},
        {"no rows", true, true, 0, XK_Down},
        {"Home", true, true, 20, XK_Home},
        {"Page Down", true, true, 20, XK_Page_Down},
        {"Return", true, true, 20, XK_Return},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.widget.focused = c.focused;
        list.widget.enabled = c.enabled;
        list.rows = numbered_rows(c.row_count);
        list.selected_index = 3;
        expect_key(c.key, false, 3, 0);
    }
}

TEST_F(ListViewKeys, SelectionPastTheRows) {
    list.rows = numbered_rows(6);
    list.selected_index = 10;
    expect_key(XK_Up, true, 9, 2);  // only subtracts one; the scroll follows it
    list.selected_index = 10;
    list.first_visible = 0;
    expect_key(XK_Down, true, 5, 0);
}

TEST_F(ListViewKeys, IconGridStepsByLine) {
    list.view_style = ViewStyle::icons;
    list.rows = numbered_rows(30);
    list.first_visible = 2;  // plays no part in icons
    list.selected_index = 3;
    expect_key(XK_Down, true, 14, 2);  // 920 / 78 = 11 cells a line
    expect_key(XK_Right, true, 15, 2);
    expect_key(XK_Up, true, 4, 2);
    expect_key(XK_Up, true, 0, 2);
    expect_key(XK_Left, true, 0, 2);
    list.rows = numbered_rows(10);
    list.selected_index = 3;
    expect_key(XK_Down, true, 9, 2);
    list.widget.right = list.widget.left + 50;  // narrower than a cell: still one a line
    expect_key(XK_Up, true, 8, 2);
}

TEST(ListViewRows, EnsureVisibleInEachStyle) {
    struct Case {
        ViewStyle style;
        int32_t selected;
        int32_t first_before;
        int32_t first_after;
    };
    const Case cases[] = {
        {ViewStyle::report, 12, 0, 5},
        {ViewStyle::report, 3, 6, 3},
        {ViewStyle::report, 7, 0, 0},
        {ViewStyle::small_list, 12, 0, 5},
        {ViewStyle::large_list, 12, 0, 8},
        {ViewStyle::icons, 12, 0, 0},
        {ViewStyle::icons, 0, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.style) << " " << c.selected);
        ListView list = detached_list(c.style);
        list.selected_index = c.selected;
        list.first_visible = c.first_before;
        ensure_visible(list);
        EXPECT_EQ(list.first_visible, c.first_after);
    }
}

// Page keys and the wheel move the view, not the selection, and need no
// click first; they ask for a redraw only when the view moved. 20 rows in a
// view of 8: the last page starts at row 12.
TEST(ListViewScroll, PageKeysAndWheel) {
    struct Case {
        const char* name;
        KeySym key;           // NoSymbol: a press of `button` inside the list
        unsigned int button;
        int32_t first_before;
        bool taken;
        int32_t first_after;
        int row_count = 20;
        ViewStyle style = ViewStyle::report;
        bool enabled = true;
    };
    const Case cases[] = {
        {"Page Down", XK_Page_Down, 0, 0, true, 8},
        {"Page Down to the last page", XK_Page_Down, 0, 8, true, 12},
        {"Page Down on the last page", XK_Page_Down, 0, 12, false, 12},
        {"Page Up", XK_Page_Up, 0, 12, true, 4},
        {"Page Up to the top", XK_Page_Up, 0, 4, true, 0},
        {"Home", XK_Home, 0, 9, true, 0},
        {"Home at the top", XK_Home, 0, 0, false, 0},
        {"End", XK_End, 0, 0, true, 12},
        {"keypad End", XK_KP_End, 0, 3, true, 12},
        {"keypad Page Up", XK_KP_Prior, 0, 12, true, 4},
        {"an arrow is not a scroll key", XK_Down, 0, 0, false, 0},
        {"End when every row fits", XK_End, 0, 0, false, 0, 6},
        {"End in a small list", XK_End, 0, 0, true, 12, 20, ViewStyle::small_list},
        {"End in icons", XK_End, 0, 0, false, 0, 40, ViewStyle::icons},
        {"End while disabled", XK_End, 0, 0, false, 0, 20, ViewStyle::report, false},
        {"wheel down", NoSymbol, 5, 0, true, WHEEL_ROWS},
        {"wheel down near the end", NoSymbol, 5, 11, true, 12},
        {"wheel down at the end", NoSymbol, 5, 12, false, 12},
        {"wheel up", NoSymbol, 4, 7, true, 7 - WHEEL_ROWS},
        {"wheel up near the top", NoSymbol, 4, 1, true, 0},
        {"wheel up at the top", NoSymbol, 4, 0, false, 0},
        {"wheel when every row fits", NoSymbol, 5, 0, false, 0, 8},
        {"wheel while disabled", NoSymbol, 5, 0, false, 0, 20, ViewStyle::report, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list = detached_list(c.style, c.row_count);
        list.first_visible = c.first_before;
        list.selected_index = 2;
        list.widget.enabled = c.enabled;
        int selections = 0;
        list.on_select = [&selections] { ++selections; };
        const bool taken = c.key == NoSymbol ? handle_press(list, 300, 150, c.button)
                                             : handle_scroll_key(list, c.key);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(list.first_visible, c.first_after);
        EXPECT_EQ(list.selected_index, 2);
        EXPECT_EQ(selections, 0);
        EXPECT_FALSE(list.widget.focused);
    }
}

TEST(ListViewScroll, WheelOutsideOrOverAHiddenListIsNotTaken) {
    ListView list = detached_list();
    EXPECT_FALSE(handle_press(list, 10, 150, 5));
    list.widget.visible = false;
    EXPECT_FALSE(handle_press(list, 300, 150, 5));
    EXPECT_EQ(list.first_visible, 0);
}

// The newest end is the list's own setting: the marker table's newest rows
// are its last, a list of newest-first records opens at the top.
TEST(ListViewScroll, ScrollToNewestAndResizeKeepTheNewestRowInView) {
    struct Case {
        const char* name;
        ListEnd newest;
        int row_count;
        int32_t first_before;  // -1: scroll_to_newest first
        int32_t new_height;    // 0: no resize
        int32_t first_after;
    };
    // Heights: 182 shows 8 rows, 362 shows 18, 110 shows 4.
    const Case cases[] = {
        {"opens on the last page", ListEnd::last, 100, -1, 0, 92},
        {"opens at the top", ListEnd::first, 100, -1, 0, 0},
        {"few rows open at the top", ListEnd::last, 5, -1, 0, 0},
        {"no rows", ListEnd::last, 0, -1, 0, 0},
        {"taller, at the newest end", ListEnd::last, 100, -1, 362, 82},
        {"shorter, at the newest end", ListEnd::last, 100, -1, 110, 96},
        {"taller, scrolled back: the first row stays", ListEnd::last, 100, 40, 362, 40},
        {"taller than the rows left", ListEnd::last, 20, 5, 362, 2},
        {"taller than all rows", ListEnd::last, 12, 4, 362, 0},
        {"newest first, taller", ListEnd::first, 100, 0, 362, 0},
        {"newest first, scrolled", ListEnd::first, 100, 50, 110, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListView list = detached_list(ViewStyle::report, c.row_count);
        list.newest_end = c.newest;
        if (c.first_before < 0) {
            scroll_to_newest(list);
        } else {
            list.first_visible = c.first_before;
        }
        if (c.new_height > 0) set_bounds(list, 30, 90, 1000, c.new_height);
        EXPECT_EQ(list.first_visible, c.first_after);
        if (c.new_height > 0) {
            EXPECT_EQ(list.widget.left, 30);
            EXPECT_EQ(list.widget.top, 90);
            EXPECT_EQ(list.widget.right, 1030);
            EXPECT_EQ(list.widget.bottom, 90 + c.new_height);
        }
    }
}

TEST(ListViewScroll, ThumbShareAndPosition) {
    struct Case {
        int32_t first, visible, rows;
        ScrollThumb expected;
    };
    // A track of 144 pixels from 122: 8 rows of 18.
    const Case cases[] = {
        {0, 8, 100, {122, 11}},         // 144 * 8 / 100
        {92, 8, 100, {122 + 133, 11}},  // the last page ends on the track's end
        {46, 8, 100, {122 + 66, 11}},
        {0, 8, 20, {122, 57}},
        {12, 8, 20, {122 + 87, 57}},
        {0, 8, 10000, {122, SCROLL_THUMB_MIN}},
        {9992, 8, 10000, {122 + 136, SCROLL_THUMB_MIN}},
        {500, 8, 100, {122 + 133, 11}},  // past the end: as the last page
        {0, 8, 8, {122, 144}},           // everything in view: the whole track
        {0, 8, 0, {122, 144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " of " << c.rows);
        EXPECT_EQ(scroll_thumb(122, 144, c.first, c.visible, c.rows), c.expected);
    }
}

TEST(ListViewPress, PressTable) {
    struct Case {
        const char* name;
        ViewStyle style;
        int row_count;
        int32_t first_visible;
        int32_t x;
        int32_t y;
        unsigned int button = 1;
        bool enabled = true;
        bool visible = true;
        bool rounded = false;
        int32_t row_height = 18;
        bool taken = true;
        bool focused = true;
        int32_t selected = 5;  // the selection before the press
        int selections = 0;
    };
    // Rows start at 100 + 20 + 2 = 122 in the report; cells of 78 x 66 from (24, 104) in icons.
    const Case cases[] = {
        {.name = "header", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 300, .y = 110},
        {.name = "first row", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 300, .y = 127,
         .selected = 0, .selections = 1},
        {.name = "a header pixel past the header", .style = ViewStyle::report, .row_count = 20,
         .first_visible = 0, .x = 300, .y = 120, .selected = 0, .selections = 1},
        {.name = "fourth row, scrolled by 3", .style = ViewStyle::report, .row_count = 20, .first_visible = 3,
         .x = 300, .y = 177, .selected = 6, .selections = 1},
        {.name = "the selected row again", .style = ViewStyle::report, .row_count = 20, .first_visible = 0,
         .x = 300, .y = 122 + 5 * 18, .selected = 5, .selections = 1},
        {.name = "below the last row", .style = ViewStyle::report, .row_count = 3, .first_visible = 0,
         .x = 300, .y = 122 + 3 * 18 + 2},
        {.name = "right edge counts", .style = ViewStyle::report, .row_count = 20, .first_visible = 0,
         .x = 940, .y = 282, .selected = 8, .selections = 1},
        {.name = "right button", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 300,
         .y = 127, .button = 3, .taken = false, .focused = false},
        {.name = "disabled", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 300,
         .y = 127, .enabled = false, .taken = false, .focused = false},
        {.name = "invisible", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 300,
         .y = 127, .visible = false, .taken = false, .focused = false},
        {.name = "outside", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 941,
         .y = 127, .taken = false, .focused = false},
        {.name = "cut-off corner", .style = ViewStyle::report, .row_count = 20, .first_visible = 0, .x = 22,
         .y = 102, .rounded = true, .taken = false, .focused = false},
        {.name = "inside with rounded corners", .style = ViewStyle::report, .row_count = 20,
         .first_visible = 0, .x = 300, .y = 127, .rounded = true, .selected = 0, .selections = 1},
        {.name = "no row height: only the focus", .style = ViewStyle::report, .row_count = 20,
         .first_visible = 0, .x = 300, .y = 127, .row_height = 0},
        {.name = "small list", .style = ViewStyle::small_list, .row_count = 20, .first_visible = 1,
         .x = 300, .y = 100 + 2 + 2 * 20 + 1, .selected = 3, .selections = 1},
        {.name = "large list", .style = ViewStyle::large_list, .row_count = 20, .first_visible = 0,
         .x = 300, .y = 100 + 2 + 30, .selected = 1, .selections = 1},
        {.name = "icon in the second line", .style = ViewStyle::icons, .row_count = 20, .first_visible = 4,
         .x = 24 + 2 * 78 + 10, .y = 104 + 66 + 10, .selected = 13, .selections = 1},
        {.name = "icon past the last item", .style = ViewStyle::icons, .row_count = 12, .first_visible = 0,
         .x = 24 + 2 * 78 + 10, .y = 104 + 66 + 10},
        {.name = "beyond the last grid column", .style = ViewStyle::icons, .row_count = 20,
         .first_visible = 0, .x = 24 + 11 * 78, .y = 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RoundedLookScope> rounded;
        if (c.rounded) rounded.emplace();
        ListView list = detached_list(c.style, c.row_count);
        list.first_visible = c.first_visible;
        list.selected_index = 5;
        list.widget.enabled = c.enabled;
        list.widget.visible = c.visible;
        list.row_height = c.row_height;
        int selections = 0;
        list.on_select = [&selections] { ++selections; };
        EXPECT_EQ(handle_press(list, c.x, c.y, c.button), c.taken);
        EXPECT_EQ(list.widget.focused, c.focused);
        EXPECT_EQ(list.selected_index, c.selected);
        EXPECT_EQ(list.first_visible, c.first_visible);  // a press never scrolls
        EXPECT_EQ(selections, c.selections);
    }
}

TEST(ListViewCells, CutWithTwoDots) {
    const Style fontless;  // 8 pixels a byte
    struct Case {
        const char* text;
        int32_t room;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 48, "abcdef"},   // exactly the room
        {"abcdefg", 48, "abcd.."},  // 48 with the dots
        {"abc", 16, ".."},
        {"abc", 8, ".."},  // nothing is left, the dots stay
        {"ab", 16, "ab"},
        {"", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.room);
        EXPECT_EQ(cut_cell_text(fontless, c.text, c.room), c.expected);
    }
}

class ListPaint : public WidgetWindow {
protected:
    ListView list_of(ViewStyle style, std::vector<ListRow> rows, int32_t height = 182) {
        ListView list = make_list_view(20,
                                       100, 920, height);
        list.view_style = style;
        list.rows = std::move(rows);
        return list;
    }
    // Lines in the grid colour (panel outlines use the style's border colour).
    size_t separators(const ListView& list) {
        const uint32_t grid = pixel_of(list.grid_color);
        size_t count = 0;
        for (const DrawnLine& line : draw_log().lines) count += line.foreground == grid ? 1 : 0;
        return count;
    }
};

TEST_F(ListPaint, ReportHeaderAndCells) {
    // 7 pixels a glyph; header baseline 1 + (20 + 9 - 1) / 2 = 15, cell baseline y + 13.
    ListView list = list_of(ViewStyle::report, {
        {"123456", "abc", "x", "note"},
        {"1234567"},
        {"1", "2", "3", "4", "5", "6"},
    });
    list.columns = {{"#", 56}, {"Timestamp", 16}, {"Type", 15}, {"Note", 100}};
    paint(list, painter());
    const int r0 = 22 + 13, r1 = r0 + 18, r2 = r1 + 18;
    const std::vector<TextAt> expected = {
        {7, 15, "#"}, {63, 15, "Timestamp"}, {79, 15, "Type"}, {94, 15, "Note"},  // titles uncut
        {7, r0, "123456"}, {63, r0, ".."}, {94, r0, "note"},  // 48 px of room; 8; none
        {7, r1, "1234.."},
        {7, r2, "1"}, {63, r2, "2"}, {94, r2, "4"},  // extra cells are not drawn
    };
    EXPECT_EQ(draw_log().texts_from(20, 100), expected);
}

TEST_F(ListPaint, ReportScrollsFromFirstVisible) {
    ListView list = list_of(ViewStyle::report, numbered_rows(20));
    list.columns = {{"#", 56}};
    list.first_visible = 5;
    paint(list, painter());
    std::vector<std::string> cells = draw_log().strings();
    cells.erase(cells.begin());  // the title
    EXPECT_EQ(cells, (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12"}));

    draw_log().clear();
    list.first_visible = -1;
    paint(list, painter());
    EXPECT_EQ(draw_log().strings(), std::vector<std::string>{"#"});
    EXPECT_EQ(separators(list), 0u);
}

TEST_F(ListPaint, SelectedRowFillAndSeparatorsOnTheWindow) {
    ListView list = list_of(ViewStyle::report, numbered_rows(4));
    list.columns = {{"#", 56}};
    list.background_color = Rgb{250, 240, 230};
    list.selected_index = 2;
    paint(list, painter());
    const int x = 600;  // clear of every text
    const int y0 = 122, y1 = y0 + 18, y2 = y1 + 18, y3 = y2 + 18;
    const uint32_t grid = packed(list.grid_color);
    const uint32_t selection = packed(list.selection_color);
    const uint32_t background = packed(list.background_color);
    EXPECT_EQ(pixel_at(x, y0 + 9), background);
    EXPECT_EQ(pixel_at(x, y0 + 18), grid);
    EXPECT_EQ(pixel_at(x, y2), selection);  // the fill covers the separator above it
    EXPECT_EQ(pixel_at(x, y2 + 9), selection);
    EXPECT_EQ(pixel_at(22, y2 + 9), selection);
    EXPECT_EQ(pixel_at(937, y2 + 9), selection);  // left + 2 + w - 4 - 1
    EXPECT_EQ(pixel_at(x, y3), grid);
    EXPECT_EQ(pixel_at(22, y3), grid);
    EXPECT_EQ(pixel_at(937, y3), grid);  // to right - 2, whose end pixel a butt cap leaves out
    EXPECT_EQ(pixel_at(939, y3), packed(WIDGET_COLORS.border));  // the outline
    EXPECT_EQ(pixel_at(x, y3 + 18 + 10), background);  // below the last row

    XClearWindow(display, window);
    list.selected_index = 4;  // past the rows: nothing is marked
    paint(list, painter());
    EXPECT_EQ(count_color(20, 100, 920, 182, list.selection_color), 0);
}

// The bar sits in the 6 pixels left of right - 2 (934..939 less the 2),
// beside the rows (122 to 122 + 8 * 18); a list whose rows fit has none.
TEST_F(ListPaint, ScrollBarOnlyWhenRowsExceedTheView) {
    struct Case {
        const char* name;
        int row_count;
        int32_t first_visible;
        bool bar;
        int thumb_top;  // thumb rows, relative to 122
        int thumb_height;
    };
    const Case cases[] = {
        {"rows fit", 8, 0, false, 0, 0},
        {"top of 20", 20, 0, true, 0, 57},
        {"end of 20", 20, 12, true, 87, 57},
        {"end of 100", 100, 92, true, 133, 11},
    };
    const int bar_x = 940 - 2 - SCROLL_BAR_WIDTH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XClearWindow(display, window);
        ListView list = list_of(ViewStyle::report, numbered_rows(c.row_count));
        list.columns = {{"#", 56}};
        list.background_color = Rgb{250, 240, 230};
        list.selected_index = -1;
        list.first_visible = c.first_visible;
        paint(list, painter());
        const Rgb thumb = WIDGET_COLORS.border;
        const int bar_pixels = SCROLL_BAR_WIDTH * 144;
        if (!c.bar) {
            EXPECT_EQ(count_color(bar_x, 122, SCROLL_BAR_WIDTH, 144, thumb), 0);
            EXPECT_EQ(pixel_at(bar_x + 3, 130), packed(list.background_color));
            continue;
        }
        EXPECT_EQ(count_color(bar_x, 122, SCROLL_BAR_WIDTH, 144, thumb), SCROLL_BAR_WIDTH * c.thumb_height);
        EXPECT_EQ(count_color(bar_x, 122 + c.thumb_top, SCROLL_BAR_WIDTH, c.thumb_height, thumb),
                  SCROLL_BAR_WIDTH * c.thumb_height);
        EXPECT_EQ(count_color(bar_x, 122, SCROLL_BAR_WIDTH, 144, list.grid_color),
                  bar_pixels - SCROLL_BAR_WIDTH * c.thumb_height);
        EXPECT_EQ(pixel_at(bar_x - 1, 130), packed(list.background_color));  // thin: no wider
    }
}

TEST_F(ListPaint, DisabledTextsInDisabledColor) {
    ListView list = list_of(ViewStyle::report, {{"MMMMMM"}});
    list.columns = {{"MMMMMM", 100}};
    paint(list, painter());
    EXPECT_GT(count_color(20, 100, 200, 42, WIDGET_COLORS.text), 40);

    list.widget.enabled = false;
    paint(list, painter());
    EXPECT_GT(count_color(20, 122, 200, 18, list.disabled_color), 20);  // the cell
    EXPECT_GT(count_color(20, 100, 200, 20, list.disabled_color), 20);  // the title
    EXPECT_EQ(count_color(20, 100, 200, 42, WIDGET_COLORS.text), 0);
}

TEST_F(ListPaint, SmallAndLargeListRows) {
    struct Case {
        ViewStyle style;
        int32_t row;
        int32_t icon;
        int32_t text_x;
        int32_t baseline;  // below the row's top
    };
    const Case cases[] = {
        {ViewStyle::small_list, 20, 14, 26, 14},
        {ViewStyle::large_list, 30, 22, 34, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        XClearWindow(display, window);
        draw_log().clear();
        ListView list = list_of(c.style, {{"first", "not drawn"}, {}, {"third"}});
        list.selected_index = 1;
        paint(list, painter());
        const std::vector<TextAt> expected = {{c.text_x, 2 + c.baseline, "first"},
                                              {c.text_x, 2 + 2 * c.row + c.baseline, "third"}};
        EXPECT_EQ(draw_log().texts_from(20, 100), expected);
        const auto fills = draw_log().fills_in(pixel_of(list.selection_color));
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].y, 100 + 2 + c.row);
        EXPECT_EQ(fills[0].height, static_cast<unsigned>(c.row));
        EXPECT_EQ(separators(list), 0u);
        // The icon square is a panel in the style's background colour.
        const int icon_middle = 100 + 2 + (c.row - c.icon) / 2 + c.icon / 2;
        EXPECT_EQ(pixel_at(20 + 6 + c.icon / 2, icon_middle), packed(WIDGET_COLORS.background));
    }
}

TEST_F(ListPaint, IconGridCellsAndLabels) {
    std::vector<ListRow> rows = numbered_rows(30);
    rows[0] = {"abcdefghijkl"};  // 84 pixels: cut to at most 68
    rows[1] = {};
    ListView list = list_of(ViewStyle::icons, rows, 140);
    list.selected_index = 12;
    list.first_visible = 7;  // ignored by the grid
    paint(list, painter());
    const std::vector<TextAt> texts = draw_log().texts_from(20, 100);
    // Two lines of 11 fit into 140 pixels; the empty row draws no label.
    ASSERT_EQ(texts.size(), 21u);
    EXPECT_EQ(texts[0], (TextAt{4 + 5, 4 + 55, "abcdefg.."}));   // 63 wide
    EXPECT_EQ(texts[1], (TextAt{2 * 78 + 4 + 33, 4 + 55, "2"}));  // 7 wide
    EXPECT_EQ(texts.back(), (TextAt{10 * 78 + 4 + 30, 66 + 4 + 55, "21"}));
    const auto fills = draw_log().fills_in(pixel_of(list.selection_color));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].x, 20 + 78 + 4);
    EXPECT_EQ(fills[0].y, 100 + 66 + 4);
    EXPECT_EQ(fills[0].width, 74u);
    EXPECT_EQ(fills[0].height, 62u);
    // The icon square of the first cell, 34 pixels from (cx + 20, cy + 3).
    EXPECT_EQ(pixel_at(20 + 4 + 37, 100 + 4 + 20), packed(WIDGET_COLORS.background));
}

TEST_F(ListPaint, RoundedLookPaintsEveryStyle) {
    RoundedLookScope rounded;
    for (ViewStyle style : {ViewStyle::report, ViewStyle::small_list, ViewStyle::large_list, ViewStyle::icons}) {
        SCOPED_TRACE(static_cast<int>(style));
        ListView list = list_of(style, numbered_rows(30));
        list.selected_index = 1;
        paint(list, painter());
        EXPECT_GT(count_color(20, 100, 920, 182, list.selection_color), 100);
    }
}

TEST_F(ListPaint, InvisibleListDrawsNothing) {
    ListView list = list_of(ViewStyle::report, numbered_rows(3));
    list.widget.visible = false;
    paint(list, painter());
    EXPECT_TRUE(draw_log().fills.empty());
    EXPECT_TRUE(draw_log().texts.empty());
    EXPECT_EQ(pixel_at(300, 130), packed(WINDOW_BG));
}

}  // namespace

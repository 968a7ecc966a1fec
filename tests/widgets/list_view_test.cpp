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

DrawContext& no_context() {
    static DrawContext context;  // main thread only
    return context;
}

std::vector<ListRow> numbered_rows(int count) {
    std::vector<ListRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back({std::to_string(i)});
    return rows;
}

// The monitor's event list: 920 x 182 at (20, 100), so right 940 and bottom 282.
ListView detached_list(ViewStyle style = ViewStyle::report, int row_count = 20) {
    ListView list = make_list_view(nullptr, 0, 0, nullptr, no_context(), 20, 100, 920, 182);
    list.view_style = style;
    list.rows = numbered_rows(row_count);
    return list;
}

TEST(ListViewFields, ConstructorDefaultsAndDemoContent) {
    ListView list = make_list_view(nullptr, 0, 0, nullptr, no_context(), 20, 100, 920, 182);
    EXPECT_EQ(list.widget.class_name, "TListView");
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
    const ListView themed = make_list_view(nullptr, 0, 0, nullptr, no_context(), 0, 0, 10, 10);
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
        ListView list = make_list_view(display, context.screen, window, context.gc, context, 20,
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
    paint(list);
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
    paint(list);
    std::vector<std::string> cells = draw_log().strings();
    cells.erase(cells.begin());  // the title
    EXPECT_EQ(cells, (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12"}));

    draw_log().clear();
    list.first_visible = -1;
    paint(list);
    EXPECT_EQ(draw_log().strings(), std::vector<std::string>{"#"});
    EXPECT_EQ(separators(list), 0u);
}

TEST_F(ListPaint, SelectedRowFillAndSeparatorsOnTheWindow) {
    ListView list = list_of(ViewStyle::report, numbered_rows(4));
    list.columns = {{"#", 56}};
    list.background_color = Rgb{250, 240, 230};
    list.selected_index = 2;
    paint(list);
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
    paint(list);
    EXPECT_EQ(count_color(20, 100, 920, 182, list.selection_color), 0);
}

TEST_F(ListPaint, DisabledTextsInDisabledColor) {
    ListView list = list_of(ViewStyle::report, {{"MMMMMM"}});
    list.columns = {{"MMMMMM", 100}};
    paint(list);
    EXPECT_GT(count_color(20, 100, 200, 42, WIDGET_COLORS.text), 40);

    list.widget.enabled = false;
    paint(list);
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
        paint(list);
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
    paint(list);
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
        paint(list);
        EXPECT_GT(count_color(20, 100, 920, 182, list.selection_color), 100);
    }
}

TEST_F(ListPaint, InvisibleListDrawsNothing) {
    ListView list = list_of(ViewStyle::report, numbered_rows(3));
    list.widget.visible = false;
    paint(list);
    EXPECT_TRUE(draw_log().fills.empty());
    EXPECT_TRUE(draw_log().texts.empty());
    EXPECT_EQ(pixel_at(300, 130), packed(WINDOW_BG));
}

}  // namespace

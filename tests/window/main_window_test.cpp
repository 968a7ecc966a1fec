// The main window's composition, the event table and the status line.
#include "window/main_window.h"

#include <X11/Xutil.h>

#include <ctime>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/window/composed_window.h"
#include "toolkit/presentation.h"

namespace {

Rgb slot_rgb(const ThemeEntry* theme, ThemeSlot slot) {
    const ThemeColor& color = theme->colors[static_cast<int>(slot)];
    return Rgb{color.red, color.green, color.blue};
}

// Leaves no theme selected when a test ends, whatever it selected.
struct ThemeScope {
    explicit ThemeScope(const char* name) { select_theme(name ? find_theme(name) : nullptr); }
    ~ThemeScope() { select_theme(nullptr); }
};

// `prefix` then the number. Appended, not "t" + std::to_string(i): GCC 12
// warns falsely (-Wrestrict) on that operator+ when it is inlined.
std::string numbered(const char* prefix, size_t number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

std::vector<KernelLogEvent> numbered_events(size_t count) {
    std::vector<KernelLogEvent> events;
    for (size_t i = 0; i < count; ++i) {
        events.push_back({numbered("t", i), i % 2 ? RESUME : SUSPEND, static_cast<double>(i),
                          numbered("note ", i)});
    }
    return events;
}

TEST(MainWindowComposition, SixWidgetsAtFixedPlacesWithTheirCaptions) {
    MainWindow& state = composed_main_window();
    struct Case {
        const char* handle;
        const Widget* widget;
        int32_t left, top, right, bottom;
        std::string caption;
    };
    const std::vector<Case> cases = {
        {"title_label", &state.title_label.widget, 20, 12, 940, 42,
         "dozetrack -- kernel-log suspend/resume event monitor"},
        {"status_label", &state.status_label.widget, 20, 44, 940, 74, "scanning kernel log..."},
        {"marker_list", &state.marker_list.widget, 20, 86, 940, 268, "TListView"},
        {"refresh_button", &state.refresh_button.widget, 20, 296, 180, 330, "Refresh"},
        {"example_button", &state.example_button.widget, 208, 296, 388, 330, "Show example data"},
        {"summary_label", &state.summary_label.widget, 20, 344, 940, 374, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        const Widget& w = *c.widget;
        EXPECT_EQ(w.left, c.left);
        EXPECT_EQ(w.top, c.top);
        EXPECT_EQ(w.right, c.right);
        EXPECT_EQ(w.bottom, c.bottom);
        EXPECT_EQ(w.caption, c.caption);
        EXPECT_EQ(w.style_name, "");
    }
    EXPECT_EQ(state.context.display, state.display);
    EXPECT_EQ(state.context.screen, state.screen);
}

TEST(MainWindowComposition, TwoStylesWithDefaultCurrent) {
    struct Case {
        const char* theme;
        Rgb background, alternate, border, text;
    };
    const ThemeEntry* nord = find_theme("nord");
    ASSERT_NE(nord, nullptr);
    const std::vector<Case> cases = {
        {nullptr, {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}},
        {"nord", slot_rgb(nord, ThemeSlot::surface), slot_rgb(nord, ThemeSlot::border),
         slot_rgb(nord, ThemeSlot::text), slot_rgb(nord, ThemeSlot::text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme ? c.theme : "no theme");
        ThemeScope theme(c.theme);
        MainWindow& state = composed_main_window();
        ASSERT_EQ(state.context.styles.size(), 2u);
        EXPECT_EQ(state.context.current_style, 0);
        const Style& main = state.context.styles[0];
        EXPECT_EQ(main.name, "default");
        EXPECT_EQ(main.bg_rgb, c.background);
        EXPECT_EQ(main.alt_rgb, c.alternate);
        EXPECT_EQ(main.border_rgb, c.border);
        EXPECT_EQ(main.text_rgb, c.text);
        EXPECT_EQ(main.corner_radius, 6);
        EXPECT_EQ(main.border_width, 1);
        const Style& dark = state.context.styles[1];
        EXPECT_EQ(dark.name, "dark");
        EXPECT_EQ(dark.bg_rgb, (Rgb{45, 45, 48}));
        EXPECT_EQ(dark.text_rgb, (Rgb{240, 240, 240}));
    }
}

TEST(MainWindowComposition, EventListHasOnlyTheFourTableColumns) {
    MainWindow& state = composed_main_window();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"#", 56}, {"Timestamp", 190}, {"Type", 130}, {"Duration / note", 540}};
    ASSERT_EQ(state.marker_list.columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.marker_list.columns[i].title, expected[i].first);
        EXPECT_EQ(state.marker_list.columns[i].width, expected[i].second);
    }
}

// A theme changes exactly five colour fields; the rest stay as the
// constructors set them under the same theme.
TEST(MainWindowComposition, ThemeOverridesOnlyItsFiveColours) {
    for (const char* name : {static_cast<const char*>(nullptr), "nord", "solarized-light"}) {
        SCOPED_TRACE(name ? name : "no theme");
        ThemeScope theme(name);
        MainWindow& state = composed_main_window();
        const Label plain_label = make_label(0, 0, 10, 10);
        const ListView plain_list = make_list_view(0, 0, 10, 10);
        const Button plain_button = make_button(0, 0, 10, 10);
        const ThemeEntry* entry = selected_theme();
        auto themed = [&](ThemeSlot slot, Rgb plain) { return entry ? slot_rgb(entry, slot) : plain; };

        for (const Label* label : {&state.title_label, &state.status_label, &state.summary_label}) {
            EXPECT_EQ(label->selection_color, themed(ThemeSlot::surface, plain_label.selection_color));
            EXPECT_EQ(label->disabled_color, plain_label.disabled_color);
        }
        const ListView& list = state.marker_list;
        EXPECT_EQ(list.background_color, themed(ThemeSlot::surface, plain_list.background_color));
        EXPECT_EQ(list.disabled_color, themed(ThemeSlot::text, plain_list.disabled_color));
        EXPECT_EQ(list.grid_color, themed(ThemeSlot::border, plain_list.grid_color));
        EXPECT_EQ(list.selection_color, themed(ThemeSlot::selection, plain_list.selection_color));
        for (const Button* button : {&state.refresh_button, &state.example_button}) {
            EXPECT_EQ(button->disabled_color, plain_button.disabled_color);
        }
    }
}

// The default table shows 8 rows; a longer one opens on its newest, the last.
TEST(EventTable, ShowsAtMostOneHundredRowsAndOpensOnTheNewest) {
    struct Case {
        size_t events;
        size_t rows;
        int32_t first_visible;
    };
    MainWindow& state = composed_main_window();
    ListView& list = state.marker_list;
    const std::vector<Case> cases = {{150, 100, 92}, {100, 100, 92}, {99, 99, 91}, {9, 9, 1},
                                     {8, 8, 0},      {2, 2, 0},      {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        list.selected_index = 5;
        list.first_visible = 3;
        fill_marker_table(test_window().marker_list, numbered_events(c.events));
        ASSERT_EQ(list.rows.size(), c.rows);
        EXPECT_EQ(list.selected_index, 0);
        EXPECT_EQ(list.first_visible, c.first_visible);
        if (c.rows == 0) continue;
        EXPECT_EQ(list.rows.front(), (ListRow{"1", "t0", "SUSPEND", "note 0"}));
        const std::string last = std::to_string(c.rows - 1);
        EXPECT_EQ(list.rows.back(), (ListRow{std::to_string(c.rows), "t" + last,
                                             (c.rows - 1) % 2 ? "RESUME" : "SUSPEND", "note " + last}));
    }
}

// A new window size moves every widget to its layout place, stretches the
// note column and keeps the newest rows in view; the default size again
// gives back the default places.
TEST(MainWindowResize, WidgetsFollowTheLayoutAndTheTableKeepsItsNewestRows) {
    MainWindow& state = composed_main_window();
    fill_marker_table(test_window().marker_list, numbered_events(100));
    struct Case {
        int32_t width, height;
        bool moved;
        int32_t first_visible;
    };
    // 182 + 210 = 392 pixels of table show (392 - 24) / 18 = 20 rows; at
    // 400x300, laid out as 460x300, 92 pixels show 3.
    const Case cases[] = {{960, 390, false, 92}, {1200, 600, true, 80}, {1200, 600, false, 80},
                          {1210, 600, true, 80},  {400, 300, true, 97},  {960, 390, true, 92}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(resize_main_window(test_window(), c.width, c.height), c.moved);
        const WindowLayout layout = window_layout(c.width, c.height);
        const std::pair<const Widget*, WidgetRect> places[] = {
            {&state.title_label.widget, layout.title},     {&state.status_label.widget, layout.status},
            {&state.marker_list.widget, layout.table},      {&state.refresh_button.widget, layout.refresh},
            {&state.example_button.widget, layout.example}, {&state.summary_label.widget, layout.summary},
        };
        for (const auto& [widget, rect] : places) {
            EXPECT_EQ(widget->left, rect.x);
            EXPECT_EQ(widget->top, rect.y);
            EXPECT_EQ(widget->right, rect.x + rect.width);
            EXPECT_EQ(widget->bottom, rect.y + rect.height);
        }
        EXPECT_EQ(state.marker_list.columns.back().width, layout.note_column_width);
        EXPECT_EQ(state.marker_list.first_visible, c.first_visible);
    }
}

TEST(EventTable, ReplacesTheRowsItHeldBefore) {
    ListView& list = composed_main_window().marker_list;
    EXPECT_TRUE(list.rows.empty());  // the list's demo rows are not events
    fill_marker_table(list, numbered_events(3));
    fill_marker_table(list, numbered_events(1));
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0][0], "1");
}

TEST(StatusLine, AppendsTheTimeOfDay) {
    struct Case {
        std::string message;
        int hour, minute, second;
        std::string expected;
    };
    const std::string long_message(600, 'x');
    const std::vector<Case> cases = {
        {"dozetrack: mock log -- 7 sample events", 9, 5, 3,
         "dozetrack: mock log -- 7 sample events  --  last scan 09:05:03"},
        {"", 0, 0, 0, "  --  last scan 00:00:00"},
        {"m", 23, 59, 59, "m  --  last scan 23:59:59"},
        {long_message, 12, 0, 0, std::string(511, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        std::tm time{};
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        time.tm_sec = c.second;
        EXPECT_EQ(status_line_text(c.message, time), c.expected);
    }
}

TEST(StatusLine, ReadsTheLocalClockAndDropsTheHighlight) {
    ScopedEnv zone("TZ", "XYZ-5");  // five hours east of UTC: local time must be used
    tzset();
    Label& status = composed_main_window().status_label;
    status.selection_start = 1;
    status.selection_end = 4;
    auto now_text = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return status_line_text("hello", local);
    };
    const std::string before = now_text();
    set_view_text(test_window(), test_window().view, {.status_line = "hello", .summary = {}, .output_line = {}});
    const std::string after = now_text();
    const std::string& caption = status.widget.caption;
    EXPECT_TRUE(caption == before || caption == after) << caption;
    EXPECT_EQ(status.selection_start, -1);
    EXPECT_EQ(status.selection_end, -1);
}

unsigned long pixel_at(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return pixel;
}

// The widgets paint into the back buffer, cleared to the window's
// background, and the window shows it.
TEST(Redraw, PaintsIntoTheBackBufferAndShowsIt) {
    MainWindow& state = composed_main_window();
    Display* display = state.display;
    GC gc = XCreateGC(display, state.main_window, 0, nullptr);
    XSetForeground(display, gc, 0xff00ff);
    XFillRectangle(display, state.main_window, gc, 0, 0, 960, 390);
    XFreeGC(display, gc);

    reset_retained_frame(display);
    redraw_all(test_window());
    XSync(display, False);
    EXPECT_EQ(pixel_at(display, state.main_window, 5, 5), 0xffffffu);    // cleared margin
    EXPECT_EQ(pixel_at(display, state.main_window, 30, 300), 0xe1e1e1u);  // Refresh face
    EXPECT_TRUE(retained_frame().valid);  // no Expose needed
    EXPECT_EQ(retained_frame().width, 960);
    EXPECT_EQ(pixel_at(display, retained_frame().pixmap, 30, 300), 0xe1e1e1u);
    reset_retained_frame(display);
}

}  // namespace

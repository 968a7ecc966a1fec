#include "app/main_window.h"

#include <algorithm>
#include <cstdio>

#include "frame/themes.h"
#include "toolkit/presentation.h"

namespace {

// One entry per view: the list it shows and the end of its rows that is newest.
struct ViewEntry {
    ListView MainWindow::*table;
    ListEnd newest_end;
};
constexpr ViewEntry VIEWS[] = {
    {&MainWindow::event_list, ListEnd::last},  // markers: the log's order, newest last
};

constexpr const char* STYLE_FONT = "-misc-fixed-medium-r-normal--13-*";
constexpr int32_t STYLE_RADIUS = 6;
constexpr int32_t STYLE_OUTLINE = 1;

// A slot of the selected theme; only called when a theme is selected.
Rgb theme_rgb(const ThemeEntry* theme, ThemeSlot slot) {
    return pick_theme_color(theme_slot(theme, slot), Rgb{});
}

void register_window_styles(DrawContext& context) {
    const ThemeEntry* theme = selected_theme();
    const StyleColors default_colors{
        .background = pick_theme_color(theme_slot(theme, ThemeSlot::surface), {225, 225, 225}),
        .alternate = pick_theme_color(theme_slot(theme, ThemeSlot::border), {120, 120, 120}),
        .border = pick_theme_color(theme_slot(theme, ThemeSlot::text), {60, 60, 60}),
        .text = pick_theme_color(theme_slot(theme, ThemeSlot::text), {20, 20, 20}),
    };
    const StyleColors dark_colors{{45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}};
    register_style(context, "default", default_colors, STYLE_RADIUS, STYLE_OUTLINE, STYLE_FONT);
    register_style(context, "dark", dark_colors, STYLE_RADIUS, STYLE_OUTLINE, STYLE_FONT);
    const auto found = std::find_if(context.styles.begin(), context.styles.end(),
                                    [](const Style& style) { return style.name == "default"; });
    if (found != context.styles.end()) {
        context.current_style = static_cast<int32_t>(found - context.styles.begin());
    }
}

Label placed_label(MainWindow& window, const WidgetRect& place, std::string caption) {
    Label label = make_label(window.display, window.screen, window.main_window,
                             window.context.gc, window.context, place.x, place.y, place.width,
                             place.height);
    if (const ThemeEntry* theme = selected_theme()) {
        label.selection_color = theme_rgb(theme, ThemeSlot::surface);
    }
    set_caption(label, std::move(caption));
    return label;
}

ListView placed_event_list(MainWindow& window, const WindowLayout& layout) {
    const WidgetRect& place = layout.table;
    ListView list = make_list_view(window.display, window.screen, window.main_window,
                                   window.context.gc, window.context, place.x, place.y,
                                   place.width, place.height);
    if (const ThemeEntry* theme = selected_theme()) {
        list.background_color = theme_rgb(theme, ThemeSlot::surface);
        list.disabled_color = theme_rgb(theme, ThemeSlot::text);
        list.grid_color = theme_rgb(theme, ThemeSlot::border);
        list.selection_color = theme_rgb(theme, ThemeSlot::selection);
    }
    list.columns.clear();  // the constructor's demo columns
    add_column(list, "#", 56);
    add_column(list, "Timestamp", 190);
    add_column(list, "Type", 130);
    add_column(list, "Duration / note", layout.note_column_width);
    list.newest_end = VIEWS[static_cast<size_t>(WindowView::markers)].newest_end;
    return list;
}

Button placed_button(MainWindow& window, const WidgetRect& place, const char* caption) {
    Button button = make_button(window.display, window.screen, window.main_window,
                                window.context.gc, window.context, place.x, place.y, place.width,
                                place.height);
    button.widget.caption = caption;
    return button;
}

void place(Widget& widget, const WidgetRect& place) {
    widget.left = place.x;
    widget.top = place.y;
    widget.right = place.x + place.width;
    widget.bottom = place.y + place.height;
}

void place(ListView& list, const WidgetRect& place, int32_t note_column_width) {
    set_bounds(list, place.x, place.y, place.width, place.height);
    if (!list.columns.empty()) list.columns.back().width = note_column_width;
}

}  // namespace

MainWindow& main_window_state() {
    static MainWindow window;  // main thread only
    return window;
}

void compose_main_window() {
    MainWindow& state = main_window_state();
    state.context = DrawContext{};
    state.context.display = state.display;
    state.context.window = state.main_window;
    state.context.screen = state.screen;
    state.context.gc = DefaultGC(state.display, state.screen);
    state.context.current_style = 0;
    register_window_styles(state.context);
    const WindowLayout layout = window_layout(state.width, state.height);
    state.layout = layout;
    state.title_label =
        placed_label(state, layout.title, "dozetrack -- kernel-log suspend/resume event monitor");
    state.status_label = placed_label(state, layout.status, "scanning kernel log...");
    state.event_list = placed_event_list(state, layout);
    state.refresh_button = placed_button(state, layout.refresh, "Refresh");
    state.example_button = placed_button(state, layout.example, "Show example data");
    state.summary_label = placed_label(state, layout.summary, "");
}

ListView& shown_table(MainWindow& state) {
    return state.*VIEWS[static_cast<size_t>(state.view)].table;
}

bool resize_main_window(int32_t width, int32_t height) {
    MainWindow& state = main_window_state();
    state.width = width;
    state.height = height;
    const WindowLayout layout = window_layout(width, height);
    if (layout == state.layout) return false;
    state.layout = layout;
    place(state.title_label.widget, layout.title);
    place(state.status_label.widget, layout.status);
    for (const ViewEntry& view : VIEWS) place(state.*view.table, layout.table, layout.note_column_width);
    place(state.refresh_button.widget, layout.refresh);
    place(state.example_button.widget, layout.example);
    place(state.summary_label.widget, layout.summary);
    return true;
}

void fill_event_table(ListView& list, const std::vector<KernelLogEvent>& events,
                      size_t first_position) {
    list.rows.clear();
    list.selected_index = 0;
    list.first_visible = 0;
    const size_t shown = std::min(events.size(), EVENT_TABLE_LIMIT);
    for (size_t i = 0; i < shown; ++i) {
        const EventRow row = make_event_row(events[i], first_position + i);
        list.rows.emplace_back(row.begin(), row.end());
    }
    scroll_to_newest(list);
}

void fill_event_table(const std::vector<KernelLogEvent>& events) {
    fill_event_table(main_window_state().event_list, events);
}

void show_scan(const KernelLogScan& scan) {
    MainWindow& state = main_window_state();
    const ScanReport report = describe_scan(scan);
    // The table shows the newest events; a failed read leaves it as an empty list would.
    const size_t skipped = scan.events.size() - std::min(scan.events.size(), EVENT_TABLE_LIMIT);
    const std::vector<KernelLogEvent> shown(scan.events.begin() + static_cast<std::ptrdiff_t>(skipped),
                                            scan.events.end());
    fill_event_table(state.event_list, shown, scan.first_position + skipped);
    set_status_line(report.status_line);
    set_caption(state.summary_label, report.summary);
    std::fputs(report.output_line.c_str(), stdout);
    std::fflush(stdout);
    redraw_all();
}

void scan_kernel_log() {
    const KernelLogScan scan = read_kernel_log();
    if (scan.interrupted) {
        main_window_state().close_requested = true;
        return;
    }
    show_scan(scan);
}

std::string status_line_text(std::string_view message, const std::tm& local_time) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*s  --  last scan %02d:%02d:%02d",
                  static_cast<int>(message.size()), message.data(), local_time.tm_hour,
                  local_time.tm_min, local_time.tm_sec);
    return buffer;
}

void set_status_line(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    set_caption(main_window_state().status_label, status_line_text(message, local));
}

void redraw_all() {
    MainWindow& state = main_window_state();
    const RedrawTarget target = prepare_redraw(state.display, state.main_window);
    if (!target.paint) return;  // nothing would show: the next Expose paints
    state.redraw_waiting = false;
    // A screenshot taken on the sampler thread sees the window before or
    // after a redraw, never cleared and half painted.
    XLockDisplay(state.display);
    XClearWindow(state.display, state.main_window);
    paint(shown_table(state));
    paint(state.refresh_button);
    paint(state.example_button);
    paint(state.title_label);
    paint(state.status_label);
    paint(state.summary_label);
    XFlush(state.display);
    refresh_retained_frame(state.display, state.main_window, target);
    XUnlockDisplay(state.display);
}

#include "app/main_window.h"

#include <algorithm>
#include <cstdio>

#include "frame/themes.h"
#include "toolkit/presentation.h"

namespace {

// Where a widget stands in the window; fixed, whatever the window's size.
struct Placement {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

constexpr Placement TITLE_PLACE{20, 12, 920, 30};
constexpr Placement STATUS_PLACE{20, 44, 920, 30};
constexpr Placement LIST_PLACE{20, 86, 920, 182};
constexpr Placement REFRESH_PLACE{20, 296, 160, 34};
constexpr Placement EXAMPLE_PLACE{208, 296, 180, 34};
constexpr Placement SUMMARY_PLACE{20, 344, 920, 30};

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

Label placed_label(MainWindow& window, const Placement& place, std::string caption) {
    Label label = make_label(window.display, window.screen, window.main_window,
                             window.context.gc, window.context, place.x, place.y, place.width,
                             place.height);
    if (const ThemeEntry* theme = selected_theme()) {
        label.selection_color = theme_rgb(theme, ThemeSlot::surface);
    }
    set_caption(label, std::move(caption));
    return label;
}

ListView placed_event_list(MainWindow& window) {
    const Placement& place = LIST_PLACE;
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
    add_column(list, "Duration / note", 540);
    return list;
}

Button placed_button(MainWindow& window, const Placement& place, const char* caption) {
    Button button = make_button(window.display, window.screen, window.main_window,
                                window.context.gc, window.context, place.x, place.y, place.width,
                                place.height);
    button.widget.caption = caption;
    return button;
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
    state.title_label =
        placed_label(state, TITLE_PLACE, "dozetrack -- kernel-log suspend/resume event monitor");
    state.status_label = placed_label(state, STATUS_PLACE, "scanning kernel log...");
    state.event_list = placed_event_list(state);
    state.refresh_button = placed_button(state, REFRESH_PLACE, "Refresh");
    state.example_button = placed_button(state, EXAMPLE_PLACE, "Show example data");
    state.summary_label = placed_label(state, SUMMARY_PLACE, "");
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
}

void fill_event_table(const std::vector<KernelLogEvent>& events) {
    fill_event_table(main_window_state().event_list, events);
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
    // A screenshot taken on the sampler thread reads the back buffer before
    // or after a redraw, never cleared and half painted.
    XLockDisplay(state.display);
    const Drawable buffer = begin_redraw(state.display, state.main_window, state.background_pixel);
    if (buffer == 0) {  // nothing to paint yet: the next Expose paints
        XUnlockDisplay(state.display);
        return;
    }
    state.expose_waiting = false;
    // The widgets paint into the buffer, which a change of size replaces.
    for (Widget* widget : {&state.event_list.widget, &state.refresh_button.widget, &state.example_button.widget,
                           &state.title_label.widget, &state.status_label.widget, &state.summary_label.widget}) {
        widget->window = buffer;
    }
    paint(state.event_list);
    paint(state.refresh_button);
    paint(state.example_button);
    paint(state.title_label);
    paint(state.status_label);
    paint(state.summary_label);
    present_redraw(state.display, state.main_window);
    XUnlockDisplay(state.display);
}

#include "window/main_window.h"

#include <algorithm>
#include <cstdio>

#include "frame/options.h"
#include "log/log_input.h"
#include "frame/stdout_lines.h"
#include "frame/themes.h"
#include "log/sleep_text.h"
#include "toolkit/contrast.h"
#include "toolkit/presentation.h"
#include "toolkit/text_measure.h"
#include "window/sleep_columns.h"
#include "window/sleep_week.h"
#include "window/sleeps_answer.h"

namespace {

// One entry per view: the list it shows, where the list stands, and the end
// of its rows that is newest.
struct ViewEntry {
    ListView MainWindow::*table;
    WidgetRect WindowLayout::*place;
    ListEnd newest_end;
};
constexpr ViewEntry VIEWS[] = {
    {&MainWindow::marker_list, &WindowLayout::table, ListEnd::last},         // markers: newest last
    {&MainWindow::sleep_list, &WindowLayout::sleep_table, ListEnd::first},  // sleeps: newest first
};

// The view button names the view it switches to; over a sleep's details it goes back.
constexpr const char* VIEW_BUTTON_CAPTIONS[] = {"Show sleeps", "Show marker lines"};
constexpr const char* BACK_CAPTION = "Back to sleeps";
constexpr int32_t DETAILS_NAME_WIDTH = 100;

// The sleeps table's columns; the last takes the rest of the table's width.
struct ColumnPlan {
    const char* title;
    int32_t width;
};
constexpr ColumnPlan SLEEP_COLUMNS[] = {
    {"When", 250}, {"Asleep", 90}, {"State", 110}, {"Battery", 120}, {"Result", 0}};

constexpr const char* STYLE_FONT = "-misc-fixed-medium-r-normal--13-*";
constexpr int32_t STYLE_RADIUS = 6;
constexpr int32_t STYLE_OUTLINE = 1;

// A slot of the selected theme; only called when a theme is selected.
Rgb theme_rgb(const ThemeEntry* theme, ThemeSlot slot) {
    return pick_theme_color(theme_slot(theme, slot), Rgb{});
}

constexpr Rgb DEFAULT_TEXT{20, 20, 20};

void register_window_styles(DrawContext& context) {
    const ThemeEntry* theme = selected_theme();
    const StyleColors default_colors{
        .background = pick_theme_color(theme_slot(theme, ThemeSlot::surface), {225, 225, 225}),
        .alternate = pick_theme_color(theme_slot(theme, ThemeSlot::border), {120, 120, 120}),
        .border = pick_theme_color(theme_slot(theme, ThemeSlot::text), {60, 60, 60}),
        .text = pick_theme_color(theme_slot(theme, ThemeSlot::text), DEFAULT_TEXT),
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

Label placed_label(const WidgetRect& place, std::string caption) {
    Label label = make_label(place.x, place.y, place.width, place.height);
    if (const ThemeEntry* theme = selected_theme()) {
        label.selection_color = theme_rgb(theme, ThemeSlot::surface);
    }
    set_caption(label, std::move(caption));
    return label;
}

ListView placed_marker_list(const WindowLayout& layout,
                           const WidgetRect WindowLayout::*where = &WindowLayout::table) {
    const WidgetRect& place = layout.*where;
    ListView list = make_list_view(place.x, place.y, place.width, place.height);
    if (const ThemeEntry* theme = selected_theme()) {
        list.background_color = theme_rgb(theme, ThemeSlot::surface);
        list.disabled_color = theme_rgb(theme, ThemeSlot::text);
        list.grid_color = theme_rgb(theme, ThemeSlot::border);
        list.selection_color = theme_rgb(theme, ThemeSlot::selection);
    }
    // Once the user works in the table its band stands out from the rows
    // (the theme's own colour where it does, else one derived from it); the
    // band of a table nobody has touched keeps the theme's look.
    const Rgb text = pick_theme_color(theme_slot(selected_theme(), ThemeSlot::text), DEFAULT_TEXT);
    list.focused_selection_color = visible_against(list.selection_color, list.background_color, text);
    const Rgb band_text = more_contrast(list.focused_selection_color, text, list.background_color);
    if (band_text != text) list.focused_selection_text = band_text;
    list.columns.clear();  // the constructor's demo columns and rows
    list.rows.clear();      // (a slow first scan would show them)
    add_column(list, "#", 56);
    add_column(list, "Timestamp", 190);
    add_column(list, "Type", 130);
    add_column(list, "Duration / note", layout.note_column_width);
    list.newest_end = VIEWS[static_cast<size_t>(WindowView::markers)].newest_end;
    return list;
}

// The last column takes what the others leave of the table's inner width
// (4 pixels of frame less than the table), as the marker table's
// "Duration / note" does.
constexpr int32_t TABLE_FRAME = 4;
int32_t rest_of_width(const ListView& list) {
    int32_t rest = list.widget.right - list.widget.left - TABLE_FRAME;
    for (size_t i = 0; i + 1 < list.columns.size(); ++i) rest -= list.columns[i].width;
    return rest;
}

ListView placed_sleep_list(const WindowLayout& layout) {
    ListView list = placed_marker_list(layout, &WindowLayout::sleep_table);
    list.cut_mark = "...";
    list.columns.clear();
    for (const ColumnPlan& column : SLEEP_COLUMNS) add_column(list, column.title, column.width);
    list.columns.back().width = rest_of_width(list);
    list.rows.clear();
    list.newest_end = VIEWS[static_cast<size_t>(WindowView::sleeps)].newest_end;
    return list;
}

// The sleeps table's columns share its width by what its cells hold
// (window/sleep_columns.h).
void fit_sleep_columns(MainWindow& state) {
    ListView& list = state.sleep_list;
    const XFontStruct* font = find_style(state.context, list.widget.style_name).font;
    std::vector<int32_t> widest, titles;
    for (size_t j = 0; j < list.columns.size(); ++j) {
        const int32_t title = text_width(font, list.columns[j].title);
        int32_t most = title;
        for (const ListRow& row : list.rows) {
            if (j < row.size()) most = std::max(most, text_width(font, row[j]));
        }
        widest.push_back(most);
        titles.push_back(title);
    }
    const std::vector<int32_t> widths =
        share_sleep_columns(widest, titles, list.widget.right - list.widget.left - TABLE_FRAME);
    for (size_t j = 0; j < list.columns.size(); ++j) list.columns[j].width = widths[j];
}

ListView placed_details_list(const WindowLayout& layout) {
    ListView list = placed_marker_list(layout);
    list.cut_mark = "...";
    list.columns.clear();
    add_column(list, "Sleep", DETAILS_NAME_WIDTH);
    add_column(list, "Details (Escape or Back returns to the sleeps)", 0);
    list.columns.back().width = rest_of_width(list);
    list.rows.clear();
    return list;
}

// The details' rows for the table's width: every value and line wrapped
// to its column; no row is selected, the arrows scroll.
void fill_details_rows(MainWindow& state) {
    ListView& list = state.details_list;
    const XFontStruct* font = find_style(state.context, list.widget.style_name).font;
    const int32_t room = list.columns.back().width - 8 - SCROLL_BAR_WIDTH - 4;
    list.rows = sleep_detail_rows(state.details, room, font_measure(font));
    list.selected_index = static_cast<int32_t>(list.rows.size());
    scroll_to(list, list.first_visible);
}

Button placed_button(const WidgetRect& place, const char* caption) {
    Button button = make_button(place.x, place.y, place.width, place.height);
    button.widget.caption = caption;
    return button;
}

WeekChart placed_week_chart(const WidgetRect& place) {
    return make_week_chart(place.x, place.y, place.width, place.height);
}

void place(Widget& widget, const WidgetRect& place) {
    widget.left = place.x;
    widget.top = place.y;
    widget.right = place.x + place.width;
    widget.bottom = place.y + place.height;
}

void place(ListView& list, const WidgetRect& place) {
    set_bounds(list, place.x, place.y, place.width, place.height);
    if (!list.columns.empty()) list.columns.back().width = rest_of_width(list);
}

// The answer for the sleeps the window shows, with their charge.
void set_sleeps_answer(MainWindow& state) {
    const std::vector<SleepCharge> charges = charges_of_sleeps(state.charge_history, state.sleeps);
    const SleepsAnswer answer =
        answer_sleeps(state.sleeps, charges, state.sleeps_source, static_cast<double>(std::time(nullptr)));
    set_view_text(state, WindowView::sleeps, {.status_line = answer.status, .summary = answer.summary, .output_line = {}});
}

// What the layout leaves out at this size: the chart first, then the title.
void show_or_hide(MainWindow& state, const WindowLayout& layout) {
    state.title_label.widget.visible = layout.title_shown;
    state.week_chart.widget.visible = layout.week_shown;
}

}  // namespace

void set_view_text(MainWindow& state, WindowView view, const ScanReport& report) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    state.view_texts[static_cast<size_t>(view)] = {status_line_text(report.status_line, local), report.summary};
    show_view(state, state.view);
}

void answer_in_sleeps_view(MainWindow& state, const KernelLogScan& scan) {
    state.sleeps_source.clear();
    if (!scan.error.empty() || scan.ended_by_signal != 0) {
        set_view_text(state, WindowView::sleeps, describe_sleeps(scan));
        return;
    }
    state.sleeps_source = scan.source;
    set_sleeps_answer(state);
}

void set_view_texts(MainWindow& state, const ScanReport& markers, const ScanReport& sleeps) {
    set_view_text(state, WindowView::markers, markers);
    set_view_text(state, WindowView::sleeps, sleeps);
}

void compose_main_window(MainWindow& state) {
    state.context = DrawContext{};
    state.context.display = state.display;
    state.context.screen = state.screen;
    state.context.current_style = 0;
    register_window_styles(state.context);
    const WindowLayout layout = window_layout(state.width, state.height);
    state.layout = layout;
    state.title_label = placed_label(layout.title, "dozetrack -- kernel-log suspend/resume event monitor");
    state.status_label = placed_label(layout.status, "scanning kernel log...");
    state.marker_list = placed_marker_list(layout);
    state.refresh_button = placed_button(layout.refresh, "Refresh");
    state.example_button = placed_button(layout.example, "Show example data");
    state.view_button = placed_button(layout.view, VIEW_BUTTON_CAPTIONS[static_cast<size_t>(state.view)]);
    state.summary_label = placed_label(layout.summary, "");
    state.sleep_list = placed_sleep_list(layout);
    state.week_chart = placed_week_chart(layout.week);
    state.details_list = placed_details_list(layout);
    state.details_shown = false;
    fit_sleep_columns(state);
    // A narrow window wraps the status line and the summary onto a second line.
    state.status_label.wrap = true;
    state.summary_label.wrap = true;
    show_or_hide(state, layout);
}

ListView& shown_table(MainWindow& state) {
    if (state.view == WindowView::sleeps && state.details_shown) return state.details_list;
    return state.*VIEWS[static_cast<size_t>(state.view)].table;
}

void show_view(MainWindow& state, WindowView view) {
    state.view = view;
    const bool back = view == WindowView::sleeps && state.details_shown;
    state.view_button.widget.caption = back ? BACK_CAPTION : VIEW_BUTTON_CAPTIONS[static_cast<size_t>(view)];
    const ViewTexts& texts = state.view_texts[static_cast<size_t>(view)];
    if (!texts.status.empty()) set_caption(state.status_label, texts.status);
    if (!texts.status.empty()) set_caption(state.summary_label, texts.summary);
}

SelectedSleep selected_sleep(const MainWindow& state) {
    SelectedSleep selected;
    const ListView& list = state.sleep_list;
    if (list.rows.empty() || state.sleeps.empty()) return selected;
    const size_t row = static_cast<size_t>(
        std::clamp<int32_t>(list.selected_index, 0, static_cast<int32_t>(list.rows.size()) - 1));
    if (row >= state.sleeps.size()) return selected;
    SleepRecord sleep = state.sleeps[state.sleeps.size() - 1 - row];  // the table lists the newest first
    const std::vector<SleepCharge> charges = charges_of_sleeps(state.charge_history, {sleep});
    // The last scan's own sleep, whose line numbers are those of the log it read.
    const auto same = [&sleep](const SleepRecord& other) {
        return other.start == sleep.start && other.end == sleep.end && other.state == sleep.state &&
               other.kind == sleep.kind;
    };
    const auto found = std::find_if(state.scan_sleeps.begin(), state.scan_sleeps.end(), same);
    const bool in_scan = found != state.scan_sleeps.end() && !state.scan_source.empty();
    sleep.line = in_scan ? found->line : 0;
    if (in_scan && found + 1 != state.scan_sleeps.end()) selected.next_line = (found + 1)->line;
    selected.found = true;
    selected.in_scan = in_scan;
    selected.line = sleep.line;
    selected.details.fields = sleep_detail_fields(sleep, charges.empty() ? SleepCharge{} : charges.front(),
                                                  in_scan ? state.scan_source : std::string());
    if (!in_scan) {
        selected.details.lines_note = state.scan_source.empty()
                                          ? "example data has no log"
                                          : "an earlier boot's sleep: journalctl -k -b all holds its lines";
    }
    return selected;
}

bool open_sleep_details(MainWindow& state) {
    SelectedSleep selected = selected_sleep(state);
    if (!selected.found) return false;
    if (selected.in_scan) {
        std::string error;
        state.scanning = true;  // input waits, as during a scan
        bool closed = false;
        if (!read_attempt_lines(state.scan_source, selected.line, selected.next_line, selected.details.lines,
                                error, &closed)) {
            selected.details.lines_note = error;
        }
        state.scanning = false;
        if (closed) {  // the event loop closes the window; nothing more to show
            state.close_requested = true;
            return true;
        }
    }
    state.details = std::move(selected.details);
    state.details_shown = true;
    state.details_list.first_visible = 0;
    fill_details_rows(state);
    show_view(state, WindowView::sleeps);
    if (state.sleep_list.widget.focused) focus_on(state, &state.details_list.widget);
    return true;
}

void close_sleep_details(MainWindow& state) {
    if (!state.details_shown) return;
    const bool focused = state.details_list.widget.focused;
    state.details_shown = false;
    show_view(state, state.view);
    if (focused) focus_on(state, &state.sleep_list.widget);
}

void switch_view(MainWindow& state) {
    if (state.details_shown && state.view == WindowView::sleeps) {
        close_sleep_details(state);
        return;
    }
    const bool table_focused = shown_table(state).widget.focused;
    show_view(state, state.view == WindowView::markers ? WindowView::sleeps : WindowView::markers);
    if (table_focused) focus_on(state, &shown_table(state).widget);
}

void focus_on(MainWindow& state, const Widget* widget) {
    for (Widget* each : {&state.refresh_button.widget, &state.example_button.widget, &state.view_button.widget,
                         &state.marker_list.widget, &state.sleep_list.widget, &state.details_list.widget}) {
        each->focused = each == widget;
    }
}

void move_focus(MainWindow& state, int step) {
    const std::array<Widget*, 4> order = {&state.refresh_button.widget, &state.example_button.widget,
                                          &state.view_button.widget, &shown_table(state).widget};
    const int count = static_cast<int>(order.size());
    int at = -1;
    for (int i = 0; i < count; ++i) {
        if (order[static_cast<size_t>(i)]->focused) at = i;
    }
    const int next = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    focus_on(state, order[static_cast<size_t>(next)]);
}

bool resize_main_window(MainWindow& state, int32_t width, int32_t height) {
    state.width = width;
    state.height = height;
    const WindowLayout layout = window_layout(width, height);
    if (layout == state.layout) return false;
    state.layout = layout;
    place(state.title_label.widget, layout.title);
    place(state.status_label.widget, layout.status);
    for (const ViewEntry& view : VIEWS) place(state.*view.table, layout.*view.place);
    fit_sleep_columns(state);
    place(state.details_list, layout.table);
    if (state.details_shown) fill_details_rows(state);
    place(state.week_chart.widget, layout.week);
    place(state.refresh_button.widget, layout.refresh);
    place(state.example_button.widget, layout.example);
    place(state.view_button.widget, layout.view);
    place(state.summary_label.widget, layout.summary);
    show_or_hide(state, layout);
    return true;
}

void fill_marker_table(ListView& list, const std::vector<KernelLogEvent>& events,
                      size_t first_position) {
    list.rows.clear();
    list.selected_index = 0;
    list.first_visible = 0;
    const size_t shown = std::min(events.size(), MARKER_TABLE_LIMIT);
    for (size_t i = 0; i < shown; ++i) {
        const EventRow row = make_event_row(events[i], first_position + i);
        list.rows.emplace_back(row.begin(), row.end());
    }
    scroll_to_newest(list);
}

void fill_sleep_table(ListView& list, const std::vector<SleepRecord>& sleeps,
                      const std::vector<SleepCharge>& charges) {
    list.rows.clear();
    list.selected_index = 0;
    for (size_t i = sleeps.size(); i-- > 0;) {
        const SleepRow row = make_sleep_row(sleeps[i]);
        std::string battery = i < charges.size() ? charge_cell(charges[i]) : std::string("-");
        std::string result = row[3];
        if (const std::optional<double> share = sleeps[i].hardware_sleep_share) {
            char figure[32];
            std::snprintf(figure, sizeof figure, ", HW sleep %.0f%%", *share * 100.0);
            result += figure;
        }
        list.rows.push_back({row[0], row[1], row[2], std::move(battery), std::move(result)});
    }
    scroll_to_newest(list);
}

void show_sleeps(MainWindow& state, const std::vector<SleepRecord>& sleeps) {
    state.sleeps = sleeps;
    fill_sleep_table(state.sleep_list, sleeps, charges_of_sleeps(state.charge_history, sleeps));
    fit_sleep_columns(state);
    WeekChart& chart = state.week_chart;
    // The week ends today; the note names the newest sleep's day when older.
    const double now = static_cast<double>(std::time(nullptr));
    chart.days = week_ending_at(now);
    chart.sleeps = week_sleeps(sleeps, now);
    chart.note = week_note(sleeps, chart.days);
    chart.charge = week_charge(state.charge_history);
}

void start_charge_history(MainWindow& state) {
    if (state.battery_fetch || !reading_local_machine()) return;  // another machine's log: no battery of ours
    auto fetch = std::make_unique<BatteryFetch>();
    if (start_battery_fetch(*fetch)) state.battery_fetch = std::move(fetch);
}

int charge_history_fd(const MainWindow& state) {
    return state.battery_fetch ? state.battery_fetch->task.ready_fd : -1;
}

bool take_charge_history(MainWindow& state) {
    if (!state.battery_fetch) return false;
    std::vector<ChargePoint> history;
    std::string error;  // without a battery the column stays as it is; only --verbose says why
    const bool ok = finish_battery_fetch(*state.battery_fetch, history, error);
    if (!ok) tell_if_verbose("battery history", error);
    state.battery_fetch.reset();
    if (!ok || history.empty()) return false;
    state.charge_history = std::move(history);
    const size_t first_visible = static_cast<size_t>(state.sleep_list.first_visible);
    const int32_t selected = state.sleep_list.selected_index;
    show_sleeps(state, std::vector<SleepRecord>(state.sleeps));
    // The history fills a column; where the user had scrolled stays.
    state.sleep_list.first_visible = static_cast<int32_t>(first_visible);
    state.sleep_list.selected_index = selected;
    if (!state.sleeps_source.empty()) set_sleeps_answer(state);  // the battery's change of charge
    return true;
}

void show_scan(MainWindow& state, const KernelLogScan& scan) {
    const ScanReport report = describe_scan(scan);
    state.scan_sleeps = scan.sleeps;
    state.scan_source = scan.error.empty() ? scan.source : std::string();
    // The table shows the newest events; a failed read leaves it as an empty list would.
    const size_t skipped = scan.events.size() - std::min(scan.events.size(), MARKER_TABLE_LIMIT);
    const std::vector<KernelLogEvent> shown(scan.events.begin() + static_cast<std::ptrdiff_t>(skipped),
                                            scan.events.end());
    fill_marker_table(state.marker_list, shown, scan.first_position + skipped);
    set_view_text(state, WindowView::markers, report);
    // Every boot's sleeps stay until a history of this scan replaces them.
    if (!state.history_shown) {
        show_sleeps(state, scan.sleeps);
        answer_in_sleeps_view(state, scan);
    }
    state.history_due = true;
    print_without_blocking(report.output_line);
}

void show_scan_progress(MainWindow& state, const ScanProgress& progress) {
    if (progress.done) return;  // the scan's result replaces it at once
    set_caption(state.status_label, "scanning kernel log... " + std::to_string(progress.lines) + " lines read");
    state.redraw_waiting = true;
}

void scan_kernel_log(MainWindow& state) {
    const KernelLogScan scan = read_kernel_log();
    if (scan.interrupted) {
        state.close_requested = true;
        return;
    }
    show_scan(state, scan);
}

std::string status_line_text(std::string_view message, const std::tm& local_time) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*s  --  last scan %02d:%02d:%02d",
                  static_cast<int>(message.size()), message.data(), local_time.tm_hour,
                  local_time.tm_min, local_time.tm_sec);
    return buffer;
}

void redraw_all(MainWindow& state) {
    // A screenshot taken on the sampler thread reads the back buffer before
    // or after a redraw, never cleared and half painted.
    XLockDisplay(state.display);
    const Drawable buffer = begin_redraw(state.display, state.main_window, state.background_pixel);
    if (buffer == 0) {  // nothing to paint yet: the next Expose paints
        XUnlockDisplay(state.display);
        return;
    }
    state.redraw_waiting = false;
    // This frame's buffer, which a change of size replaces.
    const Painter painter{.display = state.display,
                          .drawable = buffer,
                          .gc = DefaultGC(state.display, state.screen),
                          .context = &state.context};
    paint(shown_table(state), painter);
    if (state.view == WindowView::sleeps && !state.details_shown) paint(state.week_chart, painter);
    paint(state.refresh_button, painter);
    paint(state.example_button, painter);
    paint(state.view_button, painter);
    paint(state.title_label, painter);
    paint(state.status_label, painter);
    paint(state.summary_label, painter);
    present_redraw(state.display, state.main_window);
    XUnlockDisplay(state.display);
}

#include "widgets/list_view.h"

#include <X11/keysym.h>

#include <algorithm>

#include "frame/themes.h"
#include "toolkit/paint_log.h"
#include "toolkit/pixel_math.h"
#include "toolkit/shapes.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

constexpr int32_t ICON_PITCH_X = 78;
constexpr int32_t ICON_PITCH_Y = 66;
constexpr int32_t ICON_LABEL_ROOM = 68;

// Row height and icon side of the two list styles.
struct ListMetrics {
    int32_t row = 20;
    int32_t icon = 14;
};

ListMetrics list_metrics(ViewStyle style) {
    return style == ViewStyle::large_list ? ListMetrics{30, 22} : ListMetrics{20, 14};
}

int32_t width_of(const ListView& list) { return list.widget.right - list.widget.left; }
int32_t height_of(const ListView& list) { return list.widget.bottom - list.widget.top; }
int32_t row_count(const ListView& list) { return static_cast<int32_t>(list.rows.size()); }
int32_t grid_columns(const ListView& list) { return std::max(1, width_of(list) / ICON_PITCH_X); }

// The row under a press inside the widget, or -1 for none (header, gaps, past the grid).
int64_t row_at(const ListView& list, int32_t x, int32_t y) {
    const Widget& w = list.widget;
    switch (list.view_style) {
    case ViewStyle::report:
        if (y < w.top + list.header_height || list.row_height <= 0) return -1;
        return (y - w.top - list.header_height - 2) / list.row_height + int64_t{list.first_visible};
    case ViewStyle::icons: {
        const int32_t column = (x - w.left - 4) / ICON_PITCH_X;
        if (column >= grid_columns(list)) return -1;
        return int64_t{(y - w.top - 4) / ICON_PITCH_Y} * grid_columns(list) + column;
    }
    default:
        return (y - w.top - 2) / list_metrics(list.view_style).row + int64_t{list.first_visible};
    }
}

// The two copies of the style a paint works with.
struct PaintStyles {
    Style panel;
    Style text;
};

void draw_text(const Painter& p, const Style& text_style, int32_t x, int32_t y,
               const std::string& text) {
    if (!text_style.font || text.empty()) return;
    XSetFont(p.display, p.gc, text_style.font->fid);
    XSetForeground(p.display, p.gc, text_style.text_pixel);
    draw_string(p.display, p.drawable, p.gc, text_style.font, x, y, text);
}

void fill_selection(const ListView& list, const Painter& p, int32_t x, int32_t y, int32_t width, int32_t height) {
    const Rgb band = list.widget.focused ? list.focused_selection_color : list.selection_color;
    XSetForeground(p.display, p.gc, style_color(*p.context, band));
    fill_rectangle(p.display, p.drawable, p.gc, x, y, width, height);
}

void panel(const Painter& p, const Style& style, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    fill_panel(p.display, p.drawable, p.gc, style, x0, y0, x1, y1);
}

int32_t text_descent_gap(const Style& style) {
    return style.font ? style.font->ascent - style.font->descent : 0;
}

void paint_header(const ListView& list, const Painter& p, const PaintStyles& styles) {
    const Widget& w = list.widget;
    const int32_t baseline =
        w.top + 1 + (list.header_height + text_descent_gap(styles.text) - 1) / 2;
    int32_t x = w.left + 2;
    for (const ListColumn& column : list.columns) {
        panel(p, styles.panel, x, w.top + 1, x + column.width, w.top + list.header_height);
        draw_text(p, styles.text, x + 5, baseline, column.title);
        x += column.width;
    }
}

void paint_cells(const ListView& list, const Painter& p, const Style& text_style, const ListRow& row, int32_t y) {
    const int32_t baseline = y + (list.row_height + text_descent_gap(text_style)) / 2;
    const size_t count = std::min(row.size(), list.columns.size());
    int32_t x = list.widget.left + 2;
    for (size_t j = 0; j < count; ++j) {
        const int32_t room = list.columns[j].width - 8;
        if (room > 7) draw_text(p, text_style, x + 5, baseline, cut_cell_text(text_style, row[j], room, list.cut_mark));
        x += list.columns[j].width;
    }
}

bool scrolls(const ListView& list) {
    const int32_t style = static_cast<int32_t>(list.view_style);
    return style >= 1 && style <= 3;
}

// A thin bar in the list's grid colour with a thumb in its border colour,
// beside the rows from `rows_top`; drawn only while some rows are out of view.
void paint_scroll_bar(const ListView& list, const Painter& p, const Style& panel_style, int32_t rows_top, int32_t row_pitch) {
    const Widget& w = list.widget;
    const int32_t visible = visible_row_count(list);
    if (visible <= 0 || row_count(list) <= visible) return;
    const int32_t track_height = visible * row_pitch;
    const int32_t x = w.right - 2 - SCROLL_BAR_WIDTH;
    XSetForeground(p.display, p.gc, style_color(*p.context, list.grid_color));
    XFillRectangle(p.display, p.drawable, p.gc, x, rows_top, extent(SCROLL_BAR_WIDTH), extent(track_height));
    const ScrollThumb thumb = scroll_thumb(rows_top, track_height, list.first_visible, visible, row_count(list));
    XSetForeground(p.display, p.gc, panel_style.border_pixel);
    XFillRectangle(p.display, p.drawable, p.gc, x, thumb.top, extent(SCROLL_BAR_WIDTH), extent(thumb.height));
}

// The text style over a focused band whose own text colour it needs.
Style band_text_style(const ListView& list, const Painter& p, Style style) {
    style.text_rgb = *list.focused_selection_text;
    style.text_pixel = style_color(*p.context, style.text_rgb);
    return style;
}

void paint_report(const ListView& list, const Painter& p, const PaintStyles& styles, uint32_t grid_pixel) {
    const Widget& w = list.widget;
    paint_header(list, p, styles);
    const int32_t visible = visible_row_count(list);
    if (visible <= 0 || list.first_visible < 0) return;
    for (int32_t i = 0; i < visible; ++i) {
        const int64_t r = int64_t{list.first_visible} + i;
        if (r >= row_count(list)) break;
        const int32_t y = w.top + list.header_height + i * list.row_height + 2;
        if (r == list.selected_index) fill_selection(list, p, w.left + 2, y, width_of(list) - 4, list.row_height);
        XSetForeground(p.display, p.gc, grid_pixel);
        draw_line(p.display, p.drawable, p.gc, w.left + 2, y + list.row_height, w.right - 2, y + list.row_height);
        const bool banded = r == list.selected_index && list.widget.focused && list.focused_selection_text;
        paint_cells(list, p, banded ? band_text_style(list, p, styles.text) : styles.text,
                    list.rows[static_cast<size_t>(r)], y);
    }
    paint_scroll_bar(list, p, styles.panel, w.top + list.header_height + 2, list.row_height);
}

void paint_lists(const ListView& list, const Painter& p, const PaintStyles& styles) {
    const Widget& w = list.widget;
    const ListMetrics metrics = list_metrics(list.view_style);
    const int32_t visible = visible_row_count(list);
    if (visible <= 0 || list.first_visible < 0) return;
    for (int32_t i = 0; i < visible; ++i) {
        const int64_t r = int64_t{list.first_visible} + i;
        if (r >= row_count(list)) break;
        const int32_t y = w.top + 2 + i * metrics.row;
        if (r == list.selected_index) fill_selection(list, p, w.left + 2, y, width_of(list) - 4, metrics.row);
        const int32_t icon_top = y + (metrics.row - metrics.icon) / 2;
        panel(p, styles.panel, w.left + 6, icon_top, w.left + 6 + metrics.icon, icon_top + metrics.icon);
        const ListRow& row = list.rows[static_cast<size_t>(r)];
        if (row.empty()) continue;
        draw_text(p, styles.text, w.left + metrics.icon + 12,
                  y + (metrics.row + text_descent_gap(styles.text)) / 2, row[0]);
    }
    paint_scroll_bar(list, p, styles.panel, w.top + 2, metrics.row);
}

void paint_icons(const ListView& list, const Painter& p, const PaintStyles& styles) {
    const Widget& w = list.widget;
    const int32_t columns = grid_columns(list);
    for (int32_t i = 0; i < row_count(list); ++i) {
        const int32_t cx = w.left + (i % columns) * ICON_PITCH_X + 4;
        const int32_t cy = w.top + (i / columns) * ICON_PITCH_Y + 4;
        if (cy + ICON_PITCH_Y > w.bottom) break;
        if (i == list.selected_index) fill_selection(list, p, cx, cy, 74, 62);
        panel(p, styles.panel, cx + 20, cy + 3, cx + 54, cy + 37);
        const ListRow& row = list.rows[static_cast<size_t>(i)];
        if (row.empty()) continue;
        const std::string label = cut_cell_text(styles.text, row[0], ICON_LABEL_ROOM);
        const int32_t label_w = text_width(styles.text.font, label);
        const int32_t label_top = cy + 40;
        draw_text(p, styles.text, cx + floor_half(74 - label_w),
                  label_top + floor_half(cy + 62 - label_top + text_descent_gap(styles.text)), label);
    }
}

}  // namespace

ListView make_list_view(int32_t x, int32_t y, int32_t width, int32_t height) {
    ListView list;
    list.widget = make_widget(x, y, width, height, "TListView");
    const ThemeEntry* theme = selected_theme();
    list.background_color = pick_theme_color(theme_slot(theme, ThemeSlot::window_bg), Rgb{255, 255, 255});
    list.grid_color = pick_theme_color(theme_slot(theme, ThemeSlot::border), Rgb{215, 215, 215});
    list.disabled_color = pick_theme_color(theme_slot(theme, ThemeSlot::muted), DISABLED_GREY);
    add_column(list, "Name", 130);
    add_column(list, "Size", 70);
    add_column(list, "Type", 110);
    list.rows = {
        {"alpha.txt", "12 KB", "Text file"},  {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"},  {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},           {"zeta.dat", "96 KB", "Data file"},
    };
    return list;
}

void add_column(ListView& list, std::string title, int32_t width) {
    list.columns.push_back(ListColumn{std::move(title), width});
}

bool handle_press(ListView& list, int32_t x, int32_t y, unsigned int button_number) {
    Widget& w = list.widget;
    if (!w.visible || !inside_rounded_bounds(w, x, y)) return false;
    if (w.enabled && button_number == 4) return scroll_to(list, int64_t{list.first_visible} - WHEEL_ROWS);
    if (w.enabled && button_number == 5) return scroll_to(list, int64_t{list.first_visible} + WHEEL_ROWS);
    if (!w.enabled || button_number != 1) return false;
    w.focused = true;
    const int64_t index = row_at(list, x, y);
    if (index < 0 || index >= row_count(list)) return true;
    list.selected_index = static_cast<int32_t>(index);
    if (list.on_select) list.on_select();
    return true;
}

bool move_selection(ListView& list, KeySym keysym) {
    const Widget& w = list.widget;
    if (!w.focused || !w.enabled || list.rows.empty()) return false;
    const bool vertical = keysym == XK_Up || keysym == XK_Down;
    const int32_t step = list.view_style == ViewStyle::icons && vertical ? grid_columns(list) : 1;
    if (keysym == XK_Left || keysym == XK_Up) {
        list.selected_index = std::max(0, list.selected_index - step);
    } else if (keysym == XK_Right || keysym == XK_Down) {
        list.selected_index = std::min(list.selected_index + step, row_count(list) - 1);
    } else {
        return false;
    }
    ensure_visible(list);
    if (list.on_select) list.on_select();
    return true;
}

bool handle_scroll_key(ListView& list, KeySym keysym) {
    const Widget& w = list.widget;
    if (!w.visible || !w.enabled || !scrolls(list)) return false;
    const int64_t first = list.first_visible;
    const int64_t page = std::max(1, visible_row_count(list));
    switch (keysym) {
    case XK_Prior:
    case XK_KP_Prior: return scroll_to(list, first - page);
    case XK_Next:
    case XK_KP_Next: return scroll_to(list, first + page);
    case XK_Home:
    case XK_KP_Home: return scroll_to(list, 0);
    case XK_End:
    case XK_KP_End: return scroll_to(list, last_first_visible(list));
    default: return false;
    }
}

void ensure_visible(ListView& list) {
    if (!scrolls(list)) return;
    const int32_t visible = visible_row_count(list);
    if (list.selected_index < list.first_visible) list.first_visible = list.selected_index;
    if (list.selected_index >= list.first_visible + visible) {
        list.first_visible = list.selected_index - visible + 1;
    }
}

int32_t visible_row_count(const ListView& list) {
    const int32_t height = height_of(list);
    if (list.view_style == ViewStyle::report) {
        // A zero row height would divide by zero; such a list shows no rows.
        return list.row_height > 0 ? (height - list.header_height - 4) / list.row_height : 0;
    }
    return (height - 4) / list_metrics(list.view_style).row;
}

int32_t last_first_visible(const ListView& list) {
    if (!scrolls(list)) return 0;
    return std::max(0, row_count(list) - std::max(0, visible_row_count(list)));
}

bool scroll_to(ListView& list, int64_t first_visible) {
    const int64_t clamped = std::clamp<int64_t>(first_visible, 0, last_first_visible(list));
    if (clamped == list.first_visible) return false;
    list.first_visible = static_cast<int32_t>(clamped);
    return true;
}

void scroll_to_newest(ListView& list) {
    list.first_visible = list.newest_end == ListEnd::last ? last_first_visible(list) : 0;
}

void set_bounds(ListView& list, int32_t x, int32_t y, int32_t width, int32_t height) {
    const bool showed_newest = list.newest_end == ListEnd::last
                                   ? list.first_visible >= last_first_visible(list)
                                   : list.first_visible <= 0;
    Widget& w = list.widget;
    w.left = x;
    w.top = y;
    w.right = x + width;
    w.bottom = y + height;
    if (showed_newest) {
        scroll_to_newest(list);
    } else {
        scroll_to(list, list.first_visible);
    }
}

ScrollThumb scroll_thumb(int32_t track_top, int32_t track_height, int32_t first_visible,
                         int32_t visible, int32_t rows) {
    if (rows <= 0 || visible >= rows || track_height <= 0) return {track_top, std::max(0, track_height)};
    const int64_t share = int64_t{track_height} * std::max(0, visible) / rows;
    const int32_t height = static_cast<int32_t>(
        std::min<int64_t>(track_height, std::max<int64_t>(SCROLL_THUMB_MIN, share)));
    // The thumb reaches the track's end exactly on the last page.
    const int64_t last_first = rows - std::max(0, visible);
    const int64_t first = std::clamp<int64_t>(first_visible, 0, last_first);
    const int64_t offset = (int64_t{track_height} - height) * first / last_first;
    return {track_top + static_cast<int32_t>(offset), height};
}

std::string cut_cell_text(const Style& style, std::string_view text, int32_t room, std::string_view mark) {
    const TextMeasure measure = font_measure(style.font);
    if (measure(text) <= room) return std::string(text);
    return cut_with_mark(text, mark, room, measure);
}

void paint(const ListView& list, const Painter& p) {
    const Widget& w = list.widget;
    if (!w.visible) return;
    PaintStyles styles{find_style(*p.context, w.style_name), {}};
    const uint32_t background = style_color(*p.context, list.background_color);
    const uint32_t grid = style_color(*p.context, list.grid_color);
    XSetForeground(p.display, p.gc, background);
    fill_rectangle(p.display, p.drawable, p.gc, w.left, w.top, width_of(list), height_of(list));
    XSetForeground(p.display, p.gc, styles.panel.border_pixel);
    XGCValues values;
    values.line_width = styles.panel.border_width;
    XChangeGC(p.display, p.gc, GCLineWidth, &values);
    draw_rectangle(p.display, p.drawable, p.gc, w.left, w.top, width_of(list) - 1,
                   height_of(list) - 1);
    styles.text = styles.panel;
    if (!w.enabled) use_disabled_text(styles.text, *p.context, list.disabled_color);
    if (list.view_style == ViewStyle::report) {
        paint_report(list, p, styles, grid);
    } else if (list.view_style == ViewStyle::icons) {
        paint_icons(list, p, styles);
    } else {
        paint_lists(list, p, styles);
    }
    XFlush(p.display);
}

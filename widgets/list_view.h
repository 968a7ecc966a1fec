#pragma once
// A list of text rows: report with columns, small and large lists, or an icon grid.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/colors.h"
#include "widgets/widget.h"

enum class ViewStyle : int32_t { icons = 0, small_list = 1, large_list = 2, report = 3 };

struct ListColumn {
    std::string title;
    int32_t width = 0;
};

using ListRow = std::vector<std::string>;

struct ListView {
    Widget widget;
    ViewStyle view_style = ViewStyle::report;
    std::vector<ListColumn> columns;  // report only
    std::vector<ListRow> rows;
    int32_t selected_index = 0;  // a selection exists only below rows.size()
    int32_t first_visible = 0;   // scroll position
    int32_t header_height = 20;
    int32_t row_height = 18;
    Rgb background_color;  // the theme's window_bg, else white
    Rgb selection_color{180, 205, 240};
    Rgb grid_color;        // the theme's border, else (215, 215, 215)
    Rgb disabled_color;    // the theme's muted, else DISABLED_GREY
    std::function<void()> on_select;
};

// A list view with the three demo columns and six demo rows.
ListView make_list_view(Display* display, int32_t screen, Window window, GC gc,
                        DrawContext& context, int32_t x, int32_t y, int32_t width, int32_t height);

void add_column(ListView& list, std::string title, int32_t width);

// Input; each returns true when the window must be redrawn.
bool handle_press(ListView& list, int32_t x, int32_t y, unsigned int button_number);
bool move_selection(ListView& list, KeySym keysym);

// Scrolls so that the selected row is in view (list and report styles).
void ensure_visible(ListView& list);
// Whole rows that fit.
int32_t visible_row_count(const ListView& list);

void paint(ListView& list);

// A cell's text cut to `room` pixels of the style's font with ".." (two dots).
std::string cut_cell_text(const Style& style, std::string_view text, int32_t room);

#pragma once
// A list of text rows: report with columns, small and large lists, or an icon grid.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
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

// Which end of `rows` holds the newest entries: the end a list opens on.
enum class ListEnd : int32_t { first = 0, last = 1 };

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
    Rgb focused_selection_color{180, 205, 240};  // the band while the list has the focus
    std::optional<Rgb> focused_selection_text;   // its text; none: the style's
    Rgb grid_color;        // the theme's border, else (215, 215, 215)
    Rgb disabled_color;    // the theme's muted, else DISABLED_GREY
    ListEnd newest_end = ListEnd::first;  // where scroll_to_newest goes
    std::string cut_mark = "..";          // what ends a cell cut to its column
    std::function<void()> on_select;      // after every selection by mouse or key
};

// A list view with the three demo columns and six demo rows.
ListView make_list_view(int32_t x, int32_t y, int32_t width, int32_t height);

void add_column(ListView& list, std::string title, int32_t width);

// Input; each returns true when the window must be redrawn. A press of
// button 1 selects; the wheel (buttons 4 and 5) scrolls WHEEL_ROWS rows.
bool handle_press(ListView& list, int32_t x, int32_t y, unsigned int button_number);
// The arrow keys move the selection of a focused list.
bool move_selection(ListView& list, KeySym keysym);
// Page Up, Page Down, Home and End scroll, focused or not; true only when
// the view moved.
bool handle_scroll_key(ListView& list, KeySym keysym);

inline constexpr int32_t WHEEL_ROWS = 3;

// --- Scrolling --------------------------------------------------------------

// Scrolls so that the selected row is in view (list and report styles).
void ensure_visible(ListView& list);
// Whole rows that fit.
int32_t visible_row_count(const ListView& list);
// The largest first_visible that still fills the view (0 in icons).
int32_t last_first_visible(const ListView& list);
// Sets first_visible, clamped to 0..last_first_visible; true when it changed.
bool scroll_to(ListView& list, int64_t first_visible);
// Shows the newest rows: the last page for ListEnd::last, the top for first.
void scroll_to_newest(ListView& list);
// Moves and sizes the list; a view that showed its newest row still does,
// any other keeps its first row where the new size allows.
void set_bounds(ListView& list, int32_t x, int32_t y, int32_t width, int32_t height);

// Where the scroll bar's thumb lies on a track of `track_height` pixels
// from `track_top`: its share of the track is the share of rows in view,
// at least SCROLL_THUMB_MIN pixels.
struct ScrollThumb {
    int32_t top = 0;
    int32_t height = 0;
    friend bool operator==(const ScrollThumb&, const ScrollThumb&) = default;
};
inline constexpr int32_t SCROLL_BAR_WIDTH = 6;
inline constexpr int32_t SCROLL_THUMB_MIN = 8;
ScrollThumb scroll_thumb(int32_t track_top, int32_t track_height, int32_t first_visible,
                         int32_t visible, int32_t rows);

// --- Painting ---------------------------------------------------------------

// The scroll bar at the right edge of the rows appears only when rows
// exceed the visible count, so a list that fits paints as it always did.
void paint(const ListView& list, const Painter& painter);

// A cell's text cut to `room` pixels of the style's font, ending in `mark`.
std::string cut_cell_text(const Style& style, std::string_view text, int32_t room, std::string_view mark = "..");

#pragma once
// Where the main window's widgets stand for a window size: one rule for
// every size. The default 960x390 window keeps its places; a larger one
// gives the labels and the table its extra width and the table its extra
// height; a smaller one narrows them, shares the button row, and hides the
// week chart first, then the title, down to the minimum size.
#include <cstdint>

// A widget's place: top-left corner and size, in window pixels.
struct WidgetRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const WidgetRect&, const WidgetRect&) = default;
};

// The window size the fixed places were drawn for.
inline constexpr int32_t LAYOUT_BASE_WIDTH = 960;
inline constexpr int32_t LAYOUT_BASE_HEIGHT = 390;

// The smallest window in which the buttons, the status line, the summary
// and a table of a header and three rows stay whole; the window manager is
// told, and a smaller size is laid out as this one.
inline constexpr int32_t MIN_WINDOW_WIDTH = 460;
inline constexpr int32_t MIN_WINDOW_HEIGHT = 260;

// The widgets' places and the width of the table's last column, which
// takes the rest of the table's width so that the header spans the table.
struct WindowLayout {
    WidgetRect title;
    WidgetRect status;
    WidgetRect table;
    WidgetRect refresh;
    WidgetRect example;
    WidgetRect view;  // the button that switches the table's view
    WidgetRect summary;
    int32_t note_column_width = 0;
    // The sleeps view splits the table's place: the week chart on top, the
    // sleeps table under it. Without room for both the chart is hidden and
    // the sleeps table takes the whole place.
    WidgetRect week;
    WidgetRect sleep_table;
    bool title_shown = true;
    bool week_shown = true;
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

// Pure. At 960x390 the default places. Width: the labels and the table
// span the window less 20-pixel margins; the buttons keep their places
// while they fit, else share the row in equal parts. Height: the buttons
// and the summary keep their distance from the bottom and the table takes
// the rest; the week chart stands under the status line, 107 pixels and
// half of any height past 390, and shows only while the sleeps table under
// it keeps three rows; below
// that the title goes too and the status line moves up. Sizes under
// MIN_WINDOW_WIDTH x MIN_WINDOW_HEIGHT are laid out as the minimum; 0 (a
// size not known yet) as the default.
WindowLayout window_layout(int32_t window_width, int32_t window_height);

#pragma once
// Where the main window's widgets stand for a window size: the places of the
// default 960x390 window, with the table taking whatever a larger window adds.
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

// The widgets' places and the width of the table's last column, which
// takes the table's extra width so that the header spans the table.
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
    // sleeps table under it.
    WidgetRect week;
    WidgetRect sleep_table;
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

// Pure: at or below 960x390 (in either direction) the default places; past
// it the labels and the table grow by the extra width, the table by the
// extra height, and the widgets below the table move down by it. The week
// chart takes 94 pixels of the table's place (room for seven rows of bars
// and three rows of the sleeps table) and half of any extra height.
WindowLayout window_layout(int32_t window_width, int32_t window_height);

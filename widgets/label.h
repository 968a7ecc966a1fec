#pragma once
// A text label: one line or word-wrapped lines, aligned, with an optional highlight.
#include <string>
#include <vector>

#include "toolkit/colors.h"
#include "widgets/widget.h"

struct Label {
    Widget widget;
    double halign = 0.0;  // share of free width left of each line
    double valign = 0.5;  // share of free height above the block
    bool wrap = false;
    bool selectable = false;
    bool mnemonics = true;  // "&&" gives "&", a lone "&" is dropped
    int32_t selection_start = -1;  // byte index into caption
    int32_t selection_end = -1;    // one past the last highlighted byte
    Rgb disabled_color;            // the theme's muted, else DISABLED_GREY
    Rgb selection_color{160, 190, 230};
};

Label make_label(int32_t x, int32_t y, int32_t width, int32_t height);

// Replaces the caption and drops the highlight. Does not redraw.
void set_caption(Label& label, std::string text);

// The lines painted with `style` (only its font is used).
std::vector<std::string> layout_lines(const Label& label, const Style& style);

void paint(const Label& label, const Painter& painter);

#pragma once
// A push button: rounded face, centred caption, activated by click, Return or space.
#include <X11/Xlib.h>

#include "toolkit/colors.h"
#include "widgets/widget.h"

struct Button {
    Widget widget;
    bool framed = false;
    Rgb disabled_color = DISABLED_GREY;  // the theme plays no part
};

Button make_button(int32_t x, int32_t y, int32_t width, int32_t height);

void paint(const Button& button, const Painter& painter);

// Whether a window point lies inside the button's shape.
bool hit_test(const Button& button, int32_t x, int32_t y);

// Input. A press returns true when taken (the window must be redrawn); a
// release is `activated` when it ends a press over the button, a key when
// it is Return or space on a focused button. The owner acts on activations.
bool press(Button& button, int32_t x, int32_t y, unsigned int button_number);
InputResult release(Button& button, int32_t x, int32_t y, unsigned int button_number);
InputResult handle_key(const Button& button, KeySym keysym);

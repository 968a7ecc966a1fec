#pragma once
// A push button: rounded face, centred caption, activated by click, Return or space.
#include <X11/Xlib.h>

#include <functional>

#include "toolkit/colors.h"
#include "widgets/widget.h"

struct Button {
    Widget widget;
    bool framed = false;
    int32_t result_code = 0;  // recorded by activate when not 0; nothing sets it yet
    Rgb disabled_color = DISABLED_GREY;  // the theme plays no part
    std::function<void()> on_click;
    bool result_recorded = false;  // nothing reads it yet
    int32_t recorded_result = 0;   // nothing reads it yet
};

Button make_button(Display* display, int32_t screen, Window window, GC gc, DrawContext& context,
                   int32_t x, int32_t y, int32_t width, int32_t height);

void paint(Button& button);

// Whether a window point lies inside the button's shape.
bool hit_test(const Button& button, int32_t x, int32_t y);

// Input; each returns true when taken (the window must be redrawn).
bool press(Button& button, int32_t x, int32_t y, unsigned int button_number);
bool release(Button& button, int32_t x, int32_t y, unsigned int button_number);
bool handle_key(Button& button, KeySym keysym);

// Records the result code and runs on_click.
void activate(Button& button);

#include "widgets/button.h"

#include <X11/keysym.h>

#include <algorithm>
#include <string>

#include "toolkit/paint_log.h"
#include "toolkit/pixel_math.h"
#include "toolkit/shapes.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

void paint_caption(const Button& button, const Style& style, const Painter& p) {
    const Widget& w = button.widget;
    if (!style.font || w.caption.empty()) return;
    const int32_t width = w.right - w.left;
    const int32_t height = w.bottom - w.top;
    const int32_t inset = text_inset(style);
    const std::string text = fit_text(style, w.caption, width - 2 * inset);
    if (text.empty()) return;
    XSetFont(p.display, p.gc, style.font->fid);
    XSetForeground(p.display, p.gc, style.text_pixel);
    const int32_t text_w = text_width(style.font, text);
    int32_t x = w.left + inset;
    if (width - text_w >= 0) x = w.left + std::max(floor_half(width - text_w), inset);
    if (w.right - inset - text_w >= w.left + inset) x = std::min(x, w.right - inset - text_w);
    const int32_t y = w.top + floor_half(height + style.font->ascent - style.font->descent);
    draw_string(p.display, p.drawable, p.gc, style.font, x, y, text);
}

void paint_outline(const Widget& w, const Painter& p, uint32_t pixel, int32_t inset) {
    XSetForeground(p.display, p.gc, pixel);
    draw_rectangle(p.display, p.drawable, p.gc, w.left + inset, w.top + inset, w.right - w.left - 2 * inset,
                   w.bottom - w.top - 2 * inset);
}

}  // namespace

Button make_button(int32_t x, int32_t y, int32_t width, int32_t height) {
    Button button;
    button.widget = make_widget(x, y, width, height, "Button");
    return button;
}

void paint(const Button& button, const Painter& painter) {
    const Widget& w = button.widget;
    if (!w.visible) return;
    Style style = find_style(*painter.context, w.style_name);
    if (!w.enabled) use_disabled_text(style, *painter.context, button.disabled_color);
    if (w.pressed) {
        std::swap(style.bg_pixel, style.alt_pixel);
        style.bg_rgb = style.alt_rgb;
    }
    fill_button_face(painter.display, painter.drawable, painter.gc, style, w.left, w.top, w.right, w.bottom);
    if (button.framed) paint_outline(w, painter, style.border_pixel, 1);
    paint_caption(button, style, painter);
    if (w.focused) paint_outline(w, painter, style.border_pixel, 3);
    XFlush(painter.display);
}

bool hit_test(const Button& button, int32_t x, int32_t y) {
    return inside_rounded_bounds(button.widget, x, y);
}

bool press(Button& button, int32_t x, int32_t y, unsigned int button_number) {
    Widget& w = button.widget;
    if (!w.visible || !hit_test(button, x, y)) return false;
    if (!w.enabled || button_number != 1) return false;
    w.focused = true;
    w.pressed = true;
    return true;
}

InputResult release(Button& button, int32_t x, int32_t y, unsigned int button_number) {
    Widget& w = button.widget;
    if (!w.pressed || button_number != 1) return InputResult::ignored;
    w.pressed = false;
    return w.visible && hit_test(button, x, y) ? InputResult::activated : InputResult::taken;
}

InputResult handle_key(const Button& button, KeySym keysym) {
    const Widget& w = button.widget;
    if (!w.focused || !w.enabled) return InputResult::ignored;
    if (keysym != XK_Return && keysym != XK_space) return InputResult::ignored;
    return InputResult::activated;
}

#include "widgets/widget.h"

#include <algorithm>

#include "toolkit/pixel_math.h"
#include "toolkit/settings.h"
#include "toolkit/shapes.h"
#include "toolkit/styles.h"

Widget make_widget(int32_t x, int32_t y, int32_t width, int32_t height, const char* caption) {
    Widget widget;
    widget.left = x;
    widget.top = y;
    widget.right = x + width;
    widget.bottom = y + height;
    widget.caption = caption;
    return widget;
}

void use_disabled_text(Style& style, DrawContext& context, const Rgb& color) {
    style.text_pixel = style_color(context, color);
    style.text_rgb = color;
    style.rgb_valid = true;
}

int32_t text_inset(const Style& style) {
    if (!rounded_corners_in_effect()) return 2;
    const int32_t basis = requested_radius(font_height(style.font));
    return std::max(2, round_to_int(basis * rounded_look().text_pad_factor));
}

bool inside_rounded_bounds(const Widget& widget, int32_t x, int32_t y) {
    if (x < widget.left || x > widget.right || y < widget.top || y > widget.bottom) return false;
    if (!rounded_corners_in_effect()) return true;
    const int32_t width = widget.right - widget.left;
    const int32_t height = widget.bottom - widget.top;
    const int32_t radius = corner_radius_for(width, height, 0);
    if (radius == 0) return true;
    // Only the four corner squares are cut: clamp into the inner rectangle
    // and measure the distance to that clamped point.
    const int64_t k = std::min(radius, std::min(width, height) / 2);
    const int64_t cx = x < widget.left + k ? widget.left + k : std::min<int64_t>(x, widget.right - k);
    const int64_t cy = y < widget.top + k ? widget.top + k : std::min<int64_t>(y, widget.bottom - k);
    const int64_t dx = x - cx;
    const int64_t dy = y - cy;
    return dx * dx + dy * dy <= k * k;
}

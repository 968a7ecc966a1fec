#include "widgets/label.h"

#include <algorithm>
#include <string_view>

#include "frame/themes.h"
#include "toolkit/paint_log.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

// "&&" gives one "&"; any other "&" (a trailing one too) is dropped.
std::string strip_mnemonics(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

// Greedy word wrap at single blanks; a word wider than the room stands alone.
std::vector<std::string> wrap_words(std::string_view text, const Style& style, int32_t room) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (true) {
        const size_t blank = text.find(' ', start);
        const std::string_view word = text.substr(start, blank == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : blank - start);
        if (line.empty()) {
            line.assign(word);
        } else {
            std::string candidate = line + " " + std::string(word);
            if (text_width(style.font, candidate) <= room) {
                line = std::move(candidate);
            } else {
                lines.push_back(std::move(line));
                line.assign(word);
            }
        }
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    lines.push_back(std::move(line));
    return lines;
}

int32_t line_height(const Style& style) { return style.font ? font_height(style.font) + 2 : 14; }

// The highlight behind the caption's selected bytes; bounds past the caption are clamped.
void paint_highlight(const Label& label, const Style& style, const Painter& p, int32_t x, int32_t y,
                     int32_t height) {
    const std::string& caption = label.widget.caption;
    const size_t length = caption.size();
    const size_t start = std::min(static_cast<size_t>(label.selection_start), length);
    const size_t end = std::min(static_cast<size_t>(label.selection_end), length);
    if (end <= start) return;
    const std::string_view text = caption;
    const int32_t offset = text_width(style.font, text.substr(0, start));
    const int32_t width = text_width(style.font, text.substr(start, end - start));
    XSetForeground(p.display, p.gc, style_color(*p.context, label.selection_color));
    fill_rectangle(p.display, p.drawable, p.gc, x + offset, y + 1, width, std::max(0, height - 2));
}

bool highlight_wanted(const Label& label, size_t line_count) {
    return label.selectable && label.selection_start >= 0 &&
           label.selection_start < label.selection_end && line_count == 1;
}

}  // namespace

Label make_label(int32_t x, int32_t y, int32_t width, int32_t height) {
    Label label;
    label.widget = make_widget(x, y, width, height, "Label");
    label.disabled_color =
        pick_theme_color(theme_slot(selected_theme(), ThemeSlot::muted), DISABLED_GREY);
    return label;
}

void set_caption(Label& label, std::string text) {
    label.widget.caption = std::move(text);
    label.selection_start = -1;
    label.selection_end = -1;
}

std::vector<std::string> layout_lines(const Label& label, const Style& style) {
    std::string text = label.mnemonics ? strip_mnemonics(label.widget.caption) : label.widget.caption;
    if (!label.wrap) return {std::move(text)};
    // Without rounded corners the inset is 2, so this is the plain "width - 4" room too.
    const int32_t room = label.widget.right - label.widget.left - 2 * text_inset(style);
    return wrap_words(text, style, room);
}

void paint(const Label& label, const Painter& painter) {
    const Widget& w = label.widget;
    if (!w.visible) return;
    Style style = find_style(*painter.context, w.style_name);
    if (!w.enabled) use_disabled_text(style, *painter.context, label.disabled_color);
    const std::vector<std::string> lines = layout_lines(label, style);
    const int32_t height = line_height(style);
    const int32_t block = static_cast<int32_t>(lines.size()) * height;
    const int32_t block_top = w.top + static_cast<int32_t>((w.bottom - w.top - block) * label.valign);
    const int32_t inset = text_inset(style);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t y = block_top + static_cast<int32_t>(i) * height;
        if (y + height > w.bottom) break;
        const int32_t width = text_width(style.font, lines[i]);
        const int32_t free_width = w.right - w.left - 2 * inset - width;
        const int32_t x = std::max(w.left + inset, w.left + inset + static_cast<int32_t>(free_width * label.halign));
        if (highlight_wanted(label, lines.size())) paint_highlight(label, style, painter, x, y, height);
        if (!style.font || lines[i].empty()) continue;
        XSetFont(painter.display, painter.gc, style.font->fid);
        XSetForeground(painter.display, painter.gc, style.text_pixel);
        draw_string(painter.display, painter.drawable, painter.gc, style.font, x, y + style.font->ascent, lines[i]);
    }
    XFlush(painter.display);
}

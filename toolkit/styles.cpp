#include "toolkit/styles.h"

#include <cstdio>

namespace {

// The font names tried, in order, for a style's font.
std::vector<std::string> font_candidates(std::string_view font_name) {
    std::vector<std::string> names;
    if (!font_name.empty()) names.emplace_back(font_name);
    names.emplace_back("fixed");
    names.emplace_back("helvetica");
    return names;
}

void report_no_font(const std::vector<std::string>& tried) {
    std::string line = "Failed to load any font (tried: ";
    for (size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) line += ", ";
        line += tried[i];
    }
    line += ")\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

const Style& empty_style() {
    static const Style style{};  // immutable; any thread
    return style;
}

}  // namespace

void register_style(DrawContext& context, std::string_view name, const StyleColors& colors,
                    int32_t corner_radius, int32_t border_width, std::string_view font_name) {
    Style style;
    style.bg_pixel = style_color(context, colors.background);
    style.alt_pixel = style_color(context, colors.alternate);
    style.border_pixel = style_color(context, colors.border);
    style.text_pixel = style_color(context, colors.text);
    style.bg_rgb = colors.background;
    style.alt_rgb = colors.alternate;
    style.border_rgb = colors.border;
    style.text_rgb = colors.text;
    style.rgb_valid = true;
    style.corner_radius = corner_radius;
    style.border_width = border_width;

    const std::vector<std::string> candidates = font_candidates(font_name);
    for (const std::string& candidate : candidates) {
        style.font = load_font(context.display, candidate);
        if (style.font) break;
    }
    if (!style.font) {
        report_no_font(candidates);
        return;  // the colours stay allocated: colours are never freed
    }
    style.name = std::string(name);
    context.styles.push_back(std::move(style));
}

Style find_style(DrawContext& context, std::string_view name) {
    if (!name.empty()) {
        for (const Style& style : context.styles) {
            if (style.name == name) return style;
        }
    }
    if (context.styles.empty()) return empty_style();
    const auto count = static_cast<int32_t>(context.styles.size());
    if (context.current_style < 0 || context.current_style >= count) {
        context.current_style = 0;
    }
    return context.styles[static_cast<size_t>(context.current_style)];
}

FontCache& font_cache() {
    static FontCache cache;  // main thread only
    return cache;
}

XFontStruct* load_font(Display* display, std::string_view name) {
    if (name.empty()) return nullptr;
    const bool cached = !caches_disabled();
    std::pair<Display*, std::string> key{display, std::string(name)};
    if (cached) {
        auto found = font_cache().find(key);
        if (found != font_cache().end()) return found->second;
    }
    XFontStruct* font = XLoadQueryFont(display, key.second.c_str());
    if (font && cached) font_cache()[std::move(key)] = font;
    return font;
}

int32_t font_height(const XFontStruct* font) {
    return font ? font->ascent + font->descent : 0;
}

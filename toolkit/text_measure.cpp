#include "toolkit/text_measure.h"

#include "toolkit/colors.h"
#include "toolkit/styles.h"

namespace {

constexpr std::string_view ELLIPSIS = "...";

// Decimal font id, a zero byte (so font 12 + "3x" differs from font 123 + "x"), the text.
std::string width_key(const XFontStruct* font, std::string_view text) {
    std::string key = std::to_string(font->fid);
    key.push_back('\0');
    key.append(text);
    return key;
}

int32_t server_text_width(const XFontStruct* font, std::string_view text) {
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()));
}

}  // namespace

TextWidthCache& text_width_cache() {
    static TextWidthCache cache;  // main thread only
    return cache;
}

int32_t text_width(const XFontStruct* font, std::string_view text) {
    if (!font) return static_cast<int32_t>(8 * text.size());
    if (caches_disabled()) return server_text_width(font, text);
    std::string key = width_key(font, text);
    TextWidthCache& cache = text_width_cache();
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    const int32_t width = server_text_width(font, text);
    if (cache.size() > TEXT_WIDTH_CACHE_LIMIT) cache.clear();
    cache.emplace(std::move(key), width);
    return width;
}

std::string fit_text_by(std::string_view text, int32_t width, const TextMeasure& measure) {
    if (width <= 0) return {};
    if (measure(text) <= width) return std::string(text);
    if (width < measure(ELLIPSIS)) {
        std::string_view kept = text;
        while (!kept.empty() && measure(kept) > width) kept.remove_suffix(1);
        return std::string(kept);
    }
    return cut_with_mark(text, ELLIPSIS, width, measure);
}

std::string fit_text(const Style& style, std::string_view text, int32_t width) {
    return fit_text_by(text, width, font_measure(style.font));
}

TextMeasure font_measure(const XFontStruct* font) {
    return [font](std::string_view part) { return text_width(font, part); };
}

std::string cut_with_mark(std::string_view text, std::string_view mark, int32_t width,
                          const TextMeasure& measure) {
    std::string candidate;
    while (true) {
        candidate.assign(text);
        candidate.append(mark);
        if (text.empty() || measure(candidate) <= width) return candidate;
        text.remove_suffix(1);
    }
}

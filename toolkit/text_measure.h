#pragma once
// Text widths through a process-wide cache, and fitting text to a width.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct Style;

// Key: decimal font id, one zero byte, the text. Emptied whole past 8192 entries.
using TextWidthCache = std::unordered_map<std::string, int32_t>;
TextWidthCache& text_width_cache();
inline constexpr size_t TEXT_WIDTH_CACHE_LIMIT = 8192;

// Width in pixels; 8 pixels a byte without a font.
int32_t text_width(const XFontStruct* font, std::string_view text);

// The text cut to `width` pixels, with "..." where there is room for it.
std::string fit_text(const Style& style, std::string_view text, int32_t width);

// The fitting rule over any measure of text width (fit_text uses text_width).
using TextMeasure = std::function<int32_t(std::string_view)>;
std::string fit_text_by(std::string_view text, int32_t width, const TextMeasure& measure);

// text_width in one font, as a TextMeasure.
TextMeasure font_measure(const XFontStruct* font);

// The text less as many last bytes as it takes for it and `mark` to fit
// `width`; `mark` alone when nothing of the text does.
std::string cut_with_mark(std::string_view text, std::string_view mark, int32_t width,
                          const TextMeasure& measure);

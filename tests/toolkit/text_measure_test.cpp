// Text widths and fitting: the fitting rule over a plain measure, fit_text
// with and without a font, and the width cache counted by a spy in front of
// libX11's XTextWidth (which never reaches the server).
#include "toolkit/text_measure.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb.h"
#include "tests/toolkit/x_counting.h"
#include "toolkit/styles.h"

namespace {

const bool g_env_cleared = [] { return unsetenv("TESSERA_NO_CACHE") == 0; }();


int32_t eight_per_byte(std::string_view text) { return static_cast<int32_t>(8 * text.size()); }

struct FitCase {
    const char* text;
    int32_t width;
    const char* fitted;
};

// Without a font every byte is 8 pixels and "..." is 24.
const FitCase EIGHT_PER_BYTE_CASES[] = {
    {"", 0, ""},
    {"abc", 0, ""},
    {"abc", -5, ""},
    {"", -1, ""},
    {"abc", 24, "abc"},            // exact fit
    {"abcdef", 47, "ab..."},       // one pixel too wide: cut
    {"abcd", 31, "..."},
    {"abcdef", 20, "ab"},          // no room for "...": bytes only
    {"abcdef", 7, ""},             // not even one byte
    {"abcdefgh", 40, "ab..."},     // 64 pixels into 40
    {"abcdefgh", 24, "..."},       // room for just "..."
    {"abcd", 25, "..."},
    {"abcdefgh", 63, "abcd..."},
    {"abcdefgh", 64, "abcdefgh"},
};

TEST(FitTextBy, EightPixelsPerByte) {
    for (const FitCase& c : EIGHT_PER_BYTE_CASES) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.width);
        EXPECT_EQ(fit_text_by(c.text, c.width, eight_per_byte), c.fitted);
    }
}

TEST(FitTextBy, UnevenGlyphs) {
    // Wide 'W' (10), narrow everything else (3): "..." is 9.
    auto uneven = [](std::string_view text) {
        int32_t width = 0;
        for (char ch : text) width += ch == 'W' ? 10 : 3;
        return width;
    };
    const FitCase cases[] = {
        {"iWWi", 26, "iWWi"},
        {"iWWi", 25, "iW..."},  // "iWW..." is 32, "iW..." 22
        {"WWWW", 8, ""},        // below the ellipsis, and no W fits in 8
        {"iiWW", 8, "ii"},
        {"WWWW", 18, "..."},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.width);
        EXPECT_EQ(fit_text_by(c.text, c.width, uneven), c.fitted);
    }
}

TEST(FitText, WithoutAFontUsesEightPixelsPerByte) {
    const Style no_font;
    EXPECT_EQ(text_width(nullptr, "abc"), 24);
    EXPECT_EQ(text_width(nullptr, "..."), 24);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    for (const FitCase& c : EIGHT_PER_BYTE_CASES) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.width);
        EXPECT_EQ(fit_text(no_font, c.text, c.width), c.fitted);
    }
    EXPECT_TRUE(text_width_cache().empty());  // nothing to cache without a font
}

class TextWidthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_cleared);
        ASSERT_NE(connection.get(), nullptr);
        font_cache().clear();  // a new connection may reuse a closed one's address
        font = load_font(connection.get(), "-misc-fixed-medium-r-normal--13-*");
        other_font = load_font(connection.get(), "-misc-fixed-medium-r-normal--10-*");
        ASSERT_NE(font, nullptr);
        ASSERT_NE(other_font, nullptr);
        ASSERT_NE(font->fid, other_font->fid);
        glyph = font->max_bounds.width;  // both are fixed-width fonts
        ASSERT_EQ(font->min_bounds.width, glyph);
        text_width_cache().clear();
        text_width_calls() = 0;
    }

    void TearDown() override {
        for (const auto& [key, loaded] : font_cache()) XFreeFont(key.first, loaded);
        font_cache().clear();
    }

    DisplayConnection connection{shared_xvfb().open()};
    XFontStruct* font = nullptr;
    XFontStruct* other_font = nullptr;
    int32_t glyph = 0;
};

TEST_F(TextWidthTest, RepeatedTextIsMeasuredOnce) {
    const int32_t first = text_width(font, "Refresh");
    EXPECT_EQ(first, 7 * glyph);
    EXPECT_EQ(text_width(font, "Refresh"), first);
    EXPECT_EQ(text_width_calls(), 1);
    ASSERT_EQ(text_width_cache().size(), 1u);
    const std::string key = std::to_string(font->fid) + std::string(1, '\0') + "Refresh";
    ASSERT_EQ(text_width_cache().count(key), 1u);
    EXPECT_EQ(text_width_cache().at(key), first);
}

TEST_F(TextWidthTest, SameTextInTwoFontsGivesTwoEntries) {
    const int32_t big = text_width(font, "Refresh");
    const int32_t small = text_width(other_font, "Refresh");
    EXPECT_EQ(text_width_calls(), 2);
    EXPECT_EQ(text_width_cache().size(), 2u);
    EXPECT_GT(big, small);
}

TEST_F(TextWidthTest, KeysKeepFontIdAndTextApart) {
    // A font id followed by digits must not collide with a longer id.
    const std::string id = std::to_string(font->fid);
    text_width(font, "3x");
    text_width(font, "");
    EXPECT_EQ(text_width_cache().count(id + std::string(1, '\0') + "3x"), 1u);
    EXPECT_EQ(text_width_cache().count(id + std::string(1, '\0')), 1u);
    EXPECT_EQ(text_width_cache().size(), 2u);
}

TEST_F(TextWidthTest, MapIsEmptiedPastItsBound) {
    for (size_t i = 0; i < TEXT_WIDTH_CACHE_LIMIT + 1; ++i) text_width(font, std::to_string(i));
    EXPECT_EQ(text_width_cache().size(), TEXT_WIDTH_CACHE_LIMIT + 1);  // 8193 distinct keys fit
    EXPECT_EQ(text_width(font, "0"), glyph);  // a hit adds nothing and empties nothing
    EXPECT_EQ(text_width_cache().size(), TEXT_WIDTH_CACHE_LIMIT + 1);

    EXPECT_EQ(text_width(font, "the 8194th"), 10 * glyph);
    EXPECT_EQ(text_width_cache().size(), 1u);
    EXPECT_EQ(text_width_cache().count(std::to_string(font->fid) + std::string(1, '\0') + "the 8194th"), 1u);
}

TEST_F(TextWidthTest, FitTextMeasuresThroughTheCache) {
    Style style;
    style.font = font;
    const int32_t g = glyph;  // "..." is three glyphs
    EXPECT_EQ(fit_text(style, "0123456789", 6 * g), "012...");
    EXPECT_EQ(fit_text(style, "0123456789", 10 * g), "0123456789");
    EXPECT_EQ(fit_text(style, "0123456789", 10 * g - 1), "012345...");
    EXPECT_EQ(fit_text(style, "0123456789", 3 * g - 1), "01");
    const int calls = text_width_calls();
    EXPECT_EQ(fit_text(style, "0123456789", 6 * g), "012...");
    EXPECT_EQ(text_width_calls(), calls);  // a repaint measures nothing anew
}

}  // namespace

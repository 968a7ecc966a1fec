// Labels: mnemonic processing and word wrap as pure layout, the text inset,
// and painting on a real Xvfb window (placement read from the recorded Xlib
// calls, colours read back from the window).
#include "widgets/label.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "tests/widgets/widget_harness.h"
#include "toolkit/text_measure.h"

namespace {

using Lines = std::vector<std::string>;

// A label that is never painted: layout and field tests need no server.
Label layout_label(int32_t width, std::string caption, bool wrap) {
    Label label = make_label(10, 20, width, 30);
    label.widget.caption = std::move(caption);
    label.wrap = wrap;
    return label;
}

const Style FONTLESS{};  // 8 pixels a byte

TEST(LabelLayout, MnemonicsOnAndOff) {
    struct Case {
        const char* caption;
        bool mnemonics;
        const char* expected;
    };
    const Case cases[] = {
        {"Save && Quit &File&", true, "Save & Quit File"},
        {"Save && Quit &File&", false, "Save && Quit &File&"},
        {"&&&x", true, "&x"},
        {"&", true, ""},
        {"a&&", true, "a&"},
        {"&&&&", true, "&&"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Label label = layout_label(200, c.caption, false);
        label.mnemonics = c.mnemonics;
        EXPECT_EQ(layout_lines(label, FONTLESS), Lines{c.expected});
    }
}

TEST(LabelLayout, WrapsAtTheRoomInsideTheInsets) {
    // 100 pixels wide without rounded corners: 96 pixels, 12 bytes without a font.
    struct Case {
        const char* caption;
        bool wrap;
        Lines expected;
    };
    const Case cases[] = {
        {"aaaaa bbbbbb cc", true, {"aaaaa bbbbbb", "cc"}},  // exactly 96 still fits
        {"aaaaa bbbbbbb", true, {"aaaaa", "bbbbbbb"}},      // 104 does not
        {"a abcdefghijklmnop b", true, {"a", "abcdefghijklmnop", "b"}},
        {"  a", true, {"a"}},
        {"a  b", true, {"a  b"}},
        {"a ", true, {"a "}},
        {"", true, {""}},
        {"aaaaa bbbbbb cc dd ee", false, {"aaaaa bbbbbb cc dd ee"}},
        {"x&&y z&", true, {"x&y z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(layout_lines(layout_label(100, c.caption, c.wrap), FONTLESS), c.expected);
    }
}

TEST(LabelLayout, RoundedCornersNarrowTheRoom) {
    RoundedLookScope rounded;
    // Inset 14 on each side: 72 pixels, 9 bytes.
    EXPECT_EQ(layout_lines(layout_label(100, "aaaa bbbb", true), FONTLESS), Lines{"aaaa bbbb"});
    EXPECT_EQ(layout_lines(layout_label(100, "aaaa bbbbb", true), FONTLESS),
              (Lines{"aaaa", "bbbbb"}));
    setenv("TESSERA_ROUNDED", "off", 1);
    EXPECT_EQ(layout_lines(layout_label(100, "aaaa bbbbb", true), FONTLESS),
              Lines{"aaaa bbbbb"});
}

TEST(TextInset, FollowsTheFontHeightOnlyWithRoundedCorners) {
    struct Case {
        int ascent;
        int descent;
        int32_t rounded;
    };
    const Case cases[] = {
        {11, 2, 14},   // the monitor's 13-pixel font
        {14, 2, 14},   // 16: the base radius
        {15, 5, 18},   // 20 * 0.9
        {20, 5, 23},   // 22.5 rounds away from zero
        {30, 10, 36},  // 40 * 0.9
        {50, 10, 36},  // limited to 40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascent + c.descent);
        XFontStruct font{};
        font.ascent = c.ascent;
        font.descent = c.descent;
        Style style;
        style.font = &font;
        EXPECT_EQ(text_inset(style), 2);
        RoundedLookScope rounded;
        EXPECT_EQ(text_inset(style), c.rounded);
        setenv("TESSERA_ROUNDED", "0", 1);
        EXPECT_EQ(text_inset(style), 2);
    }
    RoundedLookScope rounded;
    EXPECT_EQ(text_inset(FONTLESS), 14);
}

TEST(LabelFields, ConstructorDefaultsAndThemeMuted) {
    Label label = make_label(10, 20, 300, 40);
    const Widget& w = label.widget;
    EXPECT_EQ(w.caption, "Label");
    EXPECT_EQ((std::vector<int32_t>{w.left, w.top, w.right, w.bottom}),
              (std::vector<int32_t>{10, 20, 310, 60}));
    EXPECT_TRUE(w.style_name.empty());
    EXPECT_TRUE(w.visible && w.enabled);
    EXPECT_FALSE(w.focused || w.pressed);
    EXPECT_EQ(label.halign, 0.0);
    EXPECT_EQ(label.valign, 0.5);
    EXPECT_FALSE(label.wrap || label.selectable);
    EXPECT_TRUE(label.mnemonics);
    EXPECT_EQ(label.selection_start, -1);
    EXPECT_EQ(label.selection_end, -1);
    EXPECT_EQ(label.disabled_color, (Rgb{140, 140, 140}));
    EXPECT_EQ(label.selection_color, (Rgb{160, 190, 230}));

    select_theme(find_theme("nord"));
    EXPECT_EQ(make_label(0, 0, 1, 1).disabled_color,
              (Rgb{0xd8, 0xde, 0xe9}));
    select_theme(nullptr);
}

TEST(LabelFields, SetCaptionDropsTheHighlight) {
    Label label = layout_label(100, "old", false);
    label.selectable = true;
    label.selection_start = 0;
    label.selection_end = 2;
    set_caption(label, "new text");
    EXPECT_EQ(label.widget.caption, "new text");
    EXPECT_EQ(label.selection_start, -1);
    EXPECT_EQ(label.selection_end, -1);
}

class LabelPaint : public WidgetWindow {
protected:
    Label label_at(int32_t x, int32_t y, int32_t width, int32_t height, std::string caption) {
        Label label = make_label(x, y,
                                 width, height);
        set_caption(label, std::move(caption));
        return label;
    }
};

TEST_F(LabelPaint, PlacesLinesByAlignment) {
    // The 7 x 13 font: ascent 11, line height 15; "Hi" is 14 pixels wide.
    struct Case {
        const char* name;
        double halign;
        double valign;
        bool wrap;
        const char* caption;
        std::vector<TextAt> expected;  // relative to (left, top)
    };
    const std::string a16(16, 'a');
    const std::string b16(16, 'b');
    const std::string three_lines = a16 + " " + b16 + " cccc";
    const Case cases[] = {
        {"defaults: 7 down, inset 2", 0.0, 0.5, false, "Hi", {{2, 7 + 11, "Hi"}}},
        {"right", 1.0, 0.5, false, "Hi", {{84, 18, "Hi"}}},
        {"centre", 0.5, 0.5, false, "Hi", {{43, 18, "Hi"}}},
        {"top", 0.0, 0.0, false, "Hi", {{2, 11, "Hi"}}},
        {"bottom", 0.0, 1.0, false, "Hi", {{2, 15 + 11, "Hi"}}},
        {"three lines start 7 above, the third is not drawn", 0.0, 0.5, true,
         three_lines.c_str(), {{2, -7 + 11, a16}, {2, 8 + 11, b16}}},
        {"mnemonics", 0.0, 0.5, false, "Save && Quit", {{2, 18, "Save & Quit"}}},
        {"empty caption draws no glyphs", 0.0, 0.5, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Label label = label_at(100, 50, 100, 30, c.caption);
        label.halign = c.halign;
        label.valign = c.valign;
        label.wrap = c.wrap;
        draw_log().clear();
        paint(label, painter());
        EXPECT_EQ(draw_log().texts_from(100, 50), c.expected);
    }
}

TEST_F(LabelPaint, FontlessStyleDrawsOnlyTheHighlight) {
    Label label = label_at(100, 50, 200, 30, "abcdef");
    label.widget.style_name = "bare";
    label.selectable = true;
    label.selection_start = 1;
    label.selection_end = 3;
    paint(label, painter());
    EXPECT_TRUE(draw_log().texts.empty());
    // Line height 14: the block starts 8 down; 8 pixels a byte.
    const auto fills = draw_log().fills_in(pixel_of(label.selection_color));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].x, 100 + 2 + 8);
    EXPECT_EQ(fills[0].y, 50 + 8 + 1);
    EXPECT_EQ(fills[0].width, 16u);
    EXPECT_EQ(fills[0].height, 12u);
}

TEST_F(LabelPaint, HighlightStaysInsideTheCaption) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t end;
        bool selectable;
        bool wrap_two_lines;
        int expected_x;  // -1: no highlight
        unsigned expected_width;
    };
    const Case cases[] = {
        {"whole caption", 0, 3, true, false, 0, 24},
        {"end beyond the caption is clamped", 1, 10, true, false, 8, 16},
        {"start at the end", 3, 4, true, false, -1, 0},
        {"start beyond the caption", 5, 9, true, false, -1, 0},
        {"empty range", 2, 2, true, false, -1, 0},
        {"reversed range", 2, 1, true, false, -1, 0},
        {"no start", -1, 2, true, false, -1, 0},
        {"not selectable", 0, 2, false, false, -1, 0},
        {"more than one line", 0, 2, true, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Label label = c.wrap_two_lines ? label_at(100, 50, 60, 60, "abc defghijklmnop")
                                       : label_at(100, 50, 200, 60, "abc");
        label.widget.style_name = "bare";
        label.wrap = c.wrap_two_lines;
        label.selectable = c.selectable;
        label.selection_start = c.start;
        label.selection_end = c.end;
        draw_log().clear();
        paint(label, painter());
        const auto fills = draw_log().fills_in(pixel_of(label.selection_color));
        if (c.expected_x < 0) {
            EXPECT_TRUE(fills.empty());
            continue;
        }
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].x, 100 + 2 + c.expected_x);
        EXPECT_EQ(fills[0].width, c.expected_width);
    }
}

TEST_F(LabelPaint, DisabledTextInDisabledColorOnTheWindow) {
    Label label = label_at(20, 20, 200, 30, "MMMMMMMM");
    const Rgb text = WIDGET_COLORS.text;
    paint(label, painter());
    EXPECT_GT(count_color(20, 20, 200, 30, text), 20);
    EXPECT_EQ(count_color(20, 20, 200, 30, label.disabled_color), 0);

    XClearWindow(display, window);
    label.widget.enabled = false;
    paint(label, painter());
    EXPECT_GT(count_color(20, 20, 200, 30, label.disabled_color), 20);
    EXPECT_EQ(count_color(20, 20, 200, 30, text), 0);
    EXPECT_EQ(find_style(context, "").text_rgb, text);  // the registered style is untouched
}

TEST_F(LabelPaint, HighlightLiesUnderTheText) {
    Label label = label_at(20, 20, 200, 30, "MMMMMMMM");
    label.selectable = true;
    label.selection_start = 0;
    label.selection_end = 4;
    paint(label, painter());
    // The first four glyphs sit on the highlight, the rest on the window.
    const int span = 4 * GLYPH;
    EXPECT_GT(count_color(22, 28, span, 13, label.selection_color), 100);
    EXPECT_EQ(count_color(22 + span, 20, span, 30, label.selection_color), 0);
    EXPECT_GT(count_color(22, 28, span, 13, WIDGET_COLORS.text), 20);
}

TEST_F(LabelPaint, InvisibleLabelDrawsNothing) {
    Label label = label_at(20, 20, 200, 30, "text");
    label.widget.visible = false;
    label.selectable = true;
    label.selection_start = 0;
    label.selection_end = 2;
    paint(label, painter());
    EXPECT_TRUE(draw_log().texts.empty());
    EXPECT_TRUE(draw_log().fills.empty());
}

}  // namespace

// Push buttons: the input state table and the rounded hit test need no server;
// the caption placement is read from the recorded Xlib calls and the four
// painted states are read back from a real Xvfb window.
#include "widgets/button.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/widgets/widget_harness.h"

namespace {

// 160 x 34 at (100, 50), like the monitor's "Refresh": right 260, bottom 84.
Button detached_button() { return make_button(100, 50, 160, 34); }

enum class Input { press, release, key };

struct Event {
    Input input;
    int32_t x = 0;
    int32_t y = 0;
    unsigned int button_or_key = 1;
};

constexpr int32_t IN_X = 180, IN_Y = 67, OUT_X = 300, OUT_Y = 67;

// Whether the button took the event; an activation counts a click.
bool deliver(Button& button, const Event& event, int& clicks) {
    InputResult result = InputResult::ignored;
    switch (event.input) {
    case Input::press: return press(button, event.x, event.y, event.button_or_key);
    case Input::release: result = release(button, event.x, event.y, event.button_or_key); break;
    case Input::key: result = handle_key(button, event.button_or_key); break;
    }
    if (result == InputResult::activated) ++clicks;
    return result != InputResult::ignored;
}

TEST(ButtonInput, StateTable) {
    struct Flags {
        bool visible = true;
        bool enabled = true;
        bool focused = false;
        bool pressed = false;
    };
    struct Case {
        const char* name;
        Flags start;
        std::vector<Event> events;
        std::vector<bool> taken;
        bool pressed;
        bool focused;
        int clicks;
    };
    const Event press_in{Input::press, IN_X, IN_Y, 1};
    const Event release_in{Input::release, IN_X, IN_Y, 1};
    const Case cases[] = {
        {"left press inside", {}, {press_in}, {true}, true, true, 0},
        {"click", {}, {press_in, release_in}, {true, true}, false, true, 1},
        {"press on the far corner, square corners", {}, {{Input::press, 260, 84, 1}}, {true}, true, true, 0},
        {"press with button 3", {}, {{Input::press, IN_X, IN_Y, 3}}, {false}, false, false, 0},
        {"press outside", {}, {{Input::press, OUT_X, OUT_Y, 1}}, {false}, false, false, 0},
        {"disabled", {.enabled = false}, {press_in, release_in}, {false, false}, false, false, 0},
        {"invisible", {.visible = false}, {press_in, release_in}, {false, false}, false, false, 0},
        {"release outside: redraw, no click", {}, {press_in, {Input::release, OUT_X, OUT_Y, 1}},
         {true, true}, false, true, 0},
        {"release with nothing pressed", {}, {release_in}, {false}, false, false, 0},
        {"release of button 3 keeps the press", {}, {press_in, {Input::release, IN_X, IN_Y, 3}},
         {true, false}, true, true, 0},
        {"hidden while pressed: release ends it without a click", {.visible = false, .pressed = true},
         {release_in}, {true}, false, false, 0},
        {"Return when focused", {.focused = true}, {{Input::key, 0, 0, XK_Return}}, {true}, false, true, 1},
        {"space when focused", {.focused = true}, {{Input::key, 0, 0, XK_space}}, {true}, false, true, 1},
        {"Return before any click", {}, {{Input::key, 0, 0, XK_Return}}, {false}, false, false, 0},
        {"Return when disabled", {.enabled = false, .focused = true}, {{Input::key, 0, 0, XK_Return}},
         {false}, false, true, 0},
        {"Return when invisible", {.visible = false, .focused = true}, {{Input::key, 0, 0, XK_Return}},
         {true}, false, true, 1},
        {"another key", {.focused = true}, {{Input::key, 0, 0, XK_a}}, {false}, false, true, 0},
        {"Return while pressed leaves it pressed", {}, {press_in, {Input::key, 0, 0, XK_Return}},
         {true, true}, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Button button = detached_button();
        button.widget.visible = c.start.visible;
        button.widget.enabled = c.start.enabled;
        button.widget.focused = c.start.focused;
        button.widget.pressed = c.start.pressed;
        int clicks = 0;
        std::vector<bool> taken;
        for (const Event& event : c.events) taken.push_back(deliver(button, event, clicks));
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(button.widget.pressed, c.pressed);
        EXPECT_EQ(button.widget.focused, c.focused);
        EXPECT_EQ(clicks, c.clicks);
    }
}

TEST(ButtonInput, CornerPointsWithAndWithoutRoundedCorners) {
    struct Case {
        int32_t x;
        int32_t y;
        bool rounded;  // with rounded corners in effect: radius 8
        bool square;   // with TESSERA_ROUNDED off
    };
    const Case cases[] = {
        {260, 84, false, true},  // about 11.3 from (252, 76)
        {257, 81, true, true},   // about 7.1
        {100, 50, false, true},
        {103, 53, true, true},
        {101, 51, false, true},  // about 9.9
        {180, 50, true, true},   // middle of the top edge
        {100, 67, true, true},   // middle of the left edge
        {261, 67, false, false},
        {180, 85, false, false},
        {99, 67, false, false},
    };
    const Button button = detached_button();
    RoundedLookScope rounded;
    for (const char* off : {"off", "0"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") off=" << off);
            unsetenv("TESSERA_ROUNDED");
            EXPECT_EQ(hit_test(button, c.x, c.y), c.rounded);
            setenv("TESSERA_ROUNDED", off, 1);
            EXPECT_EQ(hit_test(button, c.x, c.y), c.square);
        }
    }
}

TEST(ButtonInput, PressOnACutCornerPassesThrough) {
    RoundedLookScope rounded;
    Button button = detached_button();
    EXPECT_FALSE(press(button, 260, 84, 1));
    EXPECT_FALSE(button.widget.focused || button.widget.pressed);
    EXPECT_TRUE(press(button, 257, 81, 1));
}

TEST(ButtonFields, ConstructorDefaults) {
    const Button button = detached_button();
    const Widget& w = button.widget;
    EXPECT_EQ(w.caption, "Button");
    EXPECT_EQ((std::vector<int32_t>{w.left, w.top, w.right, w.bottom}),
              (std::vector<int32_t>{100, 50, 260, 84}));
    EXPECT_TRUE(w.visible && w.enabled);
    EXPECT_FALSE(w.focused || w.pressed || button.framed);
    EXPECT_EQ(button.disabled_color, (Rgb{140, 140, 140}));
}

class ButtonPaint : public WidgetWindow {
protected:
    Button button_at(int32_t x, int32_t y, int32_t width, int32_t height, std::string caption) {
        Button button = make_button(x, y, width, height);
        button.widget.caption = std::move(caption);
        return button;
    }
};

TEST_F(ButtonPaint, CaptionIsCentredOrCut) {
    // 7 pixels a glyph, ascent 11, descent 2: baseline (34 + 9) / 2 = 21 below the top.
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        bool rounded;
        const char* caption;
        std::vector<TextAt> expected;
    };
    const Case cases[] = {
        {"centred", 160, 34, false, "Refresh", {{55, 21, "Refresh"}}},
        {"centred with rounded corners", 160, 34, true, "Refresh", {{55, 21, "Refresh"}}},
        {"odd height", 160, 35, false, "Refresh", {{55, 22, "Refresh"}}},
        {"cut with an ellipsis", 60, 34, false, "Show example data", {{2, 21, "Show ..."}}},
        {"cut without one when it does not fit", 24, 34, false, "Refresh", {{5, 21, "Re"}}},
        {"inset keeps a cut caption off the rounded edge", 100, 34, true, "Show example data",
         {{15, 21, "Show ex..."}}},
        {"no room", 4, 34, false, "Refresh", {}},
        {"no room inside the rounded inset", 28, 34, true, "Refresh", {}},
        {"empty caption", 160, 34, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RoundedLookScope> rounded;
        if (c.rounded) rounded.emplace();
        Button button = button_at(100, 50, c.width, c.height, c.caption);
        draw_log().clear();
        paint(button, painter());
        EXPECT_EQ(draw_log().texts_from(100, 50), c.expected);
    }
}

TEST_F(ButtonPaint, PressedFaceInTheAlternateColour) {
    Button button = button_at(100, 50, 160, 34, "Refresh");
    const int face_x = 100 + 12, face_y = 50 + 17;  // clear of the caption and the focus frame
    paint(button, painter());
    EXPECT_EQ(pixel_at(face_x, face_y), packed(WIDGET_COLORS.background));
    button.widget.pressed = true;
    paint(button, painter());
    EXPECT_EQ(pixel_at(face_x, face_y), packed(WIDGET_COLORS.alternate));
    EXPECT_EQ(find_style(context, "").bg_pixel, pixel_of(WIDGET_COLORS.background));
}

TEST_F(ButtonPaint, PressedSmoothedFaceUsesTheAlternateColour) {
    RoundedLookScope rounded;
    Button button = button_at(100, 50, 160, 34, "Refresh");
    button.widget.pressed = true;
    paint(button, painter());
    // The middle row of the gradient lies within a few levels of the face colour.
    const uint32_t middle = pixel_at(100 + 12, 50 + 17);
    for (int shift : {16, 8, 0}) {
        const int channel = static_cast<int>((middle >> shift) & 0xFF);
        EXPECT_NEAR(channel, WIDGET_COLORS.alternate.red, 5) << "shift " << shift;
    }
}

TEST_F(ButtonPaint, FocusRectangleAndFrame) {
    Button button = button_at(100, 50, 160, 34, "Refresh");
    const uint32_t face = packed(WIDGET_COLORS.background);
    const uint32_t border = packed(WIDGET_COLORS.border);
    paint(button, painter());
    EXPECT_EQ(pixel_at(103, 67), face);
    EXPECT_EQ(pixel_at(101, 67), face);

    button.widget.focused = true;
    paint(button, painter());
    EXPECT_EQ(pixel_at(103, 67), border);  // left side of the focus rectangle
    EXPECT_EQ(pixel_at(257, 67), border);  // right side: 103 + 154
    EXPECT_EQ(pixel_at(180, 53), border);  // top side
    EXPECT_EQ(pixel_at(104, 67), face);
    EXPECT_EQ(pixel_at(101, 67), face);

    button.framed = true;
    paint(button, painter());
    EXPECT_EQ(pixel_at(101, 67), border);
    EXPECT_EQ(pixel_at(259, 67), border);  // 101 + 158
}

TEST_F(ButtonPaint, DisabledCaptionInItsGreyEvenWithFocus) {
    Button button = button_at(100, 50, 160, 34, "MMMMMMMM");
    const int caption_x = 100 + 20, caption_y = 50 + 8, caption_w = 120, caption_h = 18;
    paint(button, painter());
    EXPECT_GT(count_color(caption_x, caption_y, caption_w, caption_h, WIDGET_COLORS.text), 20);

    button.widget.enabled = false;
    button.widget.focused = true;
    paint(button, painter());
    EXPECT_GT(count_color(caption_x, caption_y, caption_w, caption_h, button.disabled_color), 20);
    EXPECT_EQ(count_color(caption_x, caption_y, caption_w, caption_h, WIDGET_COLORS.text), 0);
    EXPECT_EQ(pixel_at(103, 67), packed(WIDGET_COLORS.border));
}

TEST_F(ButtonPaint, InvisibleButtonDrawsNothing) {
    Button button = button_at(100, 50, 160, 34, "Refresh");
    button.widget.visible = false;
    paint(button, painter());
    EXPECT_TRUE(draw_log().fills.empty());
    EXPECT_TRUE(draw_log().texts.empty());
    EXPECT_EQ(pixel_at(180, 67), packed(WINDOW_BG));
}

TEST_F(ButtonPaint, TinyFocusedButtonDrawsNoHugeRectangle) {
    // A focus rectangle of 4 - 6 pixels must not wrap around into a huge unsigned size.
    Button button = button_at(100, 50, 4, 4, "");
    button.widget.focused = true;
    button.framed = true;
    paint(button, painter());
    ASSERT_EQ(draw_log().outlines.size(), 2u);
    EXPECT_EQ(draw_log().outlines[0].width, 2u);  // the frame
    EXPECT_EQ(draw_log().outlines[1].width, 0u);  // the focus rectangle
    EXPECT_EQ(draw_log().outlines[1].height, 0u);
    EXPECT_EQ(pixel_at(103, 200), packed(WINDOW_BG));
    EXPECT_EQ(pixel_at(300, 53), packed(WINDOW_BG));
}

}  // namespace

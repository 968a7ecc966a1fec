// The whole program runs with TESSERA_NO_CACHE=on, set before anything reads
// it: colours, fonts and text widths then go to the server (or to XTextWidth)
// every time and nothing is stored.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include "tests/support/xvfb.h"
#include "tests/toolkit/x_counting.h"
#include "toolkit/colors.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

// Before main, so the memoised switch sees it on its first reading.
const bool g_env_set = [] { return setenv("TESSERA_NO_CACHE", "on", 1) == 0; }();


constexpr const char* BUILT_IN_FONT = "-misc-fixed-medium-r-normal--13-*";


class NoCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_set);
        ASSERT_NE(connection.get(), nullptr);
        display = connection.get();
    }
    DisplayConnection connection{shared_xvfb().open()};
    Display* display = nullptr;
};

TEST_F(NoCacheTest, SwitchIsOffForTheWholeRun) {
    EXPECT_TRUE(caches_disabled());
    setenv("TESSERA_NO_CACHE", "0", 1);
    EXPECT_TRUE(caches_disabled());  // read once, at the first call
    setenv("TESSERA_NO_CACHE", "on", 1);
}

// Where the server decides the pixel (16-bit TrueColor, 8-bit PseudoColor)
// each request asks it again; on 24-bit TrueColor the pixel is worked out
// locally every time. Nothing is stored either way.
TEST_F(NoCacheTest, EveryColourRequestAllocatesAgain) {
    struct Case {
        int depth;
        unsigned long requests;
    };
    const Case cases[] = {{24, 0}, {16, 1}, {8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        DisplayConnection on_depth(shared_xvfb(c.depth).open());
        Display* d = on_depth.get();
        ASSERT_NE(d, nullptr);
        const int screen = DefaultScreen(d);
        uint32_t first = 0, second = 0;
        EXPECT_EQ(requests_during(d, [&] { first = alloc_color(d, screen, 10, 20, 30); }), c.requests);
        EXPECT_EQ(requests_during(d, [&] { second = alloc_color(d, screen, 10, 20, 30); }), c.requests);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(color_cache().empty());
    }
}

TEST_F(NoCacheTest, EveryRegistrationLoadsTheFontAgain) {
    DrawContext context;
    context.display = display;
    context.screen = DefaultScreen(display);
    const StyleColors colors{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    register_style(context, "default", colors, 6, 1, BUILT_IN_FONT);
    const unsigned long again = requests_during(display, [&] {
        register_style(context, "dark", colors, 6, 1, BUILT_IN_FONT);
    });
    // At least opening and querying the font (the colours are worked out
    // locally on this 24-bit TrueColor server).
    EXPECT_GE(again, 2u);
    ASSERT_EQ(context.styles.size(), 2u);
    EXPECT_NE(context.styles[0].font, context.styles[1].font);
    EXPECT_TRUE(font_cache().empty());
    for (const Style& style : context.styles) XFreeFont(display, style.font);
}

TEST_F(NoCacheTest, EveryMeasurementAsksXTextWidth) {
    XFontStruct* font = load_font(display, BUILT_IN_FONT);
    ASSERT_NE(font, nullptr);
    text_width_calls() = 0;
    const int32_t width = text_width(font, "Show example data");
    EXPECT_EQ(text_width(font, "Show example data"), width);
    EXPECT_EQ(text_width_calls(), 2);
    EXPECT_TRUE(text_width_cache().empty());
    XFreeFont(display, font);
}

}  // namespace

// Colour allocation on a real Xvfb: the cache is proven by counting the
// requests that reach the server, and the request contents by a spy placed in
// front of libX11's XAllocColor.
#include "toolkit/colors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "tests/toolkit/x_counting.h"
#include "toolkit/styles.h"

namespace {

// This program runs with the caches on whatever the caller's environment says.
const bool g_env_cleared = [] { return unsetenv("TESSERA_NO_CACHE") == 0; }();

struct AllocSpy {
    std::vector<XColor> requests;
    int failures_to_inject = 0;
};

AllocSpy& alloc_spy() {
    static AllocSpy spy;  // main thread only
    return spy;
}

}  // namespace

// Every XAllocColor of this program passes here before reaching libX11.
extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* color) {
    using Real = Status (*)(Display*, Colormap, XColor*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XAllocColor"));
    alloc_spy().requests.push_back(*color);
    if (alloc_spy().failures_to_inject > 0) {
        --alloc_spy().failures_to_inject;
        return 0;  // as if the colormap were full
    }
    return real(display, colormap, color);
}

namespace {


class ColorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_cleared);
        color_cache().clear();
        alloc_spy() = AllocSpy{};
        ASSERT_NE(connection.get(), nullptr);
        display = connection.get();
        screen = DefaultScreen(display);
    }
    void TearDown() override { color_cache().clear(); }

    DisplayConnection connection{shared_xvfb().open()};
    Display* display = nullptr;
    int screen = 0;
};

TEST(CacheSwitch, OnlyOneAndLowerCaseOnDisable) {
    struct Case {
        const char* value;
        bool disables;
    };
    const Case cases[] = {
        {"1", true},   {"on", true},   {nullptr, false}, {"", false},   {"0", false},
        {"ON", false}, {"On", false},  {"true", false},  {"1 ", false}, {"off", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(no_cache_value_disables(c.value), c.disables);
    }
}

TEST(CacheSwitch, ReadOncePerProcess) {
    ASSERT_FALSE(caches_disabled());
    setenv("TESSERA_NO_CACHE", "on", 1);
    EXPECT_FALSE(caches_disabled());  // the first answer holds
    unsetenv("TESSERA_NO_CACHE");
}

TEST(PackRgb, KeepsLowEightBitsOfEachChannel) {
    struct Case {
        Rgb rgb;
        uint32_t packed;
    };
    const Case cases[] = {
        {{0x12, 0x34, 0x56}, 0x123456u}, {{255, 255, 255}, 0xFFFFFFu}, {{256, 300, -1}, 0x002CFFu},
        {{-256, 511, 0}, 0x00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb.red << "," << c.rgb.green << "," << c.rgb.blue);
        EXPECT_EQ(pack_rgb(c.rgb.red, c.rgb.green, c.rgb.blue), c.packed);
    }
}

TEST_F(ColorsTest, RepeatedColourCostsOneAllocation) {
    uint32_t first = 0, second = 0;
    EXPECT_EQ(requests_during(display, [&] { first = alloc_color(display, screen, 10, 120, 200); }), 1u);
    EXPECT_EQ(requests_during(display, [&] { second = alloc_color(display, screen, 10, 120, 200); }), 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(alloc_spy().requests.size(), 1u);
    ASSERT_EQ(color_cache().size(), 1u);
    const ColorKey key{display, screen, 0x0A78C8u};
    ASSERT_EQ(color_cache().count(key), 1u);
    EXPECT_EQ(color_cache().at(key), first);
}

TEST_F(ColorsTest, ChannelsAreShiftedNotScaled) {
    struct Case {
        Rgb rgb;
        unsigned short red, green, blue;
    };
    const Case cases[] = {
        {{255, 255, 255}, 0xFF00, 0xFF00, 0xFF00},
        {{0x80, 0x01, 0}, 0x8000, 0x0100, 0x0000},
        {{256, 300, -1}, 0x0000, 0x2C00, 0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb.red << "," << c.rgb.green << "," << c.rgb.blue);
        alloc_spy().requests.clear();
        alloc_color(display, screen, c.rgb.red, c.rgb.green, c.rgb.blue);
        ASSERT_EQ(alloc_spy().requests.size(), 1u);
        const XColor& sent = alloc_spy().requests[0];
        EXPECT_EQ(sent.red, c.red);
        EXPECT_EQ(sent.green, c.green);
        EXPECT_EQ(sent.blue, c.blue);
        EXPECT_EQ(sent.flags, DoRed | DoGreen | DoBlue);
    }
}

TEST_F(ColorsTest, OutOfRangeChannelsShareTheWrappedEntry) {
    const uint32_t wrapped = alloc_color(display, screen, 0, 44, 255);
    uint32_t odd = 0;
    EXPECT_EQ(requests_during(display, [&] { odd = alloc_color(display, screen, 256, 300, -1); }), 0u);
    EXPECT_EQ(odd, wrapped);
    EXPECT_EQ(color_cache().size(), 1u);
}

TEST_F(ColorsTest, EachConnectionGetsItsOwnEntry) {
    DisplayConnection other(shared_xvfb().open());
    ASSERT_NE(other.get(), nullptr);
    alloc_color(display, screen, 1, 2, 3);
    EXPECT_EQ(requests_during(other.get(), [&] { alloc_color(other.get(), screen, 1, 2, 3); }), 1u);
    EXPECT_EQ(color_cache().size(), 2u);
    EXPECT_EQ(color_cache().count(ColorKey{other.get(), screen, 0x010203u}), 1u);
    // Same for another screen number on one connection: the key tells them apart.
    color_cache()[ColorKey{display, screen + 1, 0x010203u}] = 7;
    EXPECT_NE(alloc_color(display, screen, 1, 2, 3), 7u);
}

TEST_F(ColorsTest, FailedAllocationIsBlackAndAskedAgain) {
    alloc_spy().failures_to_inject = 1;
    EXPECT_EQ(alloc_color(display, screen, 200, 100, 50), static_cast<uint32_t>(BlackPixel(display, screen)));
    EXPECT_TRUE(color_cache().empty());
    EXPECT_EQ(alloc_spy().requests.size(), 1u);

    const uint32_t pixel = alloc_color(display, screen, 200, 100, 50);
    EXPECT_EQ(alloc_spy().requests.size(), 2u);  // the server is asked again
    EXPECT_EQ(pixel, 0xC86432u);                  // Xvfb's 24-bit TrueColor pixel layout
    EXPECT_EQ(color_cache().size(), 1u);
}

TEST_F(ColorsTest, StyleColorUsesTheContextsDisplayAndScreen) {
    DrawContext context;
    context.display = display;
    context.screen = screen;
    EXPECT_EQ(style_color(context, Rgb{9, 8, 7}), 0x090807u);
    EXPECT_EQ(color_cache().count(ColorKey{display, screen, 0x090807u}), 1u);
}

TEST(PickThemeColor, SlotOnlyWithASelectedTheme) {
    const Rgb fallback{1, 2, 3};
    const ThemeEntry& theme = THEMES[0];
    const ThemeColor* text = theme_slot(&theme, ThemeSlot::text);
    const Rgb from_theme{text->red, text->green, text->blue};

    select_theme(nullptr);
    EXPECT_EQ(pick_theme_color(text, fallback), fallback);
    EXPECT_EQ(pick_theme_color(nullptr, fallback), fallback);

    select_theme(&theme);
    EXPECT_EQ(pick_theme_color(text, fallback), from_theme);
    EXPECT_EQ(pick_theme_color(nullptr, fallback), fallback);
    select_theme(nullptr);
}

}  // namespace

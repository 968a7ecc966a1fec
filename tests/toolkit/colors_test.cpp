// Colour allocation on a real Xvfb: the cache is proven by counting the
// requests that reach the server, and the request contents by a spy placed in
// front of libX11's XAllocColor.
#include "toolkit/colors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <optional>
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


// A colour test on one server: 24-bit TrueColor (worked out locally), 16-bit
// TrueColor (the server picks the nearest level, so it is asked) or 8-bit
// PseudoColor (the server owns the colormap).
class ColorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_cleared);
        color_cache().clear();
        alloc_spy() = AllocSpy{};
        use_depth(24);
    }
    void TearDown() override { color_cache().clear(); }

    // Makes a connection to the server of that depth the one under test.
    void use_depth(int depth) {
        connections.push_back(std::make_unique<DisplayConnection>(shared_xvfb(depth).open()));
        display = connections.back()->get();
        ASSERT_NE(display, nullptr);
        screen = DefaultScreen(display);
    }

    // What the server itself allocates for the channels, through the spy.
    uint32_t server_pixel(int32_t red, int32_t green, int32_t blue) {
        XColor color{};
        color.red = static_cast<unsigned short>((red & 0xFF) << 8);
        color.green = static_cast<unsigned short>((green & 0xFF) << 8);
        color.blue = static_cast<unsigned short>((blue & 0xFF) << 8);
        color.flags = DoRed | DoGreen | DoBlue;
        EXPECT_NE(XAllocColor(display, DefaultColormap(display, screen), &color), 0);
        return static_cast<uint32_t>(color.pixel);
    }

    std::vector<std::unique_ptr<DisplayConnection>> connections;
    Display* display = nullptr;
    int screen = 0;
};

// The depths whose colours go to the server, and how many requests the
// first allocation of a colour costs there.
struct DepthCase {
    int depth;
    unsigned long first_requests;
};
constexpr DepthCase DEPTHS[] = {{24, 0}, {16, 1}, {8, 1}};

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

TEST_F(ColorsTest, RepeatedColourCostsAtMostOneAllocation) {
    for (const DepthCase& c : DEPTHS) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        use_depth(c.depth);
        alloc_spy().requests.clear();
        uint32_t first = 0, second = 0;
        EXPECT_EQ(requests_during(display, [&] { first = alloc_color(display, screen, 10, 120, 200); }),
                  c.first_requests);
        EXPECT_EQ(requests_during(display, [&] { second = alloc_color(display, screen, 10, 120, 200); }), 0u);
        EXPECT_EQ(first, second);
        EXPECT_EQ(alloc_spy().requests.size(), c.first_requests);
        EXPECT_EQ(first, server_pixel(10, 120, 200));
        const ColorKey key{display, screen, 0x0A78C8u};
        ASSERT_EQ(color_cache().count(key), 1u);
        EXPECT_EQ(color_cache().at(key), first);
    }
}

// On 24-bit TrueColor the local answer is the server's for every byte of
// every channel, and for mixed colours.
TEST_F(ColorsTest, LocalPixelIsTheServersForEveryByte) {
    for (int32_t value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const Rgb cases[] = {{value, 0, 0}, {0, value, 0}, {0, 0, value}, {value, 255 - value, value / 2}};
        for (const Rgb& rgb : cases) {
            color_cache().clear();
            EXPECT_EQ(alloc_color(display, screen, rgb.red, rgb.green, rgb.blue),
                      server_pixel(rgb.red, rgb.green, rgb.blue));
        }
    }
    EXPECT_EQ(alloc_spy().requests.size(), 256u * 4u);  // all of them server_pixel's own
}

TEST(DirectPixel, OnlyForVisualsOfEightBitChannels) {
    struct Case {
        const char* name;
        int visual_class;
        unsigned long red_mask, green_mask, blue_mask;
        std::optional<uint32_t> pixel;  // of 0x123456
    };
    const Case cases[] = {
        {"24-bit TrueColor", TrueColor, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456u},
        {"blue first", TrueColor, 0x0000FF, 0x00FF00, 0xFF0000, 0x563412u},
        {"32-bit, high bytes", TrueColor, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x12345600u},
        {"16-bit 565", TrueColor, 0xF800, 0x07E0, 0x001F, std::nullopt},
        {"15-bit 555", TrueColor, 0x7C00, 0x03E0, 0x001F, std::nullopt},
        {"30-bit", TrueColor, 0x3FF00000, 0x000FFC00, 0x000003FF, std::nullopt},
        {"split mask", TrueColor, 0xF0F000, 0x000F00, 0x0000FF, std::nullopt},
        {"DirectColor", DirectColor, 0xFF0000, 0x00FF00, 0x0000FF, std::nullopt},
        {"PseudoColor", PseudoColor, 0, 0, 0, std::nullopt},
        {"StaticGray", StaticGray, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Visual visual{};
        visual.c_class = c.visual_class;
        visual.red_mask = c.red_mask;
        visual.green_mask = c.green_mask;
        visual.blue_mask = c.blue_mask;
        EXPECT_EQ(direct_pixel(visual, 0x123456u), c.pixel);
    }
}

// Where the server is asked, the request carries each byte in the high half
// of its 16-bit channel.
TEST_F(ColorsTest, ChannelsAreShiftedNotScaled) {
    use_depth(16);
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
    for (const DepthCase& c : DEPTHS) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        use_depth(c.depth);
        const uint32_t wrapped = alloc_color(display, screen, 0, 44, 255);
        uint32_t odd = 0;
        EXPECT_EQ(requests_during(display, [&] { odd = alloc_color(display, screen, 256, 300, -1); }), 0u);
        EXPECT_EQ(odd, wrapped);
        EXPECT_EQ(color_cache().count(ColorKey{display, screen, 0x002CFFu}), 1u);
    }
}

TEST_F(ColorsTest, EachConnectionGetsItsOwnEntry) {
    use_depth(16);
    Display* first = display;
    use_depth(16);
    alloc_color(first, screen, 1, 2, 3);
    EXPECT_EQ(requests_during(display, [&] { alloc_color(display, screen, 1, 2, 3); }), 1u);
    EXPECT_EQ(color_cache().size(), 2u);
    EXPECT_EQ(color_cache().count(ColorKey{display, screen, 0x010203u}), 1u);
    // Same for another screen number on one connection: the key tells them apart.
    color_cache()[ColorKey{display, screen + 1, 0x010203u}] = 7;
    EXPECT_NE(alloc_color(display, screen, 1, 2, 3), 7u);
}

TEST_F(ColorsTest, FailedAllocationIsBlackAndAskedAgain) {
    for (const int depth : {16, 8}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        use_depth(depth);
        color_cache().clear();
        alloc_spy() = AllocSpy{};
        alloc_spy().failures_to_inject = 1;
        EXPECT_EQ(alloc_color(display, screen, 200, 100, 50),
                  static_cast<uint32_t>(BlackPixel(display, screen)));
        EXPECT_TRUE(color_cache().empty());
        EXPECT_EQ(alloc_spy().requests.size(), 1u);

        const uint32_t pixel = alloc_color(display, screen, 200, 100, 50);
        EXPECT_EQ(alloc_spy().requests.size(), 2u);  // the server is asked again
        EXPECT_EQ(pixel, server_pixel(200, 100, 50));
        EXPECT_EQ(color_cache().size(), 1u);
    }
}

// A 24-bit TrueColor server cannot refuse a colour: nothing is asked, so
// nothing can fail.
TEST_F(ColorsTest, TrueColorNeedsNoAllocation) {
    alloc_spy().failures_to_inject = 1;
    EXPECT_EQ(alloc_color(display, screen, 200, 100, 50), 0xC86432u);  // Xvfb's 24-bit pixel layout
    EXPECT_TRUE(alloc_spy().requests.empty());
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

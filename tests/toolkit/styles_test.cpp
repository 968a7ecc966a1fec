// Styles and fonts: registration with the font fallbacks on a real Xvfb,
// the lookup rules on plain contexts, and the font cache counted by a spy in
// front of libX11's XLoadQueryFont.
#include "toolkit/styles.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

// Runs while globals are initialised, before main, so the variable is gone before the first test
// body. SetUp asserts the result, since a cache switched off through the environment would upset
// the load counts below.
const bool g_env_cleared = [] { return unsetenv("TESSERA_NO_CACHE") == 0; }();

// Holds the requested font names in call order, repeats included. The function-local static is
// built on first use, so a call during the initialisation of another global still finds a live
// vector.
std::vector<std::string>& font_loads() {
    static std::vector<std::string> names;  // main thread only
    return names;
}

}  // namespace

// A definition in the executable is found ahead of the one in the shared libX11, so font loads by
// the toolkit land here. C linkage gives it the unmangled name that the dynamic linker matches.
extern "C" XFontStruct* XLoadQueryFont(Display* display, const char* name) {
    using Real = XFontStruct* (*)(Display*, const char*);
    // RTLD_NEXT searches the libraries after this object. A plain lookup by name could return this
    // very function and recurse for ever.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XLoadQueryFont"));
    // Recorded before the real call, so a load that returns null counts as well; the fallback and
    // retry tests depend on that.
    font_loads().emplace_back(name);
    return real(display, name);
}

namespace {

constexpr const char* BUILT_IN_FONT = "-misc-fixed-medium-r-normal--13-*";
// Four different greys, so that two swapped roles would show. In hex, 225 is E1, 120 is 78, 60 is
// 3C and 20 is 14, which gives the pixels expected after registration.
const StyleColors SOME_COLORS{{225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}};

// The lookup tests use bg_pixel as a tag that tells which style came back.
Style named(const std::string& name, uint32_t bg_pixel) {
    Style style;
    style.name = name;
    style.bg_pixel = bg_pixel;
    style.rgb_valid = true;
    return style;
}

class StylesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env_cleared);
        // The caches outlive a test, and a new connection may get the address of a closed one, so
        // stale entries could pass for hits. They are dropped without freeing, because their
        // display may already be closed.
        font_cache().clear();
        color_cache().clear();
        font_loads().clear();
        ASSERT_NE(connection.get(), nullptr);
        context.display = connection.get();
        context.screen = DefaultScreen(connection.get());
    }

    // The program keeps its fonts until the end; a test closing its display frees them.
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the display in the key is
        // still open here. A test that caches a font for another connection must remove that entry
        // itself.
        for (const auto& [key, font] : font_cache()) XFreeFont(key.first, font);
        font_cache().clear();
    }

    // Registers with `font_name` and returns what went to standard output.
    std::string register_capturing(const std::string& name, const std::string& font_name) {
        testing::internal::CaptureStdout();
        register_style(context, name, SOME_COLORS, 6, 1, font_name);
        return testing::internal::GetCapturedStdout();
    }

    DisplayConnection connection{shared_xvfb().open()};
    DrawContext context;
};

TEST_F(StylesTest, RegistrationFillsTheStyle) {
    EXPECT_EQ(register_capturing("default", BUILT_IN_FONT), "");
    ASSERT_EQ(context.styles.size(), 1u);
    const Style& style = context.styles[0];
    EXPECT_EQ(style.name, "default");
    EXPECT_TRUE(style.rgb_valid);
    EXPECT_EQ(style.bg_rgb, SOME_COLORS.background);
    EXPECT_EQ(style.alt_rgb, SOME_COLORS.alternate);
    EXPECT_EQ(style.border_rgb, SOME_COLORS.border);
    EXPECT_EQ(style.text_rgb, SOME_COLORS.text);
    // Xvfb's 24-bit TrueColor pixels are the colours themselves.
    EXPECT_EQ(style.bg_pixel, 0xE1E1E1u);
    EXPECT_EQ(style.alt_pixel, 0x787878u);
    EXPECT_EQ(style.border_pixel, 0x3C3C3Cu);
    EXPECT_EQ(style.text_pixel, 0x141414u);
    EXPECT_EQ(style.corner_radius, 6);
    EXPECT_EQ(style.border_width, 1);
    ASSERT_NE(style.font, nullptr);
    EXPECT_EQ(font_height(style.font), 13);
    // A single load shows that the fallbacks are not tried once the requested font is found.
    EXPECT_EQ(font_loads(), std::vector<std::string>{BUILT_IN_FONT});
}

TEST_F(StylesTest, UnknownFontFallsBackToFixedSilently) {
    EXPECT_EQ(register_capturing("odd", "-nobody-nosuchfont-medium-r-normal--99-*"), "");
    ASSERT_EQ(context.styles.size(), 1u);
    // This lookup is answered from the cache. Had it reached the server, the list compared next
    // would hold a third name.
    EXPECT_EQ(context.styles[0].font, load_font(context.display, "fixed"));
    EXPECT_EQ(font_loads(), (std::vector<std::string>{"-nobody-nosuchfont-medium-r-normal--99-*", "fixed"}));
}

TEST_F(StylesTest, EmptyFontNameGoesStraightToFixed) {
    EXPECT_EQ(register_capturing("plain", ""), "");
    ASSERT_EQ(context.styles.size(), 1u);
    EXPECT_NE(context.styles[0].font, nullptr);
    EXPECT_EQ(font_loads(), std::vector<std::string>{"fixed"});
}

TEST_F(StylesTest, SameFontLoadedOncePerDisplay) {
    register_capturing("default", BUILT_IN_FONT);
    // NextRequest reads the serial number of the next request from the client's own Display, so an
    // unchanged value means that nothing was sent in between.
    const unsigned long before = NextRequest(context.display);
    register_capturing("dark", BUILT_IN_FONT);
    // Same colours and font: the second registration reaches the server not at all.
    EXPECT_EQ(NextRequest(context.display) - before, 0u);
    EXPECT_EQ(font_loads().size(), 1u);
    ASSERT_EQ(context.styles.size(), 2u);
    EXPECT_EQ(context.styles[0].font, context.styles[1].font);

    // A second connection to the same server: the cache key includes the display, so the same font
    // name must be loaded again.
    DisplayConnection other(shared_xvfb().open());
    ASSERT_NE(other.get(), nullptr);
    XFontStruct* elsewhere = load_font(other.get(), BUILT_IN_FONT);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(font_loads().size(), 2u);
    EXPECT_EQ(font_cache().size(), 2u);
    // This connection closes when the test body ends, before TearDown walks the cache. The font is
    // freed and its entry erased now, or TearDown would free it through a closed display.
    XFreeFont(other.get(), elsewhere);
    font_cache().erase({other.get(), BUILT_IN_FONT});
}

TEST_F(StylesTest, FailedLoadIsAskedAgain) {
    EXPECT_EQ(load_font(context.display, "nosuchfont-at-all"), nullptr);
    EXPECT_EQ(load_font(context.display, "nosuchfont-at-all"), nullptr);
    EXPECT_EQ(font_loads().size(), 2u);
    EXPECT_TRUE(font_cache().empty());
    EXPECT_EQ(load_font(context.display, ""), nullptr);
    EXPECT_EQ(font_loads().size(), 2u);  // an empty name asks nothing
}

// A server of its own whose font path holds no fonts at all, so neither
// "fixed" nor "helvetica" can load.
class NoFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(XvfbConfig{}, error)) << error;
        // Opened here and not in the member initialiser, because the server has to be running
        // first.
        connection.display = server.open();
        ASSERT_NE(connection.get(), nullptr);
        // An index with zero entries makes the directory a valid font path element that offers no
        // fonts.
        ASSERT_TRUE(write_file(fonts.file("fonts.dir"), "0\n"));
        std::string dir = fonts.path();
        char* path[] = {dir.data()};
        XSetFontPath(connection.get(), path, 1);
        // Waits until the server has handled the new font path, so an error from it shows up here
        // and not during the test.
        XSync(connection.get(), False);
        font_cache().clear();
        context.display = connection.get();
        context.screen = DefaultScreen(connection.get());
    }

    // Members are destroyed in reverse order, so the connection goes before the server, and the
    // font directory outlasts both.
    TempDir fonts;
    Xvfb server;
    DisplayConnection connection{nullptr};
    DrawContext context;
};

TEST_F(NoFontsTest, NothingLoadsSoOneLineAndNoStyle) {
    struct Case {
        std::string font_name;
        std::string line;
    };
    // The message lists the names in the order tried; an empty requested name is left out of it.
    const Case cases[] = {
        {"", "Failed to load any font (tried: fixed, helvetica)\n"},
        {BUILT_IN_FONT,
         "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, helvetica)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font_name);
        testing::internal::CaptureStdout();
        register_style(context, "default", SOME_COLORS, 6, 1, c.font_name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_TRUE(context.styles.empty());
    }
}

TEST(FindStyle, NamedStyleWinsOverCurrent) {
    DrawContext context;
    context.styles = {named("default", 1), named("dark", 2)};
    // The current style differs from the one asked for, so only a match by name can give 2; the
    // lookup must not change the selection.
    context.current_style = 0;
    EXPECT_EQ(find_style(context, "dark").bg_pixel, 2u);
    EXPECT_EQ(context.current_style, 0);
}

TEST(FindStyle, UnknownOrEmptyNameGivesCurrentStyle) {
    DrawContext context;
    context.styles = {named("default", 1), named("dark", 2)};
    context.current_style = 1;
    // The last two names show that matching is exact: neither a capital letter nor a trailing
    // space is forgiven.
    for (const char* name : {"", "nosuch", "Dark", "dark "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_style(context, name).bg_pixel, 2u);
    }
}

TEST(FindStyle, OutOfRangeCurrentStyleIsResetToFirst) {
    // With two styles the valid indexes are 0 and 1, so 2 is the first one past the end. The
    // context is rebuilt for each value because the lookup writes the corrected index back.
    for (int32_t current : {7, 2, -1}) {
        SCOPED_TRACE(current);
        DrawContext context;
        context.styles = {named("default", 1), named("dark", 2)};
        context.current_style = current;
        EXPECT_EQ(find_style(context, "").bg_pixel, 1u);
        EXPECT_EQ(context.current_style, 0);
    }
}

TEST(FindStyle, NoStylesGivesTheEmptyStyle) {
    DrawContext context;
    context.current_style = 3;
    const Style style = find_style(context, "default");
    // The fallback style is not all zeros: its border is one pixel wide.
    EXPECT_EQ(style.border_width, 1);
    EXPECT_FALSE(style.rgb_valid);
    EXPECT_EQ(style.bg_pixel, 0u);
    EXPECT_EQ(style.text_pixel, 0u);
    EXPECT_EQ(style.bg_rgb, Rgb{});
    EXPECT_EQ(style.corner_radius, 0);
    EXPECT_EQ(style.font, nullptr);
    EXPECT_TRUE(style.name.empty());
    EXPECT_EQ(context.current_style, 3);  // nothing to reset against
}

TEST(FindStyle, FirstOfTwoWithOneNameWinsAndCopiesAreIndependent) {
    DrawContext context;
    context.styles = {named("default", 1), named("twin", 2), named("twin", 3)};
    Style copy = find_style(context, "twin");
    EXPECT_EQ(copy.bg_pixel, 2u);
    copy.bg_pixel = 99;  // a widget adjusting its copy leaves the registered style alone
    EXPECT_EQ(find_style(context, "twin").bg_pixel, 2u);
}

TEST(FontHeight, NoFontIsZero) { EXPECT_EQ(font_height(nullptr), 0); }

}  // namespace

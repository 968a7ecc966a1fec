// The theme catalogue: lookup, the printed list, exact colours.
#include "frame/themes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string listed() {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    list_themes(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

TEST(ThemeCatalogue, LookupIsExact) {
    ASSERT_NE(find_theme("github-dark"), nullptr);
    EXPECT_EQ(find_theme("github-dark"), &THEMES[0]);
    EXPECT_EQ(find_theme("solarized-light"), &THEMES[11]);
    for (const char* name : {"GitHub-Dark", "github-dark ", "", "nord\n", "github"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_theme(name), nullptr);
    }
}

TEST(ThemeCatalogue, ListHasThirteenPaddedLines) {
    std::istringstream lines(listed());
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all[0], "Available themes (--theme <name> or TESSERA_THEME=<name>):");
    EXPECT_EQ(all[1], "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)");
    EXPECT_EQ(all[6], "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)");
    EXPECT_EQ(all[10], "  github-light         GitHub Primer light; familiar white and blue-grey. (light)");
    EXPECT_EQ(all[12], "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)");
}

TEST(ThemeCatalogue, ColoursAreExact) {
    struct Case {
        const char* name;
        ThemeSlot slot;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {"github-dark", ThemeSlot::window_bg, 0x0d, 0x11, 0x17},
        {"github-dark", ThemeSlot::extra, 0xf7, 0x78, 0xba},
        {"nord", ThemeSlot::window_bg, 0x2e, 0x34, 0x40},
        {"solarized-dark", ThemeSlot::selection, 0x07, 0x36, 0x42},
        {"solarized-dark", ThemeSlot::surface, 0x07, 0x36, 0x42},
        {"catppuccin-latte", ThemeSlot::muted, 0x5c, 0x5f, 0x77},
        {"github-light", ThemeSlot::window_bg, 0xff, 0xff, 0xff},
        {"monokai", ThemeSlot::orange, 0xfd, 0x97, 0x1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThemeColor* color = theme_slot(find_theme(c.name), c.slot);
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->red, c.r);
        EXPECT_EQ(color->green, c.g);
        EXPECT_EQ(color->blue, c.b);
    }
    EXPECT_EQ(theme_slot(nullptr, ThemeSlot::text), nullptr);
}

TEST(ThemeCatalogue, AltSlotsRepeatTheirOriginalsAndDarkFlags) {
    int dark = 0;
    for (const ThemeEntry& t : THEMES) {
        SCOPED_TRACE(t.name);
        auto same = [&](ThemeSlot a, ThemeSlot b) {
            const ThemeColor& x = t.colors[static_cast<int>(a)];
            const ThemeColor& y = t.colors[static_cast<int>(b)];
            return x.red == y.red && x.green == y.green && x.blue == y.blue;
        };
        EXPECT_TRUE(same(ThemeSlot::green, ThemeSlot::green_alt));
        EXPECT_TRUE(same(ThemeSlot::yellow, ThemeSlot::yellow_alt));
        EXPECT_TRUE(same(ThemeSlot::red, ThemeSlot::red_alt));
        dark += t.is_dark;
    }
    EXPECT_EQ(dark, 9);
}

}  // namespace

// WCAG contrast and the selection band every theme shows once the table
// has the focus; no server needed.
#include "toolkit/contrast.h"

#include "frame/themes.h"

namespace {

Rgb slot(const ThemeEntry& theme, ThemeSlot which) {
    const ThemeColor& color = theme.colors[static_cast<int>(which)];
    return {color.red, color.green, color.blue};
}

TEST(Contrast, KnownRatios) {
    struct Case {
        Rgb a, b;
        double ratio;
    };
    const Case cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {255, 255, 255}, 1.0},
        {{118, 118, 118}, {255, 255, 255}, 4.54},  // the classic 4.5:1 grey
        {{255, 255, 255}, {0, 0, 0}, 21.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01);
}

TEST(Contrast, VisibleAgainstKeepsAPassingColourAndMovesAFailingOne) {
    const Rgb white{255, 255, 255}, text{20, 20, 20};
    const Rgb strong{60, 90, 160};
    EXPECT_EQ(visible_against(strong, white, text), strong);
    const Rgb faint{180, 205, 240};
    const Rgb moved = visible_against(faint, white, text);
    EXPECT_GE(contrast_ratio(moved, white), BAND_CONTRAST);
    EXPECT_NE(moved, faint);
    EXPECT_EQ(visible_against(white, white, white), white);  // nothing stands out: the target itself
}

// Every theme: the band against the rows (the surface) reaches 3:1, the
// theme's own selection colour is kept where it already does, and the text
// on the band (the theme's text, else the rows' colour) keeps 3:1 too.
TEST(Contrast, EveryThemesFocusedBandStandsOutFromItsRows) {
    for (const ThemeEntry& theme : THEMES) {
        SCOPED_TRACE(theme.name);
        const Rgb rows = slot(theme, ThemeSlot::surface), text = slot(theme, ThemeSlot::text);
        const Rgb stated = slot(theme, ThemeSlot::selection);
        const Rgb band = visible_against(stated, rows, text);
        EXPECT_GE(contrast_ratio(band, rows), BAND_CONTRAST);
        EXPECT_GE(contrast_ratio(more_contrast(band, text, rows), band), 3.0);
        if (contrast_ratio(stated, rows) >= BAND_CONTRAST) {
            EXPECT_EQ(band, stated);
        }
        // The focus frame (the text colour on a button face) and the chart's
        // failure red against the chart's ground.
        EXPECT_GE(contrast_ratio(text, rows), 3.0);
        EXPECT_GE(contrast_ratio(slot(theme, ThemeSlot::red), rows), 1.5);
    }
}

}  // namespace

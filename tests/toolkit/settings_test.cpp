// Toolkit settings: the render mode from the environment and the options, and
// the rounded look with its TESSERA_ROUNDED hold-off.
#include "toolkit/settings.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "frame/options.h"
#include "frame/themes.h"
#include "tests/support/scoped_env.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
    static void reset_all() {
        unsetenv("TESSERA_RENDER_MODE");
        unsetenv("TESSERA_ROUNDED");
        select_theme(nullptr);
        reset_toolkit_settings();
    }
};

TEST_F(SettingsTest, RenderModeFromTheVariable) {
    struct Case {
        std::optional<std::string> value;
        RenderMode mode;
    };
    const Case cases[] = {
        {std::nullopt, RenderMode::retained}, {"", RenderMode::retained},
        {"Retained", RenderMode::retained},   {"anything", RenderMode::retained},
        {"immediate", RenderMode::immediate}, {"dirty", RenderMode::dirty},
        {"retained", RenderMode::retained},   {"prerender", RenderMode::retained},
        {"Dirty", RenderMode::retained},      {"immediate ", RenderMode::retained},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        reset_toolkit_settings();
        ScopedEnv env("TESSERA_RENDER_MODE", c.value);
        EXPECT_EQ(resolve_render_mode(), c.mode);
    }
}

TEST_F(SettingsTest, RenderModeIsResolvedOnce) {
    {
        ScopedEnv env("TESSERA_RENDER_MODE", "dirty");
        EXPECT_EQ(resolve_render_mode(), RenderMode::dirty);
    }
    ScopedEnv later("TESSERA_RENDER_MODE", "immediate");
    EXPECT_EQ(resolve_render_mode(), RenderMode::dirty);
}

TEST_F(SettingsTest, SetRenderModeCannotBeOverriddenByTheVariable) {
    ScopedEnv env("TESSERA_RENDER_MODE", "immediate");
    set_render_mode(RenderMode::dirty);
    EXPECT_EQ(resolve_render_mode(), RenderMode::dirty);
}

TEST_F(SettingsTest, OptionsWinOverTheVariable) {
    struct Case {
        std::optional<std::string> variable;
        std::string option;
        bool prerender;
        RenderMode mode;
    };
    const Case cases[] = {
        {"immediate", "retained", false, RenderMode::retained},
        {"dirty", "", false, RenderMode::dirty},  // no option: the variable decides
        {std::nullopt, "prerender", false, RenderMode::retained},
        {"prerender", "", false, RenderMode::retained},
        {std::nullopt, "immediate", true, RenderMode::retained},  // --prerender wins
        {"immediate", "", true, RenderMode::retained},
        {"immediate", "dirty", false, RenderMode::dirty},
        {"dirty", "immediate", false, RenderMode::immediate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variable.value_or("(unset)") << " / " << c.option << " / "
                                        << c.prerender);
        reset_toolkit_settings();
        ScopedEnv env("TESSERA_RENDER_MODE", c.variable);
        CommonOptions options;
        options.render_mode_name = c.option;
        options.prerender = c.prerender;
        apply_toolkit_settings(options);
        EXPECT_EQ(resolve_render_mode(), c.mode);
    }
}

TEST_F(SettingsTest, ThemeSwitchesTheRoundedLookOn) {
    struct Case {
        const char* theme;
        double shadow_opacity;
        Rgb backdrop;
    };
    const Case cases[] = {
        {"nord", 0.45, {0x2e, 0x34, 0x40}},
        {"github-light", 0.18, {0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        reset_toolkit_settings();
        select_theme(find_theme(c.theme));
        ASSERT_NE(selected_theme(), nullptr);
        apply_toolkit_settings(CommonOptions{});
        const RoundedLook& look = rounded_look();
        EXPECT_TRUE(look.active);
        EXPECT_DOUBLE_EQ(look.shadow_opacity, c.shadow_opacity);
        EXPECT_EQ(look.backdrop_rgb, c.backdrop);
        EXPECT_EQ(look.base_radius, 16);
        EXPECT_EQ(look.shadow_blur, 16);
        EXPECT_TRUE(rounded_corners_in_effect());
    }
}

TEST_F(SettingsTest, RoundedVariableHoldsTheLookOffOnlyForExactWords) {
    struct Case {
        std::optional<std::string> value;
        bool active;
    };
    const Case cases[] = {
        {"off", false}, {"0", false},   {std::nullopt, true}, {"OFF", true},
        {"false", true}, {"1", true},   {"", true},           {"off ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        reset_toolkit_settings();
        select_theme(find_theme("nord"));
        {
            ScopedEnv env("TESSERA_ROUNDED", c.value);
            apply_rounded_look(selected_theme());
            EXPECT_EQ(rounded_look().active, c.active);
            EXPECT_EQ(rounded_corners_in_effect(), c.active);
        }
        // Held off at start-up means off for the whole run.
        EXPECT_EQ(rounded_corners_in_effect(), c.active);
    }
}

TEST_F(SettingsTest, RoundedVariableIsReadAtEveryCheck) {
    select_theme(find_theme("nord"));
    apply_rounded_look(selected_theme());
    ASSERT_TRUE(rounded_corners_in_effect());
    {
        ScopedEnv env("TESSERA_ROUNDED", "off");
        EXPECT_FALSE(rounded_corners_in_effect());
        EXPECT_TRUE(rounded_look().active);
    }
    EXPECT_TRUE(rounded_corners_in_effect());
}

TEST_F(SettingsTest, NoThemeKeepsTheLookOff) {
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"1"},
                                             std::optional<std::string>{"off"}}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv env("TESSERA_ROUNDED", value);
        apply_toolkit_settings(CommonOptions{});
        EXPECT_FALSE(rounded_look().active);
        EXPECT_FALSE(rounded_corners_in_effect());
        EXPECT_EQ(rounded_look().backdrop_rgb, (Rgb{13, 17, 23}));
    }
}

}  // namespace

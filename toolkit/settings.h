#pragma once
// Process-wide toolkit settings: the render mode and the rounded look.
#include <cstdint>

#include "toolkit/colors.h"

struct CommonOptions;
struct ThemeEntry;

// How the window is restored after exposure.
enum class RenderMode : int32_t { immediate = 0, dirty = 1, retained = 2 };

// The mode a TESSERA_RENDER_MODE or --render-mode word selects (nullptr: unset).
RenderMode render_mode_named(const char* value);

// Resolved from the environment on first use, then fixed.
RenderMode resolve_render_mode();
// Resolves first (so the environment cannot override later), then replaces.
void set_render_mode(RenderMode mode);

// The look of rounded, smoothed shapes.
struct RoundedLook {
    bool active = false;
    double large_factor = 1.1;
    double small_factor = 0.5;
    double text_pad_factor = 0.9;
    int32_t base_radius = 16;
    int32_t aa_border_width = 1;
    int32_t shadow_offset_y = 6;
    int32_t shadow_blur = 16;
    double shadow_opacity = 0.45;
    double lighten = 0.07;
    double darken = 0.05;
    Rgb backdrop_rgb{13, 17, 23};
};

const RoundedLook& rounded_look();

// Turns the look on for a theme unless TESSERA_ROUNDED is "0" or "off".
void apply_rounded_look(const ThemeEntry* theme);

// Render mode from --render-mode/--prerender, rounded look from the theme.
void apply_toolkit_settings(const CommonOptions& options);

// The look is active and TESSERA_ROUNDED (read now) is neither "0" nor "off".
bool rounded_corners_in_effect();

// Puts both settings back to their start-up state (tests only).
void reset_toolkit_settings();

#include "toolkit/settings.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "frame/options.h"
#include "frame/themes.h"

namespace {

// Both written on the main thread before any other thread starts; read-only afterwards.
std::optional<RenderMode> g_render_mode;
RoundedLook g_rounded_look;

bool env_holds_rounded_off() {
    const char* value = std::getenv("TESSERA_ROUNDED");
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

}  // namespace

RenderMode render_mode_named(const char* value) {
    if (!value) return RenderMode::retained;
    if (std::strcmp(value, "immediate") == 0) return RenderMode::immediate;
    if (std::strcmp(value, "dirty") == 0) return RenderMode::dirty;
    return RenderMode::retained;  // "retained", "prerender" and anything else
}

RenderMode resolve_render_mode() {
    if (!g_render_mode) g_render_mode = render_mode_named(std::getenv("TESSERA_RENDER_MODE"));
    return *g_render_mode;
}

void set_render_mode(RenderMode mode) {
    resolve_render_mode();
    g_render_mode = mode;
}

const RoundedLook& rounded_look() { return g_rounded_look; }

void apply_rounded_look(const ThemeEntry* theme) {
    if (!theme || env_holds_rounded_off()) return;
    const ThemeColor& bg = theme->colors[static_cast<int>(ThemeSlot::window_bg)];
    g_rounded_look = RoundedLook{};
    g_rounded_look.active = true;
    g_rounded_look.backdrop_rgb = Rgb{bg.red, bg.green, bg.blue};
    g_rounded_look.shadow_opacity = theme->is_dark == 1 ? 0.45 : 0.18;
}

void apply_toolkit_settings(const CommonOptions& options) {
    if (!options.render_mode_name.empty() || options.prerender) {
        set_render_mode(options.prerender ? RenderMode::retained
                                          : render_mode_named(options.render_mode_name.c_str()));
    }
    apply_rounded_look(selected_theme());
}

bool rounded_corners_in_effect() { return g_rounded_look.active && !env_holds_rounded_off(); }

void reset_toolkit_settings() {
    g_render_mode.reset();
    g_rounded_look = RoundedLook{};
}

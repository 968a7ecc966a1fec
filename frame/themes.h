#pragma once
// The built-in colour themes and the process-wide theme selection.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

// One colour of a theme palette.
struct ThemeColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// Palette positions; only the first seven are drawn with by this program.
enum class ThemeSlot : int {
    window_bg, text, surface, accent, selection, border, muted,
    green, yellow, red, blue, green_alt, yellow_alt, red_alt,
    magenta, cyan, orange, extra,
};
inline constexpr int THEME_SLOT_COUNT = 18;

struct ThemeEntry {
    const char* name;          // key for --theme and TESSERA_THEME
    const char* display_name;  // human-readable; nothing reads it yet
    const char* description;   // shown in the theme list
    uint8_t is_dark;           // 1 dark, 0 light
    ThemeColor colors[THEME_SLOT_COUNT];
};

// The catalogue, in list and lookup order.
extern const std::array<ThemeEntry, 12> THEMES;

// Exact, case-sensitive lookup; nullptr when no entry has that name.
const ThemeEntry* find_theme(std::string_view name);

// Writes the header line and one line per theme.
void list_themes(FILE* stream);

// The process-wide selection: set by the option parser, read-only afterwards.
const ThemeEntry* selected_theme();
void select_theme(const ThemeEntry* theme);

// The slot of a theme, or nullptr when there is no theme.
inline const ThemeColor* theme_slot(const ThemeEntry* theme, ThemeSlot slot) {
    return theme ? &theme->colors[static_cast<int>(slot)] : nullptr;
}

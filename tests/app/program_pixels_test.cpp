// The real program's picture, pixel for pixel, in every theme, render mode
// and window size, against checksums of its screenshots with the same
// journal, clock and servers as here. They were recorded before the redraws
// went through an off-screen buffer, and again when the view button joined
// the window; between the two, only the button's own pixels changed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame/themes.h"
#include "tests/app/program_driver.h"
#include "tests/frame/png_decode.h"

namespace {

// Journal-style lines: a failed attempt, a night's sleep, a short one; the
// clock stands at 2026-03-01 12:34:56 UTC, so the year and the status line's
// time do not move.
constexpr const char* JOURNAL =
    "#!/bin/sh\n"
    "printf '%s\\n' 'Feb 28 23:00:00 host kernel: PM: suspend entry (deep)' \\\n"
    "  'Feb 28 23:00:01 host kernel: PM: Some devices failed to suspend, or early wake event detected' \\\n"
    "  'Feb 28 23:00:02 host kernel: PM: suspend exit' \\\n"
    "  'Mar  1 01:00:00 host kernel: PM: suspend entry (s2idle)' \\\n"
    "  'Mar  1 07:30:05 host kernel: PM: suspend exit' \\\n"
    "  'Mar  1 08:00:00 host kernel: PM: suspend entry (deep)' \\\n"
    "  'Mar  1 08:00:42 host kernel: ACPI: PM: Waking up from system sleep state S3'\n";

// Where the window stands: the default size and --geometry on a screen
// that holds them whole, --fullscreen on the tests' usual 1280x1024 one.
enum class Size { standard, large, fullscreen };

struct Shot {
    std::string theme;  // empty: no theme
    std::string mode;
    Size size;
    bool on_small_screen = false;  // --geometry 1280x1000 on 1280x1024: partly off the screen
};

struct Golden {
    const char* theme;
    const char* mode;
    const char* size;
    uint64_t checksum;
};

const char* size_name(Size size) {
    switch (size) {
    case Size::standard: return "default";
    case Size::large: return "1280x1000";
    default: return "fullscreen";
    }
}

// FNV-1a over the size and the red, green, blue bytes.
uint64_t picture_checksum(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto fold = [&hash](uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ull; };
    for (int shift = 0; shift < 32; shift += 8) fold(static_cast<uint8_t>(width >> shift));
    for (int shift = 0; shift < 32; shift += 8) fold(static_cast<uint8_t>(height >> shift));
    for (uint8_t byte : rgb) fold(byte);
    return hash;
}

// Recorded from the program as it was before; "-" stands for no theme.
const Golden GOLDEN[] = {
#include "tests/app/program_pixels_golden.inc"
};

// One screenshot of the program on `server`; its checksum, or 0 with the
// program's error output in `error`.
uint64_t take_shot(const Xvfb& server, const TempDir& dir, const Shot& shot, int index, std::string& error) {
    const std::string path = dir.file("shot-" + std::to_string(index) + ".png");
    std::vector<std::string> args{"--screenshot", path, "--quiet", "--render-mode", shot.mode};
    if (!shot.theme.empty()) args.insert(args.end(), {"--theme", shot.theme});
    if (shot.size == Size::large) args.insert(args.end(), {"--geometry", "1280x1000"});
    if (shot.size == Size::fullscreen) args.push_back("--fullscreen");
    ChildProcess child;
    const EnvChanges env{{"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY}, {"TZ", "UTC"},
                         {"ASAN_OPTIONS", asan_options_for_preload()}, {"TESSERA_NO_CACHE", std::nullopt}};
    if (!start_dozetrack(child, server, dir.path() + ":/usr/bin:/bin", args, env)) {
        error = "cannot start";
        return 0;
    }
    const int status = child.wait(30);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = decode_png(path, width, height);
    if (status != 0 || rgb.empty()) {
        error = "status " + std::to_string(status) + ": " + child.err();
        return 0;
    }
    return picture_checksum(width, height, rgb);
}

// Runs every shot, a few servers side by side (a capture mostly waits), one
// program at a time on each so that no window covers another.
std::vector<uint64_t> take_shots(const std::vector<Shot>& shots, const TempDir& dir, std::vector<std::string>& errors) {
    constexpr int SERVERS_PER_SCREEN = 4;
    std::vector<uint64_t> sums(shots.size(), 0);
    errors.assign(shots.size(), "");
    std::vector<std::thread> workers;
    std::mutex start_lock;  // one Xvfb starting at a time
    for (int screen = 0; screen < 2; ++screen) {
        for (int n = 0; n < SERVERS_PER_SCREEN; ++n) {
            workers.emplace_back([&, screen, n] {
                const bool small = screen == 1;
                Xvfb server;
                std::string error;
                {
                    std::lock_guard<std::mutex> guard(start_lock);
                    if (!server.start(small ? XvfbConfig{24, 1280, 1024} : XvfbConfig{24, 1400, 1100}, error)) return;
                }
                int mine = 0;
                for (size_t i = 0; i < shots.size(); ++i) {
                    const bool wants_small = shots[i].size == Size::fullscreen || shots[i].on_small_screen;
                    if (wants_small != small || mine++ % SERVERS_PER_SCREEN != n) continue;
                    sums[i] = take_shot(server, dir, shots[i], static_cast<int>(i), errors[i]);
                }
            });
        }
    }
    for (std::thread& worker : workers) worker.join();
    return sums;
}

std::vector<std::string> theme_names() {
    std::vector<std::string> names{""};
    for (const ThemeEntry& theme : THEMES) names.emplace_back(theme.name);
    return names;
}

std::map<std::tuple<std::string, std::string, std::string>, uint64_t> golden_table() {
    std::map<std::tuple<std::string, std::string, std::string>, uint64_t> table;
    for (const Golden& g : GOLDEN) table[{g.theme, g.mode, g.size}] = g.checksum;
    return table;
}

std::string theme_key(const std::string& theme) { return theme.empty() ? "-" : theme; }

// Every theme, render mode and size as before; a window partly off the
// screen is captured as drawn, the same picture as on a screen that holds it.
TEST(ProgramPixelsTest, EveryThemeModeAndSizeAsBefore) {
    TempDir dir;
    ASSERT_TRUE(write_script(dir.file("journalctl"), JOURNAL));
    ASSERT_TRUE(write_script(dir.file("dmesg"), "#!/bin/sh\n"));
    std::vector<Shot> shots;
    for (const std::string& theme : theme_names()) {
        for (const char* mode : {"immediate", "dirty", "retained"}) {
            for (Size size : {Size::standard, Size::large, Size::fullscreen}) shots.push_back({theme, mode, size});
        }
        shots.push_back({theme, "retained", Size::large, true});
        shots.push_back({theme, "immediate", Size::large, true});
    }
    std::vector<std::string> errors;
    const std::vector<uint64_t> sums = take_shots(shots, dir, errors);
    const auto golden = golden_table();
    for (size_t i = 0; i < shots.size(); ++i) {
        const Shot& shot = shots[i];
        const std::string where = theme_key(shot.theme) + " " + shot.mode + " " + size_name(shot.size) +
                                  (shot.on_small_screen ? " partly off the screen" : "");
        SCOPED_TRACE(where);
        EXPECT_EQ(errors[i], "");
        char row[160];
        std::snprintf(row, sizeof row, "{\"%s\", \"%s\", \"%s\", 0x%016" PRIx64 "},",
                      theme_key(shot.theme).c_str(), shot.mode.c_str(), size_name(shot.size), sums[i]);
        const auto expected = golden.find({theme_key(shot.theme), shot.mode, size_name(shot.size)});
        if (expected == golden.end()) {
            ADD_FAILURE() << "no checksum recorded: " << row;
            continue;
        }
        EXPECT_EQ(sums[i], expected->second) << row;
    }
}

}  // namespace

// The screenshot of the real program on private Xvfbs: the theme's colours at
// depths 16 and 8, a covered or moved window captured as the program drew
// it, and the capture's wait for the first scan.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/app/program_driver.h"
#include "tests/frame/png_decode.h"
#include "tests/frame/visual_precision.h"

namespace {

// A decoded screenshot.
struct Shot {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    unsigned long pixel(int x, int y) const {
        const uint8_t* p = at(x, y);
        return static_cast<unsigned long>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

Shot read_shot(const std::string& path) {
    Shot shot;
    shot.rgb = decode_png(path, shot.width, shot.height);
    return shot;
}

uint32_t theme_rgb(const char* theme, ThemeSlot slot) {
    const ThemeColor* colour = theme_slot(find_theme(theme), slot);
    return static_cast<uint32_t>(colour->red) << 16 | colour->green << 8 | colour->blue;
}

// The window's pixels (0xRRGGBB) as the PNG holds them.
Pixels shot_pixels(const Shot& shot) {
    Pixels pixels;
    for (int y = 0; y < static_cast<int>(shot.height); ++y)
        for (int x = 0; x < static_cast<int>(shot.width); ++x) pixels.push_back(shot.pixel(x, y));
    return pixels;
}

// Runs of the program with a chosen journal, each with a screenshot.
class ScreenshotProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(write_script(dir.file("dmesg"), "")); }

    void set_journal(const std::string& body) { ASSERT_TRUE(write_script(dir.file("journalctl"), body)); }
    bool start(ChildProcess& child, const Xvfb& server, std::vector<std::string> args) {
        started_at = monotonic_seconds();
        args.insert(args.begin(), {"--screenshot", shot_path});
        return start_dozetrack(child, server, dir.path() + ":/usr/bin:/bin", args);
    }

    TempDir dir;
    std::string shot_path = dir.file("shot.png");
    double started_at = 0;
};

// At depths 16 (TrueColor, 5-6-5) and 8 (PseudoColor) the PNG holds the
// theme's colours, within what the visual can show: the window background,
// the table's surface, and somewhere in the title the text colour.
TEST_F(ScreenshotProgramTest, ThemeColoursAtDepthsSixteenAndEight) {
    set_journal("");
    const char* theme = "dracula";
    for (int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        Xvfb& server = shared_xvfb(depth);
        DisplayConnection viewer{server.open()};
        ASSERT_NE(viewer.get(), nullptr);
        const Visual* visual = DefaultVisual(viewer.get(), DefaultScreen(viewer.get()));
        ChildProcess child;
        ASSERT_TRUE(start(child, server, {"--theme", theme, "--quiet"}));
        ASSERT_EQ(child.wait(15), 0) << child.err();
        Shot shot = read_shot(shot_path);
        ASSERT_EQ(shot.width, 960u);
        ASSERT_EQ(shot.height, 390u);
        const uint32_t background = theme_rgb(theme, ThemeSlot::window_bg);
        const uint32_t surface = theme_rgb(theme, ThemeSlot::surface);
        const uint32_t text = theme_rgb(theme, ThemeSlot::text);
        EXPECT_TRUE(near_colour(shot.at(5, 5), background, visual)) << std::hex << shot.pixel(5, 5);
        EXPECT_TRUE(near_colour(shot.at(480, 240), surface, visual)) << std::hex << shot.pixel(480, 240);
        bool text_seen = false;
        for (int y = 12; y < 42 && !text_seen; ++y)
            for (int x = 20; x < 940 && !text_seen; ++x) text_seen = near_colour(shot.at(x, y), text, visual);
        EXPECT_TRUE(text_seen);
    }
}

// A window covered by another, or moved partly off the screen, after it was
// drawn is captured as the program drew it, from its retained frame.
TEST_F(ScreenshotProgramTest, CoveredOrMovedWindowIsCapturedAsDrawn) {
    set_journal("");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool cover;  // else move partly off the screen
    };
    const Case cases[] = {
        {"covered, retained mode", {}, true},
        {"covered, dirty mode", {"--render-mode", "dirty"}, true},
        {"partly off the screen", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DisplayConnection viewer{shared_xvfb().open()};
        ASSERT_NE(viewer.get(), nullptr);
        Display* d = viewer.get();
        ChildProcess child;
        ASSERT_TRUE(start(child, shared_xvfb(), c.args));
        Window window = wait_for_drawn_window(d);
        ASSERT_NE(window, 0u);
        const Pixels drawn = grab_window(d, window);
        Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 100, 400, 250, 0, 0, 0xff00ff);
        if (c.cover) XMapRaised(d, cover);
        else XMoveWindow(d, window, 800, 900);
        XSync(d, False);
        ASSERT_LT(monotonic_seconds() - started_at, 1.8) << "too slow to change the window before the capture";
        EXPECT_EQ(child.wait(15), 0) << child.err();
        Shot shot = read_shot(shot_path);
        ASSERT_EQ(shot.width, 960u);
        EXPECT_TRUE(shot_pixels(shot) == drawn);
        XDestroyWindow(d, cover);
        XSync(d, False);
    }
}

// A capture that comes due while the first scan runs waits for its end, so
// that the PNG shows its result; it is the picture a fast scan of the same
// log gives (the status line's time of day aside).
TEST_F(ScreenshotProgramTest, CaptureWaitsForTheFirstScan) {
    const std::string marker = "echo '[    1.000000] PM: suspend entry (deep)'\n";
    set_journal(marker);
    ChildProcess fast;
    ASSERT_TRUE(start(fast, shared_xvfb(), {"--quiet"}));
    ASSERT_EQ(fast.wait(15), 0);
    const Shot expected = read_shot(shot_path);

    set_journal("sleep 3\n" + marker);
    ChildProcess slow;
    ASSERT_TRUE(start(slow, shared_xvfb(), {"--quiet"}));
    ASSERT_EQ(slow.wait(15), 0);
    EXPECT_GE(monotonic_seconds() - started_at, 3.0);
    const Shot shot = read_shot(shot_path);
    ASSERT_EQ(shot.rgb.size(), expected.rgb.size());
    int differing = 0;
    for (int y = 0; y < 390; ++y)
        for (int x = 0; x < 960; ++x) {
            const bool status_line = y >= 44 && y < 74;
            if (!status_line && shot.pixel(x, y) != expected.pixel(x, y)) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

// A first scan that does not end keeps the capture waiting only up to ten
// seconds after the start; then the window is captured as it stands.
TEST_F(ScreenshotProgramTest, CaptureWaitsForTheFirstScanTenSecondsAtMost) {
    const std::string pid_file = dir.file("journal.pid");
    set_journal("echo $$ > '" + pid_file + "'\nexec sleep 30\n");
    ChildProcess child;
    ASSERT_TRUE(start(child, shared_xvfb(), {}));
    EXPECT_EQ(child.wait(20), 0) << child.err();
    const double took = monotonic_seconds() - started_at;
    EXPECT_GE(took, 10.0);
    EXPECT_LT(took, 13.0);
    EXPECT_EQ(child.err(), "screenshot written to " + shot_path + "\n");
    EXPECT_EQ(read_shot(shot_path).width, 960u);
    // The sampler's way out stopped the hung command too.
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(wait_until([&] { return process_gone(std::stoi(pid)); }, 2.0));
}

// A screenshot that cannot be written whole (a full disk, here a file size
// limit) fails with status 1 and leaves an earlier screenshot at the path
// as it was, with nothing beside it.
TEST_F(ScreenshotProgramTest, FailedWriteKeepsAnEarlierScreenshot) {
    set_journal("");
    ASSERT_TRUE(write_file(shot_path, "an earlier screenshot"));
    Xvfb& server = shared_xvfb();
    const RunResult run = run_program(
        {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" --screenshot \"$1\"", dozetrack_binary(),
         shot_path},
        {{"DISPLAY", server.display_name()}, {"PATH", dir.path() + ":/usr/bin:/bin"}}, 30);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "error: cannot write screenshot " + shot_path + "\n");
    EXPECT_EQ(read_file(shot_path), "an earlier screenshot");
    // shot.png and the two fake commands, no piece of a new file
    EXPECT_EQ(run_program({"/bin/sh", "-c", "ls -A \"$0\" | wc -l", dir.path()}).out, "3\n");
}

}  // namespace

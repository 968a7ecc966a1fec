// The window's sleeps view through the real program on a private Xvfb: the
// option, the button and the "v" key switch to the same picture of the
// table, and Refresh keeps the view.
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "app/window_layout.h"
#include "tests/app/composed_window.h"
#include "tests/app/program_driver.h"

namespace {

const std::string LOG = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/journal_failed_deep_then_s2idle_xiaoxin.log";

// The real journal on a fake PATH of its own.
std::string journal_path(const TempDir& dir) {
    write_script(dir.file("journalctl"), "#!/bin/sh\n" + print_file_script(LOG));
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

struct Program {
    TempDir dir;
    ChildProcess child;
    DisplayConnection display{shared_xvfb().open()};
    Window window = 0;

    bool start(std::vector<std::string> args = {}) {
        if (!start_dozetrack(child, shared_xvfb(), journal_path(dir), std::move(args), {{"TZ", "UTC0"}})) return false;
        if (!child.wait_for_output(scanned_line("journalctl", 6), 10)) return false;
        window = wait_for_drawn_window(display.get());
        return window != 0;
    }
    // The table's pixels as the window shows them now.
    Pixels table() {
        int width = 0, height = 0;
        const Pixels pixels = grab_window(display.get(), window, &width, &height);
        if (pixels.empty()) return pixels;
        const WidgetRect place = window_layout(width, height).table;
        return crop(pixels, width, place.x, place.y, place.width, place.height);
    }
    // Waits until the table shows `expected`.
    bool shows(const Pixels& expected) {
        return wait_until([&] { return table() == expected; }, 5.0);
    }
    ~Program() {
        if (window && child.running()) {
            send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
            EXPECT_EQ(child.wait(10.0), 0);
        }
    }
};

// One program at a time: windows are found by their name.
TEST(ProgramSleepsView, OptionButtonAndKeyShowTheSameSleeps) {
    Pixels sleeps_table;
    {
        Program sleeps;
        ASSERT_TRUE(sleeps.start({"--view", "sleeps"}));
        sleeps_table = sleeps.table();
        ASSERT_FALSE(sleeps_table.empty());
    }
    Program program;
    ASSERT_TRUE(program.start());
    const Pixels markers_table = program.table();
    ASSERT_FALSE(markers_table.empty());
    EXPECT_NE(markers_table, sleeps_table);

    Display* display = program.display.get();
    click(display, program.window, VIEW_POINT);
    EXPECT_TRUE(program.shows(sleeps_table)) << "the button";
    click(display, program.window, VIEW_POINT);
    EXPECT_TRUE(program.shows(markers_table)) << "the button again";
    move_pointer(display, program.window, {500, 200});
    type_key(display, XK_v);
    EXPECT_TRUE(program.shows(sleeps_table)) << "the v key";

    // Refresh scans again and stays in the sleeps view.
    click(display, program.window, REFRESH_POINT);
    EXPECT_TRUE(wait_until([&] { return count_of(program.child.out(), scanned_line("journalctl", 6)) == 2; }));
    EXPECT_TRUE(program.shows(sleeps_table)) << "after Refresh";
}

TEST(ProgramSleepsView, ViewOptionWantsAKnownName) {
    const RunResult run = run_program({dozetrack_binary(), "--view=naps"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("error: invalid --view 'naps' (want events|sleeps)\n", 0), 0u);
}

}  // namespace

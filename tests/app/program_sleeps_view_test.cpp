// The window's sleeps view through the real program on a private Xvfb: the
// option, the button and the "v" key switch to the same picture of the
// table, and Refresh keeps the view.
#include <X11/keysym.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <filesystem>

#include "recorder/sleep_recording.h"
#include "tests/app/program_driver.h"
#include "tests/window/composed_window.h"
#include "window/window_layout.h"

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
    EnvChanges env = {{"TZ", "UTC0"}};
    ChildProcess child;
    DisplayConnection display{shared_xvfb().open()};
    Window window = 0;

    bool start(std::vector<std::string> args = {}) {
        env["XDG_CACHE_HOME"] = dir.file("cache");
        if (!start_dozetrack(child, shared_xvfb(), journal_path(dir), std::move(args), env))
            return false;
        if (!child.wait_for_output(scanned_line("journalctl", 6), 10)) return false;
        window = wait_for_drawn_window(display.get());
        return window != 0;
    }
    // Starts with a journal whose runs over every boot (-b) do `every_boot`
    // and whose others print the log; each run's arguments are noted.
    bool start_with_history(const std::string& every_boot, std::vector<std::string> args = {}) {
        write_script(dir.file("dmesg"), "");
        write_script(dir.file("journalctl"), "echo \"$*\" >> '" + dir.file("runs") + "'\ncase \" $* \" in\n" +
                                                 "*\" -b \"*) " + every_boot + " ;;\n*) " + print_file_script(LOG) +
                                                 " ;;\nesac\n");
        env["XDG_CACHE_HOME"] = dir.file("cache");
        if (!start_dozetrack(child, shared_xvfb(), dir.path() + ":/usr/bin:/bin", std::move(args), env))
            return false;
        if (!child.wait_for_output(scanned_line("journalctl", 6), 10)) return false;
        window = wait_for_drawn_window(display.get());
        return window != 0;
    }
    // The journal's runs so far, by their arguments.
    std::vector<std::string> runs() const {
        std::vector<std::string> all;
        std::istringstream lines(read_file(dir.file("runs")));
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        return all;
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

// An earlier boot before the current one, as a journal of every boot prints them.
const std::string EARLIER = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/journal_deep_lkml_rageworks.log";
const std::string EVERY_BOOT =
    print_file_script(EARLIER) + "echo '-- Boot 0123456789abcdef0123456789abcdef --'\n" + print_file_script(LOG);

// The sleeps view shows every boot the journal keeps: read once the view is
// shown after a scan, again after Refresh, never for the marker view or
// over the example data; a read that never ends does not hold up the close.
TEST(ProgramSleepsView, ShowsEveryBootTheJournalKeeps) {
    Pixels every_boot, this_boot;
    {
        Program all;  // every run prints every boot: its table is the same before and after its history
        ASSERT_TRUE(all.start_with_history(EVERY_BOOT, {"--view", "sleeps"}));
        ASSERT_TRUE(wait_until([&] { return all.runs().size() == 2; })) << "the sleeps view reads every boot";
        every_boot = all.table();
    }
    {
        Program current;
        ASSERT_TRUE(current.start({"--view", "sleeps"}));
        this_boot = current.table();
    }
    ASSERT_FALSE(every_boot.empty());
    ASSERT_NE(every_boot, this_boot);

    {
        Program program;
        ASSERT_TRUE(program.start_with_history(EVERY_BOOT));
        Display* display = program.display.get();
        usleep(300000);
        EXPECT_EQ(program.runs(), (std::vector<std::string>{"-k --no-pager"})) << "the marker view reads no history";
        move_pointer(display, program.window, {500, 200});
        type_key(display, XK_v);
        EXPECT_TRUE(program.shows(every_boot));
        ASSERT_EQ(program.runs().size(), 2u);
        EXPECT_EQ(program.runs()[1],
                  "-b all --no-pager --show-cursor _TRANSPORT=kernel + SYSLOG_IDENTIFIER=systemd-sleep + "
                  "SYSLOG_IDENTIFIER=systemd-logind + SYSLOG_IDENTIFIER=elogind-daemon");

        click(display, program.window, REFRESH_POINT);
        EXPECT_TRUE(wait_until([&] { return program.runs().size() == 4; })) << "Refresh reads the history again";
        EXPECT_TRUE(program.shows(every_boot));

        click(display, program.window, EXAMPLE_POINT);
        type_key(display, XK_v);
        type_key(display, XK_v);
        usleep(300000);
        EXPECT_EQ(program.runs().size(), 4u) << "no history over the example data";
        EXPECT_NE(program.table(), every_boot);
    }

    Program hanging;
    ASSERT_TRUE(hanging.start_with_history("echo $$ > '" + hanging.dir.file("history.pid") + "'; exec sleep 1000",
                                           {"--view", "sleeps"}));
    EXPECT_TRUE(hanging.shows(this_boot));
    pid_t history = 0;
    ASSERT_TRUE(wait_until([&] { return (history = std::atoi(read_file(hanging.dir.file("history.pid")).c_str())) > 0; }));
    const double asked = monotonic_seconds();
    send_client_message(hanging.display.get(), hanging.window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(hanging.child.wait(5.0), 0);
    EXPECT_LT(monotonic_seconds() - asked, 1.0);
    EXPECT_TRUE(wait_until([&] { return process_gone(history); }, 1.0)) << "the history's journal outlived us";
    hanging.window = 0;
}

// A sleep that only the sleep recorder saw joins the sleeps of every boot.
TEST(ProgramSleepsView, ShowsASleepOnlyTheRecorderSaw) {
    Pixels this_boot, every_boot;
    {
        Program current;
        ASSERT_TRUE(current.start({"--view", "sleeps"}));
        this_boot = current.table();
    }
    // Waits until the table is neither of `others`: the history has come.
    const auto table_after_history = [](bool recorded, const std::vector<Pixels>& others) {
        Program program;
        program.env["DOZETRACK_SYSROOT"] = program.dir.path();
        if (recorded) {
            SleepRecording lost;  // 2026-12-30, newer than every sleep of the log
            lost.operation = "suspend";
            lost.mem_sleep = "s2idle";
            lost.pre_realtime_ns = int64_t{1798617600} * 1000000000;
            lost.post_realtime_ns = lost.pre_realtime_ns + int64_t{3600} * 1000000000;
            lost.asleep_ns = int64_t{3598} * 1000000000;
            std::filesystem::create_directories(program.dir.file("var/lib/dozetrack"));
            write_file(program.dir.file("var/lib/dozetrack/sleeps.records"), encode_recording(lost));
        }
        EXPECT_TRUE(program.start_with_history(EVERY_BOOT, {"--view", "sleeps"}));
        Pixels shown;
        EXPECT_TRUE(wait_until([&] {
            shown = program.table();
            return std::find(others.begin(), others.end(), shown) == others.end();
        })) << "the history with the recorder's sleep was never shown";
        return shown;
    };
    every_boot = table_after_history(false, {this_boot});
    table_after_history(true, {this_boot, every_boot});
}

TEST(ProgramSleepsView, ViewOptionWantsAKnownName) {
    const RunResult run = run_program({dozetrack_binary(), "--view=naps"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("error: invalid --view 'naps' (want markers|sleeps)\n", 0), 0u);
}

// A FIFO at the cache's path is refused at once: the history is read
// whole, and the close ends the program (a blocking open had held its
// history thread, and with it the process, for ever).
TEST(ProgramSleepsView, AFifoAtTheCachePathNeitherBlocksTheViewNorTheClose) {
    Program program;
    const std::string directory = program.dir.file("cache/dozetrack");
    ASSERT_EQ(system(("mkdir -p '" + directory + "'").c_str()), 0);
    ASSERT_EQ(mkfifo((directory + "/sleeps.cache").c_str(), 0600), 0);
    ASSERT_TRUE(program.start_with_history(print_file_script(LOG), {"--view", "sleeps"}));
    // The history's read of every boot comes after the cache is opened.
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& run : program.runs()) {
            if (run.find("-b all") != std::string::npos) return true;
        }
        return false;
    }, 5.0));
    send_client_message(program.display.get(), program.window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(program.child.wait(5.0), 0);
    program.window = 0;
}

// The status line's pixels as the window paints `caption` there: the label
// of this test program's composed window on the same server, painted onto
// white with the window's styles.
Pixels status_line_painted(const std::string& caption) {
    MainWindow& state = composed_main_window();
    Display* display = state.display;
    const WidgetRect place = window_layout(960, 390).status;
    const Pixmap pixmap = XCreatePixmap(display, state.main_window, 960, 390,
                                        static_cast<unsigned>(DefaultDepth(display, state.screen)));
    const GC gc = DefaultGC(display, state.screen);
    XSetForeground(display, gc, WhitePixel(display, state.screen));
    XFillRectangle(display, pixmap, gc, 0, 0, 960, 390);
    Label label = state.status_label;
    set_caption(label, caption);
    paint(label, Painter{.display = display, .drawable = pixmap, .gc = gc, .context = &state.context});
    XImage* image = XGetImage(display, pixmap, place.x, place.y, static_cast<unsigned>(place.width),
                              static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
    Pixels pixels;
    for (int y = 0; image && y < place.height; ++y)
        for (int x = 0; x < place.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    if (image) XDestroyImage(image);
    XFreePixmap(display, pixmap);
    XLowerWindow(display, state.main_window);  // under the program's window, which the test reads
    XSync(display, False);
    return pixels;
}

// The sleeps view of a published log (tests/data/kernel_logs), its clock
// at 2026-11-28 08:00 UTC.
bool start_sleeps_view_of_log(ChildProcess& child, const TempDir& dir, const std::string& name) {
    const std::string log = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/" + name + ".log";
    return start_dozetrack(child, shared_xvfb(), "/usr/bin:/bin", {"--view", "sleeps", "--log", log},
                           {{"TZ", "UTC0"}, {"XDG_CACHE_HOME", dir.file("cache")},
                            {"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY}, {"DZ_FIXED_SECONDS", "1795852800"},
                            {"ASAN_OPTIONS", asan_options_for_preload()}});
}

// Waits until the window's pixels in `place` are `expected`; `shown` is
// what they were last.
bool wait_for_area(Display* display, Window window, const WidgetRect& place, const Pixels& expected, Pixels& shown) {
    return wait_until([&] {
        int width = 0;
        const Pixels all = grab_window(display, window, &width);
        shown = all.empty() ? all : crop(all, width, place.x, place.y, place.width, place.height);
        return shown == expected;
    }, 5.0);
}

// The answer on top, for real logs, read back from the real window's
// pixels: the clock stands at 2026-11-28 08:00 UTC, the day after the
// Lenovo's two attempts and two weeks after the Yoga's overnight sleep;
// the phone's dmesg has no dates.
TEST(ProgramSleepsView, StatusLineAnswersForRealLogs) {
    struct Case {
        const char* log;
        const char* status;
    };
    const Case cases[] = {
        {"journal_failed_deep_then_s2idle_xiaoxin", "Last sleep: 24s, s2idle, woke 14:19 -- 1 failed, 1 woke within a minute"},
        {"journal_s2idle_overnight_yoga9i", "No sleep in the last 7 days; last sleep: 14h 56m, s2idle, woke 2026-11-15 09:10"},
        {"journal_s2idle_freeze_failed_task_zulip",
         "No sleep in the last 7 days; last sleep failed: task zulip would not freeze"},
        {"dmesg_s2idle_uart_failed_then_ok_surface", "Last sleep: s2idle, woke at boot +224.6s -- 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const Pixels expected = status_line_painted(std::string(c.status) + "  --  last scan 08:00:00");
        TempDir dir;
        ChildProcess child;
        DisplayConnection display(shared_xvfb().open());
        ASSERT_TRUE(start_sleeps_view_of_log(child, dir, c.log));
        const Window window = wait_for_drawn_window(display.get());
        ASSERT_NE(window, 0u);
        Pixels shown;
        EXPECT_TRUE(wait_for_area(display.get(), window, window_layout(960, 390).status, expected, shown));
        EXPECT_NE(shown, status_line_painted("Last sleep: -  --  last scan 08:00:00"));  // the check tells texts apart
        send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(10.0), 0);
    }
}

// A dmesg log has no dates: the real window's chart is the empty week with
// the one line that says why, as the chart widget paints it on the same
// server for the same clock.
TEST(ProgramSleepsView, ChartOfALogWithoutDatesSaysItNeedsTheJournalsDates) {
    ScopedEnv zone("TZ", "UTC0");
    tzset();
    const WidgetRect place = window_layout(960, 390).week;
    MainWindow& state = composed_main_window();
    Display* own = state.display;
    const Pixmap pixmap = XCreatePixmap(own, state.main_window, 960, 390,
                                        static_cast<unsigned>(DefaultDepth(own, state.screen)));
    WeekChart chart = make_week_chart(place.x, place.y, place.width, place.height);
    chart.days = week_ending_at(1795852800.0);
    chart.note = "the chart needs the journal's dates; this log has none";
    paint(chart, Painter{.display = own, .drawable = pixmap, .gc = DefaultGC(own, state.screen), .context = &state.context});
    XImage* image = XGetImage(own, pixmap, place.x, place.y, static_cast<unsigned>(place.width),
                              static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    Pixels expected;
    for (int y = 0; y < place.height; ++y)
        for (int x = 0; x < place.width; ++x) expected.push_back(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    XFreePixmap(own, pixmap);
    XLowerWindow(own, state.main_window);
    XSync(own, False);

    TempDir dir;
    ChildProcess child;
    DisplayConnection display(shared_xvfb().open());
    ASSERT_TRUE(start_sleeps_view_of_log(child, dir, "dmesg_s2idle_uart_failed_then_ok_surface"));
    const Window window = wait_for_drawn_window(display.get());
    ASSERT_NE(window, 0u);
    Pixels shown;
    EXPECT_TRUE(wait_for_area(display.get(), window, place, expected, shown));
    send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
}

}  // namespace

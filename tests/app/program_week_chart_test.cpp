// The sleeps view's week chart through the real program on a private Xvfb:
// its bars at the pixels a known week puts them, in the built-in colours
// and a theme's, in every render mode; and the battery's charge line from
// a private bus with the fake upowerd, absent and silent without a bus.
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/app/program_driver.h"
#include "toolkit/contrast.h"
#include "tests/support/system_bus.h"
#include "tests/window/composed_window.h"
#include "window/window_layout.h"

namespace {

const std::string MIXED_WEEK = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/week_chart/mixed_week.log";
const std::string BATTERY_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/battery/";
const std::string NO_BUS = "unix:path=/nonexistent/dozetrack-test-bus";
const char* const FIXTURES_NOON = "1741521600";  // 2025-03-09 12:00:00 UTC

unsigned long packed(Rgb rgb) { return pack_rgb(rgb.red, rgb.green, rgb.blue); }

struct Program {
    FakeKernelLog commands;
    ChildProcess child;
    DisplayConnection display{shared_xvfb().open()};
    Window window = 0;
    std::string zone = "UTC0";
    std::string fixed_seconds = FIXTURES_NOON;

    bool start(const std::string& log, const std::string& bus, std::vector<std::string> args) {
        commands.journalctl("");
        commands.dmesg(print_file_script(log));
        args.insert(args.begin(), {"--view", "sleeps"});
        // The chart's week ends today: the clock stands at noon of the fixtures' last day.
        if (!start_dozetrack(child, shared_xvfb(), commands.path(), std::move(args),
                             {{"TZ", zone}, {"DBUS_SYSTEM_BUS_ADDRESS", bus}, {"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY},
                              {"DZ_FIXED_SECONDS", fixed_seconds}, {"ASAN_OPTIONS", asan_options_for_preload()}})) {
            return false;
        }
        if (!child.wait_for_output(scanned_line("dmesg", 0).substr(0, 30), 10)) return false;
        window = wait_for_drawn_window(display.get());
        return window != 0;
    }
    unsigned long at(int x, int y) { return pixel_at(display.get(), window, x, y); }
    // The Battery column's pixels (x 470..590 of the sleeps table at 960x390).
    Pixels battery_column() {
        int width = 0;
        const Pixels pixels = grab_window(display.get(), window, &width);
        if (pixels.empty()) return pixels;
        const WidgetRect table = window_layout(960, 390).sleep_table;
        return crop(pixels, width, table.x + 2 + 450, table.y, 120, table.height);
    }
    ~Program() {
        if (window && child.running()) {
            send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
            EXPECT_EQ(child.wait(10.0), 0);
        }
    }
};

struct Colors {
    unsigned long deep, s2idle, failure;
};

// At 960x390 the chart stands at (20, 74), 920 by 107: the hours run from
// x 88 (0 h) to 814 (24 h), 726 pixels, the legend right of them; day i's
// row begins at y 88 + 13i, 12 high (one text line a day), its bars 10
// high from one below. The week is Mon 03-03 to Sun 03-09, ending today.
void expect_mixed_week(Program& program, const Colors& colors) {
    struct Point {
        const char* what;
        int x, y;
        unsigned long expected;
        bool equal;
    };
    const Point points[] = {
        {"Mon 23:00 deep begins", 784, 93, colors.deep, true},
        {"Mon before it", 783, 93, colors.deep, false},
        {"Mon up to midnight", 813, 93, colors.deep, true},
        {"Mon bar top", 800, 89, colors.deep, true},
        {"Mon above the bar", 800, 88, colors.deep, false},
        {"Mon bar bottom", 800, 98, colors.deep, true},
        {"Mon below the bar", 800, 99, colors.deep, false},
        {"Tue from midnight", 88, 106, colors.deep, true},
        {"Tue until 07:00", 299, 106, colors.deep, true},
        {"Tue after 07:00", 300, 106, colors.deep, false},
        {"Wed failed just before 10:00, row top", 389, 114, colors.failure, true},
        {"Wed failed mark, row bottom", 390, 125, colors.failure, true},
        {"Wed right of the mark", 391, 119, colors.failure, false},
        {"Wed s2idle from 12:00", 451, 119, colors.s2idle, true},
        {"Wed before 12:00", 450, 119, colors.s2idle, false},
        {"Wed s2idle until 15:00", 541, 119, colors.s2idle, true},
        {"Wed after 15:00", 542, 119, colors.s2idle, false},
        {"Thu nothing", 600, 132, colors.deep, false},
        {"Sun deep from 00:30", 103, 171, colors.deep, true},
        {"Sun before 00:30", 102, 171, colors.deep, false},
        {"Sun until 06:00", 269, 171, colors.deep, true},
        {"Sun after 06:00", 270, 171, colors.deep, false},
        {"legend: the deep swatch", 20 + 804 + 4, 74 + 14 + 6, colors.deep, true},
        {"legend: the s2idle swatch", 20 + 804 + 4, 74 + 27 + 6, colors.s2idle, true},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        const unsigned long pixel = program.at(p.x, p.y);
        if (p.equal) {
            EXPECT_EQ(pixel, p.expected) << std::hex << pixel;
        } else {
            EXPECT_NE(pixel, p.expected) << std::hex << pixel;
        }
    }
}

Colors colors_of(const WeekChartColors& chart) {
    return {packed(chart.shades[1]), packed(chart.shades[0]), packed(chart.failure)};
}

TEST(ProgramWeekChart, BarsOfAKnownWeekAtTheirPixels) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Colors colors;
    };
    const Colors dracula = colors_of(week_chart_colors(find_theme("dracula")));
    const Case cases[] = {
        {"built-in colours", {}, colors_of(WeekChartColors{})},
        {"a theme, immediate", {"--theme", "dracula", "--render-mode", "immediate"}, dracula},
        {"a theme, dirty", {"--theme", "dracula", "--render-mode", "dirty"}, dracula},
        {"built-in colours, prerender", {"--prerender"}, colors_of(WeekChartColors{})},
    };
    for (const Case& c : cases) {  // one program at a time: windows are found by their name
        SCOPED_TRACE(c.name);
        Program program;
        ASSERT_TRUE(program.start(MIXED_WEEK, NO_BUS, c.args));
        expect_mixed_week(program, c.colors);
    }
}

// In every theme the bars, the failure mark and the legend's swatches stand
// where the known week puts them, in the theme's chart colours (each 3:1
// against the chart's ground), and the legend's "failed" and "never woke"
// swatches are drawn: a red stroke, a hollow square.
TEST(ProgramWeekChart, LegendAndMarksInEveryTheme) {
    for (const ThemeEntry& theme : THEMES) {
        SCOPED_TRACE(theme.name);
        const WeekChartColors chart = week_chart_colors(&theme);
        for (const Rgb shade : chart.shades) EXPECT_GE(contrast_ratio(shade, chart.background), 3.0);
        EXPECT_GE(contrast_ratio(chart.failure, chart.background), 3.0);
        EXPECT_GE(contrast_ratio(chart.charge, chart.background), 3.0);
        Program program;
        ASSERT_TRUE(program.start(MIXED_WEEK, NO_BUS, {"--theme", theme.name}));
        expect_mixed_week(program, colors_of(chart));
        // The legend's rows 3 and 4: x 824 is its swatches' left edge.
        EXPECT_EQ(program.at(827, 74 + 14 + 39 + 6), packed(chart.failure));
        EXPECT_EQ(program.at(824, 74 + 14 + 52 + 6), packed(chart.shades[1]));  // the hollow square's side
        EXPECT_EQ(program.at(828, 74 + 14 + 52 + 6), packed(chart.background));  // ... and its inside
    }
}

// The drain fills the sleeps table's Battery column, which reads "-"
// without a bus. The fixture history is flat at 100% from 03-04 13:16 to 03-05 20:00: the
// line runs along the top of Tue's row (y 101) and Wed's (y 114).
TEST(ProgramWeekChart, ChargeLineWhereTheHistoryKnowsIt) {
    const unsigned long charge = packed(WeekChartColors{}.charge);
    PrivateSystemBus bus;
    ChildProcess service;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    ASSERT_TRUE(start_fake_upower(service, bus, BATTERY_DIR + "week.history", UpowerMode::answers, message))
        << message;
    Pixels filled_column;
    {
        Program program;
        ASSERT_TRUE(program.start(BATTERY_DIR + "week.log", bus.address(), {}));
        EXPECT_TRUE(wait_until([&] { return program.at(600, 101) == charge; }, 5.0));
        EXPECT_EQ(program.at(600, 114), charge);
        EXPECT_NE(program.at(600, 102), charge);  // one pixel wide
        // Its own axis right of the plot (x 817), 0% to 100% of every row, with ticks.
        EXPECT_EQ(program.at(817, 171), charge);
        EXPECT_EQ(program.at(819, 166), charge);
        EXPECT_EQ(program.at(819, 177), charge);
        EXPECT_NE(program.at(819, 171), charge);
        filled_column = program.battery_column();
    }
    Program silent;
    ASSERT_TRUE(silent.start(BATTERY_DIR + "week.log", NO_BUS, {}));
    EXPECT_NE(silent.at(600, 101), charge);
    EXPECT_NE(silent.at(600, 114), charge);
    EXPECT_NE(silent.at(817, 171), charge);  // no history, no axis
    const Pixels dashes = silent.battery_column();
    ASSERT_FALSE(dashes.empty());
    EXPECT_NE(filled_column, dashes);
    send_client_message(silent.display.get(), silent.window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(silent.child.wait(10.0), 0);
    silent.window = 0;
    EXPECT_EQ(silent.child.out(), "dozetrack: scanned the dmesg kernel log -> 24 suspend/resume event(s)\n");
    EXPECT_EQ(silent.child.err(), "");
}

// upowerd that never answers keeps the fetch waiting for its deadline;
// the close stops the fetch instead of waiting for it.
TEST(ProgramWeekChart, CloseDoesNotWaitForUpowerd) {
    PrivateSystemBus bus;
    ChildProcess service;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    ASSERT_TRUE(start_fake_upower(service, bus, BATTERY_DIR + "week.history", UpowerMode::hangs, message)) << message;
    Program program;
    ASSERT_TRUE(program.start(BATTERY_DIR + "week.log", bus.address(), {}));
    send_client_message(program.display.get(), program.window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    const double closed = monotonic_seconds();
    // The fetch's deadline is a second from its start; the close comes well
    // within it, so waiting for the fetch would show here.
    EXPECT_EQ(program.child.wait(5.0), 0);
    EXPECT_LT(monotonic_seconds() - closed, 0.3);
    program.window = 0;
}

// On the 23- and 25-hour days of a summer-time change a bar stands at its
// clock times: 04:00 to 05:00 on the newest day's row, y 166 (the clock stands at
// that day's noon), from x 209 (88 + 4/24 of the 726-pixel plot left of
// the legend) to 239, whatever the hours the day lost or gained.
TEST(ProgramWeekChart, BarsStandAtTheirClockTimesOnSummerTimeChanges) {
    struct Case {
        const char* what;
        const char* entry_utc;
        const char* exit_utc;
        const char* noon;
    };
    const Case cases[] = {
        {"the day summer time begins", "2025-03-30 02:00:00", "2025-03-30 03:00:00", "1743336000"},  // 04:00-05:00 CEST
        {"the day summer time ends", "2025-10-26 03:00:00", "2025-10-26 04:00:00", "1761480000"},    // 04:00-05:00 CET
    };
    const unsigned long deep = packed(WeekChartColors{}.shades[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program;
        program.zone = "CET-1CEST,M3.5.0,M10.5.0/3";
        program.fixed_seconds = c.noon;
        const std::string log = program.commands.dir.file("dst.log");
        ASSERT_TRUE(write_file(log, std::string("[ 100.000000] PM: PM: suspend entry ") + c.entry_utc +
                                        ".000000000 UTC\n[ 100.000100] PM: suspend entry (deep)\n"
                                        "[ 100.300100] PM: PM: suspend exit " + c.exit_utc +
                                        ".000000000 UTC\n[ 100.300200] PM: suspend exit\n"));
        ASSERT_TRUE(program.start(log, NO_BUS, {}));
        EXPECT_EQ(program.at(211, 171), deep);
        EXPECT_EQ(program.at(237, 171), deep);
        EXPECT_NE(program.at(205, 171), deep);
        EXPECT_NE(program.at(243, 171), deep);
    }
}

}  // namespace

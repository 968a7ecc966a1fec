// The window's sleeps view in process: its rows for real logs, its status
// line and summary, and its table following the window's size.
#include <poll.h>

#include <ctime>
#include <string>
#include <vector>

#include "log/wall_clock.h"
#include "tests/support/system_bus.h"
#include "tests/window/composed_window.h"
#include "toolkit/text_measure.h"
#include "window/example_data.h"
#include "window/main_window.h"
#include "window/sleeps_answer.h"

namespace {

const std::string LOG_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/";

std::vector<std::vector<std::string>> rows_after_scan(const std::string& log, bool dmesg) {
    FakeKernelLog commands;
    commands.journalctl(dmesg ? "" : print_file_script(LOG_DIR + log + ".log"));
    commands.dmesg(dmesg ? print_file_script(LOG_DIR + log + ".log") : "");
    ScopedEnv path("PATH", commands.path());
    testing::internal::CaptureStdout();
    scan_kernel_log(test_window());
    testing::internal::GetCapturedStdout();
    return test_window().sleep_list.rows;
}

TEST(SleepsView, RowsOfRealLogsNewestFirstWithTheirTexts) {
    ScopedEnv zone("TZ", "UTC0");
    MainWindow& state = composed_main_window();
    // The newest line (Nov 27) is this year's unless that is still to come.
    const std::string year = std::to_string(year_before_now({11, 27, 14, 19, 24}, std::time(nullptr)));
    show_view(test_window(), WindowView::markers);

    EXPECT_EQ(rows_after_scan("journal_failed_deep_then_s2idle_xiaoxin", false),
              (std::vector<std::vector<std::string>>{
                  {year + "-11-27 14:19:00 - 14:19:24", "24.0s", "s2idle", "-", "ok"},
                  {year + "-11-27 14:18:57 - 14:18:59", "-", "deep", "-",
                   "failed: device 0000:03:00.4 failed to suspend: error -110"},
              }));
    EXPECT_EQ(status_message(state.status_label), "dozetrack: 6 suspend/resume event(s) from the journalctl log");
    switch_view(test_window());
    EXPECT_EQ(&shown_table(state), &state.sleep_list);
    EXPECT_EQ(state.view_button.widget.caption, "Show marker lines");
    // The answer in words for the sleeps shown (its wording: the table below).
    const SleepsAnswer answer = answer_sleeps(state.sleeps, {}, "journalctl", static_cast<double>(std::time(nullptr)));
    EXPECT_EQ(status_message(state.status_label), answer.status);
    EXPECT_EQ(state.summary_label.widget.caption, answer.summary);

    // A scan keeps the view; the newest of many sleeps is the first row and in view.
    EXPECT_EQ(rows_after_scan("dmesg_android_4.14_kirin_cycles", true).front(),
              (std::vector<std::string>{"2020-06-07 16:31:24", "-", "deep", "-", "no wake recorded"}));
    EXPECT_EQ(state.view, WindowView::sleeps);
    EXPECT_EQ(state.sleep_list.first_visible, 0);
    EXPECT_EQ(state.summary_label.widget.caption, "Last 7 days: no sleep; the log holds 6 older sleep(s) (dmesg log)");

    // A log with sleeps but no marker line.
    EXPECT_EQ(rows_after_scan("dmesg_hibernation_entry_serial_sedutil", true).size(), 1u);
    show_view(test_window(), WindowView::markers);
    EXPECT_EQ(state.summary_label.widget.caption,
              "0 events in the dmesg log -- none of its lines is a marker line; the sleeps view holds 1 sleep(s)");
    EXPECT_EQ(state.view_button.widget.caption, "Show sleeps");
}

// The status line's answer for real logs, an hour after each log's newest
// sleep ended (or began), read through the scan the window runs.
TEST(SleepsView, AnswerInWordsForRealLogs) {
    ScopedEnv zone("TZ", "UTC0");
    composed_main_window();
    struct Case {
        const char* log;
        bool dmesg;
        std::string status;
        std::string summary;
    };
    const Case cases[] = {
        {"journal_failed_deep_then_s2idle_xiaoxin", false,
         "Last sleep: 24s, s2idle, woke 14:19 -- 1 failed, 1 woke within a minute",
         "Last 7 days: 24s asleep in 2 sleeps, 1 failed (journalctl log)"},
        {"journal_s2idle_overnight_yoga9i", false, "Last sleep: 14h 56m, s2idle, woke 09:10",
         "Last 7 days: 14h 56m asleep in 1 sleep, 0 failed (journalctl log)"},
        {"journal_s2idle_freeze_failed_task_zulip", false, "Last sleep failed: task zulip would not freeze -- 1 failed",
         "Last 7 days: 0s asleep in 1 sleep, 1 failed (journalctl log)"},
        {"dmesg_android_4.14_kirin_cycles", true,
         "Last sleep: no wake recorded (log ends), began 16:31 -- 2 woke within a minute",
         "Last 7 days: 3m asleep in 5 sleeps, 0 failed (dmesg log)"},
        {"dmesg_hibernation_entry_serial_sedutil", true,
         "Last sleep: no wake recorded (log ends), began at boot +15h 40m 56s",
         "In the log: 1 sleep, time asleep unknown, 0 failed (dmesg log)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        rows_after_scan(c.log, c.dmesg);
        const std::vector<SleepRecord>& sleeps = test_window().sleeps;
        ASSERT_FALSE(sleeps.empty());
        const SleepRecord& newest = sleeps.back();
        const double moment = newest.end_time ? *newest.end_time : newest.start_time.value_or(0.0);
        const SleepsAnswer answer = answer_sleeps(sleeps, {}, c.dmesg ? "dmesg" : "journalctl", moment + 3600);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.summary, c.summary);
    }
}

TEST(SleepsView, ExampleDataShowsItsTwoCycles) {
    MainWindow& state = composed_main_window();
    show_view(test_window(), WindowView::sleeps);
    testing::internal::CaptureStdout();
    show_example_data(test_window());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.sleep_list.rows, (std::vector<std::vector<std::string>>{
                                         {"boot +900.0s - +960.5s", "-", "s2idle", "-", "ok"},
                                         {"boot +123.5s - +245.1s", "-", "deep", "-", "ok"},
                                     }));
    EXPECT_EQ(status_message(state.status_label), "dozetrack: mock log -- 2 sample sleeps");
    EXPECT_EQ(state.summary_label.widget.caption, "2 mock sleeps (deep, then s2idle)");
    show_view(test_window(), WindowView::markers);
    EXPECT_EQ(status_message(state.status_label), "dozetrack: mock log -- 7 sample events");
    EXPECT_EQ(state.summary_label.widget.caption, "7 mock events (2 suspend cycles, durations 121.6s and 60.5s)");
}

TEST(ScanProgressInTheWindow, StatusLineCountsTheLinesOfALongScan) {
    MainWindow& state = composed_main_window();
    FakeKernelLog commands;
    commands.journalctl("i=0; while [ $i -lt 2000 ]; do printf 'Jan 01 10:00:00 h kernel: usb 1-1: reset\\n'; "
                        "i=$((i+1)); done\n/bin/sleep 0.8\n");
    commands.dmesg("");
    ScopedEnv path("PATH", commands.path());
    std::vector<std::string> seen;
    static std::vector<std::string>* captions = nullptr;  // the report is a plain function
    captions = &seen;
    set_scan_progress_report([](const ScanProgress& progress) {
        show_scan_progress(test_window(), progress);
        captions->push_back(test_window().status_label.widget.caption);
    });
    testing::internal::CaptureStdout();
    scan_kernel_log(test_window());
    testing::internal::GetCapturedStdout();
    set_scan_progress_report(nullptr);
    ASSERT_GE(seen.size(), 2u);  // a few times a second, and at the end
    EXPECT_EQ(seen.front(), "scanning kernel log... 2000 lines read");
    EXPECT_EQ(status_message(state.status_label), "dozetrack: no suspend/resume events found (journalctl log scanned)");
}

// The history that the window fetches on its own thread fills the Battery
// column and the chart's charge line; without a bus nothing changes and
// nothing is printed.
TEST(SleepsView, BatteryColumnFromTheFetchedHistory) {
    const std::string battery_dir = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/battery/";
    PrivateSystemBus bus;
    ChildProcess service;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    ASSERT_TRUE(start_fake_upower(service, bus, battery_dir + "week.history", UpowerMode::answers, message))
        << message;
    struct Case {
        const char* name;
        std::string address;
        bool taken;
        std::vector<std::string> battery;  // newest first
    };
    const Case cases[] = {
        {"no bus", "unix:path=/nonexistent/dozetrack-test-bus", false, {"-", "-", "-", "-", "-", "-"}},
        {"fixture week", bus.address(), true,
         {"-", "-3% (0.3%/h)", "-", "-20% (2.5%/h)", "on AC", "-4% (0.5%/h)"}},
    };
    ScopedEnv zone("TZ", "UTC0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& state = composed_main_window();
        state.charge_history.clear();
        ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        FakeKernelLog commands;
        commands.journalctl("");
        commands.dmesg(print_file_script(battery_dir + "week.log"));
        ScopedEnv path("PATH", commands.path());
        testing::internal::CaptureStdout();
        scan_kernel_log(test_window());
        start_charge_history(test_window());
        ASSERT_GE(charge_history_fd(test_window()), 0);
        pollfd ready{charge_history_fd(test_window()), POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 5000), 1);
        EXPECT_EQ(take_charge_history(test_window()), c.taken);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "dozetrack: scanned the dmesg kernel log -> 24 suspend/resume event(s)\n");
        EXPECT_EQ(charge_history_fd(test_window()), -1);
        std::vector<std::string> battery;
        for (const std::vector<std::string>& row : state.sleep_list.rows) battery.push_back(row.at(3));
        EXPECT_EQ(battery, c.battery);
        EXPECT_EQ(state.sleep_list.columns.at(3).title, "Battery");
        EXPECT_EQ(state.week_chart.charge.empty(), !c.taken);
        EXPECT_EQ(state.week_chart.sleeps.size(), 6u);
    }
    test_window().charge_history.clear();
}

TEST(SleepsView, TableFollowsTheWindowSize) {
    MainWindow& state = composed_main_window();
    ASSERT_TRUE(resize_main_window(test_window(), 1200, 700));
    EXPECT_EQ(state.sleep_list.widget.right - state.sleep_list.widget.left, 1160);
    // Under the week chart, which takes half of the extra height.
    EXPECT_EQ(state.week_chart.widget.bottom - state.week_chart.widget.top, 107 + 155);
    EXPECT_EQ(state.sleep_list.widget.top, state.week_chart.widget.bottom + 3);
    EXPECT_EQ(state.sleep_list.widget.bottom, 578);  // where the marker table ends
    int32_t columns = 0;
    for (const ListColumn& column : state.sleep_list.columns) columns += column.width;
    EXPECT_EQ(columns, 1156);  // the last column takes the extra width
    EXPECT_EQ(state.view_button.widget.top, 296 + 310);
    ASSERT_TRUE(resize_main_window(test_window(), 960, 390));
}

}  // namespace

namespace {

// A sleep the recorder saw gives its hardware-sleep share beside its result.
TEST(SleepsView, RecordedSleepsShowTheirHardwareSleep) {
    SleepRecord reached;
    reached.state = "s2idle";
    reached.hardware_sleep_share = 0.974;
    SleepRecord not_reached = reached;
    not_reached.hardware_sleep_share = 0.0;
    SleepRecord unrecorded = reached;
    unrecorded.hardware_sleep_share.reset();
    ListView list;
    fill_sleep_table(list, {reached, not_reached, unrecorded}, {});
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[0].at(4), "ok") << "newest first: no recording, no figure";
    EXPECT_EQ(list.rows[1].at(4), "ok, HW sleep 0%");
    EXPECT_EQ(list.rows[2].at(4), "ok, HW sleep 97%");
}

// The details of a sleep follow the window's size: every row fits the
// narrower table (values and log lines wrapped onto more rows, the name
// only on the first), and closing them shows the sleeps table again.
TEST(SleepsView, DetailsWrapToTheWindowAndClose) {
    MainWindow& state = composed_main_window();
    resize_main_window(state, 960, 390);
    FakeKernelLog commands;
    commands.journalctl(print_file_script(LOG_DIR + "journal_failed_deep_then_s2idle_xiaoxin.log"));
    commands.dmesg("");
    ScopedEnv path("PATH", commands.path());
    testing::internal::CaptureStdout();
    scan_kernel_log(state);
    testing::internal::GetCapturedStdout();
    show_view(state, WindowView::sleeps);
    state.sleep_list.selected_index = 1;  // the refused deep sleep
    ASSERT_TRUE(open_sleep_details(state));
    EXPECT_EQ(&shown_table(state), &state.details_list);
    EXPECT_EQ(state.view_button.widget.caption, "Back to sleeps");
    const size_t wide_rows = state.details_list.rows.size();
    ASSERT_GT(state.details.lines.size(), 10u);
    EXPECT_EQ(state.details.lines.front().number, 5u);

    ASSERT_TRUE(resize_main_window(state, 500, 390));
    const ListView& list = state.details_list;
    EXPECT_GT(list.rows.size(), wide_rows);
    const XFontStruct* font = find_style(state.context, list.widget.style_name).font;
    const int32_t room = list.columns.back().width - 8;
    size_t named = 0;
    for (const ListRow& row : list.rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_LE(text_width(font, row[1]), room) << row[1];
        named += row[0] == "Result";
    }
    EXPECT_EQ(named, 1u);  // a wrapped value names its field once

    close_sleep_details(state);
    EXPECT_EQ(&shown_table(state), &state.sleep_list);
    EXPECT_EQ(state.view_button.widget.caption, "Show marker lines");
    ASSERT_TRUE(resize_main_window(state, 960, 390));
    show_view(state, WindowView::markers);
}

// Real logs at the default width and wider: no When range and no result is
// cut (an overnight range has both dates), a cut cell elsewhere ends in
// "...", and the columns fill the table's width.
TEST(SleepsView, ColumnsShareTheWidthAndCutNothingThatFits) {
    MainWindow& state = composed_main_window();
    struct Case {
        const char* log;
        int32_t width;
    };
    for (const Case& c : {Case{"journal_failed_deep_then_s2idle_xiaoxin", 960}, Case{"journal_s2idle_overnight_yoga9i", 960},
                          Case{"journal_s2idle_overnight_yoga9i", 1280}, Case{"journal_deep_device_failed_async_nixos", 960}}) {
        SCOPED_TRACE(std::string(c.log) + " at " + std::to_string(c.width));
        resize_main_window(state, c.width, 390);
        rows_after_scan(c.log, false);
        const ListView& list = state.sleep_list;
        ASSERT_FALSE(list.rows.empty());
        const XFontStruct* font = find_style(state.context, list.widget.style_name).font;
        int32_t total = 0;
        for (const ListColumn& column : list.columns) total += column.width;
        EXPECT_EQ(total, list.widget.right - list.widget.left - 4);
        for (const ListRow& row : list.rows) {
            EXPECT_LE(text_width(font, row[0]), list.columns[0].width - 8) << row[0];
            EXPECT_LE(text_width(font, row[4]), list.columns[4].width - 8) << row[4];
        }
    }
    resize_main_window(state, 960, 390);
    EXPECT_EQ(state.sleep_list.cut_mark, "...");
}

}  // namespace

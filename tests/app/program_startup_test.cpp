// Start-up with the background sampler: an unusable sample log ends the
// program before its window shows, and the log gets the program's statistics.
#include <regex>
#include <string>
#include <vector>

#include "tests/app/program_driver.h"

namespace {

std::string quiet_log(const TempDir& dir) {
    write_script(dir.file("journalctl"), "#!/bin/sh\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

// How many top-level windows were mapped since `display` began watching the root.
size_t drain_root_maps(Display* display) {
    XSync(display, False);
    size_t mapped = 0;
    while (XPending(display)) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == MapNotify) ++mapped;
    }
    return mapped;
}

TEST(ProgramStartup, UnusableSampleLogEndsWithStatusTwoAndNoWindowShown) {
    DisplayConnection display(shared_xvfb().open());
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    drain_root_maps(display.get());

    TempDir dir;
    const std::string log_path = dir.file("samples.csv");
    write_file(log_path, "some,other,header\n");
    RunResult run = run_program({dozetrack_binary(), "--logging", log_path},
                                {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", quiet_log(dir)}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("error: logging file " + log_path + " exists with different header", 0), 0u)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(drain_root_maps(display.get()), 0u);
    EXPECT_EQ(read_file(log_path), "some,other,header\n");
}

TEST(ProgramStartup, SampleLogGetsTheProgramsStatisticsWhileTheWindowRuns) {
    TempDir dir;
    const std::string log_path = dir.file("logs/samples.csv");
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), quiet_log(dir), {"--logging", log_path, "--interval", "0.2"}));
    DisplayConnection display(shared_xvfb().open());
    const Window window = wait_for_drawn_window(display.get());
    ASSERT_NE(window, 0u);
    const std::regex sample_row(R"(\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,dozetrack,sample,[1-9]\d*,[1-9]\d*\n)");
    EXPECT_TRUE(wait_until([&] {
        return std::regex_search(read_file(log_path), sample_row);
    })) << read_file(log_path);

    send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
    const std::string log = read_file(log_path);
    EXPECT_EQ(log.rfind("timestamp,app,event,uptime_seconds,process_count\n", 0), 0u) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Z,dozetrack,shutdown,,\n$)"))) << log;
    EXPECT_EQ(count_of(log, ",shutdown,"), 1u);
}

}  // namespace

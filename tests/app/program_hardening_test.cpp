// The whole program under stress: memcheck over a start, scans, the example
// data and a close; and a soak of thousands of clicks, keys and exposures with
// the sample log running, ending with exactly one shutdown row.
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/app/program_driver.h"
#include "window/example_data.h"

namespace {

// Fake commands: the journal prints the seven sample lines, dmesg nothing.
std::string sample_journal_path(const TempDir& dir) {
    std::string lines;
    for (const char* line : SAMPLE_KERNEL_LOG) lines += std::string(line) + "\n";
    write_script(dir.file("journalctl"), "cat <<'EOF'\n" + lines + "EOF\n");
    write_script(dir.file("dmesg"), "");
    return dir.path() + ":/usr/bin:/bin";
}

bool have_program(const char* name) {
    return run_program({"/bin/sh", "-c", std::string("command -v ") + name}).status == 0;
}

// CPU time used by a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Waits until the program has worked off the events sent so far: its CPU
// time stands still (a tick at most, for the sampler) for a fifth of a second.
void wait_until_idle(pid_t pid, double seconds = 30.0) {
    const double deadline = monotonic_seconds() + seconds;
    long before = cpu_ticks(pid);
    while (monotonic_seconds() < deadline) {
        usleep(200000);
        const long now = cpu_ticks(pid);
        if (now - before <= 1) return;
        before = now;
    }
}

double env_seconds(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atof(value) : fallback;
}

TEST(ProgramUnderMemcheck, StartScanExampleAndCloseAreClean) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "memcheck cannot run a sanitizer build";
#endif
    if (!have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed";
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    ASSERT_NE(c.get(), nullptr);
    TempDir dir;
    const std::string log = dir.file("memcheck.log");
    ChildProcess child;
    EnvChanges env{{"DISPLAY", server.display_name()}, {"PATH", sample_journal_path(dir)},
                   {"TESSERA_THEME", "nord"}};
    ASSERT_TRUE(child.start({"valgrind", "--error-exitcode=99", "--leak-check=full",
                             "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                             "--log-file=" + log, dozetrack_binary()},
                            env));
    ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", 7), 120)) << child.out();
    Window window = wait_for_drawn_window(c.get(), 120);
    ASSERT_NE(window, 0u);
    click(c.get(), window, EXAMPLE_POINT);
    ASSERT_TRUE(child.wait_for_output("dozetrack (mock log)\n", 60));
    click(c.get(), window, REFRESH_POINT);
    ASSERT_TRUE(wait_until([&] { return count_of(child.out(), scanned_line("journalctl", 7)) == 2; }, 60));
    send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(120), 0) << read_file(log);
    const std::string report = read_file(log);
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_EQ(report.find("definitely lost: "), report.find("definitely lost: 0 bytes")) << report;
}

TEST(ProgramSoak, ThousandsOfEventsEndWithOneShutdownRow) {
    const double seconds = env_seconds("DOZETRACK_SOAK_SECONDS", 60.0);
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    ASSERT_NE(c.get(), nullptr);
    TempDir dir;
    const std::string csv = dir.file("soak/samples.csv");
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, server, sample_journal_path(dir),
                                {"--logging", csv, "--interval", "0.05"}, {{"TESSERA_THEME", "dracula"}}));
    Window window = wait_for_drawn_window(c.get(), 20);
    ASSERT_NE(window, 0u);
    const long rss_start = resident_kb(child.pid());

    const WindowPoint points[] = {REFRESH_POINT, EXAMPLE_POINT, EMPTY_POINT, {100, 120}, {400, 200},
                                  {480, 100}, {5, 5}, {900, 380}};
    const KeySym keys[] = {XK_Up, XK_Down, XK_Left, XK_Right, XK_Return, XK_space, XK_a};
    std::mt19937 random(20261221);
    int events = 0;
    const double end = monotonic_seconds() + seconds;
    while (monotonic_seconds() < end && child.running()) {
        switch (random() % 4) {
        case 0: click(c.get(), window, points[random() % std::size(points)], random() % 5 ? 1 : 3); break;
        case 1:
            move_pointer(c.get(), window, points[random() % std::size(points)]);
            type_key(c.get(), keys[random() % std::size(keys)]);
            break;
        case 2: {
            const int x = static_cast<int>(random() % 900), y = static_cast<int>(random() % 380);
            XClearArea(c.get(), window, x, y, 60, 40, True);  // an Expose from another client
            XSync(c.get(), False);
            break;
        }
        default:
            move_pointer(c.get(), window, points[random() % std::size(points)]);
            press_button(c.get(), 1);
            move_pointer(c.get(), window, EMPTY_POINT);
            release_button(c.get(), 1);
        }
        // Keep the queue of unhandled events short, so that the close request
        // at the end is not stuck behind a minute of backlog.
        if (++events % 200 == 0) wait_until_idle(child.pid());
    }
    wait_until_idle(child.pid());
    ASSERT_TRUE(child.running()) << child.err();
    const long rss_end = resident_kb(child.pid());
    send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(20), 0) << child.err();

    const std::string rows = read_file(csv);
    EXPECT_EQ(rows.rfind("timestamp,app,event,uptime_seconds,process_count\n", 0), 0u);
    EXPECT_EQ(count_of(rows, ",shutdown,"), 1u);
    EXPECT_GT(count_of(rows, ",sample,"), 10u);
    const std::string last_line = rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
    EXPECT_NE(last_line.find(",dozetrack,shutdown,,\n"), std::string::npos) << last_line;

    std::printf("soak: %d events in %.0f s; resident memory %ld kB at start, %ld kB at end\n", events, seconds,
                rss_start, rss_end);
    RecordProperty("events", events);
    RecordProperty("rss_start_kb", static_cast<int>(rss_start));
    RecordProperty("rss_end_kb", static_cast<int>(rss_end));
    EXPECT_GT(events, static_cast<int>(20 * seconds)) << "the program stopped taking events";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Caches fill during the first frames; after that memory must stay put.
    EXPECT_LT(rss_end - rss_start, 4 * 1024) << "resident memory grew during the soak";
#endif
}

}  // namespace

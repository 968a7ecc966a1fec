// The sampler in the real program on a private Xvfb: rows over time, the
// settled screenshot, stop signals, and exactly one closing row however
// the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/app/program_driver.h"
#include "tests/frame/log_lines.h"
#include "tests/frame/png_decode.h"

namespace {

int sample_rows(const std::string& path) { return shape_of(read_file(path)).samples; }

bool valid_png(const std::string& path, uint32_t& width, uint32_t& height) {
    return !decode_png(path, width, height).empty();
}

// One run of the program with empty kernel-log commands and a viewer
// connection to the shared server.
class SamplerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_script(dir.file("journalctl"), ""));
        ASSERT_TRUE(write_script(dir.file("dmesg"), ""));
        ASSERT_NE(viewer.get(), nullptr);
    }

    bool start(ChildProcess& child, const std::vector<std::string>& args) {
        started_at = monotonic_seconds();
        return start_dozetrack(child, shared_xvfb(), dir.path() + ":/usr/bin:/bin", args);
    }
    // The window manager's delete request; the window may be gone already.
    void close_window(Window window) {
        XErrorTrap trap(viewer.get());
        send_client_message(viewer.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    }
    // Waits until the sampler has written its first row: the handlers are in place.
    bool wait_for_first_row(const std::string& log) {
        return wait_until([&] { return sample_rows(log) >= 1; }, 10.0);
    }

    TempDir dir;
    DisplayConnection viewer{shared_xvfb().open()};
    double started_at = 0;
};

TEST_F(SamplerProgramTest, RowsEveryHalfSecondAndOneClosingRowAtWindowClose) {
    std::string log = dir.file("logs/run.csv");
    ChildProcess child;
    ASSERT_TRUE(start(child, {"--logging", log, "--interval", "0.5"}));

    // When each of the first four rows appears, watched every 20 ms.
    std::vector<double> seen;
    ASSERT_TRUE(wait_until([&] {
        int rows = sample_rows(log);
        while (static_cast<int>(seen.size()) < rows) seen.push_back(monotonic_seconds());
        return rows >= 4;
    }, 10.0));
    for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(seen[i] - seen[i - 1], 0.5, 0.3) << i;

    Window window = wait_for_drawn_window(viewer.get());
    ASSERT_NE(window, 0u);
    close_window(window);
    EXPECT_EQ(child.wait(10), 0);
    LogShape shape = shape_of(read_file(log));
    EXPECT_TRUE(shape.well_formed) << read_file(log);
    EXPECT_GE(shape.samples, 4);
    EXPECT_LE(shape.samples, 4 + static_cast<int>(2 * (monotonic_seconds() - seen[3])) + 1);
    EXPECT_EQ(shape.shutdowns, 1);
}

TEST_F(SamplerProgramTest, ScreenshotAloneEndsAfterSettling) {
    struct Case {
        const char* label;
        std::vector<std::string> extra;
        bool success_line;
    };
    const Case cases[] = {
        {"default verbosity", {}, true},
        {"verbose", {"--verbose"}, true},
        {"quiet", {"--quiet"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string shot = dir.file("shots/window.png");
        unlink(shot.c_str());
        std::vector<std::string> args = {"--screenshot", shot};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess child;
        ASSERT_TRUE(start(child, args));
        EXPECT_EQ(child.wait(15), 0);
        double took = monotonic_seconds() - started_at;
        EXPECT_GE(took, 2.3);  // settling, then at least one 300 ms capture pause
        EXPECT_LE(took, 10.0);
        const std::string line = c.success_line ? "screenshot written to " + shot + "\n" : "";
        const std::string err = child.err();
        if (c.extra.empty() || c.extra[0] != "--verbose") {
            EXPECT_EQ(err, line);
        } else {  // what the program worked around (no battery to ask, say) may come first
            EXPECT_EQ(err.substr(err.size() - std::min(err.size(), line.size())), line) << err;
        }
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(valid_png(shot, width, height));
        EXPECT_EQ(width, 960u);
        EXPECT_EQ(height, 390u);
        EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator(),
                                [](const auto& entry) { return entry.path().extension() == ".csv"; }),
                  0);
    }
}

TEST_F(SamplerProgramTest, ScreenshotWithLoggingWritesFourRowsThenCloses) {
    std::string log = dir.file("run.csv");
    std::string shot = dir.file("shot.png");
    ChildProcess child;
    ASSERT_TRUE(start(child, {"--logging", log, "--interval", "0.5", "--screenshot", shot}));
    EXPECT_EQ(child.wait(15), 0);
    LogShape shape = shape_of(read_file(log));
    EXPECT_TRUE(shape.well_formed) << read_file(log);
    EXPECT_EQ(shape.samples, 4);
    EXPECT_EQ(shape.shutdowns, 1);
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(valid_png(shot, width, height));
    EXPECT_EQ(child.err(), "screenshot written to " + shot + "\n");
}

// A window larger than the screen is captured whole, from the picture the
// program drew, not from what the screen shows of it.
TEST_F(SamplerProgramTest, WindowLargerThanTheScreenIsCapturedWhole) {
    const std::string shot = dir.file("big.png");
    ChildProcess child;
    ASSERT_TRUE(start(child, {"--screenshot", shot, "--geometry", "2000x1500"}));
    EXPECT_EQ(child.wait(15), 0) << child.err();
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(valid_png(shot, width, height));
    EXPECT_EQ(width, 2000u);
    EXPECT_EQ(height, 1500u);
}

// A failed screenshot ends with status 1, the message even with --quiet, and
// still the closing row.
TEST_F(SamplerProgramTest, FailedScreenshotEndsWithStatusOne) {
    ASSERT_TRUE(write_file(dir.file("plain"), "x"));
    struct Case {
        const char* label;
        std::vector<std::string> extra;
        std::string shot;
        std::string message;
    };
    const std::string unwritable = dir.file("plain/shot.png");
    const Case cases[] = {
        {"unwritable path", {}, unwritable, "cannot write screenshot " + unwritable},
        {"unwritable path, quiet", {"--quiet"}, unwritable, "cannot write screenshot " + unwritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string log = dir.file("failed.csv");
        unlink(log.c_str());
        std::vector<std::string> args = {"--logging", log, "--screenshot", c.shot};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess child;
        ASSERT_TRUE(start(child, args));
        EXPECT_EQ(child.wait(15), 1);
        EXPECT_EQ(child.err(), "error: " + c.message + "\n");
        EXPECT_FALSE(file_exists(c.shot));
        LogShape shape = shape_of(read_file(log));
        EXPECT_TRUE(shape.well_formed);
        EXPECT_EQ(shape.samples, 1);
        EXPECT_EQ(shape.shutdowns, 1);
    }
}

// SIGHUP too: the terminal that started the program was closed.
TEST_F(SamplerProgramTest, StopSignalDuringALongWaitEndsAtOnce) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::string log = dir.file(std::string("stop-") + std::to_string(signal_number) + ".csv");
        ChildProcess child;
        ASSERT_TRUE(start(child, {"--logging", log, "--interval", "3600"}));
        ASSERT_TRUE(wait_for_first_row(log));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        double sent_at = monotonic_seconds();
        child.send_signal(signal_number);
        EXPECT_EQ(child.wait(10), 0);
        EXPECT_LT(monotonic_seconds() - sent_at, 2.0);  // not the 3600 s wait
        LogShape shape = shape_of(read_file(log));
        EXPECT_TRUE(shape.well_formed);
        EXPECT_EQ(shape.samples, 1);
        EXPECT_EQ(shape.shutdowns, 1);
        EXPECT_EQ(child.err(), "");
    }
}

// Started under nohup (SIGHUP ignored), the program keeps ignoring it.
TEST_F(SamplerProgramTest, HangupIgnoredAtStartStaysIgnored) {
    std::string log = dir.file("nohup.csv");
    ChildProcess child;
    started_at = monotonic_seconds();
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", dozetrack_binary(), "--logging",
                             log, "--interval", "3600"},
                            {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", dir.path() + ":/usr/bin:/bin"}}));
    ASSERT_TRUE(wait_for_first_row(log));
    child.send_signal(SIGHUP);
    EXPECT_EQ(child.wait(1.0), -1);  // still running
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait(10), 0);
    EXPECT_EQ(shape_of(read_file(log)).shutdowns, 1);
}

TEST_F(SamplerProgramTest, WithoutLoggingOrScreenshotSignalsKeepTheirDefault) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        ChildProcess child;
        ASSERT_TRUE(start(child, {}));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        child.send_signal(signal_number);
        EXPECT_EQ(child.wait(10), 128 + signal_number);
    }
}

TEST_F(SamplerProgramTest, UnusableLogEndsStartUpWithStatusTwo) {
    std::string log = dir.file("other.csv");
    ASSERT_TRUE(write_file(log, "timestamp,app,event\n"));
    RunResult result = run_program({dozetrack_binary(), "--logging", log},
                                   {{"DISPLAY", shared_xvfb().display_name()},
                                    {"PATH", dir.path() + ":/usr/bin:/bin"}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: logging file " + log +
                              " exists with different header 'timestamp,app,event', expected '" + HEADER +
                              "'; refusing to append/truncate\n");
    EXPECT_EQ(read_file(log), "timestamp,app,event\n");
}

// Whether `pid` catches `signal_number` now (its SigCgt mask).
bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0;
    }
    return false;
}

// Processes alive (not zombies) whose environment holds `entry`.
std::vector<pid_t> processes_with(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = read_file(proc.path().string() + "/environ");
        std::string needle = entry;
        needle.push_back('\0');
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (("\0" + environment).find("\0" + needle) != std::string::npos && !process_gone(pid))
            found.push_back(pid);
    }
    return found;
}

// SIGTERM the moment the program catches it, while the first journal
// command is being started beside the window's set-up: the handlers were all
// set before that thread existed, so none of its own can replace the
// sampler's, and the command is stopped however early the stop comes. With
// --logging: status 0 and one shutdown row; without: the default action.
TEST_F(SamplerProgramTest, StopAsSoonAsTheHandlersAreInPlace) {
    ASSERT_TRUE(write_script(dir.file("journalctl"), "#!/bin/sh\nexec sleep 1000\n"));
    struct Case {
        const char* label;
        bool logging;
        int status;
    };
    const Case cases[] = {{"--logging", true, 0}, {"no sampler", false, 128 + SIGTERM}};
    for (const Case& c : cases) {
        for (int run = 0; run < 8; ++run) {
            SCOPED_TRACE(testing::Message() << c.label << ", run " << run);
            const std::string log = dir.file("early-" + std::to_string(run) + ".csv");
            const std::string mark = "DOZETRACK_TEST_RUN=" + log;
            std::vector<std::string> args = {dozetrack_binary()};
            if (c.logging) args.insert(args.end(), {"--logging", log, "--interval", "3600"});
            ChildProcess child;
            ASSERT_TRUE(child.start(args, {{"DISPLAY", shared_xvfb().display_name()},
                                           {"PATH", dir.path() + ":/usr/bin:/bin"},
                                           {"DOZETRACK_TEST_RUN", log}}));
            const double deadline = monotonic_seconds() + 10;
            while (!catches(child.pid(), SIGTERM) && monotonic_seconds() < deadline) usleep(100);
            child.send_signal(SIGTERM);
            EXPECT_EQ(child.wait(10), c.status) << child.err();
            EXPECT_TRUE(wait_until([&] { return processes_with(mark).empty(); }, 2.0))
                << "a log command outlived the program";
            for (pid_t left : processes_with(mark)) kill(left, SIGKILL);
            if (c.logging) {
                const LogShape shape = shape_of(read_file(log));
                EXPECT_TRUE(shape.well_formed) << read_file(log);
                EXPECT_EQ(shape.shutdowns, 1);
            }
            if (HasFailure()) return;
        }
    }
}

// How a stress run is ended.
enum class Ending { sigterm, sigint, sighup, window_close, screenshot };

const char* ending_name(Ending ending) {
    switch (ending) {
    case Ending::sigterm: return "SIGTERM";
    case Ending::sigint: return "SIGINT";
    case Ending::sighup: return "SIGHUP";
    case Ending::window_close: return "window close";
    case Ending::screenshot: return "screenshot";
    }
    return "?";
}

// Many short runs with a millisecond interval, ended at random moments by a
// signal, a window close, or the screenshot (with signals and closes racing
// it around the settling moment, and clicks keeping the event loop busy while
// the capture holds the display): always status 0, a well-formed log, and
// exactly one closing row. A window close without a screenshot writes that
// row on the main thread while the sampler writes rows every millisecond;
// under ThreadSanitizer those runs fail unless the row is written under the
// log lock.
TEST_F(SamplerProgramTest, ExactlyOneClosingRowHoweverTheRunEnds) {
    std::mt19937 random(20240501);
    const Ending endings[] = {Ending::sigterm, Ending::window_close, Ending::sigint,
                              Ending::screenshot, Ending::sighup, Ending::window_close};
    const int runs = 36;
    for (int run = 0; run < runs; ++run) {
        Ending ending = endings[run % 6];
        bool with_screenshot = ending == Ending::screenshot || run % 12 < 6;
        // Random moments, clustered around the screenshot at 2 s when one is due.
        double delay = with_screenshot ? std::uniform_real_distribution<double>(1.5, 2.6)(random)
                                       : std::uniform_real_distribution<double>(0.0, 1.5)(random);
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << ending_name(ending) << " after "
                                        << delay << " s" << (with_screenshot ? ", screenshot due" : ""));
        std::string log = dir.file("stress-" + std::to_string(run) + ".csv");
        std::string shot = dir.file("stress-" + std::to_string(run) + ".png");
        std::vector<std::string> args = {"--logging", log, "--interval", "0.001"};
        if (with_screenshot) args.insert(args.end(), {"--screenshot", shot, "--quiet"});
        ChildProcess child;
        ASSERT_TRUE(start(child, args));
        ASSERT_TRUE(wait_for_first_row(log));
        Window window = 0;
        if (ending == Ending::window_close || ending == Ending::screenshot) {
            window = wait_for_drawn_window(viewer.get());
            ASSERT_NE(window, 0u);
        }
        while (monotonic_seconds() - started_at < delay) {
            if (window && ending == Ending::screenshot) {
                XErrorTrap trap(viewer.get());  // the window goes when the program ends
                click(viewer.get(), window, REFRESH_POINT);
            }
            usleep(5000);
        }
        switch (ending) {
        case Ending::sigterm: child.send_signal(SIGTERM); break;
        case Ending::sigint: child.send_signal(SIGINT); break;
        case Ending::sighup: child.send_signal(SIGHUP); break;
        case Ending::window_close: close_window(window); break;
        case Ending::screenshot: break;
        }
        int status = child.wait(20);
        EXPECT_EQ(status, 0) << child.err();
        if (status < 0) child.send_signal(SIGKILL);
        EXPECT_EQ(child.err(), "");
        std::string text = read_file(log);
        LogShape shape = shape_of(text);
        EXPECT_TRUE(shape.well_formed) << text.substr(0, 2000);
        EXPECT_GE(shape.samples, 1);
        EXPECT_EQ(shape.shutdowns, 1);
        if (ending == Ending::screenshot) {
            uint32_t width = 0, height = 0;
            EXPECT_TRUE(valid_png(shot, width, height));
        }
        if (HasFailure()) break;
        unlink(log.c_str());
        unlink(shot.c_str());
    }
}

}  // namespace

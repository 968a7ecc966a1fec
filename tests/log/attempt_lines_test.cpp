// A sleep attempt's own lines, read again from the log the scan read.
#include "log/attempt_lines.h"

#include <fstream>
#include <string>
#include <vector>

#include "log/kernel_log_scan.h"
#include "log/kernel_texts.h"
#include "tests/window/composed_window.h"

namespace {

const std::string LOG_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/";

std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool holds_any_text(const std::string& line) {
    for (const KernelText& text : KERNEL_TEXTS) {
        if (holds_text(line, text)) return true;
    }
    return false;
}

TEST(AttemptLines, RunToTheLastKnownTextBeforeANewBoot) {
    struct Case {
        const char* name;
        std::vector<std::string_view> lines;
        size_t count;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"the first line alone", {"PM: suspend entry (deep)"}, 1},
        {"noise after the wake is left out",
         {"PM: suspend entry (deep)", "usb 1-1: reset", "PM: suspend exit", "wlan0: associated", "usb 2-1: new"}, 3},
        {"a failure without a wake",
         {"PM: suspend entry (s2idle)", "Freezing of tasks failed after 20.005 seconds", "task:zulip state:D"}, 3},
        {"a new boot ends it",
         {"PM: suspend entry (deep)", "nvme: resetting", "-- Boot 1fa31ab4 --", "PM: suspend exit"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attempt_line_count(c.lines), c.count);
    }
}

// Every sleep of real journals: its lines are the log's own, numbered as
// the file numbers them, from the line the record names; the first opens
// the attempt and the last is one the records know.
TEST(AttemptLines, EverySleepOfRealJournalsReadsItsOwnLines) {
    for (const char* name : {"journal_failed_deep_then_s2idle_xiaoxin", "journal_s2idle_freeze_failed_task_zulip",
                             "journal_deep_cut_by_new_boot_bugzzy", "journal_s2idle_overnight_yoga9i"}) {
        SCOPED_TRACE(name);
        const std::string path = LOG_DIR + name + ".log";
        FakeKernelLog log;
        log.journalctl(print_file_script(path));
        ScopedEnv env("PATH", log.path());
        const KernelLogScan scan = read_kernel_log();
        ASSERT_FALSE(scan.sleeps.empty());
        const std::vector<std::string> file = file_lines(path);
        for (size_t i = 0; i < scan.sleeps.size(); ++i) {
            const uint64_t next = i + 1 < scan.sleeps.size() ? scan.sleeps[i + 1].line : 0;
            std::vector<NumberedLine> lines;
            std::string error;
            ASSERT_TRUE(read_attempt_lines(scan.source, scan.sleeps[i].line, next, lines, error)) << error;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front().number, scan.sleeps[i].line);
            for (size_t j = 0; j < lines.size(); ++j) {
                EXPECT_EQ(lines[j].number, lines.front().number + j);
                ASSERT_LE(lines[j].number, file.size());
                EXPECT_EQ(lines[j].text, file[lines[j].number - 1]);
            }
            EXPECT_TRUE(holds_any_text(lines.front().text)) << lines.front().text;
            EXPECT_TRUE(holds_any_text(lines.back().text)) << lines.back().text;
            if (next != 0) {
                EXPECT_LT(lines.back().number, next);
            }
        }
    }
}

TEST(AttemptLines, ALogThatNoLongerHoldsTheLineOrCannotBeRead) {
    FakeKernelLog log;
    log.journalctl("echo 'Mar 01 23:00:00 host kernel: PM: suspend entry (deep)'\n");
    ScopedEnv env("PATH", log.path());
    std::vector<NumberedLine> lines;
    std::string error;
    EXPECT_FALSE(read_attempt_lines("journalctl", 5, 0, lines, error));
    EXPECT_EQ(error, "the log no longer holds line 5");
    EXPECT_TRUE(read_attempt_lines("journalctl", 1, 0, lines, error));
    EXPECT_EQ(lines, (std::vector<NumberedLine>{{1, "Mar 01 23:00:00 host kernel: PM: suspend entry (deep)"}}));
    // A log that changed since the scan: line 1 no longer begins a sleep.
    FakeKernelLog rotated;
    rotated.journalctl("echo 'Mar 03 10:00:00 host kernel: usb 1-1: new device'\n");
    ScopedEnv rotated_path("PATH", rotated.path());
    EXPECT_FALSE(read_attempt_lines("journalctl", 1, 0, lines, error));
    EXPECT_EQ(error, "the log changed since the last scan (line 1 no longer begins this sleep): Refresh reads it again");
    ScopedEnv empty_path("PATH", "/nonexistent");
    EXPECT_FALSE(read_attempt_lines("journalctl", 1, 0, lines, error));
    EXPECT_EQ(error.rfind("cannot read the log again", 0), 0u) << error;
}

}  // namespace

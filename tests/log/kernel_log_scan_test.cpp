// The kernel log scan: which command is read, and what the window and
// standard output say about it.
#include "log/kernel_log_scan.h"

#include <string>
#include <vector>

#include "tests/window/composed_window.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Prints `count` bracketed lines alternating suspend entry and exit markers.
std::string bracketed_markers(int count) {
    return "i=0\nwhile [ $i -lt " + std::to_string(count) +
           " ]; do\n"
           "  if [ $((i % 2)) -eq 0 ]; then echo \"[  $i.000000] PM: suspend entry (deep)\";\n"
           "  else echo \"[  $i.000000] PM: suspend exit\"; fi\n"
           "  i=$((i + 1))\ndone\n";
}

struct ScanSeen {
    std::string status;
    std::string summary;
    std::string output;
    size_t rows = 0;
};

ScanSeen run_scan() {
    MainWindow& state = test_window();
    CaptureStdout();
    scan_kernel_log(test_window());
    ScanSeen seen;
    seen.output = GetCapturedStdout();
    seen.status = status_message(state.status_label);
    seen.summary = state.summary_label.widget.caption;
    seen.rows = state.marker_list.rows.size();
    return seen;
}

// Each fake log runs from an empty PATH of its own; a missing script is a
// missing command.
struct ScanCase {
    const char* name;
    std::optional<std::string> journalctl;
    std::optional<std::string> dmesg;
    ScanSeen expected;
};

const ScanSeen UNAVAILABLE = {
    "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable)",
    "no events -- use \"Show example data\" to see sample output",
    "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable)\n", 0};

TEST(KernelLogScan, ReadsTheJournalFirstAndDmesgOnlyWhenTheJournalIsSilent) {
    const std::string dmesg_marker = "echo '[  123.456789] PM: suspend entry (deep)'\n";
    const std::vector<ScanCase> cases = {
        {"journal with markers",
         "echo 'Mar 01 10:00:00 host kernel: PM: suspend entry (deep)'\n"
         "echo 'Mar 01 10:00:00 host kernel: unrelated'\n"
         "echo 'Mar 01 10:07:00 host kernel: PM: suspend exit'\n",
         dmesg_marker,
         {"dozetrack: 2 suspend/resume event(s) from the journalctl log",
          "2 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the journalctl kernel log -> 2 suspend/resume event(s)\n", 2}},
        {"journal missing, dmesg with a marker", std::nullopt, dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the dmesg log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"journal silent with a failing status", "exit 1\n", dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the dmesg log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"journal lines without markers: no fallback", "echo 'Mar 01 10:00:00 host kernel: hello'\n",
         dmesg_marker,
         {"dozetrack: no suspend/resume events found (journalctl log scanned)",
          "0 events in the journalctl log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the journalctl kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"a single byte of journal output is enough", "printf x\n", dmesg_marker,
         {"dozetrack: no suspend/resume events found (journalctl log scanned)",
          "0 events in the journalctl log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the journalctl kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"both empty", "", "",
         {"dozetrack: no suspend/resume events found (dmesg log scanned)",
          "0 events in the dmesg log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the dmesg kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"both missing", std::nullopt, std::nullopt, UNAVAILABLE},
        {"journal without entries falls back", "echo '-- No entries --'\n", dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the dmesg log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"journal notices only, failing, then a refused dmesg",
         "echo '-- Logs begin at Mon 2026-12-21 10:00:00 CET. --'\necho '-- No entries --'\nexit 1\n",
         "echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2\nexit 1\n", UNAVAILABLE},
        {"journal missing, dmesg refused", std::nullopt, "exit 1\n", UNAVAILABLE},
        {"journal and dmesg refused with their own words: the same texts",
         "echo 'No journal files were opened due to insufficient permissions.' >&2\nexit 1\n",
         "echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2\nexit 1\n", UNAVAILABLE},
        {"journal without entries, dmesg empty and content",
         "echo '-- No entries --'\n", "exit 0\n",
         {"dozetrack: no suspend/resume events found (dmesg log scanned)",
          "0 events in the dmesg log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the dmesg kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"dmesg notices alone are no log", std::nullopt, "echo '-- PM: suspend entry --'\n",
         {"dozetrack: no suspend/resume events found (dmesg log scanned)",
          "0 events in the dmesg log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the dmesg kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"journal notices then lines is the journal",
         "echo '-- Boot 3f2a4c --'\necho 'Mar 01 10:00:00 host kernel: PM: suspend entry (deep)'\nexit 1\n",
         dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the journalctl log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the journalctl kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"a line cut inside the notice prefix is a log line", "printf -- '--'\n", dmesg_marker,
         {"dozetrack: no suspend/resume events found (journalctl log scanned)",
          "0 events in the journalctl log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the journalctl kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"dmesg that printed lines but failed", std::nullopt, dmesg_marker + "exit 1\n",
         {"dozetrack: 1 suspend/resume event(s) from the dmesg log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"journal killed by a signal after part of the log",
         "echo 'Mar 01 10:00:00 host kernel: PM: suspend entry (deep)'\nkill -SEGV $$\n", dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the journalctl log -- the log may be incomplete "
          "(journalctl ended by signal 11)",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the journalctl kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"dmesg whose child a signal killed, no marker yet", std::nullopt,
         "echo '[  1.0] usb 1-1: new device'\n/bin/sh -c 'kill -KILL $$'\n",
         {"dozetrack: no suspend/resume events found (dmesg log scanned) -- the log may be incomplete "
          "(dmesg ended by signal 9)",
          "0 events in the dmesg log -- this machine has never suspended; press \"Show example "
          "data\" for sample output",
          "dozetrack: scanned the dmesg kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"journal killed by a signal before it printed: dmesg", "kill -TERM $$\n", dmesg_marker,
         {"dozetrack: 1 suspend/resume event(s) from the dmesg log",
          "1 event(s), 1 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 1 suspend/resume event(s)\n", 1}},
        {"150 events", std::nullopt, bracketed_markers(150),
         {"dozetrack: 150 suspend/resume event(s) from the dmesg log",
          "150 event(s), 75 suspend entry/exit marker(s)",
          "dozetrack: scanned the dmesg kernel log -> 150 suspend/resume event(s)\n", 100}},
        {"a hibernation that no marker line shows is no machine that never slept",
         "echo 'Mar 01 10:00:00 host kernel: PM: hibernation: hibernation entry'\n"
         "echo 'Mar 01 14:41:00 host kernel: PM: hibernation: hibernation exit'\n",
         dmesg_marker,
         {"dozetrack: no suspend/resume events found (journalctl log scanned)",
          "0 events in the journalctl log -- none of its lines is a marker line; the sleeps view holds 1 "
          "sleep(s)",
          "dozetrack: scanned the journalctl kernel log -> 0 suspend/resume event(s)\n", 0}},
        {"two suspend and three resume markers", bracketed_markers(4) + "echo '[  9.0] Restarting tasks'\n",
         std::nullopt,
         {"dozetrack: 5 suspend/resume event(s) from the journalctl log",
          "5 event(s), 2 suspend entry/exit marker(s)",
          "dozetrack: scanned the journalctl kernel log -> 5 suspend/resume event(s)\n", 5}},
    };
    composed_main_window();
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernelLog log;
        if (c.journalctl) log.journalctl(*c.journalctl);
        if (c.dmesg) log.dmesg(*c.dmesg);
        ScopedEnv path("PATH", log.path());
        const ScanSeen seen = run_scan();
        EXPECT_EQ(seen.status, c.expected.status);
        EXPECT_EQ(seen.summary, c.expected.summary);
        EXPECT_EQ(seen.output, c.expected.output);
        EXPECT_EQ(seen.rows, c.expected.rows);
    }
}

// The journal writes its stamps in the user's language unless told
// otherwise; dmesg keeps the user's environment.
TEST(KernelLogScan, JournalRunsInTheCLocaleAndDmesgInOurs) {
    composed_main_window();
    FakeKernelLog log;
    log.journalctl("[ \"$LC_ALL\" = C ] && echo 'Dec 21 10:11:12 host kernel: PM: suspend entry (deep)'\n");
    log.dmesg("[ \"$LC_ALL\" = fr_FR.UTF-8 ] && echo '[  1.000000] PM: suspend exit'\n");
    ScopedEnv path("PATH", log.path());
    ScopedEnv language("LC_ALL", "fr_FR.UTF-8");
    const KernelLogScan journal = read_kernel_log();
    EXPECT_EQ(journal.source, "journalctl");
    ASSERT_EQ(journal.events.size(), 1u);
    EXPECT_EQ(journal.events[0].timestamp, "Dec 21 10:11:12");

    log.journalctl("exit 1\n");
    const KernelLogScan dmesg = read_kernel_log();
    EXPECT_EQ(dmesg.source, "dmesg");
    EXPECT_EQ(dmesg.events.size(), 1u);
}

// dmesg's complaint is kept for the terminal to quote; it reaches neither
// the window nor our own standard error.
TEST(KernelLogScan, DmesgsWordsAreKeptWhetherItFailsOrNot) {
    FakeKernelLog log;
    ScopedEnv path("PATH", log.path());
    log.journalctl("exit 1\n");
    log.dmesg("echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2\nexit 1\n");
    testing::internal::CaptureStderr();
    const KernelLogScan refused = read_kernel_log();
    log.dmesg("echo 'dmesg: unknown level' >&2\necho '[  1.0] PM: suspend entry (deep)'\n");
    const KernelLogScan read = read_kernel_log();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(refused.error, "cannot read kernel log (journalctl and dmesg both unavailable)");
    EXPECT_EQ(refused.dmesg_errors, "dmesg: read kernel buffer failed: Operation not permitted\n");
    EXPECT_EQ(read.source, "dmesg");
    EXPECT_EQ(read.dmesg_errors, "dmesg: unknown level\n");
    EXPECT_EQ(read.line_count, 1u);
}

// Only the table's rows are kept, the newest ones, numbered by their place
// in the whole log; the counts cover every event.
TEST(KernelLogScan, ManyEventsKeepTheNewestRowsNumberedByTheirPlace) {
    MainWindow& state = composed_main_window();
    FakeKernelLog log;
    log.dmesg(bracketed_markers(150));
    ScopedEnv path("PATH", log.path());
    const ScanSeen seen = run_scan();
    EXPECT_EQ(seen.status, "dozetrack: 150 suspend/resume event(s) from the dmesg log");
    ASSERT_EQ(state.marker_list.rows.size(), 100u);
    EXPECT_EQ(state.marker_list.rows.front()[0], "51");
    EXPECT_EQ(state.marker_list.rows.front()[1], "  50.000000");
    EXPECT_EQ(state.marker_list.rows.back()[0], "150");
    EXPECT_EQ(state.marker_list.rows.back()[3], "suspended 1.0s");
}

TEST(KernelLogScan, DmesgIsNotRunWhenTheJournalSpoke) {
    composed_main_window();
    FakeKernelLog log;
    log.journalctl("echo 'Mar 01 10:00:00 host kernel: hello'\n");
    log.dmesg(": > '" + log.dir.file("dmesg-ran") + "'\n");
    ScopedEnv path("PATH", log.path());
    run_scan();
    EXPECT_FALSE(file_exists(log.dir.file("dmesg-ran")));
}

// The journal started ahead of the first scan serves that scan only; a later
// scan runs the command again, and a silent early journal still falls back.
TEST(KernelLogScan, EarlyJournalServesTheFirstScanOnly) {
    composed_main_window();
    FakeKernelLog log;
    const std::string runs = log.dir.file("runs");
    log.journalctl("echo run >> '" + runs + "'\necho '[  5.000000] PM: suspend entry (deep)'\n");
    log.dmesg("echo '[  9.000000] PM: suspend exit'\n");
    ScopedEnv path("PATH", log.path());
    start_journal_early();
    EXPECT_EQ(read_kernel_log().source, "journalctl");
    EXPECT_EQ(read_file(runs), "run\n");
    EXPECT_EQ(read_kernel_log().events.size(), 1u);
    EXPECT_EQ(read_file(runs), "run\nrun\n");

    log.journalctl("");
    start_journal_early();
    const KernelLogScan silent = read_kernel_log();
    EXPECT_EQ(silent.source, "dmesg");
    ASSERT_EQ(silent.events.size(), 1u);
    EXPECT_EQ(silent.events[0].kind, RESUME);
}

TEST(KernelLogScan, NoPipeMeansBothUnavailableAndAnEmptyTable) {
    MainWindow& state = composed_main_window();
    FakeKernelLog log;
    log.dmesg(bracketed_markers(3));
    ScopedEnv path("PATH", log.path());
    ASSERT_EQ(run_scan().rows, 3u);
    state.marker_list.selected_index = 2;
    state.marker_list.first_visible = 1;

    CaptureStdout();
    {
        NoFreeDescriptors no_pipes;
        scan_kernel_log(test_window());
    }
    // The reason the shell could not be started is kept.
    const std::string unavailable =
        "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable): "
        "cannot make a pipe: Too many open files";
    EXPECT_EQ(GetCapturedStdout(), unavailable + "\n");
    EXPECT_EQ(status_message(state.status_label), unavailable);
    EXPECT_NE(state.status_label.widget.caption.find("  --  last scan "), std::string::npos);
    EXPECT_EQ(state.summary_label.widget.caption,
              "no events -- use \"Show example data\" to see sample output");
    EXPECT_TRUE(state.marker_list.rows.empty());
    EXPECT_EQ(state.marker_list.selected_index, 0);
    EXPECT_EQ(state.marker_list.first_visible, 0);

    // The next successful scan replaces every failure text.
    const ScanSeen seen = run_scan();
    EXPECT_EQ(seen.rows, 3u);
    EXPECT_EQ(seen.status, "dozetrack: 3 suspend/resume event(s) from the dmesg log");
    EXPECT_EQ(seen.summary, "3 event(s), 2 suspend entry/exit marker(s)");
}

TEST(KernelLogScan, TableRowsComeFromTheParsedEvents) {
    MainWindow& state = composed_main_window();
    FakeKernelLog log;
    log.dmesg("echo '[  100.000000] PM: suspend entry (deep)'\necho '[  160.250000] PM: suspend exit'\n");
    ScopedEnv path("PATH", log.path());
    run_scan();
    ASSERT_EQ(state.marker_list.rows.size(), 2u);
    EXPECT_EQ(state.marker_list.rows[0], (ListRow{"1", "  100.000000", "SUSPEND", "kernel t=100.0s"}));
    EXPECT_EQ(state.marker_list.rows[1], (ListRow{"2", "  160.250000", "RESUME", "suspended 60.2s"}));
}

// Counts are 64-bit through to the texts: a log of 2^31 and more markers
// (some 24 GB) is neither a negative count nor a machine that never slept.
TEST(KernelLogScan, CountsBeyond32BitsArePrintedWhole) {
    struct Case {
        size_t events;
        size_t suspends;
        const char* events_text;
        const char* suspends_text;
    };
    const Case cases[] = {
        {(size_t{1} << 31) + 1, size_t{1} << 31, "2147483649", "2147483648"},
        {(size_t{1} << 32) + 5, 3, "4294967301", "3"},
        {size_t{1} << 32, size_t{1} << 32, "4294967296", "4294967296"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events_text);
        KernelLogScan read;
        read.source = "journalctl";
        read.event_count = c.events;
        read.suspend_count = c.suspends;
        const ScanReport report = describe_scan(read);
        EXPECT_EQ(report.status_line,
                  std::string("dozetrack: ") + c.events_text + " suspend/resume event(s) from the journalctl log");
        EXPECT_EQ(report.summary, std::string(c.events_text) + " event(s), " + c.suspends_text +
                                      " suspend entry/exit marker(s)");
        EXPECT_EQ(report.output_line, std::string("dozetrack: scanned the journalctl kernel log -> ") +
                                          c.events_text + " suspend/resume event(s)\n");
    }
}

}  // namespace

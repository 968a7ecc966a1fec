// `--list` where hostile runs found it wrong, stuck or unsafe: journal years,
// clocks set back, the cache file, numbers out of range, signals, terminal
// escapes and write errors. The real program with fake log commands on PATH,
// its clock set by a preloaded time(); the JSON read back with a real parser.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/program_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

// A program run at `now` (seconds since 1970) in zone `zone`, its cache in `cache_home`.
struct ListRun {
    std::string zone = "UTC0";
    long long now = 1811808000;  // 2027-06-01 00:00:00 UTC
    std::string cache_home;      // empty: a directory of the commands'
};

RunResult run_list_at(const FakeKernelLog& commands, const std::vector<std::string>& args, const ListRun& at) {
    std::vector<std::string> argv = {dozetrack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"PATH", commands.path()},
                              {"TZ", at.zone},
                              {"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY},
                              {"DZ_FIXED_SECONDS", std::to_string(at.now)},
                              {"ASAN_OPTIONS", asan_options_for_preload()},
                              {"XDG_CACHE_HOME", at.cache_home.empty() ? commands.dir.file("cache") : at.cache_home}});
}

// A journal that prints `lines` (printf format, one line each).
void journal_of(FakeKernelLog& commands, const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) body += "printf '%s\\n' '" + line + "'\n";
    commands.journalctl(body);
    commands.dmesg("");
}

// A freeze failure naming one task, its name in printf escapes.
void journal_of_task(FakeKernelLog& commands, const std::string& task) {
    commands.journalctl(
        "printf 'Jan 01 10:00:00 h kernel: PM: suspend entry (deep)\\n'\n"
        "printf 'Jan 01 10:00:20 h kernel: Freezing user space processes failed after 20.000 seconds (1 tasks "
        "refusing to freeze, wq_busy=0):\\n'\n"
        "printf 'Jan 01 10:00:20 h kernel: task:" + task + " state:D\\n'\n");
    commands.dmesg("");
}

json list_json(const RunResult& run) {
    const json doc = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.out;
    return doc;
}

TEST(ProgramListFaults, JournalLinesAreNeverDatedInTheFuture) {
    struct Case {
        const char* what;
        const char* zone;
        long long now;
        const char* month_day;  // of the sleep, the newest lines
        const char* start_time;
    };
    const Case cases[] = {
        {"a September journal read in a zone already in the new year", "UTC-14", 1798718400 /* 2026-12-31 12:00Z */,
         "Sep 10", "2026-09-10T08:00:00+14:00"},
        {"a line later in the year than today is last year's", "UTC0", 1772368496 /* 2026-03-01 */, "Nov 27",
         "2025-11-27T08:00:00+00:00"},
        {"a line of today is this year's", "UTC0", 1772368496, "Mar 01", "2026-03-01T08:00:00+00:00"},
        {"New Year's Eve read just after midnight", "UTC0", 1798761630 /* 2027-01-01 00:00:30Z */, "Dec 31",
         "2026-12-31T08:00:00+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        const std::string day = c.month_day;
        journal_of(commands, {day + " 08:00:00 h kernel: PM: suspend entry (deep)",
                              day + " 08:00:30 h kernel: PM: suspend exit"});
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {.zone = c.zone, .now = c.now, .cache_home = {}});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = list_json(run);
        ASSERT_EQ(doc["sleeps"].size(), 1u);
        EXPECT_EQ(doc["sleeps"][0]["start_time"], c.start_time);
        EXPECT_EQ(doc["sleeps"][0]["asleep_seconds"], 30.0);
    }
}

// A cache dated by one clock is not trusted by a clock that dates its last
// line otherwise: the list is always what a whole read gives.
TEST(ProgramListFaults, CachedListIsDatedAsAFreshReadAYearLater) {
    FakeKernelLog commands;
    // From the cursor on, the journal prints the entry at the cursor only.
    const std::string cursor = "-- cursor: s=1;i=2;b=" + std::string(32, 'a');
    commands.journalctl("case \"$*\" in *--cursor=*) ;; *)\n"
                        "  printf '%s\\n' 'Sep 10 08:00:00 h kernel: PM: suspend entry (deep)';;\nesac\n"
                        "printf '%s\\n' 'Sep 10 08:00:30 h kernel: PM: suspend exit' '" + cursor + "'\n");
    commands.dmesg("");
    TempDir cache;
    const long long year_later = 1798718400 + 366 * 86400;
    const RunResult first = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = 1798718400, .cache_home = cache.path()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(list_json(first)["sleeps"][0]["start_time"], "2026-09-10T08:00:00+00:00");
    const RunResult cached = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = year_later, .cache_home = cache.path()});
    TempDir empty;
    const RunResult fresh = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = year_later, .cache_home = empty.path()});
    EXPECT_EQ(list_json(fresh)["sleeps"][0]["start_time"], "2027-09-10T08:00:00+00:00");
    EXPECT_EQ(cached.out, fresh.out);
}

TEST(ProgramListFaults, AClockSetBackIsNoNewYear) {
    struct Case {
        const char* what;
        const char* entry;
        const char* exit;
        json asleep_seconds;
        const char* table_asleep;
    };
    const Case cases[] = {
        {"set back 1 h 50 min across midnight", "Mar 05 00:10:00", "Mar 04 22:20:00", nullptr, "-"},
        {"set back within a day", "Mar 05 10:00:00", "Mar 05 09:00:00", nullptr, "-"},
        {"a real New Year", "Dec 31 23:59:00", "Jan 01 00:01:00", 120.0, "2m 00s"},
        {"months back is a clock that moved, not a sleep of a year", "Oct 05 10:00:00", "Mar 01 09:00:00", nullptr,
         "-"},
        {"a plain sleep", "Mar 05 00:10:00", "Mar 05 02:20:00", 7800.0, "2h 10m 00s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of(commands, {std::string(c.entry) + " h kernel: PM: suspend entry (deep)",
                              std::string(c.exit) + " h kernel: PM: suspend exit"});
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = list_json(run);
        ASSERT_EQ(doc["sleeps"].size(), 1u) << run.out;
        EXPECT_EQ(doc["sleeps"][0]["asleep_seconds"], c.asleep_seconds);
        const RunResult table = run_list_at(commands, {"--list"}, {});
        EXPECT_NE(table.out.find(std::string("  ") + c.table_asleep + "  "), std::string::npos) << table.out;
    }
}

// What stands at the cache's path or its temporary's is never opened as it
// is: a FIFO would block the read for ever, a planted symlink would have
// the program overwrite the file it points to.
TEST(ProgramListFaults, TheCacheOpensOnlyRegularFilesAndWritesNoPlantedLink) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& cache, const std::string& victim);
    };
    const Case cases[] = {
        {"a FIFO at the cache's path", [](const std::string& cache, const std::string&) { mkfifo(cache.c_str(), 0600); }},
        {"a symlink to a FIFO", [](const std::string& cache, const std::string& victim) {
             mkfifo((victim + ".fifo").c_str(), 0600);
             symlink((victim + ".fifo").c_str(), cache.c_str());
         }},
        {"symlinks planted at the temporaries of the next pids", [](const std::string& cache, const std::string& victim) {
             for (pid_t pid = getpid(); pid < getpid() + 400; ++pid)
                 symlink(victim.c_str(), (cache + ".new." + std::to_string(pid)).c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of(commands, {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)",
                              "Mar 01 08:00:30 h kernel: PM: suspend exit",
                              "-- cursor: s=1;i=2;b=" + std::string(32, 'a')});
        TempDir home;
        const std::string directory = home.file("dozetrack");
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        const std::string cache = directory + "/sleeps.cache";
        const std::string victim = home.file("victim");
        ASSERT_TRUE(write_file(victim, "keep me\n"));
        c.plant(cache, victim);
        const RunResult run = run_program({dozetrack_binary(), "--list", "--json"},
                                          {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"XDG_CACHE_HOME", home.path()}},
                                          5.0);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(list_json(run)["sleeps"].size(), 1u);
        EXPECT_EQ(read_file(victim), "keep me\n");
        struct stat status {};
        ASSERT_EQ(lstat(cache.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "the cache is written again as a file of its own";
    }
}

TEST(ProgramListFaults, TheCacheDirectoryIsTheUsersOnly) {
    FakeKernelLog commands;
    journal_of(commands, {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)",
                          "-- cursor: s=1;i=2;b=" + std::string(32, 'a')});
    TempDir home;
    const RunResult run = run_list_at(commands, {"--list"}, {.zone = "UTC0", .now = 1811808000,
                                                             .cache_home = home.file("made/here")});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(home.file("made/here/dozetrack").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(home.file("made/here/dozetrack/sleeps.cache").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Figures from the log outside what a kernel can print are unknown: null in
// the JSON (which never holds NaN or infinity), "-" in the table.
TEST(ProgramListFaults, FiguresOutOfRangeAreUnknownAndTheJsonStaysJson) {
    struct Case {
        const char* what;
        std::vector<std::string> middle;  // dmesg lines between the entry and the exit
        const char* entry_stamp;          // Android's UTC stamp on the entry line; nullptr: none
        json asleep_seconds;
        json reason;
        json start_time;
    };
    const Case cases[] = {
        {"NaN seconds asleep", {"Timekeeping suspended for nan seconds"}, nullptr, nullptr, nullptr, nullptr},
        {"three figures that add up past a double",
         {"Timekeeping suspended for 1e308 seconds", "Timekeeping suspended for 1e308 seconds",
          "Timekeeping suspended for 1e308 seconds"},
         nullptr, nullptr, nullptr, nullptr},
        {"1e20 seconds asleep", {"Timekeeping suspended for 1e20 seconds"}, nullptr, nullptr, nullptr, nullptr},
        {"a plain figure", {"Timekeeping suspended for 12.500 seconds"}, nullptr, 12.5, nullptr, nullptr},
        {"an error code no int holds",
         {"PM: Device 0000:03:00.4 failed to suspend: error -99999999999999999999"}, nullptr, nullptr,
         "device 0000:03:00.4 failed to suspend", nullptr},
        {"a UTC stamp's fraction with an exponent", {}, "2020-06-07 16:27:41.1e300 UTC", nullptr, nullptr, nullptr},
        {"a UTC stamp on a day that does not exist", {}, "2020-02-30 16:27:41.000000000 UTC", nullptr, nullptr,
         nullptr},
        {"a UTC stamp before 1970", {}, "1969-12-31 23:59:59.000000000 UTC", nullptr, nullptr, nullptr},
        {"a real UTC stamp", {}, "2020-02-29 16:27:41.500000000 UTC", nullptr, nullptr,
         "2020-02-29T16:27:41.500+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dmesg;
        auto line = [&](const std::string& text) { dmesg += "printf '%s\\n' '[   10.000000] " + text + "'\n"; };
        if (c.entry_stamp) line(std::string("PM: PM: suspend entry ") + c.entry_stamp);
        line("PM: suspend entry (deep)");
        for (const std::string& text : c.middle) line(text);
        line("PM: suspend exit");
        FakeKernelLog commands;
        commands.journalctl("");
        commands.dmesg(dmesg);
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = list_json(run);
        ASSERT_EQ(doc["sleeps"].size(), 1u) << run.out;
        const json& sleep = doc["sleeps"][0];
        EXPECT_EQ(sleep["asleep_seconds"], c.asleep_seconds);
        if (!c.reason.is_null()) {
            EXPECT_EQ(sleep["reason"], c.reason);
        }
        EXPECT_EQ(sleep["start_time"], c.start_time);
        const RunResult table = run_list_at(commands, {"--list"}, {});
        EXPECT_EQ(table.out.find("-8"), std::string::npos) << table.out;
        EXPECT_EQ(table.out.find("nan"), std::string::npos) << table.out;
        EXPECT_EQ(table.out.find("inf"), std::string::npos) << table.out;
    }
}

// A stop signal during --list ends it within a second by that signal,
// whatever the options, and stops the endless journal command with it; with
// --logging the sample log gets its closing row first.
TEST(ProgramListFaults, AStopSignalEndsTheListAndItsLogCommand) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int signal_number;
    };
    const Case cases[] = {
        {"SIGTERM", {}, SIGTERM},
        {"SIGINT with --logging", {"--logging", "LOG"}, SIGINT},
        {"SIGHUP with --screenshot", {"--screenshot", "SHOT"}, SIGHUP},
        {"SIGTERM with --json and --logging", {"--json", "--logging", "LOG"}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        const std::string left = commands.dir.file("journal.pid");
        commands.journalctl("echo $$ > '" + left + "'\nprintf 'Mar 01 08:00:00 h kernel: PM: suspend entry (deep)\\n'\n"
                            "exec sleep 1008\n");
        commands.dmesg("");
        std::vector<std::string> argv = {dozetrack_binary(), "--list"};
        for (const std::string& option : c.options) {
            argv.push_back(option == "LOG" ? commands.dir.file("samples.log")
                           : option == "SHOT" ? commands.dir.file("shot.png")
                                              : option);
        }
        ChildProcess child;
        ASSERT_TRUE(child.start(argv, {{"PATH", commands.path() + ":/usr/bin:/bin"},
                                       {"XDG_CACHE_HOME", commands.dir.file("cache")}}));
        std::string pid_text;
        ASSERT_TRUE(wait_until([&] { return !(pid_text = read_file(left)).empty(); }, 5));
        const pid_t journal = static_cast<pid_t>(std::atol(pid_text.c_str()));
        usleep(100000);  // the program reads the journal's output now
        child.send_signal(c.signal_number);
        EXPECT_EQ(child.wait(1.0), 128 + c.signal_number) << child.err();
        EXPECT_TRUE(wait_until([&] { return process_gone(journal); }, 1.0)) << "the journal command outlived it";
        kill(journal, SIGKILL);
        if (std::find(c.options.begin(), c.options.end(), "LOG") != c.options.end()) {
            // The header, the first sample, then the closing row.
            const std::string log = read_file(commands.dir.file("samples.log"));
            EXPECT_EQ(log.rfind("timestamp,app,event,uptime_seconds,process_count\n", 0), 0u) << log;
            EXPECT_NE(log.find(",dozetrack,sample,"), std::string::npos) << log;
            EXPECT_TRUE(log.ends_with(",dozetrack,shutdown,,\n")) << log;
        }
    }
}

// A log command that ended but left a child holding its pipe open has said
// all it will: --list lists what it printed and stops the child's group,
// where the blocking read waited for the child for ever.
TEST(ProgramListFaults, AChildLeftHoldingTheLogPipeDoesNotHoldTheList) {
    FakeKernelLog commands;
    const std::string left = commands.dir.file("child.pid");
    commands.journalctl("printf 'Mar 01 08:00:00 h kernel: PM: suspend entry (deep)\\n"
                        "Mar 01 08:00:30 h kernel: PM: suspend exit\\n'\n"
                        "/bin/sleep 1009 &\necho $! > '" + left + "'\n");
    commands.dmesg("");
    const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(list_json(run)["sleeps"].size(), 1u) << run.out;
    const pid_t child = static_cast<pid_t>(std::atol(read_file(left).c_str()));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(child); }, 1.0)) << "the command's child outlived the list";
    kill(child, SIGKILL);
}

// A log command ended by a signal gave only part of the log: --list says so
// and still lists what it read.
TEST(ProgramListFaults, ALogCommandEndedByASignalIsSaidIncomplete) {
    FakeKernelLog commands;
    commands.journalctl("printf 'Mar 01 08:00:00 h kernel: PM: suspend entry (deep)\\n"
                        "Mar 01 08:00:30 h kernel: PM: suspend exit\\n'\nkill -KILL $$\n");
    commands.dmesg("");
    const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "dozetrack: the list may be incomplete: journalctl ended by signal 9 (SIGKILL)\n");
    const json doc = list_json(run);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_EQ(doc["reason"], "journalctl ended by signal 9 (SIGKILL)");
    EXPECT_EQ(doc["sleeps"].size(), 1u);
    const RunResult table = run_list_at(commands, {"--list"}, {});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.err.find("incomplete"), std::string::npos);
    EXPECT_NE(table.out.find("ok"), std::string::npos) << table.out;
}

// Task names (anyone can set theirs), device names and wake sources reach
// the table escaped, never as terminal control; the JSON keeps them as text.
TEST(ProgramListFaults, TheTableCarriesNoTerminalControlFromTheLog) {
    struct Case {
        const char* what;
        const char* task;      // printf escapes
        const char* escaped;   // in the table
        std::string in_json;   // the reason's task as the JSON gives it
    };
    const Case cases[] = {
        {"a screen clear and a pane title", "\\033[2J\\033]2;owned\\007x", "\\x1b[2J\\x1b]2;owned\\x07x",
         "\x1b[2J\x1b]2;owned\x07x"},
        {"a carriage return and a backspace", "a\\rb\\bc", "a\\x0db\\x08c", "a\rb\bc"},
        {"a C1 CSI", "\\302\\233" "31m", "\\xc2\\x9b" "31m", "\xc2\x9b" "31m"},
        {"invalid UTF-8", "\\377x", "\\xffx", "\xef\xbf\xbdx"},
        {"good UTF-8 stays", "caf\\303\\251", "caf\xc3\xa9", "caf\xc3\xa9"},
        // Every byte of a name is kept: a NUL does not end it.
        {"a NUL", "ab\\000cd", "ab\\x00cd", std::string("ab\0cd", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of_task(commands, c.task);
        const RunResult table = run_list_at(commands, {"--list"}, {});
        EXPECT_EQ(table.status, 0);
        for (char byte : table.out) {
            const unsigned char u = static_cast<unsigned char>(byte);
            EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F)) << "byte " << static_cast<int>(u);
        }
        EXPECT_NE(table.out.find(std::string("failed: task ") + c.escaped + " would not freeze"), std::string::npos)
            << table.out;
        const json doc = list_json(run_list_at(commands, {"--list", "--json"}, {}));
        EXPECT_EQ(doc["sleeps"][0]["reason"], "task " + c.in_json + " would not freeze");
    }
}

TEST(ProgramListFaults, AListThatCannotBeWrittenSaysWhy) {
    FakeKernelLog commands;
    journal_of(commands, {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)"});
    for (const char* mode : {"--list", "--json"}) {
        SCOPED_TRACE(mode);
        const RunResult run = run_program({"/bin/sh", "-c", "exec \"$0\" " + std::string(mode) + " > /dev/full",
                                           dozetrack_binary()},
                                          {{"PATH", commands.path() + ":/usr/bin:/bin"},
                                           {"XDG_CACHE_HOME", commands.dir.file("cache")}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "dozetrack: cannot write the list: No space left on device\n");
    }
}

// A saved log whose read fails is not an empty log: standard input opened
// for writing only once listed "no sleeps in standard input" with status 0.
TEST(ProgramListFaults, ASavedLogThatCannotBeReadSaysWhy) {
    TempDir dir;
    const std::string written = dir.file("write-only");
    ASSERT_TRUE(write_file(written, "Mar 01 08:00:00 h kernel: PM: suspend entry (deep)\n"));
    for (const char* mode : {"--list", "--json"}) {
        SCOPED_TRACE(mode);
        const RunResult run = run_program({"/bin/sh", "-c", "exec \"$0\" --list " + std::string(mode) +
                                                                " --log - 0>>'" + written + "'",
                                           dozetrack_binary()},
                                          {{"XDG_CACHE_HOME", dir.file("cache")}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "dozetrack: cannot read standard input: Bad file descriptor\n");
        EXPECT_EQ(run.out, "");
    }
}

// Lines of the kernel text table and formats no other test runs alone.
TEST(ProgramListFaults, RowsAndFormatsEachShownByOneLog) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* result;
        const char* reason;
    };
    const Case cases[] = {
        {"a restore whose only failure is 5.7's text",
         {"Mar 01 08:00:00 h kernel: PM: hibernation: Failed to load image, recovering."}, "restore failed",
         "failed to load hibernation image"},
        {"a 15-character task in the older dump format",
         {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)",
          "Mar 01 08:00:20 h kernel: Freezing user space processes failed after 20.004 seconds (1 tasks refusing to "
          "freeze, wq_busy=0):",
          "Mar 01 08:00:20 h kernel: systemd-journal D ffff8800b8a13e28     0   312      1 0x00000004"},
         "failed", "task systemd-journal would not freeze"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of(commands, c.lines);
        const json doc = list_json(run_list_at(commands, {"--list", "--json"}, {}));
        ASSERT_EQ(doc["sleeps"].size(), 1u) << doc.dump();
        EXPECT_EQ(doc["sleeps"][0]["result"], c.result);
        EXPECT_EQ(doc["sleeps"][0]["reason"], c.reason);
    }
}

// Bytes a task name may hold reach the JSON as valid JSON text: controls
// escaped, every byte that starts no shortest well-formed UTF-8 sequence
// replaced by U+FFFD.
TEST(ProgramListFaults, JsonEscapesEveryByteThatIsNotText) {
    struct Case {
        const char* what;
        const char* printf_bytes;
        std::string in_json;  // the task name as the JSON text holds it
    };
    const std::string bad = "\xef\xbf\xbd";  // U+FFFD
    const Case cases[] = {
        {"byte 0x1F", "a\\037b", "a\\u001fb"},
        {"an overlong two-byte slash", "a\\300\\257b", "a" + bad + bad + "b"},
        {"an overlong three-byte slash", "a\\340\\200\\257b", "a" + bad + bad + bad + "b"},
        {"a surrogate", "a\\355\\240\\200b", "a" + bad + bad + bad + "b"},
        {"lead byte F5", "a\\365\\200\\200\\200b", "a" + bad + bad + bad + bad + "b"},
        {"lead byte FF", "a\\377b", "a" + bad + "b"},
        {"the last code point", "a\\364\\217\\277\\277b", "a\xf4\x8f\xbf\xbf" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of_task(commands, c.printf_bytes);
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
        const std::string want = "\"reason\": \"task " + c.in_json + " would not freeze\"";
        EXPECT_NE(run.out.find(want), std::string::npos) << run.out;
        EXPECT_FALSE(list_json(run).is_discarded());
    }
}

}  // namespace

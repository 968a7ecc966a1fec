// The terminal answer of the real program: `--list` and `--list --json`,
// with fake log commands on PATH and no display. The JSON is read back with
// a real JSON parser.
#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <vector>

#include "log/wall_clock.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

const std::string LOG_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/";

RunResult run_list(const FakeKernelLog& commands, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {dozetrack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"PATH", commands.path()}, {"TZ", "UTC0"}});
}

RunResult list_of_log(const std::string& name, const std::vector<std::string>& args) {
    FakeKernelLog commands;
    const bool dmesg = name.rfind("dmesg_", 0) == 0;
    commands.journalctl(dmesg ? "" : print_file_script(LOG_DIR + name + ".log"));
    commands.dmesg(dmesg ? print_file_script(LOG_DIR + name + ".log") : "");
    return run_list(commands, args);
}

size_t line_count(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

bool null_or(const json& value, json::value_t type) {
    return value.is_null() || value.type() == type;
}

TEST(ProgramList, JsonOfRealLogsParsesNewestFirstWithEveryField) {
    struct Case {
        const char* log;
        const char* source;
    };
    const Case cases[] = {
        {"journal_failed_deep_then_s2idle_xiaoxin", "journalctl"},
        {"dmesg_android_4.14_kirin_cycles", "dmesg"},
        {"journal_restore_failed_image_mismatch_skulls", "journalctl"},
        {"dmesg_s2idle_freeze_failed_lkml_usbip", "dmesg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const RunResult run = list_of_log(c.log, {"--list", "--json"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        EXPECT_EQ(doc["source"], c.source);
        const json& sleeps = doc["sleeps"];
        ASSERT_TRUE(sleeps.is_array());
        EXPECT_EQ(sleeps.size(), line_count(read_file(LOG_DIR + c.log + ".sleeps")));
        int64_t previous_line = INT64_MAX;
        for (const json& sleep : sleeps) {
            EXPECT_EQ(sleep.size(), 23u);
            EXPECT_TRUE(sleep["kind"] == "suspend" || sleep["kind"] == "hibernate");
            for (const char* text : {"state", "start", "end", "start_time", "end_time", "asleep_from", "reason",
                                     "hardware_sleep", "trigger", "resume_errors"})
                EXPECT_TRUE(null_or(sleep[text], json::value_t::string)) << text;
            for (const char* number :
                 {"asleep_seconds", "hardware_sleep_seconds", "charge_before", "charge_after", "drain_per_hour"})
                EXPECT_TRUE(null_or(sleep[number], json::value_t::number_float)) << number;
            EXPECT_TRUE(sleep["result"].is_string());
            ASSERT_TRUE(sleep["line"].is_number_integer());
            EXPECT_LT(sleep["line"].get<int64_t>(), previous_line);  // newest first
            previous_line = sleep["line"].get<int64_t>();
        }
    }
}

TEST(ProgramList, JsonOfAnAndroidSleepCarriesItsUtcTimes) {
    const RunResult run = list_of_log("dmesg_android_4.14_kirin_cycles", {"--list", "--json"});
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    // The oldest but one: the log begins with the end of a wake whose attempt it does not hold.
    ASSERT_GE(doc["sleeps"].size(), 2u);
    const json& oldest = doc["sleeps"][doc["sleeps"].size() - 2];
    EXPECT_EQ(doc["sleeps"].back()["start"], nullptr);
    EXPECT_EQ(oldest["start"], "347.742049");
    EXPECT_EQ(oldest["start_time"], "2020-06-07T16:27:41.246+00:00");
    EXPECT_EQ(oldest["end_time"], "2020-06-07T16:28:43.131+00:00");
    EXPECT_NEAR(oldest["asleep_seconds"].get<double>(), 61.885, 0.0005);
    EXPECT_EQ(oldest["asleep_from"], "utc");
    EXPECT_EQ(oldest["state"], "deep");
    EXPECT_EQ(oldest["result"], "ok");
    EXPECT_EQ(oldest["line"], 3);
}

TEST(ProgramList, TableOfARealJournal) {
    const RunResult run = list_of_log("journal_failed_deep_then_s2idle_xiaoxin", {"--list"});
    EXPECT_EQ(run.status, 0);
    // The newest line (Nov 27) is this year's unless that is still to come.
    const std::string year = std::to_string(year_before_now({11, 27, 14, 19, 24}, std::time(nullptr)));
    EXPECT_EQ(run.out,
              "START                END                  ASLEEP  STATE   RESULT\n" +
                  year + "-11-27 14:19:00  " + year + "-11-27 14:19:24  24.0s   s2idle  ok\n" +
                  year + "-11-27 14:18:57  " + year +
                  "-11-27 14:18:59  -       deep    failed: device 0000:03:00.4 failed to suspend: error -110\n");
}

TEST(ProgramList, HostileBytesStayValidJson) {
    FakeKernelLog commands;
    // A task name with a quote, a backslash, a tab, an invalid UTF-8 byte and a good two-byte character.
    commands.journalctl(
        "printf 'Jan 01 10:00:00 h kernel: PM: suspend entry (deep)\\n'\n"
        "printf 'Jan 01 10:00:20 h kernel: Freezing user space processes failed after 20.000 seconds (1 tasks "
        "refusing to freeze, wq_busy=0):\\n'\n"
        "printf 'Jan 01 10:00:20 h kernel: task:a\"b\\\\c\\td\\377e\\303\\251 state:D\\n'\n");
    commands.dmesg("");
    const RunResult run = run_list(commands, {"--list", "--json"});
    EXPECT_EQ(run.status, 0);
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    ASSERT_EQ(doc["sleeps"].size(), 1u);
    EXPECT_EQ(doc["sleeps"][0]["reason"], "task a\"b\\c\td\xEF\xBF\xBD" "e\xC3\xA9 would not freeze");
    EXPECT_EQ(doc["sleeps"][0]["result"], "failed");
}

// A syslog file as rsyslog writes it by default (RFC 3339 stamps, logind's
// lines beside the kernel's), read as a saved log and from the journal
// command: the moment from each stamp's own offset, the trigger, the way
// back and the platform's verdict, each after "reason".
TEST(ProgramList, JsonOfASyslogFileSaysHowEachAttemptWent) {
    TempDir dir;
    const std::string log = dir.file("syslog");
    ASSERT_TRUE(write_file(
        log,
        "2024-06-02T06:23:30.100000+10:00 host systemd-logind[612]: Lid closed.\n"
        "2024-06-02T06:23:30.200000+10:00 host systemd-logind[612]: Suspending...\n"
        "2024-06-02T06:23:31.469565+10:00 host kernel: PM: suspend entry (s2idle)\n"
        "2024-06-02T07:23:31.000000+10:00 host kernel: amd_pmc AMDI000B:00: Last suspend didn't reach deepest state\n"
        "2024-06-02T07:23:31.100000+10:00 host kernel: PM: resume from suspend-to-idle\n"
        "2024-06-02T07:23:31.200000+10:00 host kernel: nvme 0000:03:00.0: PM: failed to resume async: error -5\n"
        "2024-06-02T07:23:31.469565+10:00 host kernel: PM: suspend exit\n"));
    FakeKernelLog commands;
    commands.journalctl(print_file_script(log));
    commands.dmesg("");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", "--json", "--log", log}, std::vector<std::string>{"--list", "--json"}}) {
        SCOPED_TRACE(args.size());
        const RunResult run = run_list(commands, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        ASSERT_EQ(doc["sleeps"].size(), 1u) << run.out;
        const json& sleep = doc["sleeps"][0];
        EXPECT_EQ(sleep["start"], "2024-06-02T06:23:31.469565+10:00");
        EXPECT_EQ(sleep["start_time"], "2024-06-01T20:23:31.469+00:00");
        EXPECT_NEAR(sleep["asleep_seconds"].get<double>(), 3599.630, 0.0005);
        EXPECT_EQ(sleep["asleep_from"], "wall clock");
        EXPECT_EQ(sleep["result"], "ok");
        EXPECT_EQ(sleep["hardware_sleep"], "not reached");
        EXPECT_TRUE(sleep["hardware_sleep_seconds"].is_null());
        EXPECT_EQ(sleep["trigger"], "lid");
        EXPECT_EQ(sleep["resume_errors"], "nvme 0000:03:00.0 failed to resume: error -5");
    }
    const RunResult table = run_list(commands, {"--list", "--wide", "--log", log});
    EXPECT_NE(table.out.find("ok, never reached the deepest state; nvme 0000:03:00.0 failed to resume: error -5; "
                             "after the lid closed"),
              std::string::npos)
        << table.out;
}

TEST(ProgramList, EmptyAndUnreadableLogsAndOptions) {
    struct Case {
        const char* what;
        std::string journal;  // script bodies; empty: prints nothing
        std::string dmesg;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"a log without sleeps is an empty list", "printf 'Jan 01 10:00:00 h kernel: Linux version 6.1\\n'\n", "",
         {"--list", "--json"}, 0, "{\"source\": \"journalctl\", \"sleeps\": []}\n", ""},
        {"a dmesg without sleeps says so", "", "printf '[ 1.0] usb 1-1: new device\\n'\n",
         {"--list"}, 0, "no sleeps in dmesg (1 line read)\n", ""},
        {"a journal without sleeps says so",
         "printf 'Jan 01 10:00:00 h kernel: Linux version 6.1\\nJan 01 10:00:01 h kernel: usb 1-1: new\\n'\n", "",
         {"--list", "--wide"}, 0, "no sleeps in the journal (2 lines read)\n", ""},
        {"no log at all is the program's failure, status 1", "", "exit 1\n", {"--list", "--json"}, 1, "",
         "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable)\n"},
        {"--json alone asks for the list", "", "printf '[ 1.0] PM: suspend entry (deep)\\n'\n", {"--json"}, 0,
         "{\"source\": \"dmesg\", \"sleeps\": [\n  {\"kind\": \"suspend\", \"state\": \"deep\", \"start\": \"1.0\", "
         "\"end\": null, \"start_time\": null, \"end_time\": null, \"asleep_seconds\": null, \"asleep_from\": null, "
         "\"result\": \"no wake recorded\", \"reason\": \"log ends\", \"hardware_sleep\": null, "
         "\"hardware_sleep_seconds\": null, \"trigger\": null, \"resume_errors\": null, \"line\": 1, "
         "\"charge_before\": null, \"charge_after\": null, \"drain_per_hour\": null, "
         "\"hardware_sleep_share\": null, \"wake_irq\": null, \"wake_sources\": null, \"energy_before_wh\": null, "
         "\"energy_after_wh\": null}\n]}\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        commands.journalctl(c.journal);
        commands.dmesg(c.dmesg);
        const RunResult run = run_list(commands, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    const RunResult unknown = run_program({dozetrack_binary(), "--lists"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("error: unknown option --lists\n", 0), 0u);
}

// The real tools' words and exit statuses for a user without the rights to
// read the kernel log: systemd's journalctl with no journal file it may
// open, or with only the user's own journal (no kernel line in it), and
// util-linux dmesg under kernel.dmesg_restrict=1.
const std::string JOURNAL_NO_FILES =
    "echo 'No journal files were opened due to insufficient permissions.' >&2\nexit 1\n";
const std::string JOURNAL_OWN_ONLY =
    "printf 'Hint: You are currently not seeing messages from other users and the system.\\n' >&2\n"
    "printf \"      Users in groups 'adm', 'systemd-journal' can see all messages.\\n\" >&2\n"
    "printf '      Pass -q to turn off this notice.\\n' >&2\n"
    "echo '-- No entries --'\n";
const std::string DMESG_RESTRICTED = "echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2\nexit 1\n";

TEST(ProgramList, AnUnreadableLogSaysWhyAndWhatToDo) {
    const std::string unavailable = "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable)\n";
    const std::string group =
        "dozetrack: to read the journal, add yourself to the systemd-journal group:\n"
        "dozetrack:   sudo usermod -a -G systemd-journal $USER   (then log out and in again)\n";
    const std::string restrict_words = "let every user read dmesg, until the next boot (kernel.dmesg_restrict=1 keeps "
                                       "it from them):\ndozetrack:   sudo sysctl kernel.dmesg_restrict=0\n";
    struct Case {
        const char* what;
        std::string journal;
        std::string dmesg;
        int status;
        std::string err;
        std::string out_start;
    };
    const Case cases[] = {
        {"no journal file opened, dmesg restricted", JOURNAL_NO_FILES, DMESG_RESTRICTED, 1,
         unavailable + "dozetrack: journalctl: No journal files were opened due to insufficient permissions.\n" +
             "dozetrack: dmesg: read kernel buffer failed: Operation not permitted\n" + group + "dozetrack: or " +
             restrict_words,
         ""},
        {"the user's own journal only, dmesg restricted", JOURNAL_OWN_ONLY, DMESG_RESTRICTED, 1,
         unavailable +
             "dozetrack: journalctl: Hint: You are currently not seeing messages from other users and the system.\n"
             "dozetrack: journalctl: Users in groups 'adm', 'systemd-journal' can see all messages.\n"
             "dozetrack: journalctl: Pass -q to turn off this notice.\n"
             "dozetrack: dmesg: read kernel buffer failed: Operation not permitted\n" +
             group + "dozetrack: or " + restrict_words,
         ""},
        {"no journalctl at all, dmesg restricted", "", DMESG_RESTRICTED, 1,
         unavailable + "dozetrack: dmesg: read kernel buffer failed: Operation not permitted\n" + "dozetrack: " +
             restrict_words,
         ""},
        {"the journal closed, dmesg readable: its sleeps with a word why only these", JOURNAL_NO_FILES,
         "echo '[  255.698873] PM: suspend entry (deep)'\necho '[  256.093704] PM: suspend exit'\n", 0,
         "dozetrack: journalctl: No journal files were opened due to insufficient permissions.\n"
         "dozetrack: the journal's kernel lines are closed to you: these are dmesg's sleeps, of this boot only\n" +
             group,
         "START         END           ASLEEP  STATE  RESULT\nboot +255.7s  boot +256.1s  -       deep   ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        if (!c.journal.empty()) commands.journalctl(c.journal);
        commands.dmesg(c.dmesg);
        for (const char* form : {"--list", "--json"}) {
            SCOPED_TRACE(form);
            const RunResult run = run_list(commands, {form});
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.err, c.err);
            if (std::string(form) == "--list") {
                EXPECT_EQ(run.out, c.out_start);
            }
        }
    }
}

// The real journal of a Lenovo laptop whose deep sleep a USB controller
// refused, and a phone's dmesg whose last sleep the log cuts off.
TEST(ProgramList, OnAnEightyColumnTerminalEveryLineFitsAndNothingIsCut) {
    // Each log's year from its newest line: this year's unless still to come.
    const std::string year = std::to_string(year_before_now({11, 27, 14, 19, 24}, std::time(nullptr)));
    const std::string bugzzy_year = std::to_string(year_before_now({6, 19, 13, 56, 47}, std::time(nullptr)));
    struct Case {
        const char* log;
        std::vector<std::string> args;
        unsigned short columns;
        std::string out;
    };
    const Case cases[] = {
        {"journal_failed_deep_then_s2idle_xiaoxin", {"--list"}, 80,
         "START                END       ASLEEP  STATE   RESULT\n" + year +
             "-11-27 14:19:00  14:19:24  24.0s   s2idle  ok\n" + year +
             "-11-27 14:18:57  14:18:59  -       deep    failed\n"
             "                     device 0000:03:00.4 failed to suspend: error -110\n"},
        {"journal_failed_deep_then_s2idle_xiaoxin", {"--list", "--wide"}, 80,
         "START                END                  ASLEEP  STATE   RESULT\n" + year + "-11-27 14:19:00  " + year +
             "-11-27 14:19:24  24.0s   s2idle  ok\n" + year + "-11-27 14:18:57  " + year +
             "-11-27 14:18:59  -       deep    failed: device 0000:03:00.4 failed to suspend: error -110\n"},
        {"journal_failed_deep_then_s2idle_xiaoxin", {"--list"}, 50,
         "START                END       ASLEEP  STATE\n" + year + "-11-27 14:19:00  14:19:24  24.0s   s2idle\n"
             "    ok\n" + year + "-11-27 14:18:57  14:18:59  -       deep\n"
             "    failed: device 0000:03:00.4 failed to suspend:\n    error -110\n"},
        // A terminal that tells no size is taken to be 80 columns wide.
        {"journal_failed_deep_then_s2idle_xiaoxin", {"--list"}, 0,
         "START                END       ASLEEP  STATE   RESULT\n" + year +
             "-11-27 14:19:00  14:19:24  24.0s   s2idle  ok\n" + year +
             "-11-27 14:18:57  14:18:59  -       deep    failed\n"
             "                     device 0000:03:00.4 failed to suspend: error -110\n"},
        {"journal_deep_cut_by_new_boot_bugzzy", {"--list"}, 80,
         "START                END  ASLEEP  STATE  RESULT\n" + bugzzy_year +
             "-06-19 13:50:51  -    -       deep   no wake recorded: new boot\n"},
        // No size told, COLUMNS says 50.
        {"journal_failed_deep_then_s2idle_xiaoxin", {"--list", "COLUMNS=50"}, 0,
         "START                END       ASLEEP  STATE\n" + year + "-11-27 14:19:00  14:19:24  24.0s   s2idle\n"
             "    ok\n" + year + "-11-27 14:18:57  14:18:59  -       deep\n"
             "    failed: device 0000:03:00.4 failed to suspend:\n    error -110\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.log) + " at " + std::to_string(c.columns));
        FakeKernelLog commands;
        commands.journalctl(print_file_script(LOG_DIR + c.log + ".log"));
        commands.dmesg("");
        std::vector<std::string> argv = {dozetrack_binary()};
        EnvChanges env = {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"COLUMNS", std::nullopt}};
        for (const std::string& arg : c.args) {
            if (arg.rfind("COLUMNS=", 0) == 0) env["COLUMNS"] = arg.substr(8);
            else argv.push_back(arg);
        }
        const RunResult run = run_on_terminal(argv, env, c.columns);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(ProgramList, IntoAPipeEverySleepIsOneLineWhateverTheWidth) {
    // COLUMNS=40 as a shell that exports it would leave it: a pipe is never fitted.
    FakeKernelLog commands;
    commands.journalctl(print_file_script(LOG_DIR + std::string("journal_failed_deep_then_s2idle_xiaoxin.log")));
    commands.dmesg("");
    const RunResult run =
        run_program({dozetrack_binary(), "--list"}, {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"COLUMNS", "40"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(line_count(run.out), 3u) << run.out;
    EXPECT_NE(run.out.find("  failed: device 0000:03:00.4 failed to suspend: error -110\n"), std::string::npos);
}

TEST(ProgramList, DmesgSleepsStartAtTheirTimeSinceBoot) {
    // A Surface's dmesg without wall-clock stamps; an Android dmesg with UTC stamps keeps its clock times.
    const RunResult surface = list_of_log("dmesg_s2idle_uart_failed_then_ok_surface", {"--list"});
    EXPECT_EQ(surface.status, 0);
    EXPECT_EQ(surface.out.find("START         END           "), 0u) << surface.out;
    EXPECT_NE(surface.out.find("\nboot +159.5s  boot +224.6s  "), std::string::npos) << surface.out;
    const RunResult android = list_of_log("dmesg_android_4.14_kirin_cycles", {"--list"});
    EXPECT_NE(android.out.find("\n2020-06-07 16:27:41  2020-06-07 16:28:43  1m 02s"), std::string::npos)
        << android.out;
    EXPECT_EQ(android.out.find("boot +"), std::string::npos);
}

TEST(ProgramList, LongScanShowsItsProgressOnATerminalOnly) {
    FakeKernelLog commands;
    // 3000 lines, a pause longer than the half second after which progress shows, 3000 more.
    const std::string lines =
        "i=0; while [ $i -lt 3000 ]; do printf 'Jan 01 10:00:00 h kernel: usb 1-1: reset\\n'; i=$((i+1)); done\n";
    commands.journalctl(lines + "/bin/sleep 0.8\n" + lines);
    commands.dmesg("");
    // script(1) gives the program a terminal as its standard error.
    const std::string command = "PATH='" + commands.path() + "' '" + dozetrack_binary() + "' --list 2>&1 >/dev/null";
    const RunResult run = run_program({"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\rdozetrack: scanning kernel log... 3000 lines read"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.size() >= 4 ? run.out.substr(run.out.size() - 4) : run.out, "\r\033[K");

    const RunResult plain = run_list(commands, {"--list"});  // standard error is a file here
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}

}  // namespace

namespace {

// What the program works around is said under --verbose only: a cache it
// cannot write (its directory's parent is a file) and a battery it cannot
// ask (no system bus at the address given).
TEST(ProgramList, VerboseSaysWhyTheCacheAndTheBatteryWereNotUsed) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("blocker"), "a file where the cache directory would go\n"));
    FakeKernelLog commands;
    commands.journalctl("printf 'Jan 01 10:00:00 h kernel: PM: suspend entry (deep)\\n-- cursor: s=1;b=2\\n'\n");
    commands.dmesg("");
    const EnvChanges env = {{"PATH", commands.path()},
                            {"TZ", "UTC0"},
                            {"XDG_CACHE_HOME", dir.file("blocker")},
                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}};
    const RunResult quiet = run_program({dozetrack_binary(), "--list"}, env);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    const RunResult verbose = run_program({dozetrack_binary(), "--list", "--verbose"}, env);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, quiet.out);
    EXPECT_NE(verbose.err.find("dozetrack: sleep cache: "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("dozetrack: battery history: "), std::string::npos) << verbose.err;
}

}  // namespace

// Other machines' logs through the real program: saved logs of every style
// of the real-log table through --log and standard input, journal files that
// systemd-journal-remote writes here (--file, --directory; several machines,
// boots, a rotated file, a file that is no journal) read directly and through
// the real journalctl, a FIFO that never ends, the refusals. With any of them
// nothing of this machine is read and no cache is written.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

const std::string LOG_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/";
constexpr const char* JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";

// A PATH whose journalctl and dmesg would leave a mark if anything ran them,
// and a cache home that must stay empty.
struct LocalMachine {
    TempDir dir;
    std::string mark = dir.file("ran");
    std::string cache_home = dir.file("cache");

    LocalMachine() {
        for (const char* name : {"journalctl", "dmesg"})
            write_script(dir.file(name), std::string("#!/bin/sh\necho ") + name + " >> '" + mark + "'\n");
    }
    // The fake commands first, the real journalctl after them is never
    // reached by name: --file and --directory use the first on PATH.
    EnvChanges env(bool real_journalctl = false) const {
        const std::string path = real_journalctl ? "/usr/bin:/bin" : dir.path() + ":/usr/bin:/bin";
        return {{"PATH", path}, {"TZ", "UTC0"}, {"XDG_CACHE_HOME", cache_home}};
    }
    bool untouched() const {
        return !std::filesystem::exists(mark) && !std::filesystem::exists(cache_home);
    }
};

json sleeps_of(const std::string& out) {
    const json document = json::parse(out, nullptr, false);
    return document.is_discarded() ? json() : document["sleeps"];
}

// Each saved log of the real-log table, through --log PATH and through
// standard input, gives the sleeps the same log gives as this machine's
// journal or dmesg.
TEST(ProgramOtherLogs, SavedLogsOfEveryStyleReadAsTheLocalLog) {
    size_t logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LOG_DIR)) {
        if (entry.path().extension() != ".log") continue;
        const std::string file = entry.path().string();
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        ++logs;
        FakeKernelLog local;
        const bool dmesg = name.rfind("dmesg_", 0) == 0;
        local.journalctl(dmesg ? "" : print_file_script(file));
        local.dmesg(dmesg ? print_file_script(file) : "");
        const RunResult expected = run_program({dozetrack_binary(), "--list", "--json"},
                                               {{"PATH", local.path()}, {"TZ", "UTC0"}});
        ASSERT_EQ(expected.status, 0) << expected.err;

        LocalMachine machine;
        const RunResult named = run_program({dozetrack_binary(), "--list", "--json", "--log", file}, machine.env());
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(sleeps_of(named.out), sleeps_of(expected.out));
        EXPECT_EQ(json::parse(named.out, nullptr, false).value("source", ""), file);

        const RunResult piped = run_program(
            {"/bin/sh", "-c", "exec \"$0\" --list --json --log - < \"$1\"", dozetrack_binary(), file}, machine.env());
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(sleeps_of(piped.out), sleeps_of(expected.out));
        EXPECT_EQ(json::parse(piped.out, nullptr, false).value("source", ""), "standard input");
        EXPECT_TRUE(machine.untouched());
    }
    EXPECT_GE(logs, 5u);
}

// Month names the table does not know give stamps without a date, never a
// wrong one; the English ones beside them are dated.
TEST(ProgramOtherLogs, ForeignMonthNamesAreUnknownNeverWrong) {
    TempDir dir;
    const std::string log = dir.file("syslog.txt");
    ASSERT_TRUE(write_file(log,
                           "Mär 01 10:00:00 host kernel: PM: suspend entry (deep)\n"
                           "Mär 01 10:05:00 host kernel: PM: suspend exit\n"
                           "janv. 02 10:00:00 host kernel: PM: suspend entry (deep)\n"
                           "janv. 02 10:05:00 host kernel: PM: suspend exit\n"
                           "11月 03 10:00:00 host kernel: PM: suspend entry (deep)\n"
                           "11月 03 10:05:00 host kernel: PM: suspend exit\n"
                           "Mar 04 10:00:00 host kernel: PM: suspend entry (deep)\n"
                           "Mar 04 10:05:00 host kernel: PM: suspend exit\n"));
    LocalMachine machine;
    const RunResult run = run_program({dozetrack_binary(), "--list", "--json", "--log", log}, machine.env());
    ASSERT_EQ(run.status, 0) << run.err;
    const json sleeps = sleeps_of(run.out);
    ASSERT_EQ(sleeps.size(), 4u) << run.out;
    // Newest first: the English one is dated, the other three are not.
    EXPECT_TRUE(sleeps[0]["start_time"].is_string());
    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sleeps[i]["start_time"].is_null());
        EXPECT_TRUE(sleeps[i]["end_time"].is_null());
    }
}

TEST(ProgramOtherLogs, RefusesWhatIsNoSavedLog) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {{"--list", "--log", dir.path()}, 1, "dozetrack: " + dir.path() + " is a directory, not a saved log"},
        {{"--list", "--log", "/dev/zero"}, 1, "dozetrack: /dev/zero is a device, not a saved log\n"},
        {{"--list", "--log", dir.file("none")}, 1, "dozetrack: cannot read " + dir.file("none") + ": No such file"},
        {{"--list", "--log"}, 2, "error: --log needs a path\n"},
        {{"--list", "--log", "a", "--directory", "b"}, 2, "error: --log, --file and --directory name one input"},
        {{"--list", "--directory", "a", "--directory", "b"}, 2, "error: --directory names one path\n"},
    };
    LocalMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv = {dozetrack_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = run_program(argv, machine.env());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start) << run.err;
    }
    EXPECT_TRUE(machine.untouched());
}

// A FIFO whose writer never closes it: the lines come as they are written,
// nothing ends the read, and an interrupt stops the program at once.
TEST(ProgramOtherLogs, AFifoThatNeverEndsIsStopped) {
    TempDir dir;
    const std::string fifo = dir.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LocalMachine machine;
    ChildProcess program;
    ASSERT_TRUE(program.start({dozetrack_binary(), "--list", "--log", fifo}, machine.env()));
    ChildProcess writer;
    ASSERT_TRUE(writer.start({"/bin/sh", "-c",
                              "exec > \"$0\"; echo 'Mar 01 10:00:00 h kernel: PM: suspend entry (deep)'; "
                              "exec sleep 1000",
                              fifo}));
    EXPECT_EQ(program.wait(1.0), -1) << "the read ended without its input's end: " << program.err();
    program.send_signal(SIGINT);
    const int status = program.wait(5.0);
    EXPECT_NE(status, -1) << "an interrupt did not stop the read";
    EXPECT_TRUE(machine.untouched());
}

// Journal files written here by systemd-journal-remote from export streams.
struct JournalFiles {
    TempDir dir;

    struct Entry {
        int seconds;  // after 2023-11-14 22:13:20 UTC
        char boot;    // the boot ID is 32 of it
        std::string message;
    };

    // A file in remote/ of kernel entries of machine `machine` (laptop-M).
    std::string write(const std::string& name, char machine, const std::vector<Entry>& entries) {
        std::ostringstream text;
        for (const Entry& entry : entries) {
            text << "__REALTIME_TIMESTAMP=" << (1700000000LL + entry.seconds) * 1000000 << "\n"
                 << "__MONOTONIC_TIMESTAMP=" << (entry.seconds + 1) * 1000000LL << "\n"
                 << "_BOOT_ID=" << std::string(32, entry.boot) << "\n"
                 << "_MACHINE_ID=" << std::string(31, machine) << "f\n"
                 << "_HOSTNAME=laptop-" << machine << "\n_TRANSPORT=kernel\nSYSLOG_IDENTIFIER=kernel\nPRIORITY=6\n"
                 << "MESSAGE=" << entry.message << "\n\n";
        }
        const std::string exported = dir.file(name + ".export");
        const std::string journal = dir.file("remote/" + name + ".journal");
        std::filesystem::create_directories(dir.file("remote"));
        EXPECT_TRUE(write_file(exported, text.str()));
        const RunResult made = run_program({JOURNAL_REMOTE, "--output=" + journal, exported});
        EXPECT_EQ(made.status, 0) << made.err;
        return journal;
    }
};

std::string id_of(char c) {
    return std::string(31, c) + "f";
}

// One machine's file, two machines' files and a directory of them: one
// machine keeps the document of this machine's sleeps; several give one
// entry per machine, each sleep with its boot.
TEST(ProgramOtherLogs, JournalFilesAndADirectoryOfThemAreReadByMachine) {
    if (access(JOURNAL_REMOTE, X_OK) != 0) GTEST_SKIP() << "systemd-journal-remote is not installed";
    JournalFiles files;
    const std::string a = files.write("a", 'a', {{0, '1', "PM: suspend entry (deep)"}, {60, '1', "PM: suspend exit"}});
    const std::string b = files.write("b", 'b', {{1000, '3', "PM: suspend entry (s2idle)"},
                                                 {1030, '3', "PM: suspend exit"}});
    LocalMachine machine;
    const std::string remote = files.dir.file("remote");

    const RunResult one = run_program({dozetrack_binary(), "--list", "--json", "--file", a}, machine.env(true));
    ASSERT_EQ(one.status, 0) << one.err;
    const json single = json::parse(one.out, nullptr, false);
    EXPECT_EQ(single["source"], "journal file " + a);
    EXPECT_FALSE(single.contains("machines"));
    ASSERT_EQ(single["sleeps"].size(), 1u) << one.out;
    EXPECT_EQ(single["sleeps"][0]["start_time"], "2023-11-14T22:13:20+00:00");
    EXPECT_FALSE(single["sleeps"][0].contains("boot_id"));

    const std::vector<std::vector<std::string>> several = {{"--file", a, "--file=" + b}, {"--directory", remote}};
    for (const std::vector<std::string>& args : several) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> argv = {dozetrack_binary(), "--list", "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult run = run_program(argv, machine.env(true));
        ASSERT_EQ(run.status, 0) << run.err;
        const json document = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << run.out;
        EXPECT_FALSE(document.contains("sleeps"));
        ASSERT_EQ(document["machines"].size(), 2u) << run.out;
        const json& first = document["machines"][0];
        const json& second = document["machines"][1];
        EXPECT_EQ(first["hostname"], "laptop-a");
        EXPECT_EQ(first["machine_id"], id_of('a'));
        ASSERT_EQ(first["sleeps"].size(), 1u);
        EXPECT_EQ(first["sleeps"][0]["start_time"], "2023-11-14T22:13:20+00:00");
        EXPECT_EQ(first["sleeps"][0]["boot_id"], std::string(32, '1'));
        EXPECT_EQ(second["hostname"], "laptop-b");
        ASSERT_EQ(second["sleeps"].size(), 1u);
        EXPECT_EQ(second["sleeps"][0]["state"], "s2idle");
        EXPECT_EQ(second["sleeps"][0]["boot_id"], std::string(32, '3'));

        argv.erase(argv.begin() + 2);  // the table: one under each machine's line
        const RunResult table = run_program(argv, machine.env(true));
        EXPECT_EQ(table.status, 0);
        const std::string source = args[0] == "--directory" ? "journal directory " + remote
                                                            : "journal files " + a + ", " + b;
        EXPECT_EQ(table.out, "sleeps in " + source + "\n"
                             "laptop-a, machine ID " + id_of('a') + "\n"
                             "START                END                  ASLEEP  STATE  RESULT\n"
                             "2023-11-14 22:13:20  2023-11-14 22:14:20  1m 00s  deep   ok\n"
                             "\n"
                             "laptop-b, machine ID " + id_of('b') + "\n"
                             "START                END                  ASLEEP  STATE   RESULT\n"
                             "2023-11-14 22:30:00  2023-11-14 22:30:30  30.0s   s2idle  ok\n");
    }
    EXPECT_TRUE(machine.untouched());

    const RunResult missing = run_program({dozetrack_binary(), "--list", "--file", files.dir.file("none.journal")},
                                          machine.env(true));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("dozetrack: cannot read journal file " + files.dir.file("none.journal"), 0), 0u)
        << missing.err;
}

// A fleet's directory: one machine's boots in a rotated file and the file
// after it, a sleep across the two; a file that is no journal is left out
// and said; --summary gives one row per machine.
TEST(ProgramOtherLogs, AFleetDirectoryIsSummedUpPerMachine) {
    if (access(JOURNAL_REMOTE, X_OK) != 0) GTEST_SKIP() << "systemd-journal-remote is not installed";
    JournalFiles files;
    files.write("remote-laptop-a@0000000000000001-0000000000000001-0006099a1d43e000", 'a',
                {{0, '1', "PM: suspend entry (deep)"}, {60, '1', "PM: suspend exit"},
                 {100, '1', "PM: suspend entry (s2idle)"}});
    files.write("remote-laptop-a", 'a',
                {{130, '1', "PM: suspend exit"},
                 {200, '2', "Linux version 6.1.0-13-amd64"},
                 {300, '2', "PM: suspend entry (deep)"},
                 {301, '2', "PM: Some devices failed to suspend, or early wake event detected"},
                 {302, '2', "PM: suspend exit"}});
    files.write("remote-laptop-b", 'b', {{1000, '3', "PM: suspend entry (deep)"}, {1030, '3', "PM: suspend exit"}});
    const std::string remote = files.dir.file("remote");
    ASSERT_TRUE(write_file(remote + "/remote-broken.journal", std::string(4096, 'x')));
    LocalMachine machine;

    const RunResult json_run = run_program({dozetrack_binary(), "--list", "--json", "--directory", remote},
                                           machine.env(true));
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    EXPECT_EQ(json_run.err, "dozetrack: left out " + remote + "/remote-broken.journal: Bad message\n");
    const json document = json::parse(json_run.out, nullptr, false);
    ASSERT_EQ(document["machines"].size(), 2u) << json_run.out;
    const json& laptop_a = document["machines"][0]["sleeps"];
    ASSERT_EQ(laptop_a.size(), 3u) << json_run.out;
    EXPECT_EQ(laptop_a[0]["result"], "failed");
    EXPECT_EQ(laptop_a[0]["boot_id"], std::string(32, '2'));
    EXPECT_EQ(laptop_a[1]["state"], "s2idle");  // entered in the rotated file, left in the next
    EXPECT_EQ(laptop_a[1]["end_time"], "2023-11-14T22:15:30+00:00");
    EXPECT_EQ(laptop_a[1]["boot_id"], std::string(32, '1'));

    const RunResult summary = run_program({dozetrack_binary(), "--list", "--summary", "--directory", remote},
                                          machine.env(true));
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(summary.out, "sleeps in journal directory " + remote + "\n"
                           "MACHINE   SLEEPS  FAILED  NOT DEEPEST  LAST SLEEP           MEDIAN DRAIN\n"
                           "laptop-a       3       1            1  2023-11-14 22:18:20  -\n"
                           "laptop-b       1       0            0  2023-11-14 22:30:00  -\n");
    EXPECT_TRUE(machine.untouched());
}

// The window reads the named input, not this machine's: its scan's line
// (the status line's words) names it, and a fleet's sleeps are all counted.
TEST(ProgramOtherLogs, TheWindowNamesItsInput) {
    if (access(JOURNAL_REMOTE, X_OK) != 0) GTEST_SKIP() << "systemd-journal-remote is not installed";
    JournalFiles files;
    files.write("a", 'a', {{0, '1', "PM: suspend entry (deep)"}, {60, '1', "PM: suspend exit"}});
    files.write("b", 'b', {{1000, '3', "PM: suspend entry (s2idle)"}, {1030, '3', "PM: suspend exit"}});
    const std::string remote = files.dir.file("remote");
    const std::string log = LOG_DIR + "journal_failed_deep_then_s2idle_xiaoxin.log";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--directory", remote}, "dozetrack: scanned the journal directory " + remote + " kernel log -> 4 suspend/resume event(s)\n"},
        {{"--log", log}, "dozetrack: scanned the " + log + " kernel log -> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        LocalMachine machine;
        EnvChanges env = machine.env();
        ChildProcess program;
        ASSERT_TRUE(start_dozetrack(program, shared_xvfb(), *env["PATH"], c.args, env));
        EXPECT_TRUE(program.wait_for_output(c.line, 20.0)) << program.out() << program.err();
        program.send_signal(SIGTERM);
        EXPECT_NE(program.wait(10.0), -1);
        EXPECT_TRUE(machine.untouched());
    }
}

// A saved log's summary is one row under the file's name; --summary is a
// table, never JSON.
TEST(ProgramOtherLogs, ASavedLogIsSummedUpInOneRow) {
    const std::string log = LOG_DIR + "journal_failed_deep_then_s2idle_xiaoxin.log";
    LocalMachine machine;
    const RunResult run = run_program({dozetrack_binary(), "--summary", "--log", log}, machine.env());
    ASSERT_EQ(run.status, 0) << run.err;
    // The log's year comes from the clock's rule, tested elsewhere.
    const size_t dated = run.out.find("-11-27 14:19:00");
    const std::string year = dated >= 4 && dated != std::string::npos ? run.out.substr(dated - 4, 4) : "";
    EXPECT_EQ(run.out, "sleeps in " + log + "\n"
                       "MACHINE                                      SLEEPS  FAILED  NOT DEEPEST  LAST SLEEP           MEDIAN DRAIN\n"
                       "journal_failed_deep_then_s2idle_xiaoxin.log       2       1            0  " + year +
                       "-11-27 14:19:00  -\n");
    const RunResult refused = run_program({dozetrack_binary(), "--list", "--summary", "--json", "--log", log},
                                          machine.env());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("error: --summary is a table: use it without --json\n", 0), 0u) << refused.err;
    EXPECT_TRUE(machine.untouched());
}

// Read directly, through journalctl where libsystemd cannot be loaded, or
// through it by choice, one machine's files give the same document,
// whatever the time zone.
TEST(ProgramOtherLogs, JournalFilesReadDirectlyAsJournalctlPrintsThem) {
    if (access(JOURNAL_REMOTE, X_OK) != 0) GTEST_SKIP() << "systemd-journal-remote is not installed";
    JournalFiles files;
    const std::string a = files.write(
        "a", 'a',
        {{0, '1', "PM: suspend entry (deep)"}, {60, '1', "PM: suspend exit"},
         {4000, '2', "PM: suspend entry (s2idle)"}, {4001, '2', "Freezing user space processes"},
         {4002, '2', "Freezing of tasks failed after 20.002 seconds (1 tasks refusing to freeze, wq_busy=0):"},
         {4003, '2', "task:zulip state:D stack:0 pid:4242"}, {4004, '2', "PM: suspend exit"},
         {40000000, '3', "PM: suspend entry (deep)"}});
    LocalMachine machine;
    const std::string libs = files.dir.file("libs");
    std::filesystem::create_directories(libs);
    ASSERT_TRUE(write_file(libs + "/libsystemd.so.0", "not a library\n"));
    for (const char* zone : {"UTC0", "Europe/Berlin", "Asia/Kathmandu", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        EnvChanges env = machine.env(true);
        env["TZ"] = zone;
        const RunResult direct = run_program({dozetrack_binary(), "--list", "--json", "--file", a}, env);
        env["LD_LIBRARY_PATH"] = libs;
        const RunResult without_library = run_program({dozetrack_binary(), "--list", "--json", "--file", a}, env);
        env.erase("LD_LIBRARY_PATH");
        env["DOZETRACK_JOURNAL_READ"] = "command";
        const RunResult command = run_program({dozetrack_binary(), "--list", "--json", "--file", a}, env);
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(direct.out, command.out);
        EXPECT_EQ(without_library.out, command.out) << without_library.err;
        EXPECT_EQ(sleeps_of(direct.out).size(), 3u) << direct.out;
    }
    // Without libsystemd journalctl reads several machines as one log: the
    // document of one, every sleep in it.
    const std::string b = files.write("b", 'b', {{100, '7', "PM: suspend entry (deep)"}, {160, '7', "PM: suspend exit"}});
    EnvChanges env = machine.env(true);
    env["LD_LIBRARY_PATH"] = libs;
    const RunResult joined = run_program({dozetrack_binary(), "--list", "--json", "--file", a, "--file", b}, env);
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_FALSE(json::parse(joined.out, nullptr, false).contains("machines")) << joined.out;
    EXPECT_EQ(sleeps_of(joined.out).size(), 4u) << joined.out;
    EXPECT_TRUE(machine.untouched());
}

}  // namespace

// The sleeps of every boot, read from a real journal file made here by
// systemd-journal-remote and printed by the real journalctl (a script first
// on PATH adds --file and notes its arguments), with the cache between reads.
#include "sleeps/sleep_history.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sleeps/sleep_cache.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr const char* JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";
constexpr const char* JOURNALCTL = "/usr/bin/journalctl";
constexpr long long EPOCH_SECONDS = 1700000000;  // the first entry's wall clock

struct Entry {
    char boot;             // the boot's id is this digit 32 times
    int seconds;           // after EPOCH_SECONDS
    const char* message;
};

// A journal file of kernel entries, a journalctl that reads it, a cache home.
struct JournalFixture {
    TempDir dir;
    std::string journal = dir.file("kernel.journal");
    std::string calls = dir.file("calls");
    std::string cache_path = dir.file("cache/dozetrack/sleeps.cache");

    JournalFixture() {
        write_script(dir.file("journalctl"), "printf '%s\\n' -call- \"$@\" >> '" + calls + "'\nexec " +
                                                 JOURNALCTL + " --file='" + journal + "' \"$@\"\n");
    }

    // Appends the entries in the journal's export format.
    void append(const std::vector<Entry>& entries) {
        std::ostringstream text;
        for (const Entry& e : entries) {
            text << "__REALTIME_TIMESTAMP=" << (EPOCH_SECONDS + e.seconds) * 1000000 << "\n"
                 << "__MONOTONIC_TIMESTAMP=" << (e.seconds + 1) * 1000000LL << "\n"
                 << "_BOOT_ID=" << std::string(32, e.boot) << "\n"
                 << "_MACHINE_ID=" << std::string(32, 'e') << "\n"
                 << "_HOSTNAME=host\nPRIORITY=6\n";
            // "systemd-logind|Lid closed.": a service's entry; else the kernel's.
            std::string message = e.message;
            const size_t bar = message.find('|');
            if (bar == std::string::npos) {
                text << "_TRANSPORT=kernel\nSYSLOG_IDENTIFIER=kernel\n";
            } else {
                // journalctl names the sender by _PID, SYSLOG_PID only without it.
                text << "_TRANSPORT=journal\n_PID=612\nSYSLOG_PID=1612\nSYSLOG_IDENTIFIER=" << message.substr(0, bar) << "\n";
                message = message.substr(bar + 1);
            }
            const bool binary = std::any_of(message.begin(), message.end(),
                                            [](char c) { return static_cast<unsigned char>(c) < 0x20; });
            if (!binary) {
                text << "MESSAGE=" << message << "\n\n";
                continue;
            }
            // The export format's binary field: the name, a line feed, the
            // size as 64-bit little endian, the bytes.
            text << "MESSAGE\n";
            for (int byte = 0; byte < 8; ++byte) text << static_cast<char>((message.size() >> (8 * byte)) & 0xFF);
            text << message << "\n\n";
        }
        const std::string exported = dir.file("entries.export");
        ASSERT_TRUE(write_file(exported, text.str()));
        const RunResult made = run_program({JOURNAL_REMOTE, "--output=" + journal, exported});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    SleepHistory read() {
        ScopedEnv path("PATH", dir.path());
        return read_sleep_history(cache_path);
    }

    // The arguments of each journalctl run so far.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> all;
        std::istringstream lines(read_file(calls));
        for (std::string line; std::getline(lines, line);) {
            if (line == "-call-") {
                all.emplace_back();
            } else if (!all.empty()) {
                all.back().push_back(line);
            }
        }
        return all;
    }

    bool last_run_had_cursor() const {
        const auto all = runs();
        if (all.empty()) return false;
        for (const std::string& argument : all.back()) {
            if (argument.rfind("--cursor=", 0) == 0) return true;
        }
        return false;
    }
};

// Three boots: a good sleep, one that the next boot cut short, a good one.
const std::vector<Entry> THREE_BOOTS = {
    {'1', 0, "Linux version 6.1.0-13-amd64"},
    {'1', 100, "PM: suspend entry (deep)"},
    {'1', 160, "PM: suspend exit"},
    {'2', 1000, "Linux version 6.1.0-13-amd64"},
    {'2', 1100, "PM: suspend entry (deep)"},
    {'3', 5000, "Linux version 6.1.0-13-amd64"},
    {'3', 5100, "PM: suspend entry (s2idle)"},
    {'3', 5124, "PM: suspend exit"},
};

double monotonic_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void expect_same_sleeps(const KernelLogScan& a, const KernelLogScan& b) {
    ASSERT_EQ(a.sleeps.size(), b.sleeps.size());
    EXPECT_EQ(a.sleep_count, b.sleep_count);
    EXPECT_EQ(a.failed_sleep_count, b.failed_sleep_count);
    for (size_t i = 0; i < a.sleeps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.sleeps[i].start, b.sleeps[i].start);
        EXPECT_EQ(a.sleeps[i].end, b.sleeps[i].end);
        EXPECT_EQ(a.sleeps[i].state, b.sleeps[i].state);
        EXPECT_EQ(a.sleeps[i].result, b.sleeps[i].result);
        EXPECT_EQ(a.sleeps[i].reason.kind, b.sleeps[i].reason.kind);
        EXPECT_EQ(a.sleeps[i].asleep_seconds, b.sleeps[i].asleep_seconds);
        EXPECT_EQ(a.sleeps[i].line, b.sleeps[i].line);
    }
}

TEST(SleepHistory, SleepsOfEarlierBootsAppearNewestFirst) {
    JournalFixture f;
    f.append(THREE_BOOTS);
    const RunResult listed = run_program({dozetrack_binary(), "--list", "--json"},
                                         {{"PATH", f.dir.path()}, {"XDG_CACHE_HOME", f.dir.file("cache")}, {"TZ", "UTC0"}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json doc = json::parse(listed.out);
    EXPECT_EQ(doc["source"], "journalctl");
    const json& sleeps = doc["sleeps"];
    ASSERT_EQ(sleeps.size(), 3u) << listed.out;
    EXPECT_EQ(sleeps[0]["state"], "s2idle");
    EXPECT_EQ(sleeps[0]["result"], "ok");
    EXPECT_EQ(sleeps[0]["asleep_seconds"], 24.0);
    EXPECT_EQ(sleeps[1]["state"], "deep");
    EXPECT_EQ(sleeps[1]["result"], "no wake recorded");
    EXPECT_EQ(sleeps[1]["reason"], "new boot");
    EXPECT_EQ(sleeps[2]["result"], "ok");
    EXPECT_EQ(sleeps[2]["asleep_seconds"], 60.0);
    EXPECT_TRUE(file_exists(f.cache_path));
    ASSERT_EQ(f.runs().size(), 1u);
    EXPECT_EQ(f.runs()[0], (std::vector<std::string>{"-b", "all", "--no-pager", "--show-cursor", "_TRANSPORT=kernel", "+",
                                                     "SYSLOG_IDENTIFIER=systemd-sleep", "+",
                                                     "SYSLOG_IDENTIFIER=systemd-logind", "+",
                                                     "SYSLOG_IDENTIFIER=elogind-daemon"}));
}

// The journal is asked for logind's and systemd-sleep's entries with the
// kernel's (a real journal file, journalctl 252): the lid that began a
// sleep, an attempt the kernel never logged, systemd-sleep's failure; other
// services' entries stay out even when they quote a kernel text.
TEST(SleepHistory, TheServicesEntriesSayWhyAndWhatTheKernelDidNot) {
    JournalFixture f;
    f.append({{'1', 0, "Linux version 6.1.0-13-amd64"},
              {'1', 100, "systemd-logind|Lid closed."},
              {'1', 100, "systemd-logind|Suspending..."},
              {'1', 101, "systemd-sleep|Entering sleep state 'suspend'..."},
              {'1', 102, "PM: suspend entry (deep)"},
              {'1', 900, "PM: suspend exit"},
              {'1', 901, "systemd-sleep|System returned from sleep state."},
              {'1', 1000, "acpid|PM: suspend entry (deep)"},
              {'1', 2000, "elogind-daemon|Power key pressed."},
              {'1', 2000, "elogind-daemon|Suspending..."},
              {'1', 2001, "systemd-sleep|Suspending system..."},
              {'1', 2002, "systemd-sleep|Failed to put system to sleep. System resumed again: Device or resource busy"},
              {'1', 3000, "systemd-logind|The system will suspend now!"},
              {'1', 3001, "systemd-sleep|Performing sleep operation 'suspend'..."},
              {'2', 4000, "Linux version 6.1.0-13-amd64"}});
    // journalctl's matches, and the same entries read directly through sd-journal.
    for (const std::string& read : {std::string("command"), "direct:" + f.dir.path()}) {
        SCOPED_TRACE(read);
        const RunResult listed =
            run_program({dozetrack_binary(), "--list", "--json"},
                        {{"PATH", f.dir.path()}, {"XDG_CACHE_HOME", f.dir.file("cache-" + read.substr(0, 6))},
                         {"TZ", "UTC0"}, {"DOZETRACK_JOURNAL_READ", read}});
        ASSERT_EQ(listed.status, 0) << listed.err;
        const json sleeps = json::parse(listed.out)["sleeps"];
        ASSERT_EQ(sleeps.size(), 3u) << listed.out;
        EXPECT_EQ(sleeps[2]["trigger"], "lid");
        EXPECT_EQ(sleeps[2]["result"], "ok");
        EXPECT_EQ(sleeps[2]["asleep_seconds"], 798.0);
        EXPECT_EQ(sleeps[1]["trigger"], "power key");
        EXPECT_EQ(sleeps[1]["result"], "failed");
        EXPECT_EQ(sleeps[1]["reason"], "systemd-sleep: Device or resource busy");
        EXPECT_EQ(sleeps[0]["trigger"], "request");
        EXPECT_EQ(sleeps[0]["result"], "no wake recorded");
        EXPECT_EQ(sleeps[0]["reason"], "new boot");
    }
}

TEST(SleepHistory, LaterReadsTakeOnlyNewEntriesAndMatchAWholeRead) {
    JournalFixture f;
    // The log ends inside an attempt: its wake comes with the next entries.
    f.append({THREE_BOOTS.begin(), THREE_BOOTS.begin() + 7});
    const SleepHistory first = f.read();
    EXPECT_FALSE(first.from_cache) << first.cache_error;
    EXPECT_EQ(first.lines_read, 10u);  // seven entries, two boot notices, the cursor
    ASSERT_EQ(first.scan.sleeps.size(), 3u);
    EXPECT_EQ(first.scan.sleeps.back().reason.kind, ReasonKind::log_ends);

    f.append({THREE_BOOTS[7], {'4', 9000, "Linux version 6.1.0-13-amd64"}, {'4', 9100, "PM: suspend entry (deep)"},
              {'4', 9400, "PM: suspend exit"}});
    const SleepHistory second = f.read();
    EXPECT_TRUE(second.from_cache) << second.cache_error;
    EXPECT_TRUE(f.last_run_had_cursor());
    // The entry at the cursor, four new ones, one boot notice, the cursor.
    EXPECT_EQ(second.lines_read, 7u);
    ASSERT_EQ(second.scan.sleeps.size(), 4u);
    EXPECT_EQ(second.scan.sleeps[2].result, SleepResult::ok);  // the open attempt woke
    EXPECT_EQ(second.scan.sleeps[2].asleep_seconds, 24.0);

    const SleepHistory unchanged = f.read();
    EXPECT_TRUE(unchanged.from_cache);
    EXPECT_EQ(unchanged.lines_read, 2u);  // the entry at the cursor and the cursor
    expect_same_sleeps(unchanged.scan, second.scan);

    ASSERT_EQ(unlink(f.cache_path.c_str()), 0);
    const SleepHistory whole = f.read();
    EXPECT_FALSE(whole.from_cache);
    EXPECT_FALSE(f.last_run_had_cursor());
    expect_same_sleeps(second.scan, whole.scan);
}

TEST(SleepHistory, DamagedCacheIsIgnoredAndRewritten) {
    struct Case {
        const char* name;
        std::string (*damage)(const std::string& bytes);
    };
    const std::vector<Case> cases = {
        {"garbage", [](const std::string&) { return std::string("not a cache at all\n"); }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"cut short", [](const std::string& b) { return b.substr(0, b.size() - 9); }},
        {"a byte changed", [](const std::string& b) { std::string d = b; d[d.size() - 20] ^= 0x20; return d; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFixture f;
        f.append(THREE_BOOTS);
        const SleepHistory clean = f.read();
        ASSERT_TRUE(write_file(f.cache_path, c.damage(read_file(f.cache_path))));
        const SleepHistory after = f.read();
        EXPECT_FALSE(after.from_cache);
        EXPECT_FALSE(f.last_run_had_cursor());
        expect_same_sleeps(clean.scan, after.scan);
        SleepCache rewritten;
        std::string error;
        EXPECT_TRUE(read_sleep_cache(f.cache_path, this_machine_id(), rewritten, error)) << error;
        EXPECT_TRUE(f.read().from_cache);
    }
}

// A cache that is whole but not this journal's: of another machine, or of a
// journal whose entry at the cursor is not the line kept.
TEST(SleepHistory, CacheOfAnotherMachineOrJournalIsNotTrusted) {
    JournalFixture f;
    f.append(THREE_BOOTS);
    const SleepHistory clean = f.read();
    SleepCache foreign;
    std::string error;
    ASSERT_TRUE(read_sleep_cache(f.cache_path, this_machine_id(), foreign, error)) << error;
    SleepRecord planted;
    planted.state = "planted";
    planted.line = 1;
    foreign.sleeps.push_back(planted);
    foreign.sleep_count += 1;

    JournalFixture other;
    other.append({{'7', 0, "Linux version 6.1.0-13-amd64"}, {'7', 50, "PM: suspend entry (s2idle)"},
                  {'8', 900, "Linux version 6.1.0-13-amd64"}});
    other.read();
    SleepCache other_journal;
    ASSERT_TRUE(read_sleep_cache(other.cache_path, this_machine_id(), other_journal, error)) << error;
    other_journal.sleeps = foreign.sleeps;
    other_journal.sleep_count = foreign.sleep_count;
    other_journal.line_count = foreign.line_count;

    struct Case {
        const char* name;
        SleepCache cache;
    };
    SleepCache other_machine = foreign;
    other_machine.machine_id = std::string(32, 'f');
    SleepCache other_line = foreign;
    other_line.last_line = "Nov 14 22:13:21 host kernel: some other line";
    const std::vector<Case> cases = {
        {"another machine", other_machine},
        {"another journal's cursor", other_journal},
        {"another line at the cursor", other_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_sleep_cache(f.cache_path, c.cache, error)) << error;
        const SleepHistory read = f.read();
        EXPECT_FALSE(read.from_cache);
        expect_same_sleeps(clean.scan, read.scan);  // nothing planted survives
        EXPECT_TRUE(f.read().from_cache);           // and the file is this journal's again
    }
}

TEST(SleepHistory, CursorReachesJournalctlAsOneArgumentUnread) {
    JournalFixture f;
    f.append(THREE_BOOTS);
    const SleepHistory clean = f.read();
    SleepCache cache;
    std::string error;
    ASSERT_TRUE(read_sleep_cache(f.cache_path, this_machine_id(), cache, error)) << error;
    const std::string marker = f.dir.file("ran");
    cache.cursor = "s=1;$(touch${IFS}" + marker + ");`touch${IFS}" + marker + "`;'\";|touch${IFS}" + marker + "&";
    ASSERT_TRUE(write_sleep_cache(f.cache_path, cache, error)) << error;
    const SleepHistory read = f.read();
    EXPECT_FALSE(file_exists(marker));
    const auto runs = f.runs();
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[1].back(), "--cursor=" + cache.cursor);
    // journalctl refuses the cursor, so the journal is read whole.
    EXPECT_FALSE(read.from_cache);
    expect_same_sleeps(clean.scan, read.scan);
}

// An attempt still open at the end of a read far larger than the tail the
// read keeps is taken up again by the next read, and both reads give what
// one read of the whole log gives, line numbers included.
TEST(SleepHistory, AnAttemptOpenAtTheEndOfALargeReadIsTakenUpWhole) {
    TempDir dir;
    std::string filler;
    for (int i = 0; i < 80000; ++i)
        filler += "Nov 14 22:00:00 host kernel: usb 1-1: a busy driver's line " + std::to_string(i) + " ok ok ok\n";
    const std::string boot = "Nov 14 21:00:00 host kernel: Linux version 6.1.0-13-amd64\n";
    const std::string begin = "Nov 14 22:10:00 host kernel: PM: suspend entry (deep)\n";
    const std::string last = "Nov 14 22:10:01 host kernel: Freezing user space processes\n";
    const std::string wake = "Nov 14 23:10:01 host kernel: PM: suspend exit\n";
    ASSERT_GT(filler.size(), size_t{5} * CACHE_PENDING_BYTES);  // more than any tail keeps
    write_file(dir.file("first.txt"), boot + filler + begin + last + "-- cursor: s=0123456789abcdef0123456789abcdef;i=2;b=fedcba9876543210fedcba9876543210;m=1;t=1;x=1\n");
    write_file(dir.file("next.txt"), last + wake + "-- cursor: s=0123456789abcdef0123456789abcdef;i=3;b=fedcba9876543210fedcba9876543210;m=2;t=2;x=2\n");
    write_file(dir.file("whole.txt"), boot + filler + begin + last + wake + "-- cursor: s=0123456789abcdef0123456789abcdef;i=3;b=fedcba9876543210fedcba9876543210;m=2;t=2;x=2\n");
    write_file(dir.file("plain"), dir.file("first.txt"));
    write_script(dir.file("journalctl"), "case \"$*\" in *--cursor=*) exec /bin/cat '" + dir.file("next.txt") +
                                             "' ;; esac\nread plain < '" + dir.file("plain") +
                                             "'\nexec /bin/cat \"$plain\"\n");
    ScopedEnv path("PATH", dir.path());
    ScopedEnv zone("TZ", "UTC0");
    const std::string cache = dir.file("cache/sleeps.cache");

    const SleepHistory first = read_sleep_history(cache);
    ASSERT_EQ(first.scan.sleeps.size(), 1u);
    EXPECT_EQ(first.scan.sleeps[0].reason.kind, ReasonKind::log_ends);
    const SleepHistory second = read_sleep_history(cache);
    EXPECT_TRUE(second.from_cache) << second.cache_error;
    EXPECT_EQ(second.lines_read, 3u);  // the entry at the cursor, the wake, the cursor
    ASSERT_EQ(second.scan.sleeps.size(), 1u);
    EXPECT_EQ(second.scan.sleeps[0].result, SleepResult::ok);
    EXPECT_EQ(second.scan.sleeps[0].asleep_seconds, 3601.0);

    ASSERT_EQ(unlink(cache.c_str()), 0);
    write_file(dir.file("plain"), dir.file("whole.txt"));
    const SleepHistory whole = read_sleep_history(cache);
    EXPECT_FALSE(whole.from_cache);
    expect_same_sleeps(second.scan, whole.scan);
    EXPECT_EQ(whole.scan.sleeps[0].line, 80002u);
}

// A growing journal read through the cache after every append gives what a
// read of the whole journal gives: attempts left open at a read's end, in
// every phase (before their failure is known, failed, aborted, woken in the
// next append), are taken up again, never frozen as the cache saw them; so
// are logind's words for the next attempt and systemd-sleep's attempts.
TEST(SleepHistory, CachedReadsOfAGrowingJournalEqualWholeReads) {
    const char* const messages[] = {
        "PM: suspend entry (deep)",
        "PM: suspend entry (s2idle)",
        "PM: hibernation entry",
        "Freezing user space processes",
        "Freezing user space processes failed after 20.004 seconds (1 tasks refusing to freeze, wq_busy=0):",
        "task:systemd-journal state:D stack:0 pid:312 ppid:1 flags:0x00000004",
        "PM: Device 0000:03:00.4 failed to suspend: error -110",
        "PM: Some devices failed to suspend, or early wake event detected",
        "PM: Wakeup pending, aborting suspend",
        "Freezing of tasks aborted after 0.003 seconds",
        "ACPI: PM: Waking up from system sleep state S3",
        "PM: suspend exit",
        "usb 1-1: reset high-speed USB device number 2 using xhci_hcd",
        "systemd-logind|Lid closed.",
        "systemd-logind|Suspending...",
        "systemd-logind|The system will suspend now!",
        "elogind-daemon|Power key pressed.",
        "systemd-sleep|Entering sleep state 'suspend'...",
        "systemd-sleep|Failed to put system to sleep. System resumed again: Device or resource busy",
        "systemd-sleep|System returned from sleep state.",
        "acpid|PM: suspend entry (deep)",
        "Linux version 6.1.0-13-amd64",
    };
    constexpr size_t MESSAGE_COUNT = std::size(messages);
    constexpr size_t NEW_BOOT = MESSAGE_COUNT - 1;
    JournalFixture f;
    uint32_t seed = 36;
    auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    char boot = '1';
    int seconds = 0;
    f.append({{boot, seconds, messages[NEW_BOOT]}});
    int differences = 0;
    int warm_reads = 0;
    for (int append = 0; append < 240 && differences == 0; ++append) {
        std::vector<Entry> entries;
        for (uint32_t n = 1 + next_random() % 3; n-- > 0;) {
            const size_t pick = next_random() % (MESSAGE_COUNT + 4);
            // Starts and wakes are the commonest lines; a new boot now and then.
            const size_t message = pick >= MESSAGE_COUNT ? (pick % 2 == 0 ? 0 : 11) : pick;
            if (message == NEW_BOOT) boot = boot == '9' ? '1' : static_cast<char>(boot + 1);
            seconds += 1 + static_cast<int>(next_random() % 4000);
            entries.push_back({boot, seconds, messages[message]});
        }
        f.append(entries);
        const SleepHistory cached = f.read();
        warm_reads += cached.from_cache;
        ScopedEnv path("PATH", f.dir.path());
        const SleepHistory whole = read_journal_history("", {});
        SCOPED_TRACE(testing::Message() << "append " << append << " from cache " << cached.from_cache << " "
                                        << cached.cache_error);
        expect_same_sleeps(cached.scan, whole.scan);
        if (testing::Test::HasFailure()) ++differences;
    }
    EXPECT_GT(warm_reads, 200);  // the cache was used, not read around
}

// A journal without a line for any boot: a journal that answered well holds
// none for this boot either, so dmesg is read at once; one that failed is
// asked again with -k alone (a journalctl refusing the services' matches),
// then for this boot (one refusing "-b all").
TEST(SleepHistory, WithoutJournalLinesDmesgIsRead) {
    struct Case {
        const char* what;
        const char* journal;  // after noting its arguments
        size_t journal_runs;
    };
    const Case cases[] = {
        {"a journal without entries", "echo '-- No entries --'\n", 1},
        {"a journal that fails", "exit 1\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string runs = dir.file("runs");
        write_script(dir.file("journalctl"), "echo \"$*\" >> '" + runs + "'\n" + c.journal);
        write_script(dir.file("dmesg"), "echo '[  100.0] PM: suspend entry (deep)'\necho '[  101.0] PM: suspend exit'\n");
        ScopedEnv path("PATH", dir.path());
        const SleepHistory history = read_sleep_history(dir.file("cache/sleeps.cache"));
        EXPECT_FALSE(history.journal);
        EXPECT_EQ(history.scan.source, "dmesg");
        EXPECT_EQ(history.scan.sleeps.size(), 1u);
        std::istringstream lines(read_file(runs));
        size_t count = 0;
        for (std::string line; std::getline(lines, line);) ++count;
        EXPECT_EQ(count, c.journal_runs) << read_file(runs);
    }
}

// The window's read on a thread of its own: the same sleeps as a read on the
// caller's; a journal that never ends is stopped at once, with nothing
// counted and the cache untouched; a journal without lines gives no sleeps
// and no dmesg.
TEST(SleepHistoryFetch, GivesTheReadsSleepsAndStopsAtOnce) {
    JournalFixture f;
    f.append(THREE_BOOTS);
    ScopedEnv path("PATH", f.dir.path());
    const auto fetched = [](const std::string& cache_path, double stop_after, bool& ended) {
        SleepHistoryFetch fetch;
        EXPECT_TRUE(start_sleep_history_fetch(fetch, cache_path));
        pollfd ready{fetch.task.ready_fd, POLLIN, 0};
        ended = poll(&ready, 1, static_cast<int>(stop_after * 1000)) == 1;
        SleepHistory history;
        if (ended) {
            EXPECT_TRUE(finish_sleep_history_fetch(fetch, history));
            return history;
        }
        stop_sleep_history_fetch(fetch);
        EXPECT_FALSE(finish_sleep_history_fetch(fetch, history)) << "the stop waited for the read";
        return std::move(fetch.history);
    };
    bool ended = false;
    {
        SCOPED_TRACE("a journal of three boots");
        SleepHistoryFetch fetch;
        ASSERT_TRUE(start_sleep_history_fetch(fetch, f.cache_path));
        SleepHistory history;
        ASSERT_TRUE(finish_sleep_history_fetch(fetch, history));
        EXPECT_TRUE(history.journal);
        EXPECT_FALSE(history.scan.interrupted);
        expect_same_sleeps(history.scan, read_sleep_history(f.dir.file("other.cache")).scan);
        EXPECT_TRUE(file_exists(f.cache_path));
    }
    {
        SCOPED_TRACE("a journal that never ends");
        const std::string pid_file = f.dir.file("journal.pid");
        write_script(f.dir.file("journalctl"), "echo $$ > '" + pid_file + "'\nexec /bin/sleep 1000\n");
        const std::string cache = f.dir.file("hanging/sleeps.cache");
        const double before = monotonic_now();
        const SleepHistory history = fetched(cache, 0.3, ended);
        EXPECT_FALSE(ended);
        EXPECT_LT(monotonic_now() - before, 1.3);
        EXPECT_TRUE(history.scan.interrupted);
        EXPECT_TRUE(history.scan.sleeps.empty());
        EXPECT_FALSE(file_exists(cache));
        const pid_t journal = static_cast<pid_t>(std::atol(read_file(pid_file).c_str()));
        ASSERT_GT(journal, 0);
        EXPECT_NE(kill(journal, 0), 0) << "the journal command outlived the stop";
    }
    {
        SCOPED_TRACE("a journal without lines");
        const std::string dmesg_ran = f.dir.file("dmesg.ran");
        write_script(f.dir.file("journalctl"), "echo '-- No entries --'\n");
        write_script(f.dir.file("dmesg"), "/usr/bin/touch '" + dmesg_ran + "'\necho '[ 1.0] PM: suspend entry (deep)'\n");
        const SleepHistory history = fetched(f.dir.file("empty.cache"), 5.0, ended);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(history.journal);
        EXPECT_TRUE(history.scan.sleeps.empty());
        EXPECT_FALSE(file_exists(dmesg_ran)) << "the window's own scan reads dmesg, not the history";
    }
}

}  // namespace

namespace {

// The journal read through sd-journal against journalctl's output of the
// same files: each read of a growing journal gives the same sleeps, lines
// and cache, cold and from the cache (whose cursors the two share).
TEST(SleepHistoryDirect, ReadsOfAGrowingJournalEqualThoseOfJournalctl) {
    JournalFixture f;
    const std::string direct_cache = f.dir.file("direct/dozetrack/sleeps.cache");
    const std::vector<Entry> later = {
        {'4', 9000, "Linux version 6.1.0-13-amd64"},
        // The services' entries come from a read of their own, merged in
        // order; the cursor kept is at times one of theirs.
        {'4', 9099, "systemd-logind|Suspending..."},
        {'4', 9100, "PM: suspend entry (deep)"},
        {'4', 9101, "PM: Device 0000:03:00.4 failed to suspend: error -110"},
        {'4', 9102, "PM: Some devices failed to suspend, or early wake event detected"},
        {'4', 9400, "PM: suspend exit"},
        {'4', 9401, "systemd-sleep|System returned from sleep state."},
        {'5', 12000, "Linux version 6.1.0-13-amd64"},
        {'5', 12100, "PM: suspend entry (s2idle)"},
        // Shown by journalctl as "[N blob data]", and the tab of a message kept.
        {'5', 12101, "usb 1-1: config\tdone, descriptor read/64 ok"},
        {'5', 12102, "usb 1-1: name \x01" "bad"},
        {'5', 12103, "usb 1-1: a long name that ends in DEL\x7f"},
        {'5', 12104, "\x1b[31mred\x1b[0m, \x1b]8;;http://x\alink\x1b]8;;\a and \x1b[1;2Hmoved"},
        {'5', 12105, "\x1b[1mbold\x1b[0m caf\xc3\xa9"},
        {'5', 12106, "C1 \xc2\x85 control"},
        {'5', 12107, "not UTF-8 \xff"},
    };
    std::vector<std::vector<Entry>> appends = {{THREE_BOOTS.begin(), THREE_BOOTS.begin() + 7},
                                               {THREE_BOOTS[7]}};
    for (const Entry& e : later) appends.push_back({e});
    ScopedEnv path("PATH", f.dir.path());
    ScopedEnv zone("TZ", "UTC0");
    for (size_t i = 0; i < appends.size(); ++i) {
        SCOPED_TRACE(i);
        f.append(appends[i]);
        SleepHistory by_command, direct;
        {
            ScopedEnv read("DOZETRACK_JOURNAL_READ", "command");
            by_command = read_sleep_history(f.cache_path);
        }
        const size_t command_runs = f.runs().size();
        {
            ScopedEnv read("DOZETRACK_JOURNAL_READ", "direct:" + f.dir.path());
            direct = read_sleep_history(direct_cache);
        }
        EXPECT_EQ(f.runs().size(), command_runs) << "the direct read ran journalctl";
        EXPECT_TRUE(direct.journal);
        EXPECT_EQ(direct.from_cache, by_command.from_cache) << direct.cache_error << " / " << by_command.cache_error;
        EXPECT_EQ(direct.lines_read, by_command.lines_read);
        expect_same_sleeps(direct.scan, by_command.scan);
        EXPECT_EQ(read_file(direct_cache), read_file(f.cache_path));
    }
}

// Where the direct read cannot be had the journalctl command is read as
// before, and dmesg after a journal without lines: libsystemd that will not
// load (a damaged copy first on the library path), a journal that cannot be
// opened, an empty journal; and a journalctl first on PATH that is not the
// system's own is always run.
TEST(SleepHistoryDirect, FallsBackToTheCommandThenDmesg) {
    JournalFixture f;
    f.append(THREE_BOOTS);
    ASSERT_EQ(mkdir(f.dir.file("libs").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(f.dir.file("libs/libsystemd.so.0"), "not a library\n"));
    TempDir empty;
    write_script(f.dir.file("dmesg"), "echo '[  100.0] PM: suspend entry (deep)'\necho '[  101.0] PM: suspend exit'\n");
    struct Case {
        const char* what;
        EnvChanges env;
        bool journalctl_runs;
        std::string source;
    };
    const Case cases[] = {
        {"no libsystemd",
         {{"DOZETRACK_JOURNAL_READ", "direct:" + f.dir.path()}, {"LD_LIBRARY_PATH", f.dir.file("libs")}},
         true, "journalctl"},
        {"a journal that cannot be opened", {{"DOZETRACK_JOURNAL_READ", "direct:" + f.dir.file("none")}}, true,
         "journalctl"},
        {"an empty journal", {{"DOZETRACK_JOURNAL_READ", "direct:" + empty.path()}}, false, "dmesg"},
        {"a stand-in journalctl first on PATH", {}, true, "journalctl"},
        {"the stand-in, the direct read forced", {{"DOZETRACK_JOURNAL_READ", "direct:" + f.dir.path()}}, false,
         "journalctl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(f.calls, ""));
        EnvChanges env = c.env;
        env["PATH"] = f.dir.path();
        env["TZ"] = "UTC0";
        env["XDG_CACHE_HOME"] = f.dir.file(std::string("cache-") + c.what);
        const RunResult run = run_program({dozetrack_binary(), "--list", "--json"}, env);
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = json::parse(run.out, nullptr, false);
        EXPECT_EQ(doc.value("source", ""), c.source) << run.out;
        EXPECT_EQ(doc["sleeps"].size(), c.source == "dmesg" ? 1u : 3u) << run.out;
        EXPECT_EQ(!f.runs().empty(), c.journalctl_runs);
    }
}

}  // namespace

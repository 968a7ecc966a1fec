// `--list` and `--list --json` of the real program with the recorder's
// records beside a fake journal: a recorded sleep lends the log's its
// exact length and facts, a sleep the log lost is listed all the same, even
// when no log can be read. The JSON is read back with a real JSON parser.
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/recorder/recorder_support.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

// The year of journal stamps comes from the clock: one that stands still
// on 2026-03-01 keeps "Feb 28" in 2026 whenever the test runs.
EnvChanges list_env(const FakeKernelLog& commands) {
    return {{"PATH", commands.path()},
            {"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY},
            {"ASAN_OPTIONS", asan_options_for_preload()}};
}

// The fixture's sleep (30 minutes asleep, 1803 s on the wall clock), moved
// to 2026-02-28 06:53:20 UTC, before the tests' standing clock.
void sleep_in_february(Sysroot& root) {
    write_file(root.path() + "/clocks", "800000000000 800000000000 1772261600000000000\n");
    ASSERT_EQ(root.run({"--record", "pre", "suspend"}).status, 0);
    root.lay("post");
    write_file(root.path() + "/clocks", "2603000000000 803000000000 1772263403000000000\n");
    ASSERT_EQ(root.run({"--record", "post", "suspend"}).status, 0);
}

// A sleep of 2026-02-27 that only the recorder saw.
void record_a_lost_sleep(const Sysroot& root) {
    SleepRecording lost;
    lost.operation = "suspend";
    lost.mem_sleep = "s2idle";
    lost.pre_realtime_ns = int64_t{1772179200} * 1000000000;  // 2026-02-27 08:00:00 UTC
    lost.post_realtime_ns = lost.pre_realtime_ns + int64_t{3600} * 1000000000;
    lost.asleep_ns = int64_t{3598} * 1000000000;
    lost.wake_irq = 9;
    lost.wake_irq_name = "acpi";
    std::filesystem::create_directories(root.records_dir());
    write_file(root.records_path(), encode_recording(lost));
}

// PATH holds the fake commands alone: the shell's own printf prints it.
const char* JOURNAL =
    "printf '%s\\n' "
    "'Feb 28 01:00:00 amd kernel: PM: suspend entry (s2idle)' "
    "'Feb 28 01:10:00 amd kernel: PM: suspend exit' "
    "'Feb 28 06:53:21 amd kernel: PM: suspend entry (s2idle)' "
    "'Feb 28 07:23:22 amd kernel: PM: suspend exit'\n";

TEST(RecorderList, JsonMergesTheRecordingsWithTheLog) {
    Sysroot root("amd_not_reached");
    record_a_lost_sleep(root);
    sleep_in_february(root);
    FakeKernelLog commands;
    commands.journalctl(JOURNAL);
    commands.dmesg("");
    const RunResult run = root.run({"--list", "--json"}, list_env(commands));
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["source"], "journalctl");
    const json& sleeps = doc["sleeps"];
    ASSERT_EQ(sleeps.size(), 3u) << run.out;

    const json& matched = sleeps[0];
    EXPECT_EQ(matched["start_time"], "2026-02-28T06:53:21+00:00");
    EXPECT_EQ(matched["asleep_from"], "recorder");
    EXPECT_DOUBLE_EQ(matched["asleep_seconds"].get<double>(), 1800.0);
    EXPECT_EQ(matched["reason"], "woken by IRQ 1 i8042");
    EXPECT_EQ(matched["line"], 3);
    EXPECT_DOUBLE_EQ(matched["hardware_sleep_seconds"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(matched["hardware_sleep_share"].get<double>(), 0.0);
    EXPECT_EQ(matched["wake_irq"], "1 i8042");
    EXPECT_EQ(matched["wake_sources"], json::array());
    EXPECT_DOUBLE_EQ(matched["energy_before_wh"].get<double>(), 51.23);
    EXPECT_DOUBLE_EQ(matched["energy_after_wh"].get<double>(), 49.71);
    // No upowerd here: the recorder's batteries fill the charge.
    EXPECT_NEAR(matched["charge_before"].get<double>(), 51.23 / 56.0 * 100.0, 1e-3);
    EXPECT_NEAR(matched["charge_after"].get<double>(), 49.71 / 56.0 * 100.0, 1e-3);
    EXPECT_NEAR(matched["drain_per_hour"].get<double>(), (51.23 - 49.71) / 56.0 * 100.0 / (1803.0 / 3600.0), 1e-3);
    // A residency counter of 0 is the deepest state missed.
    EXPECT_EQ(matched["hardware_sleep"], "not reached");
    // The recorder's own fields come after the log's and the battery's; its
    // figure fills the record's hardware_sleep_seconds, after the reason.
    std::vector<std::string> names;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
    for (const auto& item : ordered["sleeps"][0].items()) names.push_back(item.key());
    ASSERT_GE(names.size(), 5u);
    const std::vector<std::string> last_five(names.end() - 5, names.end());
    EXPECT_EQ(last_five, (std::vector<std::string>{"hardware_sleep_share", "wake_irq", "wake_sources",
                                                   "energy_before_wh", "energy_after_wh"}));
    EXPECT_EQ(names.at(11), "hardware_sleep_seconds");

    const json& unrecorded = sleeps[1];
    EXPECT_EQ(unrecorded["asleep_from"], "wall clock");
    for (const char* field : {"hardware_sleep_seconds", "hardware_sleep_share", "wake_irq", "wake_sources",
                              "energy_before_wh", "energy_after_wh"})
        EXPECT_TRUE(unrecorded[field].is_null()) << field;

    const json& lost = sleeps[2];
    EXPECT_EQ(lost["start_time"], "2026-02-27T08:00:00+00:00");
    EXPECT_EQ(lost["end_time"], "2026-02-27T09:00:00+00:00");
    EXPECT_EQ(lost["asleep_from"], "recorder");
    EXPECT_EQ(lost["state"], "s2idle");
    EXPECT_EQ(lost["result"], "ok");
    EXPECT_TRUE(lost["line"].is_null());
    EXPECT_TRUE(lost["start"].is_null());
    EXPECT_EQ(lost["wake_irq"], "9 acpi");
}

TEST(RecorderList, RecordedSleepsShowWhenTheLogHasNoneOrCannotBeRead) {
    struct Case {
        const char* name;
        const char* journal;
        const char* dmesg;
        const char* source;
        bool error;
    };
    const Case cases[] = {
        {"a log without sleeps", "echo 'Feb 28 00:00:00 amd kernel: Linux version 6.12'\n", "", "journalctl", false},
        {"no log at all", "exit 1\n", "exit 1\n", "recorder", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sysroot root("amd_not_reached");
        record_a_lost_sleep(root);
        sleep_in_february(root);
        FakeKernelLog commands;
        commands.journalctl(c.journal);
        commands.dmesg(c.dmesg);
        const RunResult run = root.run({"--list", "--json"}, list_env(commands));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(!run.err.empty(), c.error) << run.err;
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        EXPECT_EQ(doc["source"], c.source);
        ASSERT_EQ(doc["sleeps"].size(), 2u);
        EXPECT_EQ(doc["sleeps"][0]["wake_irq"], "1 i8042");
        EXPECT_EQ(doc["sleeps"][1]["wake_irq"], "9 acpi");

        const RunResult table = root.run({"--list"}, list_env(commands));
        EXPECT_EQ(table.status, 0);
        EXPECT_NE(table.out.find("2026-02-28 06:53:20  2026-02-28 07:23:23  30m 00s  s2idle"), std::string::npos)
            << table.out;
        EXPECT_NE(table.out.find("ok: woken by IRQ 9 acpi"), std::string::npos) << table.out;

        // Both count: the log held none of them.
        const RunResult summary = root.run({"--list", "--summary"}, list_env(commands));
        EXPECT_EQ(summary.status, 0);
        std::istringstream lines(summary.out);
        std::string head, row, machine;
        std::getline(lines, head);
        std::getline(lines, row);
        size_t sleeps = 0, failed = 0;
        std::istringstream(row) >> machine >> sleeps >> failed;
        EXPECT_EQ(sleeps, 2u) << summary.out;
        EXPECT_EQ(failed, 0u) << summary.out;
    }
    // Nothing recorded and no log: the failure, as before.
    Sysroot empty("amd_not_reached");
    FakeKernelLog commands;
    commands.journalctl("exit 1\n");
    commands.dmesg("exit 1\n");
    const RunResult run = empty.run({"--list"}, list_env(commands));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

// A log of another machine (--log) is listed alone: this machine's
// recordings neither fill its sleeps nor join them, and when it cannot be
// read, they do not stand in for it.
TEST(RecorderList, AnotherMachinesLogGetsNoneOfThisMachinesRecordings) {
    Sysroot root("amd_not_reached");
    record_a_lost_sleep(root);
    sleep_in_february(root);
    const std::string log = root.path() + "/other.log";
    write_file(log, "Feb 28 01:00:00 amd kernel: PM: suspend entry (s2idle)\n"
                    "Feb 28 01:10:00 amd kernel: PM: suspend exit\n"
                    "Feb 28 06:53:21 amd kernel: PM: suspend entry (s2idle)\n"
                    "Feb 28 07:23:22 amd kernel: PM: suspend exit\n");
    FakeKernelLog commands;
    commands.journalctl("exit 1\n");
    commands.dmesg("exit 1\n");
    const RunResult run = root.run({"--list", "--json", "--log", log}, list_env(commands));
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    ASSERT_EQ(doc["sleeps"].size(), 2u) << run.out;
    for (const json& sleep : doc["sleeps"]) {
        EXPECT_NE(sleep["asleep_from"], "recorder");
        EXPECT_TRUE(sleep["wake_irq"].is_null());
        EXPECT_TRUE(sleep["hardware_sleep_share"].is_null());
        EXPECT_FALSE(sleep["line"].is_null());
    }
    const RunResult missing = root.run({"--list", "--log", root.path() + "/no.log"}, list_env(commands));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

// The hook (root's records) and a user's --record watch (the user's) saw
// the same sleep: it is listed once, as the hook saw it.
TEST(RecorderList, ASleepBothRecordersSawIsListedOnce) {
    Sysroot root("amd_not_reached");
    sleep_in_february(root);
    SleepRecording watched = root.recordings().at(0);
    watched.operation = "sleep";
    watched.pre_realtime_ns -= 2000000000;  // logind tells before the hooks run
    watched.post_realtime_ns += 1000000000;
    const std::string user = root.path() + "/home/.local/state/dozetrack";
    std::filesystem::create_directories(user);
    write_file(user + "/" + RECORDS_FILE, encode_recording(watched));
    FakeKernelLog commands;
    commands.journalctl("exit 1\n");
    commands.dmesg("exit 1\n");
    const json doc = json::parse(root.run({"--list", "--json"}, list_env(commands)).out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    ASSERT_EQ(doc["sleeps"].size(), 1u);
    EXPECT_EQ(doc["sleeps"][0]["start_time"], "2026-02-28T06:53:20+00:00");
}

// A pre of an earlier boot that no post followed: that boot ended asleep.
TEST(RecorderList, APreOfAnEarlierBootIsAnAttemptWithNoWake) {
    Sysroot root("amd_not_reached");
    ASSERT_EQ(root.run({"--record", "pre", "suspend"}).status, 0);
    write_file(root.path() + "/proc/sys/kernel/random/boot_id", "77777777-0000-4000-8000-000000000000\n");
    FakeKernelLog commands;
    commands.journalctl("exit 1\n");
    commands.dmesg("exit 1\n");
    const RunResult run = root.run({"--list", "--json"}, list_env(commands));
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    ASSERT_EQ(doc["sleeps"].size(), 1u);
    EXPECT_EQ(doc["sleeps"][0]["result"], "no wake recorded");
    EXPECT_TRUE(doc["sleeps"][0]["end_time"].is_null());
}

}  // namespace

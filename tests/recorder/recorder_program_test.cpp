// The real program as the sleep hook calls it (`--record pre|post
// OPERATION`) on fixture trees, and what it keeps: every field of a record,
// the cases of the machines in tests/data/sysroots/, and the records file
// against a pre without post, torn and damaged lines, symlinks, a full disk,
// two hooks at once and the bound.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "recorder/record_line.h"
#include "tests/recorder/recorder_support.h"

namespace {

constexpr double S = 1e9;

TEST(RecorderProgram, EachMachineGivesItsRecord) {
    struct Case {
        const char* tree;
        double asleep_seconds = 0;
        std::optional<double> hardware_sleep_seconds = {};
        HardwareSleepFrom from = HardwareSleepFrom::none;
        bool wrapped = false;
        std::optional<int32_t> wake_irq = {};
        const char* wake_irq_name = "";
        std::vector<std::string> wake_sources = {};  // most first
        size_t batteries = 0;
        std::optional<double> energy_before_wh = {}, energy_after_wh = {};
        std::optional<double> charge_before_ah = {}, charge_after_ah = {};
        std::optional<uint64_t> success_growth = {};
    };
    const Case cases[] = {
        {.tree = "intel_lpit_wrap", .asleep_seconds = 7200, .hardware_sleep_seconds = 7100,
         .from = HardwareSleepFrom::lpit, .wrapped = true, .wake_irq = 9, .wake_irq_name = "acpi",
         .wake_sources = {"PNP0C0D:00", "0000:00:14.0"}, .batteries = 1, .energy_before_wh = 38.12,
         .energy_after_wh = 37.48, .success_growth = 1},
        {.tree = "amd_not_reached", .asleep_seconds = 1800, .hardware_sleep_seconds = 0,
         .from = HardwareSleepFrom::last_hw_sleep, .wrapped = false, .wake_irq = 1, .wake_irq_name = "i8042",
         .batteries = 1, .energy_before_wh = 51.23, .energy_after_wh = 49.71, .success_growth = 1},
        {.tree = "no_battery", .asleep_seconds = 28798, .wake_sources = {"0000:00:14.0"}, .batteries = 0,
         .success_growth = 1},
        {.tree = "two_batteries", .asleep_seconds = 35996, .batteries = 2, .energy_before_wh = 35.4,
         .energy_after_wh = 34.26, .success_growth = 1},
        {.tree = "charge_only", .asleep_seconds = 7199, .batteries = 1, .charge_before_ah = 3.652,
         .charge_after_ah = 3.59, .success_growth = 1},
        {.tree = "no_suspend_stats", .asleep_seconds = 598, .batteries = 1, .energy_before_wh = 40.0,
         .energy_after_wh = 39.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Sysroot root(c.tree);
        root.sleep_once();
        const std::vector<SleepRecording> recordings = root.recordings();
        ASSERT_EQ(recordings.size(), 1u);
        const SleepRecording& r = recordings[0];
        EXPECT_TRUE(r.woke);
        EXPECT_EQ(r.operation, "suspend");
        EXPECT_FALSE(r.boot_id.empty());
        EXPECT_GT(r.post_realtime_ns, r.pre_realtime_ns);
        ASSERT_TRUE(r.asleep_ns);
        EXPECT_DOUBLE_EQ(static_cast<double>(*r.asleep_ns) / S, c.asleep_seconds);
        if (c.hardware_sleep_seconds) {
            ASSERT_TRUE(r.hardware_sleep_us);
            EXPECT_DOUBLE_EQ(static_cast<double>(*r.hardware_sleep_us) / 1e6, *c.hardware_sleep_seconds);
        } else {
            EXPECT_FALSE(r.hardware_sleep_us);
        }
        EXPECT_EQ(r.hardware_sleep_from, c.from);
        EXPECT_EQ(r.hardware_sleep_wrapped, c.wrapped);
        EXPECT_EQ(r.wake_irq, c.wake_irq);
        EXPECT_EQ(r.wake_irq_name, c.wake_irq ? c.wake_irq_name : "");
        std::vector<std::string> names;
        for (const WakeSourceRise& rise : r.wake_sources) names.push_back(rise.name);
        EXPECT_EQ(names, c.wake_sources);
        EXPECT_EQ(r.batteries.size(), c.batteries);
        const BatteryTotals totals = battery_totals(r);
        const auto near = [](const std::optional<double>& got, const std::optional<double>& want) {
            return got.has_value() == want.has_value() && (!got || std::fabs(*got - *want) < 1e-9);
        };
        EXPECT_TRUE(near(totals.energy_before_wh, c.energy_before_wh));
        EXPECT_TRUE(near(totals.energy_after_wh, c.energy_after_wh));
        EXPECT_TRUE(near(totals.charge_before_ah, c.charge_before_ah));
        EXPECT_TRUE(near(totals.charge_after_ah, c.charge_after_ah));
        EXPECT_EQ(r.success_growth, c.success_growth);
        EXPECT_EQ(r.fail_growth, c.success_growth ? std::optional<uint64_t>(0) : std::nullopt);
        EXPECT_FALSE(file_exists(root.records_dir() + "/" + PENDING_FILE)) << "the post took the pre's readings";
    }
}

TEST(RecorderProgram, FilesAreMadeWithTheirModesAndNoOutput) {
    Sysroot root("amd_not_reached");
    const RunResult pre = root.run({"--record", "pre", "suspend"});
    EXPECT_EQ(pre.status, 0);
    EXPECT_EQ(pre.out + pre.err, "");
    root.lay("post");
    const RunResult post = root.run({"--record", "post", "suspend"});
    EXPECT_EQ(post.out + post.err, "");
    struct stat status{};
    ASSERT_EQ(stat(root.records_dir().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(root.records_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(RecorderProgram, PreWithoutPostIsKeptAsAnAttempt) {
    Sysroot root("amd_not_reached");
    ASSERT_EQ(root.run({"--record", "pre", "suspend"}).status, 0);
    // A minute on, the same boot, no post in between: the first pre never came back.
    write_file(root.path() + "/clocks", "860000000000 860000000000 1798700060000000000\n");
    ASSERT_EQ(root.run({"--record", "pre", "suspend"}).status, 0);
    std::vector<SleepRecording> recordings = root.recordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_FALSE(recordings[0].woke);
    EXPECT_EQ(recordings[0].pre_realtime_ns, int64_t{1798700000} * 1000000000);
    EXPECT_FALSE(recordings[0].asleep_ns);

    // A pre, then a new boot: the post of another boot has nothing to compare.
    write_file(root.path() + "/proc/sys/kernel/random/boot_id", "77777777-0000-4000-8000-000000000000\n");
    ASSERT_EQ(root.run({"--record", "post", "suspend"}).status, 0);
    recordings = root.recordings();
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_FALSE(recordings[1].woke);
    EXPECT_EQ(recordings[1].pre_realtime_ns, int64_t{1798700060} * 1000000000);

    // A post with no pre at all writes nothing.
    ASSERT_EQ(root.run({"--record", "post", "suspend"}).status, 0);
    EXPECT_EQ(root.recordings().size(), 2u);
}

TEST(RecorderProgram, TornAndDamagedLinesAreSkippedAndTheRestRead) {
    SleepRecording kept;
    kept.operation = "suspend";
    kept.pre_realtime_ns = 1000;
    kept.post_realtime_ns = 2000;
    kept.asleep_ns = 1000;
    const std::string good = encode_recording(kept);
    std::string flipped = good;
    flipped[good.find("suspend")] = 'S';  // one byte changed: the check refuses it
    struct Case {
        const char* name;
        std::string file;
        size_t intact_before;
        size_t skipped;
    };
    const Case cases[] = {
        {"torn last line", good + good.substr(0, good.size() / 2), 1, 1},
        {"one byte changed", good + flipped + good, 2, 1},
        {"a line without its check", good + "dozetrack-sleep 1 kind=sleep pre=1 post=2\n", 1, 1},
        {"bytes of another file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe\n", 14) + good, 1, 2},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sysroot root("amd_not_reached");
        std::filesystem::create_directories(root.records_dir());
        ASSERT_TRUE(write_file(root.records_path(), c.file));
        size_t skipped = 0;
        EXPECT_EQ(root.recordings(&skipped).size(), c.intact_before);
        EXPECT_EQ(skipped, c.skipped);
        root.sleep_once();
        skipped = 0;
        const std::vector<SleepRecording> after = root.recordings(&skipped);
        ASSERT_EQ(after.size(), c.intact_before + 1) << "the new record starts on a line of its own";
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_TRUE(after.back().woke);
        EXPECT_EQ(after.back().wake_irq, 1);
        const RunResult status = root.run({"--record", "status"});
        EXPECT_NE(status.out.find(std::to_string(c.intact_before + 1) + " sleep(s)"), std::string::npos) << status.out;
    }
}

TEST(RecorderProgram, SymlinksItDidNotMakeAreNeverFollowed) {
    struct Case {
        const char* name;
        bool link_directory;  // else the records file
    };
    for (const Case& c : {Case{"records file", false}, Case{"records directory", true}}) {
        SCOPED_TRACE(c.name);
        Sysroot root("amd_not_reached");
        const std::string target = root.path() + "/elsewhere";
        mkdir(target.c_str(), 0755);
        ASSERT_TRUE(write_file(target + "/" + RECORDS_FILE, "precious\n"));
        mkdir((root.path() + "/var").c_str(), 0755);
        mkdir((root.path() + "/var/lib").c_str(), 0755);
        if (c.link_directory) {
            ASSERT_EQ(symlink(target.c_str(), root.records_dir().c_str()), 0);
        } else {
            mkdir(root.records_dir().c_str(), 0755);
            ASSERT_EQ(symlink((target + "/" + RECORDS_FILE).c_str(), root.records_path().c_str()), 0);
        }
        const RunResult pre = root.run({"--record", "pre", "suspend"});
        root.lay("post");
        const RunResult post = root.run({"--record", "post", "suspend"});
        EXPECT_EQ(post.status, 1);
        EXPECT_NE(post.err.find("not"), std::string::npos) << post.err;
        EXPECT_EQ(read_file(target + "/" + RECORDS_FILE), "precious\n");
        if (c.link_directory) {
            EXPECT_EQ(pre.status, 1);
            EXPECT_FALSE(file_exists(target + "/" + PENDING_FILE));
        }
    }
}

// A file-size limit stands in for a full disk: the write that crosses it
// is cut short (EFBIG instead of ENOSPC, the same short write), which is
// how a full disk tears a record.
TEST(RecorderProgram, FullDiskTakesBackTheTornRecordAndKeepsThePre) {
    Sysroot root("amd_not_reached");
    root.sleep_once();
    const std::string before = read_file(root.records_path());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(root.run({"--record", "pre", "suspend"}).status, 0);
    // The limit just above the file's size: the next record starts to go in
    // and cannot end.
    const size_t blocks = before.size() / 512 + 1;
    const RunResult full = run_program(
        {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
         dozetrack_binary(), "--record", "post", "suspend"},
        {{"DOZETRACK_SYSROOT", root.path()}, {"HOME", root.path() + "/home"}});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write"), std::string::npos) << full.err;
    EXPECT_EQ(read_file(root.records_path()), before) << "no torn part is left behind";
    EXPECT_TRUE(file_exists(root.records_dir() + "/" + PENDING_FILE)) << "the pre waits for a post that can write";
    ASSERT_EQ(root.run({"--record", "post", "suspend"}).status, 0);
    size_t skipped = 0;
    EXPECT_EQ(root.recordings(&skipped).size(), 2u);
    EXPECT_EQ(skipped, 0u);
}

// systemd runs every hook at once, and suspend-then-hibernate runs the
// hooks once for each of its steps.
TEST(RecorderProgram, TwoHooksAtOnceGiveOneRecordPerStep) {
    Sysroot root("intel_lpit_wrap");
    const auto both = [&root](const std::string& action, const std::string& step) {
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < 2; ++i) {
            children.push_back(std::make_unique<ChildProcess>());
            ASSERT_TRUE(children.back()->start(
                {dozetrack_binary(), "--record", action, "suspend-then-hibernate"},
                {{"DOZETRACK_SYSROOT", root.path()}, {"HOME", root.path() + "/home"}, {"SYSTEMD_SLEEP_ACTION", step}}));
        }
        for (auto& child : children) EXPECT_EQ(child->wait(10), 0) << child->err();
    };
    both("pre", "suspend");
    root.lay("post");
    both("post", "suspend");
    both("pre", "hibernate");
    write_file(root.path() + "/clocks", "20000000000000 4030000000000 1798722000000000000\n");
    both("post", "hibernate");
    size_t skipped = 0;
    const std::vector<SleepRecording> recordings = root.recordings(&skipped);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].step, "suspend");
    EXPECT_EQ(recordings[1].step, "hibernate");
    for (const SleepRecording& r : recordings) {
        EXPECT_TRUE(r.woke);
        EXPECT_EQ(r.operation, "suspend-then-hibernate");
    }
    EXPECT_FALSE(recordings[1].hardware_sleep_us) << "a hibernation has no low-power S0 time";
}

TEST(RecorderProgram, TheFileKeepsTheNewestTenThousand) {
    Sysroot root("amd_not_reached");
    std::filesystem::create_directories(root.records_dir());
    std::string lines;
    const size_t written = MAX_RECORDINGS + REWRITE_SLACK;
    for (size_t i = 0; i < written; ++i) {
        SleepRecording old;
        old.operation = "suspend";
        old.pre_realtime_ns = static_cast<int64_t>(i);
        old.post_realtime_ns = static_cast<int64_t>(i) + 1;
        lines += encode_recording(old);
    }
    ASSERT_TRUE(write_file(root.records_path(), lines));
    root.sleep_once();
    const std::vector<SleepRecording> recordings = root.recordings();
    ASSERT_EQ(recordings.size(), MAX_RECORDINGS);
    EXPECT_EQ(recordings.front().pre_realtime_ns, static_cast<int64_t>(written + 1 - MAX_RECORDINGS));
    EXPECT_EQ(recordings.back().wake_irq, 1);
    size_t lines_left = 0;
    for (char c : read_file(root.records_path())) lines_left += c == '\n';
    EXPECT_EQ(lines_left, MAX_RECORDINGS) << "rewritten through a temporary file";
    EXPECT_FALSE(file_exists(root.records_path() + ".new"));
}

TEST(RecorderProgram, OffStopsTheHookAndStatusSaysSo) {
    Sysroot root("amd_not_reached");
    const std::string hook = root.path() + "/usr/lib/systemd/system-sleep/dozetrack";
    EXPECT_NE(root.run({"--record", "status"}).out.find("hook: not installed"), std::string::npos);
    std::filesystem::create_directories(root.path() + "/usr/lib/systemd/system-sleep");
    ASSERT_TRUE(write_script(hook, "exit 0"));

    const RunResult off = root.run({"--record", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(root.run({"--record", "status"}).out.find("hook: " + hook + ", off"), std::string::npos);
    root.sleep_once();
    EXPECT_TRUE(root.recordings().empty());

    EXPECT_EQ(root.run({"--record", "on"}).status, 0);
    root.lay("pre");
    root.sleep_once();
    EXPECT_EQ(root.recordings().size(), 1u);
    const std::string status = root.run({"--record", "status"}).out;
    EXPECT_NE(status.find("hook: " + hook + ", on"), std::string::npos) << status;
    EXPECT_NE(status.find(root.records_path() + ", 1 sleep(s)"), std::string::npos) << status;
    EXPECT_NE(status.find("last: 2026-12-31 06:53:20, suspend s2idle, asleep 30m 00s, HW sleep 0%, wake IRQ 1 i8042"),
              std::string::npos)
        << status;
}

TEST(RecorderProgram, WrongCallsAreRefusedAndWriteNothing) {
    const std::vector<std::vector<std::string>> calls = {
        {"--record"}, {"--record", "pre"}, {"--record", "pre", "nap"}, {"--record", "post", "suspend", "x"},
        {"--record", "sometimes"}, {"--record", "status", "now"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.size() > 1 ? call[1] : "bare");
        Sysroot root("amd_not_reached");
        const RunResult run = root.run(call);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("dozetrack: record: "), std::string::npos);
        EXPECT_FALSE(file_exists(root.records_dir()));
    }
}

}  // namespace

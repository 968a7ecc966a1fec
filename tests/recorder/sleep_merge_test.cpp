// The log's sleeps and the recorded ones as one list, as a table: which
// recording goes with which log sleep, what it lends it, and where the
// sleeps the log lost go.
#include "recorder/sleep_merge.h"

namespace {

constexpr double T = 1798700000.0;  // 2026-12-31 06:53:20 UTC

SleepRecord log_sleep(std::optional<double> start, std::optional<double> end, SleepResult result = SleepResult::ok) {
    SleepRecord sleep;
    sleep.state = "s2idle";
    sleep.start_time = start;
    sleep.end_time = end;
    if (start && end) sleep.asleep_seconds = *end - *start, sleep.asleep_from = AsleepFrom::wall_clock;
    sleep.result = result;
    sleep.line = 1;
    return sleep;
}

SleepRecording recorded(double pre, std::optional<double> post, int32_t irq = 9) {
    SleepRecording recording;
    recording.operation = "suspend";
    recording.mem_sleep = "s2idle";
    recording.pre_realtime_ns = static_cast<int64_t>(pre * 1e9);
    recording.woke = post.has_value();
    if (post) {
        recording.post_realtime_ns = static_cast<int64_t>(*post * 1e9);
        recording.asleep_ns = static_cast<int64_t>((*post - pre - 1.5) * 1e9);
        recording.wake_irq = irq;
        recording.wake_irq_name = "acpi";
    }
    return recording;
}

// One merged sleep in a word: "log", "log+rec" (matched) or "rec" (the log lost it).
std::string shape(const MergedSleeps& merged) {
    std::string out;
    for (size_t i = 0; i < merged.sleeps.size(); ++i) {
        if (!out.empty()) out += " ";
        const bool in_log = merged.sleeps[i].line != 0;
        out += in_log && merged.recordings[i] ? "log+rec" : in_log ? "log" : "rec";
    }
    return out;
}

TEST(SleepMerge, RecordingsGoWithTheLogSleepTheyFit) {
    struct Case {
        const char* name;
        std::vector<SleepRecord> log;
        std::vector<SleepRecording> recordings;
        const char* shape;
    };
    const Case cases[] = {
        {"nothing recorded", {log_sleep(T, T + 60)}, {}, "log"},
        {"matched: pre before the entry, post after the exit", {log_sleep(T, T + 60)}, {recorded(T - 3, T + 62)}, "log+rec"},
        {"a stamp's whole second: pre just after it", {log_sleep(T, T + 60)}, {recorded(T + 0.8, T + 60.5)}, "log+rec"},
        {"pre too long before the entry", {log_sleep(T, T + 60)}, {recorded(T - 600, T + 61)}, "rec log"},
        {"post before the log's wake", {log_sleep(T, T + 600)}, {recorded(T - 1, T + 60)}, "rec log"},
        {"the log lost a sleep between two", {log_sleep(T, T + 60), log_sleep(T + 7200, T + 7300)},
         {recorded(T + 3600, T + 3700)}, "log rec log"},
        {"lost after the last, and the log empty", {}, {recorded(T, T + 60), recorded(T + 100, std::nullopt)}, "rec rec"},
        {"a failed attempt and its retry: each its own recording", {log_sleep(T, T + 2, SleepResult::failed), log_sleep(T + 3, T + 60)},
         {recorded(T - 1, T + 2.5), recorded(T + 2.7, T + 61)}, "log+rec log+rec"},
        {"a log sleep without a wall clock keeps its place", {log_sleep(std::nullopt, std::nullopt), log_sleep(T, T + 60)},
         {recorded(T - 1, T + 61)}, "log log+rec"},
        {"a pre with no post matches a sleep with no wake", {log_sleep(T, std::nullopt, SleepResult::no_wake_recorded)},
         {recorded(T - 1, std::nullopt)}, "log+rec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergedSleeps merged = merge_recordings(c.log, c.recordings);
        ASSERT_EQ(merged.sleeps.size(), merged.recordings.size());
        EXPECT_EQ(shape(merged), c.shape);
    }
}

TEST(SleepMerge, ARecordingLendsItsLengthAndWakeWithoutOverwritingTheLog) {
    SleepRecord failed = log_sleep(T + 1000, T + 1002, SleepResult::failed);
    failed.reason = {.kind = ReasonKind::device_failed, .subject = "0000:03:00.4", .error = -110};
    SleepRecording no_irq = recorded(T + 999, T + 1003);
    no_irq.wake_irq.reset();
    SleepRecording reached = recorded(T - 1, T + 61);
    reached.hardware_sleep_us = 59'000'000;  // of 60.5 s asleep
    const MergedSleeps merged = merge_recordings({log_sleep(T, T + 60), failed}, {reached, no_irq});
    ASSERT_EQ(merged.sleeps.size(), 2u);
    const SleepRecord& ok = merged.sleeps[0];
    EXPECT_EQ(ok.asleep_from, AsleepFrom::recorder);
    EXPECT_DOUBLE_EQ(*ok.asleep_seconds, 60.5);
    EXPECT_EQ(ok.reason.kind, ReasonKind::woken_by);
    EXPECT_EQ(ok.reason.subject, "IRQ 9 acpi");
    ASSERT_TRUE(ok.hardware_sleep_share);
    EXPECT_NEAR(*ok.hardware_sleep_share, 59.0 / 60.5, 1e-9);
    EXPECT_FALSE(merged.sleeps[1].hardware_sleep_share);
    EXPECT_EQ(merged.sleeps[1].result, SleepResult::failed);
    EXPECT_EQ(merged.sleeps[1].reason.subject, "0000:03:00.4") << "the log's own reason stays";
    EXPECT_EQ(merged.sleeps[1].line, 1u);
}

// The result says what woke it: the kernel's IRQ, else the wakeup source
// that counted a wakeup.
TEST(SleepMerge, TheResultNamesTheIrqElseTheSourceThatCountedAWakeup) {
    const std::vector<WakeSourceRise> lid_and_usb = {{"PNP0C0D:00", 2, 1}, {"0000:00:14.0", 5, 0}};
    struct Case {
        const char* name;
        std::optional<int32_t> irq;
        const char* irq_name;
        std::vector<WakeSourceRise> sources;
        const char* woken_by;  // "": the log's result stays without a reason
    };
    const Case cases[] = {
        {"IRQ and its name", 9, "acpi", lid_and_usb, "IRQ 9 acpi"},
        {"IRQ without a name", 9, "", {}, "IRQ 9"},
        {"no IRQ: the source that woke", std::nullopt, "", lid_and_usb, "PNP0C0D:00"},
        {"events alone woke nothing", std::nullopt, "", {{"0000:00:14.0", 5, 0}}, ""},
        {"nothing known", std::nullopt, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepRecording recording = recorded(T - 1, T + 61);
        recording.wake_irq = c.irq;
        recording.wake_irq_name = c.irq_name;
        recording.wake_sources = c.sources;
        for (const bool log_lost_it : {false, true}) {
            const MergedSleeps merged =
                merge_recordings(log_lost_it ? std::vector<SleepRecord>{} : std::vector{log_sleep(T, T + 60)}, {recording});
            ASSERT_EQ(merged.sleeps.size(), 1u);
            const SleepReason& reason = merged.sleeps[0].reason;
            EXPECT_EQ(reason.kind, *c.woken_by ? ReasonKind::woken_by : ReasonKind::none) << log_lost_it;
            EXPECT_EQ(reason.subject, c.woken_by) << log_lost_it;
        }
    }
}

TEST(SleepMerge, ASleepTheLogLostReadsAsTheRecorderSawIt) {
    SleepRecording hibernated = recorded(T, T + 3600);
    hibernated.operation = "suspend-then-hibernate";
    hibernated.step = "hibernate";
    SleepRecording failed = recorded(T + 7200, T + 7201);
    failed.fail_growth = 1;
    failed.success_growth = 0;
    const MergedSleeps merged =
        merge_recordings({}, {recorded(T - 7200, T - 3600), hibernated, failed, recorded(T + 9000, std::nullopt)});
    ASSERT_EQ(merged.sleeps.size(), 4u);
    EXPECT_EQ(merged.sleeps[0].kind, SleepKind::suspend);
    EXPECT_EQ(merged.sleeps[0].state, "s2idle");
    EXPECT_EQ(merged.sleeps[0].result, SleepResult::ok);
    EXPECT_EQ(merged.sleeps[0].asleep_from, AsleepFrom::recorder);
    EXPECT_EQ(merged.sleeps[0].line, 0u);
    EXPECT_DOUBLE_EQ(*merged.sleeps[0].start_time, T - 7200);
    EXPECT_EQ(merged.sleeps[1].kind, SleepKind::hibernate);
    EXPECT_EQ(merged.sleeps[1].state, "");
    EXPECT_EQ(merged.sleeps[2].result, SleepResult::failed);
    EXPECT_EQ(merged.sleeps[3].result, SleepResult::no_wake_recorded);
    EXPECT_FALSE(merged.sleeps[3].end_time);
}

}  // namespace

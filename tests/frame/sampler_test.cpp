// The sampler's schedule and wait arithmetic over a simulated clock, and
// the stop-signal handler.
#include "frame/sampler.h"

#include "frame/process_exit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/options.h"
#include "tests/support/temp_dir.h"

namespace {

timespec at(time_t seconds, long nanoseconds) { return timespec{seconds, nanoseconds}; }

TEST(SamplerClock, ElapsedCountsWholeMilliseconds) {
    struct Case {
        timespec start, now;
        double expected;
    };
    const Case cases[] = {
        {at(0, 0), at(0, 999999), 0.0},
        {at(0, 0), at(0, 1000000), 0.001},
        {at(1, 999999999), at(2, 0), 0.0},
        {at(0, 0), at(1, 500999999), 1.5},
        {at(5, 900000000), at(7, 100000000), 1.2},
        {at(100, 0), at(3700, 250000), 3600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now.tv_sec << "." << c.now.tv_nsec);
        EXPECT_DOUBLE_EQ(elapsed_seconds(c.start, c.now), c.expected);
    }
}

TEST(SamplerClock, DeadlineKeepsNanosecondsBelowOneSecond) {
    struct Case {
        timespec now;
        double wait;
        timespec expected;
    };
    const Case cases[] = {
        {at(10, 900000000), 0.25, at(11, 150000000)},
        {at(10, 0), 0.5, at(10, 500000000)},
        {at(10, 999999999), 0.000000001, at(11, 0)},
        {at(10, 500000000), 3.5, at(14, 0)},
        {at(10, 1), 2147484.0, at(2147494, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        timespec deadline = wait_deadline(c.now, c.wait);
        EXPECT_EQ(deadline.tv_sec, c.expected.tv_sec);
        EXPECT_NEAR(static_cast<double>(deadline.tv_nsec), static_cast<double>(c.expected.tv_nsec), 1.0);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
    }
    // An absurd interval still gives a deadline far in the future, not an overflow.
    timespec far = wait_deadline(at(10, 0), 1e300);
    EXPECT_GT(far.tv_sec, 10 + 2147483 * 100L);
    EXPECT_EQ(poll_timeout_ms(remaining_seconds(far, at(10, 0))), 2147483647);
    EXPECT_DOUBLE_EQ(remaining_seconds(wait_deadline(at(3, 0), 0.75), at(3, 0)), 0.75);
    EXPECT_LT(remaining_seconds(at(3, 0), at(3, 1)), 0.0);
}

TEST(SamplerClock, PollTimeoutRoundsUpAndIsCapped) {
    struct Case {
        double remaining;
        int expected;
    };
    const Case cases[] = {
        {0.0000001, 1},
        {0.0009999, 1},
        {0.5, 501},
        {1.0, 1001},
        {2147483.0, 2147483001},
        {2147483.0001, 2147483647},
        {1e12, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining);
        EXPECT_EQ(poll_timeout_ms(c.remaining), c.expected);
    }
}

TEST(SamplerPlanPass, DecidesFromOneReading) {
    const SamplerPlan logging{true, false, 0.5};
    const SamplerPlan shot{false, true, 5.0};
    const SamplerPlan both{true, true, 0.5};
    const SamplerPlan both_hourly{true, true, 3600.0};
    struct Case {
        const char* label;
        SamplerPlan plan;
        double next_sample, elapsed;
        bool screenshot, sample;
        double next_after, wait;
        FirstScan scan = FirstScan::done;
    };
    const Case cases[] = {
        {"not yet due", logging, 0.5, 0.2, false, false, 0.5, 0.3},
        {"due", logging, 0.5, 0.5, false, true, 1.0, 0.5},
        {"a little late", logging, 0.5, 0.7, false, true, 1.0, 0.3},
        {"a whole period late", logging, 0.5, 1.0, false, true, 1.5, 0.5},
        {"after a stall", logging, 0.5, 3.2, false, true, 3.7, 0.5},
        {"screenshot pending", shot, 0.0, 0.3, false, false, 0.0, 1.7},
        {"screenshot due", shot, 0.0, 2.0, true, false, 0.0, 0.0},
        {"sample before settling", both, 1.5, 1.0, false, false, 1.5, 0.5},
        {"last sample before settling", both, 1.5, 1.5, false, true, 2.0, 0.5},
        {"settling before the next sample", both, 2.5, 1.6, false, false, 2.5, 0.4},
        {"screenshot wins over a due sample", both, 2.0, 2.0, true, false, 2.0, 0.0},
        {"long period waits for the screenshot", both_hourly, 3600.0, 0.001, false, false, 3600.0, 1.999},
        // While the first scan runs, the capture waits for it up to the limit.
        {"scan running before settling", shot, 0.0, 1.0, false, false, 0.0, 9.0, FirstScan::running},
        {"scan running after settling", shot, 0.0, 2.5, false, false, 0.0, 7.5, FirstScan::running},
        {"scan running at the limit", shot, 0.0, 10.0, true, false, 0.0, 0.0, FirstScan::running},
        {"samples go on while the scan runs", both, 2.5, 2.1, false, false, 2.5, 0.4, FirstScan::running},
        {"scan done after settling", shot, 0.0, 4.2, true, false, 0.0, 0.0, FirstScan::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double next_sample = c.next_sample;
        SamplerPass pass = plan_pass(c.plan, next_sample, c.elapsed, c.scan);
        EXPECT_EQ(pass.screenshot, c.screenshot);
        EXPECT_EQ(pass.sample, c.sample);
        EXPECT_DOUBLE_EQ(next_sample, c.next_after);
        if (!c.screenshot) {
            EXPECT_NEAR(pass.wait_seconds, c.wait, 1e-9);
        }
    }
}

// A simulated monotonic clock. A poll lasts its whole timeout unless a stop
// signal or the end of the first scan wakes it first; one poll can be made
// to return late (a stall), and polls can be interrupted by signals that
// request nothing.
struct FakeEnv {
    static constexpr int64_t START_NS = 1000 * 1000000000LL;
    int64_t clock_ns = START_NS;
    std::vector<double> samples;  // seconds since start
    std::vector<int> timeouts;
    double stop_at = std::numeric_limits<double>::infinity();
    double stall_from = std::numeric_limits<double>::infinity();  // a poll running past this...
    double stall_until = 0;                                        // ...returns only now
    double scan_done_at = 0;  // when the application marks its first scan done
    int interrupt_every = 0;  // every n-th poll fails with EINTR halfway
    bool stopped = false;
    long readings = 0;

    double seconds() const { return static_cast<double>(clock_ns - START_NS) / 1e9; }
    void set_seconds(double t) { clock_ns = START_NS + std::llround(t * 1e9); }

    timespec now() {
        ++readings;
        return timespec{static_cast<time_t>(clock_ns / 1000000000), static_cast<long>(clock_ns % 1000000000)};
    }
    void take_sample() { samples.push_back(seconds()); }
    FirstScan first_scan() const { return seconds() >= scan_done_at ? FirstScan::done : FirstScan::running; }
    bool stop_requested() {
        if (readings > 1000000) {  // spinning without waiting: end the test
            ADD_FAILURE() << "the sampler spins at " << seconds() << " s";
            return true;
        }
        return stopped;
    }
    int poll(int timeout_ms) {
        timeouts.push_back(timeout_ms);
        if (timeouts.size() > 100000) stopped = true;  // a spinning sampler ends the test
        EXPECT_GT(timeout_ms, 0);
        double end = seconds() + timeout_ms / 1000.0;
        if (stop_at <= end) {
            set_seconds(std::max(stop_at, seconds()));
            stopped = true;
            return 1;
        }
        if (seconds() < scan_done_at && scan_done_at <= end) {
            set_seconds(scan_done_at);
            return 1;
        }
        if (interrupt_every > 0 && timeouts.size() % interrupt_every == 0) {
            clock_ns += static_cast<int64_t>(timeout_ms) * 500000;
            errno = EINTR;
            return -1;
        }
        if (end > stall_from) {
            stall_from = std::numeric_limits<double>::infinity();
            set_seconds(stall_until);
            return 0;
        }
        set_seconds(end);
        return 0;
    }
};

// Every sample lies within a few milliseconds after its due moment.
void expect_samples_near(const std::vector<double>& samples, const std::vector<double>& due) {
    ASSERT_EQ(samples.size(), due.size());
    for (size_t i = 0; i < due.size(); ++i) {
        EXPECT_GE(samples[i], due[i] - 1e-9) << i;
        EXPECT_LE(samples[i], due[i] + 0.005) << i;
    }
}

TEST(SamplerSchedule, RowsEveryIntervalWithoutDrift) {
    for (double interval : {0.5, 0.1}) {
        SCOPED_TRACE(interval);
        FakeEnv env;
        env.stop_at = 20.2 * interval;
        EXPECT_EQ(run_sampler_schedule(SamplerPlan{true, false, interval}, env), SamplerEnd::stop_requested);
        std::vector<double> due;
        for (int k = 0; k <= 20; ++k) due.push_back(interval * k);
        expect_samples_near(env.samples, due);
        EXPECT_NEAR(env.seconds(), env.stop_at, 1e-9);  // the stop is noticed at once
        EXPECT_LE(env.timeouts.size(), 2 * due.size());  // no busy waiting
    }
}

TEST(SamplerSchedule, ScreenshotAtSettleWithSamplesBeforeIt) {
    struct Case {
        const char* label;
        SamplerPlan plan;
        std::vector<double> due;
    };
    const Case cases[] = {
        {"half-second samples", {true, true, 0.5}, {0.0, 0.5, 1.0, 1.5}},
        {"hourly samples", {true, true, 3600.0}, {0.0}},
        {"0.7 s samples", {true, true, 0.7}, {0.0, 0.7, 1.4}},
        {"no logging", {false, true, 5.0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeEnv env;
        EXPECT_EQ(run_sampler_schedule(c.plan, env), SamplerEnd::screenshot_due);
        expect_samples_near(env.samples, c.due);
        EXPECT_GE(env.seconds(), 2.0);
        EXPECT_LE(env.seconds(), 2.005);
    }
}

// A capture due while the first scan runs comes when the scan ends, or at
// the limit; samples and stops are served meanwhile, without busy waiting.
TEST(SamplerSchedule, ScreenshotWaitsForTheFirstScan) {
    struct Case {
        const char* label;
        SamplerPlan plan;
        double scan_done_at;
        double stop_at;
        SamplerEnd end;
        double ends_at;
        std::vector<double> due;
    };
    const double never = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"scan ends before settling", {false, true, 5.0}, 0.5, never, SamplerEnd::screenshot_due, 2.0, {}},
        {"scan ends after settling", {false, true, 5.0}, 4.25, never, SamplerEnd::screenshot_due, 4.25, {}},
        {"scan never ends", {false, true, 5.0}, never, never, SamplerEnd::screenshot_due, 10.0, {}},
        {"samples while waiting", {true, true, 0.5}, 3.3, never, SamplerEnd::screenshot_due, 3.3,
         {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}},
        {"stop while waiting", {true, true, 3600.0}, never, 5.0, SamplerEnd::stop_requested, 5.0, {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeEnv env;
        env.scan_done_at = c.scan_done_at;
        env.stop_at = c.stop_at;
        EXPECT_EQ(run_sampler_schedule(c.plan, env), c.end);
        EXPECT_GE(env.seconds(), c.ends_at - 1e-9);
        EXPECT_LE(env.seconds(), c.ends_at + 0.005);
        expect_samples_near(env.samples, c.due);
        EXPECT_LE(env.timeouts.size(), 2 * c.due.size() + 4);  // no busy waiting
    }
}

TEST(SamplerSchedule, StallGivesOneRowThenPeriodFromThere) {
    FakeEnv env;
    env.stall_from = 2.5;  // the wait after the sample at 2 s returns only at 5.5 s
    env.stall_until = 5.5;
    env.stop_at = 7.9;
    run_sampler_schedule(SamplerPlan{true, false, 1.0}, env);
    expect_samples_near(env.samples, {0.0, 1.0, 2.0, 5.5, 6.5, 7.5});
}

TEST(SamplerSchedule, StopDuringALongWaitEndsAtOnce) {
    FakeEnv env;
    env.stop_at = 1.234;
    EXPECT_EQ(run_sampler_schedule(SamplerPlan{true, false, 3600.0}, env), SamplerEnd::stop_requested);
    EXPECT_EQ(env.samples.size(), 1u);
    ASSERT_EQ(env.timeouts.size(), 1u);
    EXPECT_EQ(env.timeouts[0], 3600001);
    EXPECT_NEAR(env.seconds(), 1.234, 1e-9);
}

TEST(SamplerSchedule, StopBeforeTheFirstPassAfterTheFirstRow) {
    FakeEnv env;
    env.stopped = true;  // the signal came during start-up
    EXPECT_EQ(run_sampler_schedule(SamplerPlan{true, true, 0.5}, env), SamplerEnd::stop_requested);
    EXPECT_EQ(env.samples.size(), 1u);
    EXPECT_TRUE(env.timeouts.empty());
}

TEST(SamplerSchedule, InterruptedPollsAreRetriedWithoutChangingTheSchedule) {
    FakeEnv env;
    env.interrupt_every = 2;
    env.stop_at = 3.1;
    run_sampler_schedule(SamplerPlan{true, true, 0.5}, env);
    expect_samples_near(env.samples, {0.0, 0.5, 1.0, 1.5});
}

// A deadline beyond the poll cap is waited for in capped polls, never in a spin.
TEST(SamplerSchedule, HugeIntervalPollsInCappedSteps) {
    FakeEnv env;
    env.stop_at = 5e6;
    run_sampler_schedule(SamplerPlan{true, false, 1e300}, env);
    EXPECT_EQ(env.samples.size(), 1u);
    ASSERT_EQ(env.timeouts.size(), 3u);  // 2147483.647 s, twice, then the stop
    for (int timeout : env.timeouts) EXPECT_EQ(timeout, 2147483647);
}

// Sums of 0.001 or 0.1 land a hair past whole milliseconds; such a wait must
// still sleep rather than spin until the clock moves on.
TEST(SamplerSchedule, MillisecondIntervalTakesAtMostOneSamplePerPass) {
    FakeEnv env;
    env.stop_at = 0.0505;
    run_sampler_schedule(SamplerPlan{true, false, 0.001}, env);
    // Each poll rounds up by a millisecond, so rows come every 1-2 ms.
    EXPECT_GE(env.samples.size(), 25u);
    EXPECT_LE(env.samples.size(), 51u);
    EXPECT_LE(env.samples.size(), env.timeouts.size() + 1);
    for (size_t i = 1; i < env.samples.size(); ++i) EXPECT_GT(env.samples[i], env.samples[i - 1]);
}

// The wait loop alone: EINTR repeats the poll with what is left, until the
// deadline; any other outcome ends it.
TEST(SamplerWait, RetriesOnlyAfterEintr) {
    struct ScriptedEnv {
        std::vector<int> results;  // poll results in order; -2 means -1 with EINTR
        std::vector<int> timeouts;
        int64_t now_ms = 0;
        timespec now() const { return timespec{static_cast<time_t>(now_ms / 1000), static_cast<long>(now_ms % 1000) * 1000000}; }
        int poll(int timeout_ms) {
            timeouts.push_back(timeout_ms);
            now_ms += 100;
            int result = results.at(timeouts.size() - 1);
            if (result == -2) {
                errno = EINTR;
                return -1;
            }
            errno = EBADF;
            return result;
        }
    };
    struct Case {
        const char* label;
        std::vector<int> results;
        std::vector<int> timeouts;
    };
    const Case cases[] = {
        {"time-out", {0}, {1001}},
        {"input ready", {1}, {1001}},
        {"other error", {-1}, {1001}},
        {"interrupted twice", {-2, -2, 0}, {1001, 901, 801}},
        {"interrupted until the deadline", {-2, -2, -2, -2, -2, -2, -2, -2, -2, -2}, {1001, 901, 801, 701, 601, 501, 401, 301, 201, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedEnv env;
        env.results = c.results;
        wait_for_deadline(timespec{1, 0}, env);
        EXPECT_EQ(env.timeouts, c.timeouts);
    }
    // A deadline already reached still gets its one shortest poll, so that
    // the sampler never spins.
    ScriptedEnv past;
    past.results = {0};
    past.now_ms = 1000;
    wait_for_deadline(timespec{1, 0}, past);
    EXPECT_EQ(past.timeouts, std::vector<int>{1});
}

// A wake pipe in the process-wide stop state for one test, removed after it.
struct TestWakePipe {
    int ends[2] = {-1, -1};
    TestWakePipe() {
        EXPECT_EQ(pipe2(ends, O_NONBLOCK), 0);
        stop_state().wake_read = ends[0];
        stop_state().wake_write = ends[1];
    }
    ~TestWakePipe() {
        stop_state().stop_flag = 0;
        stop_state().wake_read = -1;
        stop_state().wake_write = -1;
        close(ends[0]);
        close(ends[1]);
    }
};

// The handler touches the flag and the pipe only, and leaves errno alone.
TEST(StopSignal, SetsFlagAndWakesThePipe) {
    StopState& state = stop_state();
    TestWakePipe pipe;
    const int* ends = pipe.ends;
    errno = ENOENT;
    on_stop_signal(SIGTERM);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(state.stop_flag.load(), 1);
    char bytes[4];
    ASSERT_EQ(read(ends[0], bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], 1);

    // Without a pipe only the flag is set.
    state.stop_flag = 0;
    state.wake_write = -1;
    on_stop_signal(SIGINT);
    EXPECT_EQ(state.stop_flag.load(), 1);
    EXPECT_EQ(read(ends[0], bytes, sizeof bytes), -1);

    // A full pipe does not block the handler.
    state.wake_write = ends[1];
    for (int i = 0; i < 100000; ++i) on_stop_signal(SIGTERM);
}

// Marking the first scan done wakes a waiting sampler without asking it to stop.
TEST(FirstScanHook, MarkWakesWithoutStopping) {
    TestWakePipe pipe;
    expect_first_scan();
    mark_first_scan_done();
    EXPECT_EQ(stop_state().stop_flag.load(), 0);
    char bytes[4];
    EXPECT_EQ(read(pipe.ends[0], bytes, sizeof bytes), 1);
}

// What the application's last action saw of the log, for the finish test.
struct ExitWitness {
    std::string log;
    std::string seen;
};
ExitWitness& exit_witness() {
    static ExitWitness witness;
    return witness;
}
void copy_log_at_exit() { write_file(exit_witness().seen, read_file(exit_witness().log)); }

std::vector<std::string> one_value() { return {"1"}; }

// The exit status of `pid`, or -1 when it has not ended within ten seconds.
int wait_briefly(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) {
            usleep(10000);
            continue;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The finish after each stop signal, in a child process of its own (it
// ends the process): the application's action (stopping its commands),
// then exactly one shutdown row, then status 0. A SIGHUP that was ignored
// at start (nohup) stays ignored.
TEST(SamplerFinish, StopSignalsEndWithTheRowThenTheAction) {
    struct Case {
        const char* label;
        std::vector<int> signals;  // sent in order, a little apart
        bool hup_ignored_at_start;
    };
    const Case cases[] = {
        {"SIGTERM", {SIGTERM}, false},
        {"SIGINT", {SIGINT}, false},
        {"SIGHUP", {SIGHUP}, false},
        {"SIGHUP under nohup, then SIGTERM", {SIGHUP, SIGTERM}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        exit_witness() = {dir.file("log.csv"), dir.file("seen.csv")};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.hup_ignored_at_start) std::signal(SIGHUP, SIG_IGN);
            common_options().logging_path = exit_witness().log;
            common_options().interval_seconds = 3600;
            set_before_exit(copy_log_at_exit);
            install_signal_dispositions();
            start_background(nullptr, 0, "app", {"one"}, one_value);
            for (int signal_number : c.signals) {
                usleep(200000);
                raise(signal_number);
            }
            for (;;) pause();  // the sampler ends the process
        }
        EXPECT_EQ(wait_briefly(pid), 0);
        std::string log = read_file(exit_witness().log);
        EXPECT_EQ(log.rfind("timestamp,app,event,one\n", 0), 0u) << log;
        EXPECT_EQ(log.find(",app,sample,1\n"), 24u + 20u) << log;
        EXPECT_NE(log.find(",app,shutdown,\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
        // The action came before the row.
        EXPECT_EQ(read_file(exit_witness().seen), log.substr(0, log.find(",app,shutdown,") - 20)) << log;
    }
}

}  // namespace

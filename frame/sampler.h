#pragma once
// The background sampler: CSV rows every interval, the settled screenshot,
// and the stop signals. Exists only with --logging or --screenshot.
#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <time.h>
#include <vector>

#include "frame/screenshot.h"

// The application's sample values, one text per sample field, in field order.
using SampleProvider = std::vector<std::string> (*)();

// Starting and stopping

// Run right after the main window exists and before it is mapped: wake pipe,
// sample log (exit status 2 when it cannot be opened), detached sampler
// thread. Does nothing without --logging and --screenshot. The stop signals
// reach it through install_signal_dispositions (frame/process_exit.h), run
// before any thread starts.
void start_background(Display* display, Window window, const std::string& app_name,
                      const std::vector<std::string>& sample_field_names, SampleProvider provider);

// The same for a mode without a window (`--list`): with --logging, the wake
// pipe, the sample log (exit status 2 when it cannot be opened) and a
// sampler that only writes rows; a stop ends the process by its signal once
// the commands are stopped and the closing row is written. Nothing without
// --logging.
void start_logging_background(const std::string& app_name, const std::vector<std::string>& sample_field_names,
                              SampleProvider provider);

// Run on the main thread before it closes the display: waits for a capture
// in progress, and keeps the sampler off the display from then on.
void stop_background_display_use();

// Hooks for the application

// Called before start_background by an application that will call
// mark_first_scan_done(): a screenshot then waits for its first scan.
// Without it the first scan counts as done, as for a frame alone.
void expect_first_scan();

// The first kernel log scan has ended and its redraw was flushed. Main
// thread; wakes a sampler that waits to capture.
void mark_first_scan_done();

// Where a capture finds the application's retained copy of the window.
// nullptr (the default): always the window itself; may be set any time.
void set_frame_source(FrameSource source);

// The stop flag and the wake pipe (-1 until created). Written by the signal
// handler on any thread; read by the sampler thread.
struct StopState {
    std::atomic<int> stop_flag{0};
    std::atomic<int> stop_signal{0};  // the first stop's signal
    std::atomic<int> wake_read{-1};
    std::atomic<int> wake_write{-1};
};
StopState& stop_state();

// A stop for the sampler (SIGINT/SIGTERM/SIGHUP, through the process's
// handler): sets the stop flag and writes one byte to the wake pipe, nothing
// else. The sampler drains the pipe after a wake.
void on_stop_signal(int signal_number);

// The schedule (pure; the sampler runs it over the monotonic clock)

// The screenshot is taken this long after the sampler started...
inline constexpr double SETTLE_SECONDS = 2.0;
// ...or, while the first scan runs, when it ends, but never later than this:
// a hung log command must not hang a scripted capture.
inline constexpr double SCAN_WAIT_LIMIT_SECONDS = 10.0;
// Beyond this many seconds a wait polls with the largest int timeout.
inline constexpr double POLL_CAP_SECONDS = 2147483.0;
inline constexpr int POLL_CAP_MILLISECONDS = 2147483647;

// What the sampler was asked to do.
struct SamplerPlan {
    bool logging = false;
    bool screenshot = false;
    double interval_seconds = 5.0;
};

// Whether the application's first scan has ended (see expect_first_scan).
enum class FirstScan { running, done };

// One pass's decision, made from one clock reading.
struct SamplerPass {
    bool screenshot = false;    // capture now; the sampler then ends
    bool sample = false;        // take a sample, then wait
    double wait_seconds = 0.0;  // not above 0: no wait
};

// Whole milliseconds from `start` to `now`, in seconds.
double elapsed_seconds(const timespec& start, const timespec& now);

// Decides one pass at `elapsed`. A due sample advances `next_sample` by one
// interval, or restarts the period from `elapsed` when the sampler fell a
// whole period behind; missed samples are not made up. The screenshot is
// due at SETTLE_SECONDS, or at SCAN_WAIT_LIMIT_SECONDS while the first scan
// runs (its end wakes the sampler).
SamplerPass plan_pass(const SamplerPlan& plan, double& next_sample, double elapsed,
                      FirstScan first_scan = FirstScan::done);

// `now` plus `wait_seconds`, nanoseconds kept below one second.
timespec wait_deadline(const timespec& now, double wait_seconds);

// Seconds from `now` to `deadline`; not above 0 once it has passed.
double remaining_seconds(const timespec& deadline, const timespec& now);

// The poll timeout for a remaining wait: truncated milliseconds plus one, so
// that a wait never ends early; POLL_CAP_MILLISECONDS beyond POLL_CAP_SECONDS.
int poll_timeout_ms(double remaining_seconds);

// How the sampler loop ended.
enum class SamplerEnd { stop_requested, screenshot_due };

// The sampler loop over a clock of the caller's choosing. `env` provides
// now() (monotonic timespec), take_sample(), stop_requested(), first_scan()
// and poll(timeout_ms) (poll's result, errno set when it fails).
template <typename Env>
SamplerEnd run_sampler_schedule(const SamplerPlan& plan, Env& env);

// Implementation of the templates

// Waits until `deadline` or a wake-up, in one poll repeated only after
// EINTR. The first poll is always made: a wait far below a millisecond (a
// next sample a hair past the millisecond, from sums like 0.1 + 0.1 + 0.1)
// would otherwise be over at once, and the sampler would spin until the
// millisecond ends.
template <typename Env>
void wait_for_deadline(const timespec& deadline, Env& env) {
    for (bool first = true;; first = false) {
        double remaining = remaining_seconds(deadline, env.now());
        if (remaining <= 0 && !first) return;
        if (env.poll(poll_timeout_ms(remaining > 0 ? remaining : 0)) < 0 && errno == EINTR) continue;
        return;
    }
}

template <typename Env>
SamplerEnd run_sampler_schedule(const SamplerPlan& plan, Env& env) {
    const timespec start = env.now();
    double next_sample = 0.0;
    if (plan.logging) {
        env.take_sample();
        next_sample = plan.interval_seconds;
    }
    for (;;) {
        if (env.stop_requested()) return SamplerEnd::stop_requested;
        SamplerPass pass = plan_pass(plan, next_sample, elapsed_seconds(start, env.now()), env.first_scan());
        if (pass.screenshot) return SamplerEnd::screenshot_due;
        if (pass.sample) env.take_sample();
        if (pass.wait_seconds > 0) wait_for_deadline(wait_deadline(env.now(), pass.wait_seconds), env);
    }
}

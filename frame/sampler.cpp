#include "frame/sampler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame/options.h"
#include "frame/process_exit.h"
#include "frame/sample_log.h"
#include "frame/screenshot.h"

namespace {

// Longer waits are cut to this (some 31 years) so that the deadline and
// the nanoseconds to it stay representable; they are polled in capped steps
// anyway.
constexpr double LONGEST_WAIT_SECONDS = 1e9;
constexpr long NANOSECONDS_PER_SECOND = 1000000000L;

// What the sampler thread needs, copied: the option record and the
// application's strings may be destroyed while the detached thread runs on.
struct SamplerConfig {
    Display* display = nullptr;
    Window window = 0;
    SamplerPlan plan;
    std::string screenshot_path;
    int32_t verbosity = 0;
    SampleProvider provider = nullptr;
    bool stop_ends_by_signal = false;  // a stop ends the process by its signal, not status 0
};

// Whether the sampler may still reach the display. The main thread closes
// it before leaving main; a capture must neither overlap that nor follow it.
struct DisplayGate {
    std::mutex lock;  // sampler thread during a capture; main thread before closing
    bool closed = false;
};

DisplayGate& display_gate() {
    static DisplayGate gate;
    return gate;
}

// What the application hooked in. Set on the main thread, read by the
// sampler thread, hence atomic.
struct BackgroundHooks {
    std::atomic<bool> first_scan_running{false};
    std::atomic<FrameSource> frame_source{nullptr};
};

BackgroundHooks& background_hooks() {
    static constinit BackgroundHooks hooks;
    return hooks;
}

// One byte to the wake pipe, when there is one; async-signal-safe.
void wake_sampler() {
    int fd = stop_state().wake_write.load();
    if (fd < 0) return;
    const char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
}

// Empties the wake pipe, so that the next wait waits again; a stop that
// woke the sampler has set the stop flag before its byte was written.
void drain_wake_pipe(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

// The real clock, wake pipe, stop flag and sample log.
struct SystemEnv {
    const SamplerConfig& config;

    timespec now() const {
        timespec reading {};
        clock_gettime(CLOCK_MONOTONIC, &reading);
        return reading;
    }
    void take_sample() const {
        std::lock_guard<std::mutex> guard(log_lock());
        std::vector<std::string> values = config.provider();
        write_row(values, "sample");
    }
    bool stop_requested() const { return stop_state().stop_flag.load() != 0; }
    FirstScan first_scan() const {
        return background_hooks().first_scan_running.load() ? FirstScan::running : FirstScan::done;
    }
    int poll(int timeout_ms) const {
        pollfd wake {stop_state().wake_read.load(), POLLIN, 0};
        int ready = ::poll(&wake, 1, timeout_ms);
        if (ready > 0) drain_wake_pipe(wake.fd);
        return ready;
    }
};

// The process's one way out: the application's commands stopped, the
// closing row, then the end without exit hooks (their steps have just run).
[[noreturn]] void finish(int status) {
    leave_process(status);
}

// Captures the window under the display lock and ends the process; returns
// only when the main thread has already closed the display.
void take_screenshot(const SamplerConfig& config) {
    DisplayGate& gate = display_gate();
    std::lock_guard<std::mutex> guard(gate.lock);
    if (gate.closed) return;
    XLockDisplay(config.display);
    std::string error;
    bool written = capture_window_png(config.display, config.window, config.screenshot_path, error,
                                      background_hooks().frame_source.load());
    XUnlockDisplay(config.display);
    if (!written) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        finish(1);
    }
    if (config.verbosity >= 0) std::fprintf(stderr, "screenshot written to %s\n", config.screenshot_path.c_str());
    finish(0);
}

// After the way out's steps, the stop's own signal ends the process, as it
// would have without a sampler.
[[noreturn]] void finish_by_stop_signal() {
    run_exit_steps();
    const int signal_number = stop_state().stop_signal.load();
    if (signal_number > 0) {
        signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal_number);
    }
    _exit(128 + signal_number);
}

void sampler_main(SamplerConfig config) {
    SystemEnv env {config};
    if (run_sampler_schedule(config.plan, env) == SamplerEnd::screenshot_due) take_screenshot(config);
    else if (config.stop_ends_by_signal) finish_by_stop_signal();
    else finish(0);
}

void start_sampler_thread(SamplerConfig config) {
    try {
        std::thread(sampler_main, std::move(config)).detach();
    } catch (const std::system_error& failure) {
        // Without the thread nothing would act on a stop signal or take the screenshot.
        std::fprintf(stderr, "error: cannot start the sampler thread: %s\n", failure.what());
        std::exit(1);
    }
}

// The wait after a pass: up to the next sample, or to the screenshot when
// that comes first.
double wait_for(const SamplerPlan& plan, double next_sample, double elapsed, double screenshot_at) {
    if (plan.screenshot && !plan.logging) return screenshot_at - elapsed;
    if (plan.screenshot && next_sample >= screenshot_at) return screenshot_at - elapsed;
    return next_sample - elapsed;
}

// Both ends close-on-exec and non-blocking; left at -1 when pipe2 fails.
void open_wake_pipe() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    stop_state().wake_read.store(ends[0]);
    stop_state().wake_write.store(ends[1]);
}

// Opens the sample log when --logging was given; exit status 2 when it cannot be.
void open_sample_log(const std::string& path, const std::string& app_name,
                     const std::vector<std::string>& field_names) {
    if (path.empty()) return;
    std::string error;
    if (!open_log(path, app_name, field_names, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        std::exit(2);
    }
    // A normal exit writes the closing row after the commands are stopped.
    std::atexit(run_exit_steps);
}

}  // namespace

StopState& stop_state() {
    static constinit StopState state;
    return state;
}

void on_stop_signal(int signal_number) {
    int saved_errno = errno;
    int none = 0;
    stop_state().stop_signal.compare_exchange_strong(none, signal_number);
    stop_state().stop_flag.store(1);
    wake_sampler();
    errno = saved_errno;
}

void expect_first_scan() { background_hooks().first_scan_running.store(true); }

void mark_first_scan_done() {
    background_hooks().first_scan_running.store(false);
    wake_sampler();
}

void set_frame_source(FrameSource source) { background_hooks().frame_source.store(source); }

void start_background(Display* display, Window window, const std::string& app_name,
                      const std::vector<std::string>& sample_field_names, SampleProvider provider) {
    const CommonOptions& options = common_options();
    if (options.logging_path.empty() && options.screenshot_path.empty()) return;
    open_wake_pipe();
    open_sample_log(options.logging_path, app_name, sample_field_names);
    // The stop signals were set up before any thread started
    // (install_signal_dispositions); from here the sampler answers them.
    SamplerConfig config;
    config.display = display;
    config.window = window;
    config.plan = {!options.logging_path.empty(), !options.screenshot_path.empty(), options.interval_seconds};
    config.screenshot_path = options.screenshot_path;
    config.verbosity = options.verbosity;
    config.provider = provider;
    start_sampler_thread(std::move(config));
}

void start_logging_background(const std::string& app_name, const std::vector<std::string>& sample_field_names,
                              SampleProvider provider) {
    const CommonOptions& options = common_options();
    if (options.logging_path.empty()) return;
    open_wake_pipe();
    open_sample_log(options.logging_path, app_name, sample_field_names);
    SamplerConfig config;
    config.plan = {true, false, options.interval_seconds};
    config.provider = provider;
    config.stop_ends_by_signal = true;
    start_sampler_thread(std::move(config));
}

void stop_background_display_use() {
    DisplayGate& gate = display_gate();
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.closed = true;
}

double elapsed_seconds(const timespec& start, const timespec& now) {
    int64_t nanoseconds = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * NANOSECONDS_PER_SECOND +
                          (now.tv_nsec - start.tv_nsec);
    return static_cast<double>(nanoseconds / 1000000) / 1000.0;
}

SamplerPass plan_pass(const SamplerPlan& plan, double& next_sample, double elapsed, FirstScan first_scan) {
    const double screenshot_at = first_scan == FirstScan::done ? SETTLE_SECONDS : SCAN_WAIT_LIMIT_SECONDS;
    SamplerPass pass;
    if (plan.screenshot && elapsed >= screenshot_at) {
        pass.screenshot = true;
        return pass;
    }
    if (plan.logging && elapsed >= next_sample) {
        pass.sample = true;
        next_sample += plan.interval_seconds;
        if (elapsed >= next_sample) next_sample = elapsed + plan.interval_seconds;
    }
    pass.wait_seconds = wait_for(plan, next_sample, elapsed, screenshot_at);
    return pass;
}

timespec wait_deadline(const timespec& now, double wait_seconds) {
    double wait = std::clamp(wait_seconds, 0.0, LONGEST_WAIT_SECONDS);
    auto whole = static_cast<time_t>(wait);
    auto nanoseconds = static_cast<long>((wait - static_cast<double>(whole)) * 1e9);
    timespec deadline {now.tv_sec + whole, now.tv_nsec + nanoseconds};
    if (deadline.tv_nsec >= NANOSECONDS_PER_SECOND) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= NANOSECONDS_PER_SECOND;
    }
    return deadline;
}

double remaining_seconds(const timespec& deadline, const timespec& now) {
    int64_t nanoseconds = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * NANOSECONDS_PER_SECOND +
                          (deadline.tv_nsec - now.tv_nsec);
    return static_cast<double>(nanoseconds) / 1e9;
}

int poll_timeout_ms(double remaining_seconds) {
    if (remaining_seconds > POLL_CAP_SECONDS) return POLL_CAP_MILLISECONDS;
    return static_cast<int>(remaining_seconds * 1000.0) + 1;
}

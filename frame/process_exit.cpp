#include "frame/process_exit.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "frame/options.h"
#include "frame/sample_log.h"
#include "frame/sampler.h"

namespace {

// Set once on the main thread before any other thread starts; read by the
// handler on any thread, hence atomic.
struct ExitState {
    std::atomic<void (*)()> before_exit{nullptr};
    std::atomic<bool> stops_to_sampler{false};
    std::atomic<bool> ignored_at_start[NSIG] = {};
};

ExitState& exit_state() {
    static constinit ExitState state;
    return state;
}

void run_before_exit() {
    if (void (*action)() = exit_state().before_exit.load()) action();
}

// SIGINT, SIGTERM, SIGHUP. With a sampler the stop is its job (flag and
// wake pipe; a sampler that starts later sees the flag at once). Without
// one the commands are stopped and the signal does what it would have done.
void on_exit_signal(int signal_number) {
    ExitState& state = exit_state();
    if (state.stops_to_sampler.load()) {
        on_stop_signal(signal_number);
        return;
    }
    if (state.ignored_at_start[signal_number].load()) return;
    run_before_exit();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

bool ignored_now(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void catch_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_dispositions(StopAnswer answer) {
    ExitState& state = exit_state();
    const CommonOptions& options = common_options();
    state.stops_to_sampler.store(!options.logging_path.empty() ||
                                 (answer == StopAnswer::sampler_when_asked && !options.screenshot_path.empty()));
    signal(SIGPIPE, SIG_IGN);
    for (int signal_number : {SIGINT, SIGTERM}) {
        state.ignored_at_start[signal_number].store(ignored_now(signal_number));
        catch_signal(signal_number);
    }
    if (!ignored_now(SIGHUP)) catch_signal(SIGHUP);  // the terminal that started it closed
    static const bool hooked = std::atexit(run_exit_steps) == 0;  // once, whatever the calls
    (void)hooked;
}

void set_before_exit(void (*action)()) { exit_state().before_exit.store(action); }

void run_exit_steps() {
    run_before_exit();
    close_with_shutdown_row();
}

void leave_process(int status) {
    run_exit_steps();
    _exit(status);
}

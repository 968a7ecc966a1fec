#pragma once
// Every signal disposition of the process, and its one ordered way out:
// the application's commands stopped, the sample log's shutdown row
// written, then the end.
#include <cstdint>

// Run once on the main thread after the options are parsed and before any
// other thread starts: SIGPIPE ignored (a reader that went away must not end
// the program); SIGINT, SIGTERM and SIGHUP caught (SIGHUP only when it is not
// ignored, so that nohup keeps working). With --logging or --screenshot a
// stop is the sampler's to carry out (it ends the process with status 0,
// however early the stop came); otherwise a stop ends the process by the
// signal's default action once the commands are stopped, and a signal that
// was ignored at start stays ignored.
//
// A mode without a window (`--list`) passes StopAnswer::process: its stops
// end the process by the signal whatever the options. With --logging they
// go to the logging-only sampler it starts (start_logging_background), which
// writes the closing row first; --screenshot has nothing to capture there.
enum class StopAnswer : uint8_t { sampler_when_asked, process };
void install_signal_dispositions(StopAnswer answer = StopAnswer::sampler_when_asked);

// The application's part of the way out, run first (stop its commands).
// Must be async-signal-safe and callable from any thread. nullptr for none.
// Set before install_signal_dispositions.
void set_before_exit(void (*action)());

// The steps of the way out, once each however often and from wherever they
// run: the before-exit action, then the shutdown row. A normal exit (return
// from main, std::exit) runs them as its exit hook.
void run_exit_steps();

// The way out from anywhere but a normal exit (the sampler's end):
// run_exit_steps, then _exit(status) without the exit hooks.
[[noreturn]] void leave_process(int status);

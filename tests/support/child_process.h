#pragma once
// Runs a program (usually the built dozetrack) with a chosen environment,
// its standard output and error going to files the test can read any time.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Environment changes over the test's own: a value sets, nullopt removes.
// DISPLAY is always removed, DBUS_SYSTEM_BUS_ADDRESS names no bus and
// DOZETRACK_SYSROOT and XDG_STATE_HOME hold no sleep records, unless
// set here.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const EnvChanges& env = {});

    // Waits up to timeout_seconds; the exit code, 128 + signal, or -1 on time-out.
    int wait(double timeout_seconds);
    bool running();
    void send_signal(int signal_number);
    pid_t pid() const { return pid_; }

    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far

    // Polls until standard output contains `text`; false on time-out.
    bool wait_for_output(const std::string& text, double timeout_seconds) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string dir_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts, waits and collects in one step.
RunResult run_program(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      double timeout_seconds = 30.0);

// The same with standard input and output on a pseudo-terminal `columns`
// wide and 24 rows high (columns 0: a terminal that tells no size), as in a
// terminal window; `out` is what the terminal was sent, each "\r\n" of its
// line discipline read back as "\n". Standard error goes to a file.
RunResult run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env, unsigned short columns,
                          double timeout_seconds = 30.0);

// The path of the built program.
std::string dozetrack_binary();

// The test's ASAN_OPTIONS with the runtime's link-order check off, for a
// program run with a library preloaded (the fixed clock) before it.
std::string asan_options_for_preload();

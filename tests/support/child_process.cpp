#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> build_environment(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    env.erase("DISPLAY");  // tests never reach the session's display
    // ...nor the machine's system bus and its upowerd: a test gives its own.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/dozetrack-test-bus";
    // ...nor the sleep recorder's records of this machine or its user.
    env["DOZETRACK_SYSROOT"] = "/nonexistent/dozetrack-test-root";
    env["XDG_STATE_HOME"] = "/nonexistent/dozetrack-test-state";
    for (const auto& [name, value] : changes) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) result.push_back(name + "=" + value);
    return result;
}

// argv and envp for exec: pointers into `strings`, null at the end.
std::vector<char*> exec_pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const EnvChanges& env) {
    std::string pattern = "/tmp/dozetrack-child-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    dir_ = pattern;
    std::vector<std::string> env_strings = build_environment(env);
    std::vector<char*> env_ptrs = exec_pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs = exec_pointers(args);
    std::string out_path = dir_ + "/out", err_path = dir_ + "/err";
    // PATH lookup must use the child's PATH (fake journalctl/dmesg come first there).
    std::string path_value;
    for (const std::string& s : env_strings)
        if (s.rfind("PATH=", 0) == 0) path_value = s.substr(5);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Close-on-exec: the program gets these as 0, 1 and 2 only.
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close_range(3, ~0U, 0);  // nothing else from the test's own environment
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        environ = env_ptrs.data();
        if (!path_value.empty()) setenv("PATH", path_value.c_str(), 1);
        execvp(arg_ptrs[0], arg_ptrs.data());
        _exit(127);
    }
    pid_ = pid;
    status_ = -1;
    return true;
}

int ChildProcess::wait(double timeout_seconds) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    double deadline = now_seconds() + timeout_seconds;
    for (;;) {
        int raw = 0;
        pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (now_seconds() >= deadline) return -1;
        usleep(5000);
    }
}

bool ChildProcess::running() { return pid_ > 0 && wait(0) < 0; }

void ChildProcess::send_signal(int signal_number) {
    if (pid_ > 0 && status_ < 0) kill(pid_, signal_number);
}

std::string ChildProcess::out() const { return dir_.empty() ? "" : slurp(dir_ + "/out"); }
std::string ChildProcess::err() const { return dir_.empty() ? "" : slurp(dir_ + "/err"); }

bool ChildProcess::wait_for_output(const std::string& text, double timeout_seconds) const {
    double deadline = now_seconds() + timeout_seconds;
    while (now_seconds() < deadline) {
        if (out().find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return out().find(text) != std::string::npos;
}

RunResult run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                      double timeout_seconds) {
    ChildProcess child;
    RunResult result;
    if (!child.start(argv, env)) return result;
    result.status = child.wait(timeout_seconds);
    result.out = child.out();
    result.err = child.err();
    return result;
}

RunResult run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env, unsigned short columns,
                          double timeout_seconds) {
    RunResult result;
    std::string pattern = "/tmp/dozetrack-terminal-XXXXXX";
    if (!mkdtemp(pattern.data())) return result;
    const std::string err_path = pattern + "/err";
    winsize size{};
    size.ws_col = columns;
    size.ws_row = columns > 0 ? 24 : 0;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env_strings = build_environment(env);
    std::vector<char*> env_ptrs = exec_pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs = exec_pointers(args);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);  // the terminal's own process group, as a shell's job has
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0) _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err, 2);
        close_range(3, ~0U, 0);
        environ = env_ptrs.data();
        execv(arg_ptrs[0], arg_ptrs.data());
        _exit(127);
    }
    close(slave);
    if (pid < 0) {
        close(master);
        return result;
    }
    // The terminal's end reads EIO once the program and everything it
    // started have closed their side.
    std::string shown;
    const double deadline = now_seconds() + timeout_seconds;
    for (char buffer[4096]; now_seconds() < deadline;) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0 && !(got < 0 && errno == EINTR)) break;
        if (got > 0) shown.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    int raw = 0;
    if (now_seconds() >= deadline) kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    result.status = now_seconds() >= deadline ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    for (size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos;) shown.erase(at, 1);
    result.out = shown;
    result.err = slurp(err_path);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}

std::string dozetrack_binary() { return DOZETRACK_BINARY; }

std::string asan_options_for_preload() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
}

#include "log/log_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// The process groups of the commands now running, for the exit paths. A
// scan runs one command at a time; the slots leave room to spare.
constexpr size_t GROUP_SLOTS = 4;
std::atomic<pid_t>& group_slot(size_t index) {
    static std::atomic<pid_t> slots[GROUP_SLOTS];  // written by the main thread, read by any
    return slots[index];
}

void remember_group(pid_t group) {
    for (size_t i = 0; i < GROUP_SLOTS; ++i) {
        pid_t empty = 0;
        if (group_slot(i).compare_exchange_strong(empty, group)) return;
    }
}

void forget_group(pid_t group) {
    for (size_t i = 0; i < GROUP_SLOTS; ++i) {
        pid_t expected = group;
        group_slot(i).compare_exchange_strong(expected, 0);
    }
}

// The exit paths and the starts meet here. An exit first closes the door
// (no start after it), then waits for a start already past it to record its
// group, then kills every recorded group; a start counts itself in before
// it looks at the door. So a command is either never started or killed,
// however early a stop comes (posix_spawn returns the pid only once the
// command is running). Any thread; the handler side is async-signal-safe.
struct SpawnGate {
    std::atomic<bool> closed{false};
    std::atomic<int> in_progress{0};
};
SpawnGate& spawn_gate() {
    static constinit SpawnGate gate;
    return gate;
}

// An exit waits at most this long (2 s) for a start in progress; a spawn
// takes about a millisecond.
constexpr int GATE_WAIT_STEPS = 2000;
constexpr long GATE_STEP_NANOSECONDS = 1000000;

// The stop signals blocked on the starting thread while it is counted in, so
// that an exit run by a handler on this very thread never waits for itself.
struct StopSignalsBlocked {
    sigset_t saved;
    StopSignalsBlocked() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
        pthread_sigmask(SIG_BLOCK, &stops, &saved);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
};

// Our environment with LC_ALL=C, so that the journal writes its stamps with
// English month names whatever the user's language.
std::vector<char*> c_locale_environment() {
    static char c_locale[] = "LC_ALL=C";
    std::vector<char*> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) env.push_back(*entry);
    }
    env.push_back(c_locale);
    env.push_back(nullptr);
    return env;
}

// The spawn's attributes: a new process group, and the signals we catch or
// ignore back at their defaults (an ignored SIGPIPE would survive exec).
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void close_output(LogCommand& command) {
    if (command.output >= 0) close(command.output);
    command.output = -1;
}

void close_errors(LogCommand& command) {
    if (command.errors >= 0) close(command.errors);
    command.errors = -1;
}

// A memory file of COMMAND_ERRORS_KEPT zero bytes that can never grow: the
// command's writes past its end fail, so only its first ones are kept.
// -1 when the kernel gives none.
int bounded_error_file() {
    const int fd = memfd_create("dozetrack-stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(COMMAND_ERRORS_KEPT)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

int wait_for_command(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    return exit_status(status);
}

void forget_command(LogCommand& command) {
    forget_group(command.pid);
    command.pid = -1;
}

}  // namespace

LogCommand::~LogCommand() {
    stop_log_command(*this);
    close_errors(*this);
}

LogCommand::LogCommand(LogCommand&& other) noexcept : pid(other.pid), output(other.output), errors(other.errors) {
    other.pid = -1;
    other.output = -1;
    other.errors = -1;
}

LogCommand& LogCommand::operator=(LogCommand&& other) noexcept {
    if (this != &other) {
        stop_log_command(*this);
        close_errors(*this);
        pid = other.pid;
        output = other.output;
        errors = other.errors;
        other.pid = -1;
        other.output = -1;
        other.errors = -1;
    }
    return *this;
}

namespace {

// A program that exec cannot run, as a shell tells it: the command ran and
// failed, it did not fail to start.
bool not_runnable(int error) {
    return error == ENOENT || error == EACCES || error == ENOEXEC || error == ENOTDIR || error == ELOOP ||
           error == ENAMETOOLONG;
}

// Spawns `argv` (found on PATH) with its output into a new pipe.
bool spawn_log_command(LogCommand& command, char* const* argv, CommandLocale locale, CommandErrors errors,
                       std::string& error_out) {
    stop_log_command(command);
    close_errors(command);
    const int error_file = errors == CommandErrors::kept ? bounded_error_file() : -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error_out = std::string("cannot make a pipe: ") + std::strerror(errno);
        if (error_file >= 0) close(error_file);
        return false;
    }
    widen_pipe(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (error_file >= 0)
        posix_spawn_file_actions_adddup2(&actions, error_file, STDERR_FILENO);
    else if (errors != CommandErrors::inherited)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Close-on-exec cannot cover a descriptor that a library opens without
    // it on another thread while the first journal command starts (Xlib's
    // locale files, read during start-up): the child keeps only 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    SpawnAttributes attributes;
    std::vector<char*> env = locale == CommandLocale::c_locale ? c_locale_environment() : std::vector<char*>{};
    pid_t pid = -1;
    int failed = ECANCELED;  // the program is ending: no new command
    {
        StopSignalsBlocked blocked;
        SpawnGate& gate = spawn_gate();
        gate.in_progress.fetch_add(1);
        if (!gate.closed.load()) {
            failed = posix_spawnp(&pid, argv[0], &actions, &attributes.attributes, argv,
                                  env.empty() ? environ : env.data());
            if (failed == 0) remember_group(pid);
        }
        gate.in_progress.fetch_sub(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0 && not_runnable(failed)) {
        command.output = ends[0];  // at its end at once; no process: it exits 127
        command.errors = error_file;  // it said nothing
        return true;
    }
    if (failed != 0) {
        close(ends[0]);
        if (error_file >= 0) close(error_file);
        error_out = std::string("cannot start ") + argv[0] + ": " + std::strerror(failed);
        return false;
    }
    command.pid = pid;
    command.output = ends[0];
    command.errors = error_file;
    return true;
}

}  // namespace

bool start_log_command(LogCommand& command, const std::vector<std::string>& arguments, CommandLocale locale,
                       std::string& error_out, CommandErrors errors) {
    if (arguments.empty()) {
        error_out = "no command";
        return false;
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return spawn_log_command(command, argv.data(), locale, errors, error_out);
}

std::string log_command_errors(const LogCommand& command) {
    if (command.errors < 0) return {};
    std::string text(COMMAND_ERRORS_KEPT, '\0');
    ssize_t got = -1;
    do {
        got = pread(command.errors, text.data(), text.size(), 0);
    } while (got < 0 && errno == EINTR);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // The file is zeros past what was written.
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

bool log_command_ended(const LogCommand& command) {
    if (command.pid < 0) return true;
    siginfo_t info {};
    // WNOWAIT: the command stays a zombie, so its group id cannot be reused
    // before the group is killed.
    if (waitid(P_PID, static_cast<id_t>(command.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

bool try_finish_log_command(LogCommand& command, int& status) {
    close_output(command);
    if (command.pid < 0) return status = 127, true;
    if (!log_command_ended(command)) return false;
    // What the command left running in its group (a job sent to the
    // background) ends with it.
    kill(-command.pid, SIGKILL);
    status = wait_for_command(command.pid);
    forget_command(command);
    return true;
}

void stop_log_command(LogCommand& command) {
    close_output(command);
    if (command.pid < 0) return;
    kill(-command.pid, SIGKILL);
    wait_for_command(command.pid);
    forget_command(command);
}

void stop_running_log_commands() {
    SpawnGate& gate = spawn_gate();
    gate.closed.store(true);
    for (int step = 0; step < GATE_WAIT_STEPS && gate.in_progress.load() > 0; ++step) {
        timespec pause{0, GATE_STEP_NANOSECONDS};
        nanosleep(&pause, nullptr);
    }
    for (size_t i = 0; i < GROUP_SLOTS; ++i) {
        const pid_t group = group_slot(i).exchange(0);
        if (group > 0) kill(-group, SIGKILL);
    }
}

void widen_pipe(int fd) {
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
#if defined(F_SETPIPE_SZ)
    for (int bytes : {1 << 20, 256 << 10}) {
        if (fcntl(fd, F_GETPIPE_SZ) >= bytes || fcntl(fd, F_SETPIPE_SZ, bytes) >= 0) return;
    }
#endif
}

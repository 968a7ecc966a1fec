#pragma once
// A kernel log command started from an argument list (no shell between: an
// argument reaches it as it is, whatever it holds), its standard output read
// through a pipe of our own. The command runs in a
// process group of its own, so that stopping it stops whatever it started,
// and no command outlives the program on any exit it handles.
#include <sys/types.h>

#include <string>
#include <vector>

// One running command; stopped (its whole group killed) and reaped when it
// is dropped while still running. Main thread only.
struct LogCommand {
    pid_t pid = -1;   // the command, leader of its process group; -1: none
    int output = -1;  // read end of its standard output; -1: closed
    int errors = -1;  // a memory file holding the start of its standard error; -1: not kept

    LogCommand() = default;
    ~LogCommand();
    LogCommand(LogCommand&& other) noexcept;
    LogCommand& operator=(LogCommand&& other) noexcept;
    LogCommand(const LogCommand&) = delete;
    LogCommand& operator=(const LogCommand&) = delete;
};

// How the command's environment differs from ours.
enum class CommandLocale { inherited, c_locale };

// Where the command's standard error goes. `kept`: into a memory file of
// COMMAND_ERRORS_KEPT bytes that holds its writes while they fit (a write
// that would pass the end fails), read with log_command_errors: what a
// failing journalctl or dmesg says comes first, a flood after it cannot
// grow our memory, and no reader can block on it as on a full pipe.
// Discarded when no such file can be made.
enum class CommandErrors { inherited, discarded, kept };
inline constexpr size_t COMMAND_ERRORS_KEPT = 4096;

// Starts the program arguments[0] (looked up on PATH) with `arguments`,
// standard input as ours and standard error as `errors` says. A program
// that is not found or cannot be run is a command that prints nothing,
// says nothing and exits 127 (a shell's status for it); false with a message only when no pipe
// or process can be made.
bool start_log_command(LogCommand& command, const std::vector<std::string>& arguments, CommandLocale locale,
                       std::string& error_out, CommandErrors errors = CommandErrors::discarded);

// What the command has written on standard error so far when it is kept
// (at most COMMAND_ERRORS_KEPT bytes); empty otherwise. Readable after the
// command has ended, until the LogCommand is dropped or started again.
std::string log_command_errors(const LogCommand& command);

// Whether the command has ended (it is not reaped yet: its group stays ours).
bool log_command_ended(const LogCommand& command);

// After the output's end: closes the pipe and, once the command has ended,
// kills what it left running in its group, reaps it and gives its exit
// status (128 + the signal when a signal ended it); false while it still
// runs (the caller serves its window and asks again).
bool try_finish_log_command(LogCommand& command, int& status);

// Kills the command's process group and reaps the command.
void stop_log_command(LogCommand& command);

// Kills every command still running, after waiting for a start in progress
// to record its command; no command starts afterwards. Async-signal-safe,
// any thread. The process's before-exit action (frame/process_exit.h).
void stop_running_log_commands();

// A pipe holds 64 KiB by default, so a reader faster than its writer sleeps
// and wakes every 64 KiB; a bigger pipe lets the writer run ahead. Best
// effort: anything but a pipe, or a refusal, is left as it is.
void widen_pipe(int fd);

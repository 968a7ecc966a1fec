#include "log/command_reader.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// While a command runs the window is looked after at least this often, even
// when the pipe never pauses; the command's end is looked for as often.
constexpr int SERVE_MILLISECONDS = 50;
constexpr double LOOK_SECONDS = SERVE_MILLISECONDS / 1000.0;
// A command still running this long after its output ended is stopped.
constexpr double LINGER_SECONDS = 0.5;

ScanProgressReport& progress_report() {
    static ScanProgressReport report = nullptr;  // main thread only
    return report;
}

ScanWindowService& window_service() {
    static ScanWindowService service;  // main thread only
    return service;
}

// What a read looks after while it waits.
struct ReadWatch {
    const CommandReading& reading;
    ScanProgressReport report = nullptr;  // none: nothing is told
    const ScanWindowService* window = nullptr;  // none: nothing is served
    timespec last_serve{};
    double progress_told = -1.0;
};

ReadWatch watch_for(const CommandReading& reading) {
    ReadWatch watch{reading};
    watch.report = reading.report_progress ? progress_report() : nullptr;
    const ScanWindowService& service = window_service();
    if (reading.serve_window && service.connection >= 0 && service.serve) watch.window = &service;
    watch.last_serve = reading.start;
    return watch;
}

// Tells the progress of a long read, at most every PROGRESS_EVERY_SECONDS.
void tell_progress(ReadWatch& watch, uint64_t lines) {
    if (!watch.report) return;
    const double seconds = seconds_since(watch.reading.start);
    if (seconds < PROGRESS_AFTER_SECONDS) return;
    if (watch.progress_told >= 0.0 && seconds - watch.progress_told < PROGRESS_EVERY_SECONDS) return;
    watch.progress_told = seconds;
    watch.report({.seconds = seconds, .lines = lines});
}

enum class Wait { ready, not_yet, stop };

// Waits a little for the command's output (or, with `output` -1, for its
// end), serving the window meanwhile. With nothing to look after, the read
// that follows simply blocks. A running command is looked after: its end is
// looked for even while the pipe stays open and silent (a child it left
// behind may hold the pipe for ever).
Wait wait_for_output(ReadWatch& watch, int output, bool command_running = false) {
    const int stop_fd = watch.reading.stop_fd;
    if (!watch.window && !watch.report && stop_fd < 0 && !watch.reading.wait_in_poll && !command_running) {
        if (output < 0) usleep(1000);
        return Wait::ready;
    }
    pollfd fds[3];
    nfds_t count = 0;
    const nfds_t x_at = watch.window ? count++ : 3, output_at = output >= 0 ? count++ : 3,
                 stop_at = stop_fd >= 0 ? count++ : 3;
    if (x_at < 3) fds[x_at] = {watch.window->connection, POLLIN, 0};
    if (output_at < 3) fds[output_at] = {output, POLLIN, 0};
    if (stop_at < 3) fds[stop_at] = {stop_fd, POLLIN, 0};
    int timeout = -1;
    if (watch.window) timeout = output >= 0 ? SERVE_MILLISECONDS : 10;
    else if (output < 0) timeout = 1;
    else if (watch.report) timeout = static_cast<int>(PROGRESS_EVERY_SECONDS * 1000);
    if (command_running && (timeout < 0 || timeout > SERVE_MILLISECONDS)) timeout = SERVE_MILLISECONDS;
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return Wait::ready;  // the read says what is wrong
    if (ready > 0 && stop_at < 3 && fds[stop_at].revents != 0) return Wait::stop;
    if (watch.window) {
        const bool x_ready = ready > 0 && fds[x_at].revents != 0;
        if (x_ready || seconds_since(watch.last_serve) * 1000 >= SERVE_MILLISECONDS) {
            clock_gettime(CLOCK_MONOTONIC, &watch.last_serve);
            if (!watch.window->serve(seconds_since(watch.reading.start))) return Wait::stop;
        }
    }
    return output < 0 || (ready > 0 && fds[output_at].revents != 0) ? Wait::ready : Wait::not_yet;
}

enum class Taken { more, end, failed, enough };

// One read into the sink's room: at most `most` bytes. A read that fails
// ends the output too; errno tells why.
Taken read_once(int output, const CommandSink& sink, size_t most) {
    size_t room = 0;
    char* into = sink.room(room);
    const ssize_t got = read(output, into, std::min(room, most));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Taken::more;
    if (got < 0) return Taken::failed;
    if (got == 0) return Taken::end;
    return sink.take(into, static_cast<size_t>(got)) ? Taken::more : Taken::enough;
}

// Reads what the pipe holds now, without waiting.
Taken read_available(int output, const CommandSink& sink) {
    int available = 0;
    while (ioctl(output, FIONREAD, &available) == 0 && available > 0) {
        const Taken taken = read_once(output, sink, static_cast<size_t>(available));
        if (taken != Taken::more) return taken;
    }
    return Taken::end;
}

// Reads to the output's end; what ended it. `command`: the command that
// writes it, whose end ends the output too; none for a saved log. A read
// that failed puts its errno in `read_error`.
CommandEnd read_output(int output, LogCommand* command, const CommandSink& sink, ReadWatch& watch,
                       int& read_error) {
    double last_look = 0;
    for (;;) {
        const Wait wait = wait_for_output(watch, output, command != nullptr);
        if (wait == Wait::stop) return CommandEnd::stopped;
        const double now = seconds_since(watch.reading.start);
        if (command && now - last_look >= LOOK_SECONDS) {
            last_look = now;
            if (log_command_ended(*command)) {
                // The group outlives its command no longer (a program that
                // never ran has no group).
                if (command->pid > 0) kill(-command->pid, SIGKILL);
                return read_available(output, sink) == Taken::enough ? CommandEnd::seen_enough
                                                                     : CommandEnd::output_ended;
            }
        }
        if (wait == Wait::not_yet) {
            tell_progress(watch, sink.lines());
            continue;
        }
        const Taken taken = read_once(output, sink, COMMAND_READ_BYTES);
        if (taken == Taken::failed) read_error = errno;
        if (taken == Taken::end || taken == Taken::failed) return CommandEnd::output_ended;
        if (taken == Taken::enough) return CommandEnd::seen_enough;
        tell_progress(watch, sink.lines());
    }
}

}  // namespace

void set_scan_progress_report(ScanProgressReport report) {
    progress_report() = report;
}

ScanProgressReport scan_progress_report() {
    return progress_report();
}

void set_scan_window_service(const ScanWindowService& service) {
    window_service() = service;
}

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

CommandRead read_log_command(LogCommand& command, const CommandSink& sink, const CommandReading& reading) {
    ReadWatch watch = watch_for(reading);
    CommandRead read;
    read.end = read_output(command.output, &command, sink, watch, read.read_error);
    read.progress_told = watch.progress_told;
    if (read.end != CommandEnd::output_ended) {
        stop_log_command(command);
        return read;
    }
    const double output_end = seconds_since(reading.start);
    while (!try_finish_log_command(command, read.status)) {
        if (wait_for_output(watch, -1) == Wait::stop) {
            stop_log_command(command);
            read.end = CommandEnd::stopped;
            return read;
        }
        if (seconds_since(reading.start) - output_end >= LINGER_SECONDS) {
            stop_log_command(command);  // its output is over; it did not fail
            read.status = 0;
            break;
        }
    }
    return read;
}

CommandRead read_log_input(int input, const CommandSink& sink, const CommandReading& reading) {
    ReadWatch watch = watch_for(reading);
    CommandRead read;
    read.end = read_output(input, nullptr, sink, watch, read.read_error);
    read.progress_told = watch.progress_told;
    return read;
}

bool look_around_read(const CommandReading& reading, ReadLookout& lookout, uint64_t lines) {
    ReadWatch watch = watch_for(reading);
    if (lookout.last_serve.tv_sec != 0 || lookout.last_serve.tv_nsec != 0) watch.last_serve = lookout.last_serve;
    watch.progress_told = lookout.progress_told;
    const int stop_fd = reading.stop_fd;
    if (stop_fd >= 0) {
        pollfd fd{stop_fd, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) return false;
    }
    if (watch.window && seconds_since(watch.last_serve) * 1000 >= SERVE_MILLISECONDS) {
        clock_gettime(CLOCK_MONOTONIC, &watch.last_serve);
        if (!watch.window->serve(seconds_since(reading.start))) return false;
    }
    tell_progress(watch, lines);
    lookout.last_serve = watch.last_serve;
    lookout.progress_told = watch.progress_told;
    return true;
}

void tell_read_done(const CommandRead& read, const CommandReading& reading, uint64_t lines) {
    const ScanProgressReport report = reading.report_progress ? progress_report() : nullptr;
    if (report && read.progress_told >= 0.0)
        report({.seconds = seconds_since(reading.start), .lines = lines, .done = true});
}

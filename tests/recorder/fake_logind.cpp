// A stand-in for systemd-logind on a private bus: it owns
// org.freedesktop.login1 and answers Manager.Inhibit as logind does (a file
// descriptor whose closing releases the lock), and sends
// PrepareForSleep(true) on SIGUSR1 and PrepareForSleep(false) on SIGUSR2.
// It prints "ready" once the name is owned, "inhibited WHAT WHO MODE" for
// each lock taken, "released after N ms" (or "not released") when every lock
// went within logind's default delay of 5 s after PrepareForSleep(true), and
// "woke" after PrepareForSleep(false).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int DELAY_MS = 5000;
std::vector<int> held;  // the read ends of the locks handed out

int inhibit(sd_bus_message* m, void*, sd_bus_error* error) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    if (std::strcmp(mode, "delay") != 0 && std::strcmp(mode, "block") != 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Inhibitor mode must be delay or block");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    held.push_back(ends[0]);
    std::printf("inhibited %s %s %s\n", what, who, mode);
    std::fflush(stdout);
    const int sent = sd_bus_reply_method_return(m, "h", ends[1]);  // the bus sends a copy
    close(ends[1]);
    return sent;
}

const sd_bus_vtable MANAGER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until every lock handed out has been closed by its holder.
void wait_for_release() {
    const long long start = now_ms();
    while (!held.empty() && now_ms() - start < DELAY_MS) {
        pollfd check{held.front(), POLLIN, 0};
        if (poll(&check, 1, 10) == 1 && (check.revents & (POLLHUP | POLLERR))) {
            close(held.front());
            held.erase(held.begin());
        }
    }
    if (held.empty()) std::printf("released after %lld ms\n", now_ms() - start);
    else std::printf("not released\n");
    std::fflush(stdout);
}

}  // namespace

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        std::fprintf(stderr, "fake_logind: no bus\n");
        return 1;
    }
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             MANAGER_VTABLE, nullptr);
    if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        std::fprintf(stderr, "fake_logind: cannot own the name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) return 1;
        if (!(fds[1].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        if (read(signal_fd, &info, sizeof info) != sizeof info) continue;
        const int sleeping = info.ssi_signo == SIGUSR1;
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           sleeping);
        sd_bus_flush(bus);
        if (sleeping) {
            wait_for_release();
        } else {
            std::printf("woke\n");
            std::fflush(stdout);
        }
    }
}

#include "tests/support/xvfb.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

// Reads the display number Xvfb writes to -displayfd, with a deadline.
bool read_display_number(int fd, std::string& number, int timeout_ms) {
    char buffer[32];
    while (timeout_ms > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, 100);
        timeout_ms -= 100;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        number.append(buffer, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos) {
            number.erase(number.find('\n'));
            return !number.empty();
        }
    }
    return false;
}

}  // namespace

Xvfb::~Xvfb() { stop(); }

bool Xvfb::start(const XvfbConfig& config, std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    std::string screen = std::to_string(config.width) + "x" + std::to_string(config.height) + "x" +
                         std::to_string(config.depth);
    std::string fd_text = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray server when a test program crashes
        close(fds[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const std::string visual_class = std::to_string(config.visual_class);
        if (config.visual_class >= 0) {
            execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-cc",
                   visual_class.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    std::string number;
    bool ok = read_display_number(fds[0], number, 20000);
    close(fds[0]);
    if (!ok) {
        error = "Xvfb did not report a display (is the xvfb package installed?)";
        stop();
        return false;
    }
    display_name_ = ":" + number;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Display* display = open()) {
            XCloseDisplay(display);
            return true;
        }
        usleep(50000);
    }
    error = "Xvfb on " + display_name_ + " does not answer";
    stop();
    return false;
}

void Xvfb::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

Display* Xvfb::open() const { return XOpenDisplay(display_name_.c_str()); }

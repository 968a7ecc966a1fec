#include "frame/stdout_lines.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void print_without_blocking(std::string_view text) {
    while (!text.empty()) {
        // Writable means one free pipe buffer at least, and a write of at
        // most PIPE_BUF bytes fits in one: it goes in whole without waiting.
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
        const ssize_t written = write(STDOUT_FILENO, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

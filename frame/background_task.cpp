#include "frame/background_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

BackgroundTask::~BackgroundTask() {
    if (worker.joinable()) worker.join();
    if (ready_fd >= 0) close(ready_fd);
    if (done_fd >= 0) close(done_fd);
}

bool start_background_task(BackgroundTask& task, std::function<void()> job) {
    if (task.worker.joinable() || task.ready_fd >= 0) return false;  // a task runs once
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    task.ready_fd = fds[0];
    task.done_fd = fds[1];
    try {
        task.worker = std::thread([done_fd = task.done_fd, job = std::move(job)] {
            job();
            const char done = 1;
            while (write(done_fd, &done, 1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
        close(task.ready_fd);
        close(task.done_fd);
        task.ready_fd = task.done_fd = -1;
        return false;
    }
    return true;
}

bool finish_background_task(BackgroundTask& task) {
    if (!task.worker.joinable()) return false;
    task.worker.join();
    return true;
}

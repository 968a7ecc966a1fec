#pragma once
// A job on a thread of its own whose end a poll loop can wait for, beside
// the display's connection: `ready_fd` becomes readable once the job has
// returned. What the job finds it leaves in the caller's record, which the
// caller reads after finish_background_task.
#include <functional>
#include <thread>

struct BackgroundTask {
    std::thread worker;
    int ready_fd = -1;
    int done_fd = -1;  // the worker's end of the pipe

    BackgroundTask() = default;
    ~BackgroundTask();  // waits for the job
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
};

// Starts `job` on the task's thread; false (and nothing started) when no
// pipe or thread can be made, or the task has run already: a task runs once.
bool start_background_task(BackgroundTask& task, std::function<void()> job);

// Waits for the job to return; false when none was started.
bool finish_background_task(BackgroundTask& task);

#include "window/sleeps_view_history.h"

#include <memory>

#include "frame/options.h"
#include "log/log_input.h"
#include "recorder/record_store.h"
#include "recorder/sleep_merge.h"
#include "sleeps/sleep_cache.h"
#include "sleeps/sleep_history.h"
#include "window/main_window.h"

void want_sleep_history(MainWindow& state) {
    if (state.history_fetch || !state.history_due) return;
    auto fetch = std::make_unique<SleepHistoryFetch>();
    if (start_sleep_history_fetch(*fetch, sleep_cache_path())) state.history_fetch = std::move(fetch);
}

int sleep_history_fd(const MainWindow& state) {
    return state.history_fetch ? state.history_fetch->task.ready_fd : -1;
}

bool take_sleep_history(MainWindow& state) {
    if (!state.history_fetch) return false;
    SleepHistory history;
    finish_sleep_history_fetch(*state.history_fetch, history);
    state.history_fetch.reset();
    if (!history.scan.interrupted) tell_if_verbose("sleep cache", history.cache_error);
    state.history_due = false;
    if (history.scan.interrupted || !history.journal) return false;
    state.history_shown = true;
    // The recorder's file is small and local: read here, with the history;
    // another machine's log gets none of this machine's recordings.
    if (reading_local_machine())
        show_sleeps(state, merge_recordings(history.scan.sleeps, read_every_recording(recorder_root())).sleeps);
    else
        show_sleeps(state, history.scan.sleeps);
    answer_in_sleeps_view(state, history.scan);
    return true;
}

void stop_sleep_history(MainWindow& state) {
    state.history_fetch.reset();  // its end stops the read
}

void forget_sleep_history(MainWindow& state) {
    stop_sleep_history(state);
    state.history_shown = false;
    state.history_due = false;
}

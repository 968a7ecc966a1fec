#include "window/sleeps_view_history.h"

#include <memory>

#include "frame/options.h"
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

#pragma once
// The sleeps view and its chart show every boot the journal keeps. A scan
// reads the current boot only; once the sleeps view is shown after it, the
// history of all boots is read on a thread of its own (through the sleep
// cache, so mostly just the journal's new entries) and replaces the scan's
// sleeps when it comes. The marker view never starts it or waits for it.
// Main thread only.

struct MainWindow;

// Starts a read unless one runs or the sleeps view shows the history of
// the last scan already.
void want_sleep_history(MainWindow& state);

// The running read's descriptor, readable once it is done; -1 when none runs.
int sleep_history_fd(const MainWindow& state);

// Takes the finished read into the sleeps view and the chart; true when the
// window must be redrawn. A journal without lines, or a stopped read,
// changes nothing.
bool take_sleep_history(MainWindow& state);

// Stops a read still running and waits for it: a scan or the window's end
// makes what it would show out of date.
void stop_sleep_history(MainWindow& state);

// Example data replaces what the window showed: no history is shown, or
// read, until the next scan.
void forget_sleep_history(MainWindow& state);

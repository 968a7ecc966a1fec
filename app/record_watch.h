#pragma once
// `dozetrack --record watch`: the recorder for a user who cannot install
// the sleep hook. In the foreground it holds logind's "sleep" delay lock
// (any user may take one), records `pre` on PrepareForSleep(true) and then
// lets the lock go so the sleep proceeds, records `post` on
// PrepareForSleep(false) and takes the lock again.
#include <cstdio>

// Runs until the bus goes or a signal ends it; the exit status (1 with the
// reason on `err` when logind cannot be reached).
int watch_sleeps(FILE* err);

/* Preloaded into the program by tests that compare whole pictures: the
   status line shows the time of day of the scan, and the journal's year
   comes from the clock, so both must not move between runs. */
#include <time.h>

#define FIXED_SECONDS ((time_t)1772368496) /* 2026-03-01 12:34:56 UTC */

time_t time(time_t* out) {
    if (out) *out = FIXED_SECONDS;
    return FIXED_SECONDS;
}

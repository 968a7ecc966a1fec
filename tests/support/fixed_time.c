/* Preloaded into the program by tests that compare whole pictures: the
   status line shows the time of day of the scan, and the journal's year
   comes from the clock, so both must not move between runs. DZ_FIXED_SECONDS
   (seconds since 1970) sets another moment. */
#include <stdlib.h>
#include <time.h>

#define FIXED_SECONDS ((time_t)1772368496) /* 2026-03-01 12:34:56 UTC */

time_t time(time_t* out) {
    const char* chosen = getenv("DZ_FIXED_SECONDS");
    const time_t now = chosen ? (time_t)strtoll(chosen, NULL, 10) : FIXED_SECONDS;
    if (out) *out = now;
    return now;
}

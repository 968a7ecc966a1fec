#pragma once
// The journal's wall-clock stamps ("Mon DD hh:mm:ss", no year) and the time
// between two of them, written for a person.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A stamp's fields as printed; the year is found later from the stamps'
// order. Fields are in range, but the day may not exist in the year.
struct WallStamp {
    int32_t month = 0;  // 1..12
    int32_t day = 0;    // 1..31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// The first 15 characters of `line` read as "Mon DD hh:mm:ss" with an English
// month (a one-digit day padded with a blank or a zero); nullopt otherwise.
std::optional<WallStamp> read_wall_stamp(std::string_view line);

// --- Stamps that carry their date and zone -------------------------------------

// "2020-06-07 16:27:41.246277668" (`separator` ' ') or "2024-06-02T06:23:31"
// ('T') at the start of `text`, read as UTC: seconds since 1970 and the
// characters read. Fields in range, a year from 1970, the fraction optional.
struct CivilTime {
    double seconds = 0.0;
    size_t length = 0;
};
std::optional<CivilTime> read_civil_time(std::string_view text, char separator);

// An RFC 3339 stamp that begins a line and ends at a blank, as rsyslog and
// journalctl -o short-iso / short-iso-precise print it:
// "2024-06-02T06:23:31.469565+10:00", "...+1000", "...Z". Its own offset
// gives the moment; nullopt for anything else.
struct IsoStamp {
    double seconds = 0.0;  // since 1970, UTC
    size_t length = 0;     // the stamp's characters
};
std::optional<IsoStamp> read_iso_stamp(std::string_view line);

// True when `later` falls at least a day earlier in the calendar than
// `earlier`, that is a new year began between the two lines. A step back of
// less than a day is a clock set back (an NTP step, an RTC kept in local
// time), even across midnight.
bool starts_new_year(const WallStamp& earlier, const WallStamp& later);

// --- Years from the stamps' order ---------------------------------------------

// A stamp and how many new years began before its line.
struct YearedStamp {
    WallStamp stamp;
    int32_t years_before = 0;
};

// The new years seen so far over a run of stamps, oldest first.
struct YearCount {
    std::optional<WallStamp> last;
    int32_t years = 0;
};

// Counts `stamp` in (a new year when it falls on an earlier day than the last).
YearedStamp count_year(YearCount& count, const WallStamp& stamp);

// The new years up to the log's last line: those counted, and one more when
// `last_line` (the first characters of the log's last line) is stamped on an
// earlier day than the last counted stamp.
int32_t years_to_last_line(const YearCount& count, std::string_view last_line);

// Whether the years of one attempt's entry and exit fit: the same year, or
// a real New Year between them (December to January). Any other jump is a
// clock that moved, and the attempt's wall-clock span is unknown.
bool years_fit_one_attempt(const YearedStamp& entry, const YearedStamp& exit);

// A line less than this far ahead of the clock is a clock set back, not a
// line of last year.
inline constexpr int64_t CLOCK_STEP_SECONDS = 86400;

// The year of the newest counted stamp (the last line's when it has one, as
// years_to_last_line counts), read by a clock at `now` (seconds since 1970):
// the local clock's year, unless that dates the line after now (beyond a
// clock step), then the year before. No line is ever dated in the future.
int32_t newest_line_year(const YearCount& count, std::string_view last_line, int64_t now);

// The same for one stamp.
int32_t year_before_now(const WallStamp& stamp, int64_t now);

// The year of a counted stamp, when the log's last line is in `newest_year`,
// `years_total` new years after the first counted stamp.
int32_t year_of(const YearedStamp& stamp, int32_t years_total, int32_t newest_year);

// The stamp in `year` as seconds since 1970 through the local time zone;
// nullopt when the day does not exist in that year.
std::optional<int64_t> local_epoch(const WallStamp& stamp, int32_t year);

// Seconds from `from` to `to`, each in its own year, through the local time
// zone (so a change of summer time in between counts); nullopt when a day
// does not exist in its year or the local time cannot be represented.
std::optional<int64_t> seconds_between(const WallStamp& from, int32_t from_year, const WallStamp& to,
                                       int32_t to_year);

// "42s", "5m 05s", "19h 39m 18s", "2d 03h 10m" (seconds dropped from a day on).
std::string duration_text(int64_t seconds);

// The current year of the local clock.
int32_t current_local_year();

// The year of the local clock at `now` (seconds since 1970).
int32_t local_year_at(int64_t now);

#pragma once
// What a marker line means: its kind, and the "Duration / note" it gets from
// the lines before it (kernel times, journal wall clocks, failed attempts).
// Pure rules over one piece of text at a time, shared by every reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/kernel_log_records.h"
#include "log/wall_clock.h"

// --- Classifying a piece -------------------------------------------------------

// The kind of the first marker text the piece holds, in table order; false
// when it holds none.
bool find_marker_kind(std::string_view piece, EventKind& kind);

// --- Notes across lines -------------------------------------------------------

// A time asleep read from two journal stamps; its text needs the years,
// which are known only once the newest line has been read.
struct WallSpan {
    YearedStamp from;  // the first SUSPEND line of the attempt
    YearedStamp to;    // the RESUME line that closes it
};

// What the notes carry from line to line; one per parse.
struct LogNotes {
    double pending_entry_time = -1.0;  // kernel time of the last SUSPEND line; < 0: none
    bool attempt_open = false;         // a SUSPEND line came, no RESUME line yet
    bool attempt_failed = false;       // the sleep rules found the open attempt failed
    std::optional<YearedStamp> attempt_start;  // the attempt's first line, when a journal line
    std::optional<double> attempt_iso_start;   // ... when a line with an RFC 3339 stamp
    YearCount years;                           // over the journal stamps of event lines
};

// Gives `event` (kind, kernel_time and timestamp set) its note and moves the
// state on. A RESUME line that closes an attempt of journal lines returns the
// span whose text replaces its note at the end (see wall_span_note).
std::optional<WallSpan> note_event(LogNotes& notes, KernelLogEvent& event, std::string_view piece);

// The sleep rules found the attempt failed (sleep_attempt_failed): the
// RESUME line that closes the open marker attempt says "suspend failed".
// The readers ask after every piece they hand the rules, so that the notes
// never call an attempt failed that the sleep records call ok, nor the other
// way round.
void note_failed_attempt(LogNotes& notes);

// "suspended 5m 05s", or "-" when a stamp is not a real date or the time runs
// backwards. The log's last line is in `newest_year`, `years_total` new
// years after its first event line.
std::string wall_span_note(const WallSpan& span, int32_t years_total, int32_t newest_year);

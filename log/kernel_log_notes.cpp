#include "log/kernel_log_notes.h"

#include <cstdio>

#include "log/kernel_texts.h"

namespace {

constexpr size_t NOTE_BYTES = 48;  // notes have at most 47 characters

bool holds(std::string_view piece, std::string_view text) {
    return piece.find(text) != std::string_view::npos;
}

std::string format_note(const char* format, double seconds) {
    char note[NOTE_BYTES];
    std::snprintf(note, sizeof note, format, seconds);
    return note;
}

// The kernel-time rules: a SUSPEND line shows its time and becomes the
// pending entry; the first RESUME line after it shows the difference.
std::string kernel_time_note(LogNotes& notes, const KernelLogEvent& event) {
    const bool have_time = event.kernel_time >= 0.0;
    std::string note = "-";
    if (event.kind == SUSPEND) {
        if (have_time) note = format_note("kernel t=%.1fs", event.kernel_time);
        notes.pending_entry_time = event.kernel_time;
        return note;
    }
    if (have_time && notes.pending_entry_time >= 0.0)
        note = format_note("suspended %.1fs", event.kernel_time - notes.pending_entry_time);
    else if (have_time)
        note = format_note("kernel t=%.1fs", event.kernel_time);
    notes.pending_entry_time = -1.0;
    return note;
}

// A line without kernel time may begin with a wall clock.
bool may_hold_wall_clock(const KernelLogEvent& event, std::string_view piece) {
    return event.kernel_time < 0.0 && (piece.empty() || piece[0] != '[');
}

// The journal stamp of such a line, counted into the years.
std::optional<YearedStamp> journal_stamp(LogNotes& notes, const KernelLogEvent& event,
                                         std::string_view piece) {
    if (!may_hold_wall_clock(event, piece)) return std::nullopt;
    const std::optional<WallStamp> stamp = read_wall_stamp(piece);
    if (!stamp) return std::nullopt;
    return count_year(notes.years, *stamp);
}

// Its RFC 3339 stamp: a moment of its own, whatever the year of other lines.
std::optional<double> iso_seconds(const KernelLogEvent& event, std::string_view piece) {
    if (!may_hold_wall_clock(event, piece)) return std::nullopt;
    const std::optional<IsoStamp> stamp = read_iso_stamp(piece);
    return stamp ? std::optional<double>(stamp->seconds) : std::nullopt;
}

}  // namespace

bool find_marker_kind(std::string_view piece, EventKind& kind) {
    for (const KernelText& text : KERNEL_TEXTS) {
        if (text.marker == 0) break;  // the markers come first
        if (holds(piece, text.text)) {
            kind = static_cast<EventKind>(text.marker);
            return true;
        }
    }
    return false;
}

std::optional<WallSpan> note_event(LogNotes& notes, KernelLogEvent& event, std::string_view piece) {
    event.note = kernel_time_note(notes, event);
    const std::optional<YearedStamp> stamp = journal_stamp(notes, event, piece);
    const std::optional<double> iso = stamp ? std::nullopt : iso_seconds(event, piece);
    if (event.kind == SUSPEND) {
        if (!notes.attempt_open) {
            notes.attempt_open = true;
            notes.attempt_failed = false;
            notes.attempt_start = stamp;
            notes.attempt_iso_start = iso;
        }
        return std::nullopt;
    }
    if (!notes.attempt_open) return std::nullopt;  // a later line of the same wake-up
    notes.attempt_open = false;
    if (notes.attempt_failed) {
        event.note = "suspend failed";
        return std::nullopt;
    }
    if (notes.attempt_iso_start && iso) {
        const double seconds = *iso - *notes.attempt_iso_start;
        if (seconds >= 0.0 && seconds <= MOST_ASLEEP_SECONDS)
            event.note = "suspended " + duration_text(static_cast<int64_t>(seconds));
        return std::nullopt;
    }
    if (!notes.attempt_start || !stamp) return std::nullopt;
    return WallSpan{*notes.attempt_start, *stamp};
}

void note_failed_attempt(LogNotes& notes) {
    if (notes.attempt_open) notes.attempt_failed = true;
}

std::string wall_span_note(const WallSpan& span, int32_t years_total, int32_t newest_year) {
    if (!years_fit_one_attempt(span.from, span.to)) return "-";
    const int32_t from_year = year_of(span.from, years_total, newest_year);
    const int32_t to_year = year_of(span.to, years_total, newest_year);
    const std::optional<int64_t> seconds =
        seconds_between(span.from.stamp, from_year, span.to.stamp, to_year);
    if (!seconds || *seconds < 0) return "-";
    return "suspended " + duration_text(*seconds);
}

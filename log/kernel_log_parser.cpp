#include "log/kernel_log_parser.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string_view>

#include "log/kernel_log_notes.h"
#include "log/kernel_texts.h"
#include "log/log_line.h"
#include "log/log_pieces.h"
#include "log/sleep_rules.h"
#include "log/text_spotting.h"

// The reader takes large blocks, looks only at the rare places where a
// marker (or, inside a suspend attempt, a failure report) could begin
// (log/text_spotting.h), and cuts just the pieces around them, exactly where
// fgets would have cut (log/log_pieces.h).

namespace {

constexpr size_t WALL_CLOCK_CHARS = 15;  // "Jan 12 10:11:12"

}  // namespace

// --- The parse's state ------------------------------------------------------

// The first characters of the stream's last line (the one holding its last
// byte, line feed included), enough for its stamp.
struct LastLine {
    char head[WALL_CLOCK_CHARS] = {};
    size_t size = 0;
    bool at_start = true;  // the next byte begins a line
};

struct KernelLogParse {
    KernelLogReading reading;
    LastLine last_line;
    std::unique_ptr<char[]> buffer;  // carried bytes, then room for one block
    size_t carried = 0;              // bytes at the buffer's start still to be cut
    LogNotes notes;
    struct Kept {
        KernelLogEvent event;
        std::optional<WallSpan> span;  // its note waits for the years
    };
    std::deque<Kept> kept;
    size_t event_count = 0;
    size_t suspend_count = 0;
    SleepLog sleeps;
    uint64_t lines_before = 0;  // line feeds before the buffer's first byte
};

void KernelLogParseDeleter::operator()(KernelLogParse* parse) const {
    delete parse;
}

namespace {

void keep_event(KernelLogParse& parse, KernelLogEvent event, std::optional<WallSpan> span) {
    ++parse.event_count;
    if (event.kind == SUSPEND) ++parse.suspend_count;
    if (parse.reading.keep_newest == 0) return;
    if (parse.kept.size() == parse.reading.keep_newest) parse.kept.pop_front();
    parse.kept.push_back({std::move(event), std::move(span)});
}

// `whole` is the piece as the log holds it, on the 1-based line `line`. The
// sleep rules read it whole, so a reason keeps every byte (a NUL in a task's
// name is escaped where it is shown, not the end of the name); the records
// end it at its first NUL, as fgets does.
void take_piece(std::string_view whole, uint64_t line, KernelLogParse& parse) {
    track_piece(parse.sleeps, whole, line);
    const std::string_view piece = piece_text(whole.data(), whole.size());
    KernelLogEvent event;
    if (find_marker_kind(piece, event.kind)) {
        event.kernel_time = read_kernel_time(piece);
        event.timestamp = read_timestamp(piece);
        std::optional<WallSpan> span = note_event(parse.notes, event, piece);
        keep_event(parse, std::move(event), std::move(span));
    }
    if (sleep_attempt_failed(parse.sleeps)) note_failed_attempt(parse.notes);
}

// How far the texts are looked for: inside an open sleep attempt every text.
SpotScope watch_scope(const KernelLogParse& parse) {
    return sleep_attempt_open(parse.sleeps) ? SpotScope::attempt : SpotScope::always;
}

// Takes every piece with a text of the table that lies wholly in the block,
// and any piece the sleep rules asked for; returns where the bytes to carry
// into the next block begin (always a piece start).
size_t scan_block(Block& block, KernelLogParse& parse) {
    size_t at = 0;
    for (;;) {
        const size_t place = wants_next_line(parse.sleeps)
                                 ? at
                                 : find_marker(block.data, at, block.size, watch_scope(parse), block.lines);
        if (place == block.size) break;
        size_t start = piece_start(block, place);
        size_t end = piece_end(block, start);
        if (end == INCOMPLETE) return start;  // no line feed lies between it and the place
        // A piece holds a line feed only as its last byte, so none lies between its start and the place.
        take_piece({block.data + start, end - start}, block.lines + 1, parse);
        if (block.data[end - 1] == '\n') ++block.lines;
        move_past_piece(block, end);
        at = end;
    }
    if (block.last) return block.size;
    // The piece still open at the block's end, whether or not a marker begins
    // in it; it holds no line feed, so the lines counted stand.
    return piece_start(block, block.size);
}

// Follows the line heads through every byte of the stream: one backward
// search per read.
void follow_last_line(LastLine& last, const char* data, size_t size) {
    if (size == 0) return;
    // The last line to begin in this read begins after its last line feed
    // but one (a feed at the very end ends the line, it begins none).
    const void* feed = size > 1 ? memrchr(data, '\n', size - 1) : nullptr;
    size_t start = 0;
    if (feed) start = static_cast<size_t>(static_cast<const char*>(feed) - data) + 1;
    if (feed || last.at_start) last.size = 0;
    const size_t take = std::min(WALL_CLOCK_CHARS - last.size, size - start);
    std::memcpy(last.head + last.size, data + start, take);
    last.size += take;
    last.at_start = data[size - 1] == '\n';
}

// Carried bytes: always less than one piece.
constexpr size_t CARRY_ROOM = PIECE_CHARS;
constexpr size_t MOST_BLOCK_BYTES = size_t{64} << 20;

size_t block_bytes(const KernelLogParse& parse) {
    return std::clamp<size_t>(parse.reading.block_bytes, 1, MOST_BLOCK_BYTES);
}

// Cuts what the buffer holds; keeps the open piece at the buffer's start.
void scan_buffer(KernelLogParse& parse, size_t size, bool last) {
    Block block{parse.buffer.get(), size, last};
    block.lines = parse.lines_before;
    size_t keep = scan_block(block, parse);
    parse.lines_before = block.lines;
    parse.carried = size - keep;
    assert(last || parse.carried < CARRY_ROOM);
    if (!last) std::memmove(parse.buffer.get(), parse.buffer.get() + keep, parse.carried);
}

}  // namespace

OwnedParse start_parse(const KernelLogReading& reading) {
    OwnedParse parse(new KernelLogParse);
    parse->reading = reading;
    parse->sleeps.keep_newest = reading.keep_sleeps;
    if (reading.settled) start_settled(parse->sleeps);
    parse->sleeps.cause = reading.cause;
    parse->sleeps.trigger = reading.trigger;
    parse->buffer.reset(new char[CARRY_ROOM + block_bytes(*parse)]);
    return parse;
}

char* parse_room(KernelLogParse& parse, size_t& room) {
    room = block_bytes(parse);
    return parse.buffer.get() + parse.carried;
}

void parse_more(KernelLogParse& parse, size_t bytes) {
    if (bytes == 0) return;
    follow_last_line(parse.last_line, parse.buffer.get() + parse.carried, bytes);
    scan_buffer(parse, parse.carried + bytes, false);
}

KernelLogTally end_parse(KernelLogParse& parse) {
    scan_buffer(parse, parse.carried, true);
    parse.carried = 0;
    const std::string_view last_line(parse.last_line.head, parse.last_line.size);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto newest_year = [&](const YearCount& count) {
        return parse.reading.current_year != 0 ? parse.reading.current_year : newest_line_year(count, last_line, now);
    };
    KernelLogTally tally;
    tally.event_count = parse.event_count;
    tally.suspend_count = parse.suspend_count;
    tally.first_position = parse.event_count - parse.kept.size() + 1;
    tally.events.reserve(parse.kept.size());
    const int32_t years = years_to_last_line(parse.notes.years, last_line);
    const int32_t notes_year = newest_year(parse.notes.years);
    for (KernelLogParse::Kept& kept : parse.kept) {
        if (kept.span) kept.event.note = wall_span_note(*kept.span, years, notes_year);
        tally.events.push_back(std::move(kept.event));
    }
    parse.kept.clear();
    SleepTally sleeps = end_sleeps(parse.sleeps, last_line, newest_year(parse.sleeps.years), parse.lines_before);
    tally.sleeps = std::move(sleeps.sleeps);
    tally.sleep_count = sleeps.sleep_count;
    tally.failed_sleep_count = sleeps.failed_count;
    tally.open_sleep_line = sleeps.open_line;
    tally.open_sleep_recorded = sleeps.open_recorded;
    tally.sleeps_settled = sleeps.settled;
    tally.sleeps_cause = sleeps.cause;
    tally.sleeps_trigger = sleeps.trigger;
    tally.line_count = parse.lines_before + (parse.last_line.at_start ? 0 : 1);
    return tally;
}

uint64_t open_sleep_line(const KernelLogParse& parse) {
    return open_attempt_line(parse.sleeps, parse.lines_before);
}

uint64_t lines_read(const KernelLogParse& parse) {
    return parse.lines_before;
}

#include "app/kernel_log_parser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/kernel_log_notes.h"

#if defined(__SSE2__)
#include <immintrin.h>  // SSE2 always; AVX2 only in functions that ask for it
#endif

// The log is read in pieces as fgets would read it into a 1024-byte buffer:
// a piece ends after its line feed or after 1023 characters, whichever comes
// first, and each piece is classified by itself. Reading a copy of every piece
// is much slower than the command that produces the log, so the reader below
// takes large blocks, looks only at the rare places where a marker (or, inside
// a suspend attempt, a failure report) could begin, and cuts just the pieces
// around them, exactly where fgets would have cut.
//
// A NUL byte inside a piece ends that piece's text, as it ends the C string
// that fgets leaves behind: the bytes after it up to the piece's end are
// ignored, and the next piece still begins where fgets would begin it. So no
// text taken from a line ever holds a NUL, and both ways of reading agree.

namespace {

constexpr size_t PIECE_CHARS = 1023;  // fgets into a 1024-byte buffer
constexpr size_t TIMESTAMP_LAST_BRACKET = 23;
constexpr size_t WALL_CLOCK_CHARS = 15;  // "Jan 12 10:11:12"

// --- One piece -------------------------------------------------------------

// As atof reads the text after the "[". strtod on a terminated copy, so the
// number can never run past the piece; overflow gives HUGE_VAL, not UB.
double read_kernel_time(std::string_view piece) {
    if (piece.empty() || piece[0] != '[') return -1.0;
    char copy[PIECE_CHARS + 1];
    size_t length = std::min(piece.size() - 1, PIECE_CHARS);
    std::memcpy(copy, piece.data() + 1, length);
    copy[length] = '\0';
    return std::strtod(copy, nullptr);
}

// The wall-clock rule asks for 15 characters, yet no marker piece shorter
// than 17 has blanks at 3 and 6 (a marker would have to overlap them), so a
// bound of 15, 16 or 17 gives the same stamps; "Jan 12 PM: resume" at the
// very end of the stream, without its line feed, is the shortest that can.
std::string read_timestamp(std::string_view piece) {
    if (!piece.empty() && piece[0] == '[') {
        size_t close = piece.find(']');
        if (close != std::string_view::npos && close <= TIMESTAMP_LAST_BRACKET)
            return std::string(piece.substr(1, close - 1));
    }
    if (piece.size() >= WALL_CLOCK_CHARS && piece[3] == ' ' && piece[6] == ' ')
        return std::string(piece.substr(0, WALL_CLOCK_CHARS));
    return "?";
}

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

// `piece` holds no NUL: the caller has already cut it at the first one.
void take_piece(std::string_view piece, KernelLogParse& parse) {
    KernelLogEvent event;
    if (!find_marker_kind(piece, event.kind)) {
        note_other_line(parse.notes, piece);
        return;
    }
    event.kernel_time = read_kernel_time(piece);
    event.timestamp = read_timestamp(piece);
    std::optional<WallSpan> span = note_event(parse.notes, event, piece);
    keep_event(parse, std::move(event), std::move(span));
}

// Whether the places of failure reports matter: inside an attempt not yet
// known to have failed.
bool watching_failures(const LogNotes& notes) {
    return notes.attempt_open && !notes.attempt_failed;
}

// --- Finding the places where a marker may begin ---------------------------

// Every marker holds "PM: ", "suspending console" or "Restarting tasks", so a
// marker line always has a place where one of these begins: "PM: " itself,
// or "s" at 2 and "ing" at 7 which "suspending" and "Restarting" share. Every
// failure report holds "fail" or "abor". A spotted place is taken only when a
// whole marker (or failure word) stands there, so near misses such as
// "PM: suspend_late" cost a few compares. A text cut by the end of a block is
// not taken; its piece is carried into the next block and looked at again.

constexpr std::string_view MARKER_TEXTS[] = {
    "PM: suspend entry", "suspending console", "PM: suspending",  "PM: suspend exit",
    "PM: resume",        "ACPI: PM: Waking up", "Restarting tasks",
};
constexpr std::string_view FAILURE_WORDS[] = {"fail", "abort"};

// Where the spotted place lies inside each marker: at its "PM: ", else its start.
constexpr auto ANCHOR_OFFSETS = [] {
    std::array<size_t, std::size(MARKER_TEXTS)> offsets{};
    for (size_t i = 0; i < offsets.size(); ++i) {
        size_t pm = MARKER_TEXTS[i].find("PM: ");
        offsets[i] = pm == std::string_view::npos ? 0 : pm;
    }
    return offsets;
}();

bool text_at(const char* data, size_t start, size_t size, std::string_view text) {
    return size - start >= text.size() && std::memcmp(data + start, text.data(), text.size()) == 0;
}

// The first eight bytes of every marker as one word: a near miss such as
// "PM: hibernation" is turned away by one compare.
uint64_t first_eight(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
const auto MARKER_HEADS = [] {
    std::array<uint64_t, std::size(MARKER_TEXTS)> heads{};
    for (size_t i = 0; i < heads.size(); ++i) heads[i] = first_eight(MARKER_TEXTS[i].data());
    return heads;
}();

bool marker_at(const char* data, size_t at, size_t size, bool failures) {
    for (size_t i = 0; i < std::size(MARKER_TEXTS); ++i) {
        const size_t offset = ANCHOR_OFFSETS[i];
        if (MARKER_TEXTS[i][offset] != data[at] || at < offset ||
            size - (at - offset) < MARKER_TEXTS[i].size())
            continue;
        const char* start = data + at - offset;
        if (first_eight(start) == MARKER_HEADS[i] &&
            std::memcmp(start, MARKER_TEXTS[i].data(), MARKER_TEXTS[i].size()) == 0)
            return true;
    }
    if (!failures) return false;
    return std::any_of(std::begin(FAILURE_WORDS), std::end(FAILURE_WORDS),
                       [&](std::string_view word) { return text_at(data, at, size, word); });
}

// The spotting compares two bytes per text: "P" with ":" two later for
// "PM: ", "s" at 2 with "g" at 9 for "suspending" and "Restarting", and with
// failures "f" with "l" three later ("fail") and "a" with "r" ("abor"). One
// bit per lane; the candidates are then checked whole by marker_at.
#if defined(__SSE2__)
constexpr size_t FARTHEST_LOOK = 9;  // the farthest byte a lane compares

unsigned spotted_lanes_sse2(const char* data, bool failures) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2));
    const __m128i b9 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 9));
    __m128i hit = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('P')), _mm_cmpeq_epi8(b2, _mm_set1_epi8(':'))),
        _mm_and_si128(_mm_cmpeq_epi8(b2, _mm_set1_epi8('s')), _mm_cmpeq_epi8(b9, _mm_set1_epi8('g'))));
    if (failures) {
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 3));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('f')),
                                              _mm_cmpeq_epi8(b3, _mm_set1_epi8('l'))));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('a')),
                                              _mm_cmpeq_epi8(b3, _mm_set1_epi8('r'))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Whole steps of LANES bytes from `at` while they fit; the first place
// taken, or where the caller must go on. Always inlined, so that the AVX2
// caller's copy is compiled for AVX2 and its lane function inlined there.
template <unsigned (*SPOT)(const char*, bool), size_t LANES>
__attribute__((always_inline)) inline size_t find_spotted_in_steps(const char* data, size_t at, size_t size,
                                                                   bool failures, bool& found) {
    while (at + LANES + FARTHEST_LOOK <= size) {
        for (unsigned mask = SPOT(data + at, failures); mask != 0; mask &= mask - 1) {
            size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
            if (marker_at(data, place, size, failures)) return found = true, place;
        }
        at += LANES;
    }
    return at;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DOZETRACK_AVX2 1
// The same over 32 lanes, for processors that have AVX2 (chosen at run time).
__attribute__((target("avx2"))) unsigned spotted_lanes_avx2(const char* data, bool failures) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2));
    const __m256i b9 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 9));
    __m256i hit = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('P')),
                         _mm256_cmpeq_epi8(b2, _mm256_set1_epi8(':'))),
        _mm256_and_si256(_mm256_cmpeq_epi8(b2, _mm256_set1_epi8('s')),
                         _mm256_cmpeq_epi8(b9, _mm256_set1_epi8('g'))));
    if (failures) {
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 3));
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('f')),
                                                    _mm256_cmpeq_epi8(b3, _mm256_set1_epi8('l'))));
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('a')),
                                                    _mm256_cmpeq_epi8(b3, _mm256_set1_epi8('r'))));
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) size_t find_spotted_avx2(const char* data, size_t at, size_t size,
                                                          bool failures, bool& found) {
    return find_spotted_in_steps<spotted_lanes_avx2, 32>(data, at, size, failures, found);
}
#endif

size_t find_spotted_sse2(const char* data, size_t at, size_t size, bool failures, bool& found) {
    return find_spotted_in_steps<spotted_lanes_sse2, 16>(data, at, size, failures, found);
}

std::atomic<bool>& sse2_only() {
    static constinit std::atomic<bool> only{false};  // set by tests
    return only;
}

size_t find_spotted(const char* data, size_t at, size_t size, bool failures, bool& found) {
    found = false;
#if DOZETRACK_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");  // set once, then only read
    if (avx2 && !sse2_only().load(std::memory_order_relaxed)) at = find_spotted_avx2(data, at, size, failures, found);
    if (found) return at;
#endif
    return find_spotted_sse2(data, at, size, failures, found);
}
#endif

bool may_begin_text(char c, bool failures) {
    return c == 'P' || c == 's' || c == 'R' || (failures && (c == 'f' || c == 'a'));
}

// The first place at or after `from` where a marker stands (or, with
// `failures`, a failure word), or `size`.
size_t find_marker(const char* data, size_t from, size_t size, bool failures) {
    size_t at = from;
#if defined(__SSE2__)
    bool found = false;
    at = find_spotted(data, at, size, failures, found);
    if (found) return at;
#endif
    for (; at < size; ++at) {
        if (may_begin_text(data[at], failures) && marker_at(data, at, size, failures)) return at;
    }
    return size;
}

// --- Cutting pieces out of a block -----------------------------------------

// A block of input that begins at a piece start. Pieces of one line follow
// each other every 1023 characters from the line's start.
struct Block {
    const char* data;
    size_t size;
    bool last;                // nothing follows it in the stream
    size_t line_origin = 0;   // start of the current line, or of the block
    size_t newlines_seen = 0; // line feeds before this are accounted for in line_origin
};

constexpr size_t INCOMPLETE = static_cast<size_t>(-1);

// Start of the piece that holds `at`; `at` never goes backwards between calls.
size_t piece_start(Block& block, size_t at) {
    size_t span = at - block.newlines_seen;
    const void* feed = span ? memrchr(block.data + block.newlines_seen, '\n', span) : nullptr;
    if (feed) block.line_origin = static_cast<size_t>(static_cast<const char*>(feed) - block.data) + 1;
    block.newlines_seen = at;
    return block.line_origin + (at - block.line_origin) / PIECE_CHARS * PIECE_CHARS;
}

// End of the piece that begins at `start`, or INCOMPLETE when the block ends
// before it does.
size_t piece_end(const Block& block, size_t start) {
    size_t reach = std::min(PIECE_CHARS, block.size - start);
    const void* feed = std::memchr(block.data + start, '\n', reach);
    if (feed) return static_cast<size_t>(static_cast<const char*>(feed) - block.data) + 1;
    if (reach == PIECE_CHARS || block.last) return start + reach;
    return INCOMPLETE;
}

void move_past_piece(Block& block, size_t end) {
    block.newlines_seen = end;
    if (block.data[end - 1] == '\n') block.line_origin = end;
}

// The piece's text up to its first NUL.
std::string_view piece_text(const char* start, size_t length) {
    const void* nul = std::memchr(start, '\0', length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - start);
    return {start, length};
}

// Takes every marker piece that lies wholly in the block; returns where the
// bytes to carry into the next block begin (always a piece start).
size_t scan_block(Block& block, KernelLogParse& parse) {
    size_t at = 0;
    for (;;) {
        size_t place = find_marker(block.data, at, block.size, watching_failures(parse.notes));
        if (place == block.size) break;
        size_t start = piece_start(block, place);
        size_t end = piece_end(block, start);
        if (end == INCOMPLETE) return start;
        take_piece(piece_text(block.data + start, end - start), parse);
        move_past_piece(block, end);
        at = end;
    }
    if (block.last) return block.size;
    // The piece still open at the block's end, whether or not a marker begins in it.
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
    size_t keep = scan_block(block, parse);
    parse.carried = size - keep;
    assert(last || parse.carried < CARRY_ROOM);
    if (!last) std::memmove(parse.buffer.get(), parse.buffer.get() + keep, parse.carried);
}

}  // namespace

KernelLogParser start_parse(const KernelLogReading& reading) {
    KernelLogParser parse(new KernelLogParse);
    parse->reading = reading;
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
    const int32_t newest_year =
        parse.reading.current_year != 0 ? parse.reading.current_year : current_local_year();
    KernelLogTally tally;
    tally.event_count = parse.event_count;
    tally.suspend_count = parse.suspend_count;
    tally.first_position = parse.event_count - parse.kept.size() + 1;
    tally.events.reserve(parse.kept.size());
    const int32_t years = years_to_last_line(parse.notes, {parse.last_line.head, parse.last_line.size});
    for (KernelLogParse::Kept& kept : parse.kept) {
        if (kept.span) kept.event.note = wall_span_note(*kept.span, years, newest_year);
        tally.events.push_back(std::move(kept.event));
    }
    parse.kept.clear();
    return tally;
}

void use_sse2_spotting_only(bool only) {
#if defined(__SSE2__)
    sse2_only().store(only);
#else
    (void)only;
#endif
}

void widen_pipe(int fd) {
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
#if defined(F_SETPIPE_SZ)
    for (int bytes : {1 << 20, 256 << 10}) {
        if (fcntl(fd, F_GETPIPE_SZ) >= bytes || fcntl(fd, F_SETPIPE_SZ, bytes) >= 0) return;
    }
#endif
}

int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events,
                         const KernelLogReading& reading) {
    widen_pipe(fileno(stream));
    KernelLogParser parse = start_parse(reading);
    for (;;) {
        size_t room = 0;
        char* into = parse_room(*parse, room);
        size_t got = std::fread(into, 1, room, stream);
        parse_more(*parse, got);
        // fread comes back short only at the end of the stream or on an error.
        if (got < room) break;
    }
    KernelLogTally tally = end_parse(*parse);
    for (KernelLogEvent& event : tally.events) events.push_back(std::move(event));
    return static_cast<int32_t>(events.size());
}

int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events) {
    return parse_kernel_log(stream, events, KernelLogReading{});
}

EventRow make_event_row(const KernelLogEvent& event, size_t position) {
    return {std::to_string(position), event.timestamp,
            event.kind == SUSPEND ? "SUSPEND" : "RESUME", event.note};
}

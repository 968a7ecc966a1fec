#include "app/kernel_log_parser.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The log is defined as read with fgets into a 1024-byte buffer: a piece ends
// after its line feed or after 1023 characters, whichever comes first, and each
// piece is classified by itself. Reading it that way is slower than the shell
// command that produces the log, so the reader below takes large blocks,
// looks only at the rare places where a marker could begin, and cuts just the
// pieces around them, exactly where fgets would have cut.
//
// A NUL byte inside a piece ends that piece's text, as it ends the C string
// that fgets leaves behind: the bytes after it up to the piece's end are
// ignored, and the next piece still begins where fgets would begin it. So no
// text taken from a line ever holds a NUL, and both ways of reading agree.

namespace {

constexpr size_t PIECE_CHARS = 1023;  // fgets into a 1024-byte buffer
constexpr size_t NOTE_BYTES = 48;     // notes have at most 47 characters
constexpr size_t TIMESTAMP_LAST_BRACKET = 23;
constexpr size_t WALL_CLOCK_CHARS = 15;  // "Jan 12 10:11:12"

struct Marker {
    std::string_view text;
    EventKind kind;
};

// Tried in this order; every SUSPEND text comes before any RESUME text.
constexpr Marker MARKERS[] = {
    {"PM: suspend entry", SUSPEND},   {"suspending console", SUSPEND},
    {"PM: suspending", SUSPEND},      {"PM: suspend exit", RESUME},
    {"PM: resume", RESUME},           {"ACPI: PM: Waking up", RESUME},
    {"Restarting tasks", RESUME},
};

// --- One piece -------------------------------------------------------------

struct ParseState {
    double pending_entry_time = -1.0;  // kernel time of the last SUSPEND, < 0: none
};

bool find_kind(std::string_view piece, EventKind& kind) {
    for (const Marker& marker : MARKERS) {
        if (piece.find(marker.text) != std::string_view::npos) {
            kind = marker.kind;
            return true;
        }
    }
    return false;
}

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

std::string format_note(const char* format, double seconds) {
    char note[NOTE_BYTES];
    std::snprintf(note, sizeof note, format, seconds);
    return note;
}

std::string make_note(EventKind kind, double kernel_time, ParseState& state) {
    bool have_time = kernel_time >= 0.0;
    std::string note = "-";
    if (kind == SUSPEND) {
        if (have_time) note = format_note("kernel t=%.1fs", kernel_time);
        state.pending_entry_time = kernel_time;
        return note;
    }
    if (have_time && state.pending_entry_time >= 0.0)
        note = format_note("suspended %.1fs", kernel_time - state.pending_entry_time);
    else if (have_time)
        note = format_note("kernel t=%.1fs", kernel_time);
    state.pending_entry_time = -1.0;
    return note;
}

// `piece` holds no NUL: the caller has already cut it at the first one.
void take_piece(std::string_view piece, ParseState& state, std::vector<KernelLogEvent>& events) {
    EventKind kind;
    if (!find_kind(piece, kind)) return;
    KernelLogEvent event;
    event.kind = kind;
    event.kernel_time = read_kernel_time(piece);
    event.timestamp = read_timestamp(piece);
    event.note = make_note(kind, event.kernel_time, state);
    events.push_back(std::move(event));
}

// --- Finding the places where a marker may begin ---------------------------

// Every marker holds "PM: ", "suspending console" or "Restarting tasks", so a
// marker line always has a place where one of these three begins. They are
// first spotted by two bytes each: "P" with ":" two later, and "s" at 2 with
// "g" at 9, which "suspending" and "Restarting" share. A spotted place is taken
// only when a whole marker stands there, so near misses such as
// "PM: suspend_late" cost a few compares. A marker cut by the end of a block is not taken; its
// piece is carried into the next block and looked at again.

// Where the spotted place lies inside each marker: at its "PM: ", else its start.
constexpr auto ANCHOR_OFFSETS = [] {
    std::array<size_t, std::size(MARKERS)> offsets{};
    for (size_t i = 0; i < offsets.size(); ++i) {
        size_t pm = MARKERS[i].text.find("PM: ");
        offsets[i] = pm == std::string_view::npos ? 0 : pm;
    }
    return offsets;
}();

bool marker_at(const char* data, size_t at, size_t size) {
    for (size_t i = 0; i < std::size(MARKERS); ++i) {
        std::string_view text = MARKERS[i].text;
        if (at < ANCHOR_OFFSETS[i]) continue;
        size_t start = at - ANCHOR_OFFSETS[i];
        if (size - start >= text.size() && data[start] == text[0] &&
            std::memcmp(data + start, text.data(), text.size()) == 0)
            return true;
    }
    return false;
}

// The first place at or after `from` where a marker stands, or `size`.
size_t find_marker(const char* data, size_t from, size_t size) {
    size_t at = from;
#if defined(__SSE2__)
    const __m128i p = _mm_set1_epi8('P'), colon = _mm_set1_epi8(':');
    const __m128i s = _mm_set1_epi8('s'), g = _mm_set1_epi8('g');
    constexpr size_t LANES = 16;
    while (at + LANES + 9 <= size) {  // the farthest load reads 9 past `at`
        auto load = [&](size_t offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + offset));
        };
        __m128i third = load(2);
        __m128i pm = _mm_and_si128(_mm_cmpeq_epi8(load(0), p), _mm_cmpeq_epi8(third, colon));
        __m128i ing = _mm_and_si128(_mm_cmpeq_epi8(third, s), _mm_cmpeq_epi8(load(9), g));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(pm, ing)));
        while (mask != 0) {
            size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
            if (marker_at(data, place, size)) return place;
            mask &= mask - 1;
        }
        at += LANES;
    }
#endif
    for (; at < size; ++at) {
        char c = data[at];
        if ((c == 'P' || c == 's' || c == 'R') && marker_at(data, at, size)) return at;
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
size_t scan_block(Block& block, ParseState& state, std::vector<KernelLogEvent>& events) {
    size_t at = 0;
    for (;;) {
        size_t place = find_marker(block.data, at, block.size);
        if (place == block.size) break;
        size_t start = piece_start(block, place);
        size_t end = piece_end(block, start);
        if (end == INCOMPLETE) return start;
        take_piece(piece_text(block.data + start, end - start), state, events);
        move_past_piece(block, end);
        at = end;
    }
    if (block.last) return block.size;
    // The piece still open at the block's end, whether or not a marker begins in it.
    return piece_start(block, block.size);
}

// A pipe holds 64 KiB by default, so a reader faster than its writer sleeps
// and wakes every 64 KiB; a bigger pipe lets the command run ahead, which
// matters more than anything else when the log arrives through popen. Best
// effort: other streams and refusals are left alone.
constexpr int PIPE_BYTES = 256 * 1024;

void widen_pipe(FILE* stream) {
    int fd = fileno(stream);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
#if defined(F_SETPIPE_SZ)
    if (fcntl(fd, F_GETPIPE_SZ) < PIPE_BYTES) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
#endif
}

// Carried bytes: always less than one piece.
constexpr size_t CARRY_ROOM = PIECE_CHARS;
constexpr size_t MOST_BLOCK_BYTES = size_t{64} << 20;

}  // namespace

int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events,
                         const KernelLogReading& reading) {
    size_t block_bytes = std::clamp<size_t>(reading.block_bytes, 1, MOST_BLOCK_BYTES);
    std::unique_ptr<char[]> buffer(new char[CARRY_ROOM + block_bytes]);
    widen_pipe(stream);
    ParseState state;
    size_t carried = 0;
    for (;;) {
        size_t got = std::fread(buffer.get() + carried, 1, block_bytes, stream);
        // fread comes back short only at the end of the stream or on an error.
        Block block{buffer.get(), carried + got, got < block_bytes};
        size_t keep = scan_block(block, state, events);
        if (block.last) break;
        carried = block.size - keep;
        assert(carried < CARRY_ROOM);
        std::memmove(buffer.get(), buffer.get() + keep, carried);
    }
    return static_cast<int32_t>(events.size());
}

int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events) {
    return parse_kernel_log(stream, events, KernelLogReading{});
}

EventRow make_event_row(const KernelLogEvent& event, size_t position) {
    return {std::to_string(position), event.timestamp,
            event.kind == SUSPEND ? "SUSPEND" : "RESUME", event.note};
}

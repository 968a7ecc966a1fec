#include "log/kernel_log_parser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "log/kernel_log_notes.h"
#include "log/kernel_texts.h"
#include "log/log_command.h"
#include "log/log_line.h"
#include "log/sleep_rules.h"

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

// `piece` holds no NUL: the caller has already cut it at the first one;
// it lies on the 1-based line `line`.
void take_piece(std::string_view piece, uint64_t line, KernelLogParse& parse) {
    track_piece(parse.sleeps, piece, line);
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

// --- Finding the places where a text may begin -----------------------------

// The spot pairs of the kernel text table mark the places where a text can
// begin; a spotted place is taken only when a whole text of the table stands
// there, so near misses such as "PM: suspend_late" cost a few compares. A
// text cut by the end of a block is not taken; its piece is carried into the
// next block and looked at again.

// Each text with its anchor, the eight bytes from there and its last eight,
// for a compare of two words: the texts that share "PM: hibernation: " part
// at their ends, and a text of sixteen bytes or less from its anchor needs
// no more.
struct SpottedText {
    std::string_view text;
    size_t anchor = 0;
    SpotScope scope = SpotScope::always;
    uint64_t head = 0;  // the eight bytes from the anchor (fewer, masked, at the text's end)
    uint64_t head_mask = 0;
    uint64_t tail = 0;  // the last eight bytes (the whole text, masked, when shorter)
    uint64_t tail_mask = 0;
    size_t tail_at = 0;  // where they begin in the text
    bool whole = false;  // head and tail hold every byte
};

constexpr uint64_t mask_of(size_t bytes) {
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

constexpr uint64_t word_of(std::string_view bytes) {
    uint64_t word = 0;  // little-endian, as a load of eight bytes reads them
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return word;
}
static_assert(std::endian::native == std::endian::little, "the heads are compared as little-endian words");

// A place's bucket: the byte at the anchor and the one four after it, so
// that the many texts that begin with "PM: " spread over buckets. Texts that
// share a bucket share more ("PM: hibernation: ...", "PM: suspend ..."), so
// each bucket also names the byte (its pick, counted from the anchor) where
// its texts differ most, and the low nibble there picks one of its slots: a
// near miss such as "PM: suspend_late" mostly finds an empty slot.
constexpr size_t BUCKETS = 128;
constexpr size_t SLOTS = 16;
constexpr size_t bucket_of(unsigned char at_anchor, unsigned char after) {
    return (at_anchor * 7u + after) % BUCKETS;
}
constexpr size_t bucket_of_text(std::string_view text, size_t anchor) {
    return bucket_of(static_cast<unsigned char>(text[anchor]),
                     static_cast<unsigned char>(text[anchor + ANCHOR_KEY_REACH]));
}
constexpr size_t slot_of(unsigned char picked) {
    return picked & (SLOTS - 1);
}

// Each bucket's pick: within its shortest text, the place whose bytes fall
// into the most slots (the first such place).
constexpr auto BUCKET_PICKS = [] {
    std::array<uint8_t, BUCKETS> picks{};
    for (size_t bucket = 0; bucket < BUCKETS; ++bucket) {
        size_t shortest = SIZE_MAX;
        for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
            if (bucket_of_text(KERNEL_TEXTS[i].text, TEXT_ANCHORS[i].at) != bucket) continue;
            shortest = std::min(shortest, KERNEL_TEXTS[i].text.size() - TEXT_ANCHORS[i].at);
        }
        if (shortest == SIZE_MAX) continue;
        size_t best_slots = 0;
        for (size_t pick = 0; pick < shortest; ++pick) {
            std::array<bool, SLOTS> used{};
            size_t slots = 0;
            for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
                if (bucket_of_text(KERNEL_TEXTS[i].text, TEXT_ANCHORS[i].at) != bucket) continue;
                const size_t slot = slot_of(static_cast<unsigned char>(KERNEL_TEXTS[i].text[TEXT_ANCHORS[i].at + pick]));
                if (!used[slot]) used[slot] = true, ++slots;
            }
            if (slots > best_slots) best_slots = slots, picks[bucket] = static_cast<uint8_t>(pick);
        }
    }
    return picks;
}();

constexpr size_t slot_index_of_text(std::string_view text, size_t anchor) {
    const size_t bucket = bucket_of_text(text, anchor);
    return bucket * SLOTS + slot_of(static_cast<unsigned char>(text[anchor + BUCKET_PICKS[bucket]]));
}

constexpr auto SPOTTED_TEXTS = [] {
    std::array<SpottedText, KERNEL_TEXT_COUNT> texts{};
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
        const std::string_view text = KERNEL_TEXTS[i].text;
        const TextAnchor anchor = TEXT_ANCHORS[i];
        const std::string_view from_anchor = text.substr(anchor.at);
        const size_t tail_at = text.size() - std::min<size_t>(8, text.size());
        texts[i] = {text,
                    anchor.at,
                    anchor.scope,
                    word_of(from_anchor),
                    mask_of(from_anchor.size()),
                    word_of(text.substr(tail_at)),
                    mask_of(text.size() - tail_at),
                    tail_at,
                    anchor.at == 0 && text.size() <= 16};
    }
    std::sort(texts.begin(), texts.end(), [](const SpottedText& a, const SpottedText& b) {
        return slot_index_of_text(a.text, a.anchor) < slot_index_of_text(b.text, b.anchor);
    });
    return texts;
}();

// Where each slot begins in SPOTTED_TEXTS (and ends at the next).
constexpr auto SLOT_STARTS = [] {
    std::array<uint8_t, BUCKETS * SLOTS + 1> starts{};
    size_t next = 0;
    for (size_t slot = 0; slot <= BUCKETS * SLOTS; ++slot) {
        while (next < SPOTTED_TEXTS.size() &&
               slot_index_of_text(SPOTTED_TEXTS[next].text, SPOTTED_TEXTS[next].anchor) < slot)
            ++next;
        starts[slot] = static_cast<uint8_t>(next);
    }
    return starts;
}();
static_assert(KERNEL_TEXT_COUNT < 256, "slot starts are bytes");

// Eight bytes from `at` as one word, fewer at the block's end. A copy of a
// variable length would go through memory and stall the load after it.
uint64_t load_word(const char* data, size_t at, size_t size) {
    uint64_t word = 0;
    if (size - at >= sizeof word) [[likely]]
        std::memcpy(&word, data + at, sizeof word);
    else
        std::memcpy(&word, data + at, size - at);
    return word;
}

// A whole text of the table, within `scope`, stands with its anchor at `at`.
bool text_at_place(const char* data, size_t at, size_t size, SpotScope scope) {
    if (size - at <= ANCHOR_KEY_REACH) return false;  // every text reaches that far
    const size_t bucket = bucket_of(static_cast<unsigned char>(data[at]),
                                    static_cast<unsigned char>(data[at + ANCHOR_KEY_REACH]));
    const size_t pick = BUCKET_PICKS[bucket];
    if (size - at <= pick) return false;  // each text of the bucket reaches past its pick
    const size_t slot = bucket * SLOTS + slot_of(static_cast<unsigned char>(data[at + pick]));
    const size_t first = SLOT_STARTS[slot], last = SLOT_STARTS[slot + 1];
    if (first == last) return false;
    const uint64_t word = load_word(data, at, size);
    for (size_t i = first; i < last; ++i) {
        const SpottedText& text = SPOTTED_TEXTS[i];
        if ((word & text.head_mask) != text.head || text.scope > scope) continue;
        if (at < text.anchor || size - (at - text.anchor) < text.text.size()) continue;
        const size_t start = at - text.anchor;
        if ((load_word(data, start + text.tail_at, size) & text.tail_mask) != text.tail) continue;
        if (text.whole || std::memcmp(data + start, text.text.data(), text.text.size()) == 0) return true;
    }
    return false;
}

// The spotting: one bit per lane where a pair in scope matches; the
// candidates are then checked whole by text_at_place.
#if defined(__SSE2__)
template <size_t N>
__attribute__((always_inline)) inline __m128i pairs_sse2(const char* data, const SpotPair (&pairs)[N], __m128i hit) {
#pragma GCC unroll 16
    for (const SpotPair& pair : pairs) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pair.first_at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pair.second_at));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(pair.first)),
                                              _mm_cmpeq_epi8(b, _mm_set1_epi8(pair.second))));
    }
    return hit;
}

// One step's lanes: where a pair matches, and where a line feed stands (the
// lines are counted in the same pass).
struct Lanes {
    uint64_t spots;
    uint64_t feeds;
};

template <SpotScope SCOPE>
Lanes spotted_lanes_sse2(const char* data) {
    __m128i hit = pairs_sse2(data, ALWAYS_SPOTS, _mm_setzero_si128());
    if constexpr (SCOPE == SpotScope::attempt) {
        hit = pairs_sse2(data, FAILURE_SPOTS, hit);
        hit = pairs_sse2(data, ATTEMPT_SPOTS, hit);
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    return {static_cast<unsigned>(_mm_movemask_epi8(hit)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))};
}

// The first step of LANES bytes from `at` with a spotted lane, or the first
// that does not fit; the line feeds of the steps passed are added to
// `lines`. It calls nothing, so that its constants stay in registers.
template <Lanes (*SPOT)(const char*), size_t LANES>
__attribute__((always_inline)) inline size_t next_spotted_step(const char* data, size_t at, size_t size,
                                                               Lanes& lanes, uint64_t& lines) {
    uint64_t feeds = 0;  // locals, not the callers': the bytes read could alias them
    for (; at + LANES + FARTHEST_SPOT_LOOK <= size; at += LANES) {
        const Lanes step = SPOT(data + at);
        if (step.spots != 0) {
            lanes = step;
            break;
        }
        feeds += static_cast<unsigned>(__builtin_popcountll(step.feeds));
    }
    lines += feeds;
    return at;
}

// Whole steps from `at` while they fit; the first place taken, or where the
// caller must go on; `lines` counts the line feeds before it. NEXT is one
// copy of next_spotted_step per scope and instruction set.
template <SpotScope SCOPE, size_t (*NEXT)(const char*, size_t, size_t, Lanes&, uint64_t&), size_t LANES>
size_t find_spotted_in_steps(const char* data, size_t at, size_t size, bool& found, uint64_t& lines) {
    for (;;) {
        Lanes lanes{};
        at = NEXT(data, at, size, lanes, lines);
        if (at + LANES + FARTHEST_SPOT_LOOK > size) return at;
        for (uint64_t mask = lanes.spots; mask != 0; mask &= mask - 1) {
            const unsigned lane = static_cast<unsigned>(__builtin_ctzll(mask));
            if (text_at_place(data, at + lane, size, SCOPE)) {
                lines += static_cast<unsigned>(__builtin_popcountll(lanes.feeds & ((uint64_t{1} << lane) - 1)));
                return found = true, at + lane;
            }
        }
        lines += static_cast<unsigned>(__builtin_popcountll(lanes.feeds));
        at += LANES;
    }
}

// The copy of each scope, so that a step tests no scope.
using NextStep = size_t (*)(const char*, size_t, size_t, Lanes&, uint64_t&);
template <NextStep ALWAYS, NextStep ATTEMPT, size_t LANES>
size_t find_spotted_in_scope(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                             uint64_t& lines) {
    if (scope == SpotScope::always)
        return find_spotted_in_steps<SpotScope::always, ALWAYS, LANES>(data, at, size, found, lines);
    return find_spotted_in_steps<SpotScope::attempt, ATTEMPT, LANES>(data, at, size, found, lines);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DOZETRACK_AVX2 1
// The same over 32 lanes, for processors that have AVX2 (chosen at run time).
template <size_t N>
__attribute__((target("avx2"), always_inline)) inline __m256i pairs_avx2(const char* data,
                                                                       const SpotPair (&pairs)[N], __m256i hit) {
#pragma GCC unroll 16
    for (const SpotPair& pair : pairs) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pair.first_at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pair.second_at));
        hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(pair.first)),
                                                    _mm256_cmpeq_epi8(b, _mm256_set1_epi8(pair.second))));
    }
    return hit;
}

// The attempt pairs, many and compared at every place inside an attempt,
// are classified by nibbles instead (two table lookups a byte): each group
// of pairs with one first byte has a bit, set in the first tables for that
// byte and in the second tables for the bytes its pairs want four on. A
// group's second bytes must form a rectangle of low and high nibbles, so
// that the lookups accept exactly the pairs and nothing else.
struct NibbleTables {
    std::array<uint8_t, 16> first_low{}, first_high{}, second_low{}, second_high{};
    size_t groups = 0;
};

constexpr bool nibble_rectangle(const std::array<bool, 256>& bytes) {
    size_t count = 0;
    std::array<bool, 16> low{}, high{};
    for (size_t byte = 0; byte < 256; ++byte) {
        if (!bytes[byte]) continue;
        ++count;
        low[byte & 15] = high[byte >> 4] = true;
    }
    return count == static_cast<size_t>(std::count(low.begin(), low.end(), true) *
                                        std::count(high.begin(), high.end(), true));
}

constexpr NibbleTables nibble_tables() {
    NibbleTables tables;
    std::array<char, 8> first{};
    std::array<std::array<bool, 256>, 8> seconds{};
    for (const SpotPair& pair : ATTEMPT_SPOTS) {
        const auto second = static_cast<unsigned char>(pair.second);
        size_t group = 0;
        for (; group < tables.groups; ++group) {
            if (first[group] != pair.first) continue;
            std::array<bool, 256> wider = seconds[group];
            wider[second] = true;
            if (nibble_rectangle(wider)) break;
        }
        if (group == tables.groups) {
            if (group == 8) return {};  // more groups than bits
            first[group] = pair.first;
            ++tables.groups;
        }
        seconds[group][second] = true;
    }
    for (size_t group = 0; group < tables.groups; ++group) {
        const uint8_t bit = static_cast<uint8_t>(1u << group);
        const auto byte = static_cast<unsigned char>(first[group]);
        tables.first_low[byte & 15] |= bit;
        tables.first_high[byte >> 4] |= bit;
        for (size_t second = 0; second < 256; ++second) {
            if (!seconds[group][second]) continue;
            tables.second_low[second & 15] |= bit;
            tables.second_high[second >> 4] |= bit;
        }
    }
    return tables;
}

constexpr bool attempt_pairs_fit_nibbles() {
    for (const SpotPair& pair : ATTEMPT_SPOTS) {
        if (pair.first_at != 0 || pair.second_at != ATTEMPT_SPOT_REACH) return false;
    }
    return nibble_tables().groups != 0;
}
static_assert(attempt_pairs_fit_nibbles(),
              "attempt pairs compare a byte and the one four on, in at most eight groups");
constexpr NibbleTables ATTEMPT_NIBBLES = nibble_tables();

__attribute__((target("avx2"), always_inline)) inline __m256i nibble_classes(__m256i bytes,
                                                                            const std::array<uint8_t, 16>& low,
                                                                            const std::array<uint8_t, 16>& high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())));
    const __m256i high_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
    return _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble)),
                            _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"), always_inline)) inline Lanes spotted_half_avx2(const char* data) {
    __m256i hit = pairs_avx2(data, ALWAYS_SPOTS, _mm256_setzero_si256());
    if constexpr (SCOPE == SpotScope::attempt) hit = pairs_avx2(data, FAILURE_SPOTS, hit);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    if constexpr (SCOPE == SpotScope::attempt) {
        const __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + ATTEMPT_SPOT_REACH));
        const __m256i classes =
            _mm256_and_si256(nibble_classes(bytes, ATTEMPT_NIBBLES.first_low, ATTEMPT_NIBBLES.first_high),
                             nibble_classes(later, ATTEMPT_NIBBLES.second_low, ATTEMPT_NIBBLES.second_high));
        hit = _mm256_or_si256(hit, _mm256_xor_si256(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()),
                                                    _mm256_set1_epi8(-1)));
    }
    return {static_cast<uint32_t>(_mm256_movemask_epi8(hit)),
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))))};
}

// Two halves a step: one test and one count for 64 places.
template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"))) Lanes spotted_lanes_avx2(const char* data) {
    const Lanes low = spotted_half_avx2<SCOPE>(data), high = spotted_half_avx2<SCOPE>(data + 32);
    return {low.spots | high.spots << 32, low.feeds | high.feeds << 32};
}

template <SpotScope SCOPE>
__attribute__((target("avx2,popcnt"), noinline)) size_t next_spotted_step_avx2(const char* data, size_t at,
                                                                               size_t size, Lanes& lanes,
                                                                               uint64_t& lines) {
    return next_spotted_step<spotted_lanes_avx2<SCOPE>, 64>(data, at, size, lanes, lines);
}

__attribute__((target("avx2,popcnt"))) size_t find_spotted_avx2(const char* data, size_t at, size_t size,
                                                                 SpotScope scope, bool& found, uint64_t& lines) {
    return find_spotted_in_scope<next_spotted_step_avx2<SpotScope::always>, next_spotted_step_avx2<SpotScope::attempt>,
                                 64>(data, at, size, scope, found, lines);
}
#endif

template <SpotScope SCOPE>
__attribute__((noinline)) size_t next_spotted_step_sse2(const char* data, size_t at, size_t size, Lanes& lanes,
                                                        uint64_t& lines) {
    return next_spotted_step<spotted_lanes_sse2<SCOPE>, 16>(data, at, size, lanes, lines);
}

size_t find_spotted_sse2(const char* data, size_t at, size_t size, SpotScope scope, bool& found,
                         uint64_t& lines) {
    return find_spotted_in_scope<next_spotted_step_sse2<SpotScope::always>, next_spotted_step_sse2<SpotScope::attempt>,
                                 16>(data, at, size, scope, found, lines);
}

std::atomic<bool>& sse2_only() {
    static constinit std::atomic<bool> only{false};  // set by tests
    return only;
}

size_t find_spotted(const char* data, size_t at, size_t size, SpotScope scope, bool& found, uint64_t& lines) {
    found = false;
#if DOZETRACK_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");  // set once, then only read
    if (avx2 && !sse2_only().load(std::memory_order_relaxed)) at = find_spotted_avx2(data, at, size, scope, found, lines);
    if (found) return at;
#endif
    return find_spotted_sse2(data, at, size, scope, found, lines);
}
#endif

// The first place at or after `from` where a text of the table stands, or
// `size`; `lines` counts the line feeds from `from` up to it.
size_t find_marker(const char* data, size_t from, size_t size, SpotScope scope, uint64_t& lines) {
    size_t at = from;
#if defined(__SSE2__)
    bool found = false;
    at = find_spotted(data, at, size, scope, found, lines);
    if (found) return at;
#endif
    for (; at < size; ++at) {
        if (text_at_place(data, at, size, scope)) return at;
        if (data[at] == '\n') ++lines;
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
    uint64_t lines = 0;       // line feeds from the stream's start up to the place looked at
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
        take_piece(piece_text(block.data + start, end - start), block.lines + 1, parse);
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

KernelLogParser start_parse(const KernelLogReading& reading) {
    KernelLogParser parse(new KernelLogParse);
    parse->reading = reading;
    parse->sleeps.keep_newest = reading.keep_sleeps;
    if (reading.settled) start_settled(parse->sleeps);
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
    SleepTally sleeps = end_sleeps(parse.sleeps, last_line, newest_year(parse.sleeps.years));
    tally.sleeps = std::move(sleeps.sleeps);
    tally.sleep_count = sleeps.sleep_count;
    tally.failed_sleep_count = sleeps.failed_count;
    tally.open_sleep_line = sleeps.open_line;
    tally.open_sleep_recorded = sleeps.open_recorded;
    tally.sleeps_settled = sleeps.settled;
    tally.line_count = parse.lines_before + (parse.last_line.at_start ? 0 : 1);
    return tally;
}

void use_sse2_spotting_only(bool only) {
#if defined(__SSE2__)
    sse2_only().store(only);
#else
    (void)only;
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

uint64_t lines_read(const KernelLogParse& parse) {
    return parse.lines_before;
}

EventRow make_event_row(const KernelLogEvent& event, size_t position) {
    return {std::to_string(position), event.timestamp,
            event.kind == SUSPEND ? "SUSPEND" : "RESUME", event.note};
}

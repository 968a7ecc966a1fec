#pragma once
// Whether a whole text of the kernel text table stands at a place of the
// log: a bucket of the place's bytes names the few texts that can, and two
// word compares mostly settle it. Defined here, so that the spotting loops
// inline it: most spotted places are near misses, settled in a few compares.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "log/kernel_texts.h"

// The details, for text_at_place only.
namespace text_places {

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
inline constexpr size_t BUCKETS = 128;
inline constexpr size_t SLOTS = 16;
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

// Each text's bucket, worked out once: the picks below look at every text
// for every bucket, and a compiler bounds how long a constant may take.
inline constexpr auto TEXT_BUCKETS = [] {
    std::array<uint8_t, KERNEL_TEXT_COUNT> buckets{};
    for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i)
        buckets[i] = static_cast<uint8_t>(bucket_of_text(KERNEL_TEXTS[i].text, TEXT_ANCHORS[i].at));
    return buckets;
}();
static_assert(BUCKETS <= 256, "a text's bucket is a byte");

// Each bucket's pick: within its shortest text, the place whose bytes fall
// into the most slots (the first such place).
inline constexpr auto BUCKET_PICKS = [] {
    std::array<uint8_t, BUCKETS> picks{};
    for (size_t bucket = 0; bucket < BUCKETS; ++bucket) {
        size_t shortest = SIZE_MAX;
        for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
            if (TEXT_BUCKETS[i] != bucket) continue;
            shortest = std::min(shortest, KERNEL_TEXTS[i].text.size() - TEXT_ANCHORS[i].at);
        }
        if (shortest == SIZE_MAX) continue;
        size_t best_slots = 0;
        for (size_t pick = 0; pick < shortest; ++pick) {
            std::array<bool, SLOTS> used{};
            size_t slots = 0;
            for (size_t i = 0; i < KERNEL_TEXT_COUNT; ++i) {
                if (TEXT_BUCKETS[i] != bucket) continue;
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

inline constexpr auto SPOTTED_TEXTS = [] {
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
inline constexpr auto SLOT_STARTS = [] {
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
inline uint64_t load_word(const char* data, size_t at, size_t size) {
    uint64_t word = 0;
    if (size - at >= sizeof word) [[likely]]
        std::memcpy(&word, data + at, sizeof word);
    else
        std::memcpy(&word, data + at, size - at);
    return word;
}


}  // namespace text_places

// A whole text of the table, within `scope`, stands with its anchor at `at`.
inline bool text_at_place(const char* data, size_t at, size_t size, SpotScope scope) {
    if (size - at <= ANCHOR_KEY_REACH) return false;  // every text reaches that far
    using namespace text_places;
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

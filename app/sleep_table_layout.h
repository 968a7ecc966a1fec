#pragma once
// How `--list` lays its table out for a terminal's width: a pure function of
// the rows and the width, kept apart from what the cells say.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One sleep's cells as the table prints them.
struct ListingRow {
    std::string start;         // "2026-11-27 14:18:57", "boot +255.7s", "-"
    std::string end;           // the same forms
    std::string end_short;     // "14:19:24" on the start's day, "11-28 07:02:11" on another; empty: none
    std::string asleep;        // "24.0s", "7h 12m 03s", "-"
    std::string state;         // "s2idle", "hibernate", "-"
    std::string battery;       // "-4% (0.5%/h)", "on AC", "-"
    std::string result;        // "ok", "failed", "no wake recorded", ...
    std::string reason;        // "device 0000:03:00.4 failed to suspend: error -110"; empty: none
    std::string joiner = ": "; // between them: ", " or "; " when the reason is only what the
                               // record adds ("ok, never reached the deepest state")
};

// The header and one line per sleep, each column as wide as its widest cell
// and two spaces between; RESULT last, with the reason after a colon
// ("failed: task zulip would not freeze"); BATTERY only `with_battery`.
//
// `width` 0 is no limit, and a table that fits is printed so as well. When
// a line is wider than `width` nothing is cut; instead:
// 1. END drops what it shares with START: the date ("14:19:24") or the
//    year ("11-28 07:02:11");
// 2. a reason that still does not fit goes onto the lines below its sleep,
//    indented under END and broken between words;
// 3. a result that does not fit either goes below as well, with its
//    reason; the header has RESULT only while the heading fits.
// No line ends in spaces. Cells are measured in UTF-8 characters.
std::string lay_out_sleep_table(const std::vector<ListingRow>& rows, bool with_battery, size_t width);

// Characters of `text` read as UTF-8 (every byte that does not continue a
// sequence counts one).
size_t text_columns(std::string_view text);

// `text` broken between words into lines of at most `columns` characters; a
// word longer than that is broken inside. Never empty.
std::vector<std::string> wrap_words(std::string_view text, size_t columns);

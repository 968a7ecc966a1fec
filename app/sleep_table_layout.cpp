#include "app/sleep_table_layout.h"

#include <algorithm>
#include <array>

namespace {

enum Column : size_t { START, END, ASLEEP, STATE, BATTERY, FIXED_COLUMNS };
constexpr std::array<const char*, FIXED_COLUMNS> HEADINGS = {"START", "END", "ASLEEP", "STATE", "BATTERY"};
constexpr std::string_view RESULT_HEADING = "RESULT";
constexpr size_t GAP = 2;
// The reason's lines start under END while that leaves them this much room;
// else a little in from the edge.
constexpr size_t REASON_ROOM = 30;
constexpr size_t NARROW_INDENT = 4;

using Cells = std::array<std::string_view, FIXED_COLUMNS>;

// The widths of the columns before RESULT, with END in its long or short form.
struct Plan {
    bool short_end = false;
    std::vector<size_t> shown;  // the fixed columns printed, in order
    std::array<size_t, FIXED_COLUMNS> widths{};
    size_t before_result = 0;   // where RESULT starts
};

Cells cells_of(const ListingRow& row, bool short_end) {
    const std::string_view end = short_end && !row.end_short.empty() ? row.end_short : row.end;
    return {row.start, end, row.asleep, row.state, row.battery};
}

Plan plan_for(const std::vector<ListingRow>& rows, bool with_battery, bool short_end) {
    Plan plan;
    plan.short_end = short_end;
    for (size_t i = 0; i < FIXED_COLUMNS; ++i) {
        if (i != BATTERY || with_battery) plan.shown.push_back(i);
        plan.widths[i] = text_columns(HEADINGS[i]);
    }
    for (const ListingRow& row : rows) {
        const Cells cells = cells_of(row, short_end);
        for (size_t i : plan.shown) plan.widths[i] = std::max(plan.widths[i], text_columns(cells[i]));
    }
    for (size_t i : plan.shown) plan.before_result += plan.widths[i] + GAP;
    return plan;
}

std::string outcome_of(const ListingRow& row) {
    return row.reason.empty() ? row.result : row.result + row.joiner + row.reason;
}

// The fixed cells; the last one padded only when RESULT follows on the line.
void append_fixed(std::string& out, const Plan& plan, const Cells& cells, bool result_follows) {
    for (size_t i : plan.shown) {
        out += cells[i];
        if (i != plan.shown.back() || result_follows)
            out.append(plan.widths[i] + GAP - text_columns(cells[i]), ' ');
    }
}

// The table at `width` (0: no limit). Each sleep keeps on its line what
// fits of "result: reason": all, the result alone (the reason below), or
// nothing (both below); RESULT is a column only while its heading fits.
std::string render(const std::vector<ListingRow>& rows, const Plan& plan, size_t width) {
    const size_t under_end = plan.widths[START] + GAP;
    const size_t indent = width >= under_end + REASON_ROOM ? under_end : NARROW_INDENT;
    const size_t room = std::max(width > indent ? width - indent : 0, REASON_ROOM);
    const auto fits = [&](std::string_view text) { return width == 0 || plan.before_result + text_columns(text) <= width; };
    const bool result_column = fits(RESULT_HEADING);
    std::string out;
    const Cells headings = {HEADINGS[0], HEADINGS[1], HEADINGS[2], HEADINGS[3], HEADINGS[4]};
    append_fixed(out, plan, headings, result_column);
    if (result_column) out += RESULT_HEADING;
    out += '\n';
    for (const ListingRow& row : rows) {
        const std::string outcome = outcome_of(row);
        std::string on_line, below;
        if (result_column && fits(outcome)) {
            on_line = outcome;
        } else if (result_column && fits(row.result)) {
            on_line = row.result;
            below = row.reason;
        } else {
            below = outcome;
        }
        append_fixed(out, plan, cells_of(row, plan.short_end), !on_line.empty());
        out.append(on_line) += '\n';
        if (below.empty()) continue;
        for (const std::string& line : wrap_words(below, room)) out.append(indent, ' ').append(line) += '\n';
    }
    return out;
}

bool continues_sequence(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Bytes of the first `columns` characters of `text`.
size_t prefix_bytes(std::string_view text, size_t columns) {
    size_t at = 0;
    for (size_t counted = 0; at < text.size(); ++at) {
        if (continues_sequence(text[at])) continue;
        if (counted++ == columns) break;
    }
    return at;
}

}  // namespace

size_t text_columns(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continues_sequence(c); }));
}

std::vector<std::string> wrap_words(std::string_view text, size_t columns) {
    columns = std::max<size_t>(columns, 1);
    std::vector<std::string> lines(1);
    size_t used = 0;  // characters on the last line
    while (!text.empty()) {
        const size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (word.empty()) continue;
        for (size_t size = text_columns(word); size > 0; size = text_columns(word)) {
            if (used > 0 && used + 1 + size <= columns) {
                lines.back().append(" ").append(word);
                used += 1 + size;
                break;
            }
            if (used > 0) lines.emplace_back(), used = 0;
            const size_t take = prefix_bytes(word, std::min(size, columns));
            lines.back().append(word.substr(0, take));
            used = std::min(size, columns);
            word.remove_prefix(take);
        }
    }
    return lines;
}

std::string lay_out_sleep_table(const std::vector<ListingRow>& rows, bool with_battery, size_t width) {
    size_t widest_outcome = 0;
    for (const ListingRow& row : rows) widest_outcome = std::max(widest_outcome, text_columns(outcome_of(row)));
    const Plan full = plan_for(rows, with_battery, false);
    if (width == 0 || full.before_result + std::max(widest_outcome, RESULT_HEADING.size()) <= width)
        return render(rows, full, 0);
    return render(rows, plan_for(rows, with_battery, true), width);
}

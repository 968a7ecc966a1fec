#pragma once
// A sleep's details as a person reads them: every field in words, then the
// attempt's own log lines with their numbers. The window shows them in a
// table of two columns and Ctrl+C copies them as plain text. Pure.
#include <string>
#include <vector>

#include "battery/battery_history.h"
#include "log/attempt_lines.h"
#include "log/kernel_log_records.h"
#include "toolkit/text_measure.h"

struct DetailField {
    std::string name;
    std::string value;
    friend bool operator==(const DetailField&, const DetailField&) = default;
};

// When, Began, Woke, Asleep, Kind, State, Result (with the whole reason),
// HW sleep (when the sleep recorder counted it), Battery, Log line and Log
// (the log's name).
std::vector<DetailField> sleep_detail_fields(const SleepRecord& sleep, const SleepCharge& charge,
                                             const std::string& source);

// What the details of one sleep hold: its fields, and its lines once read
// (or why they could not be).
struct SleepDetails {
    std::vector<DetailField> fields;
    std::vector<NumberedLine> lines;
    std::string lines_note;  // why there are no lines; empty when they were read
};

// "Name: value" lines, then, with `with_lines`, "Log lines:" and each line
// as "  NUMBER  TEXT" (or the note).
std::string sleep_details_text(const SleepDetails& details, bool with_lines);

// The table's rows: each field, its value wrapped to `room` pixels (the
// name only on its first row), an empty row, then "Log lines" and each log
// line under its number, wrapped the same way.
std::vector<std::vector<std::string>> sleep_detail_rows(const SleepDetails& details, int32_t room,
                                                        const TextMeasure& measure);

// `text` in pieces of at most `room` pixels, broken after a space where one
// falls in the piece's second half, else where the room ends; at least one.
std::vector<std::string> wrap_to_width(const std::string& text, int32_t room, const TextMeasure& measure);

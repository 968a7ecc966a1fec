#pragma once
// The plain reading of the kernel log rules, one fgets piece at a time, kept
// beside the fast block reader so tests and the fuzzer can compare the two.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "log/kernel_log_notes.h"
#include "log/kernel_log_parser.h"
#include "log/sleep_rules.h"

namespace reference {

inline bool classify(const char* line, EventKind& kind) {
    static const char* const suspend_texts[] = {"PM: suspend entry", "suspending console",
                                                "PM: suspending"};
    static const char* const resume_texts[] = {"PM: suspend exit", "PM: resume",
                                               "ACPI: PM: Waking up", "Restarting tasks"};
    for (const char* text : suspend_texts)
        if (std::strstr(line, text)) return kind = SUSPEND, true;
    for (const char* text : resume_texts)
        if (std::strstr(line, text)) return kind = RESUME, true;
    return false;
}

inline std::string timestamp_of(const char* line) {
    // "<6>" and the like: a log level before the line.
    if (line[0] == '<' && std::isdigit(static_cast<unsigned char>(line[1]))) {
        const char* digit = line + 1;
        while (std::isdigit(static_cast<unsigned char>(*digit)) && digit - line <= 3) ++digit;
        if (*digit == '>' && digit[1] != '\0') line = digit + 1;
    }
    if (line[0] == '[') {
        const char* close = std::strchr(line, ']');
        if (close && close - line <= 23) {
            const char* comma = static_cast<const char*>(std::memchr(line, ',', static_cast<size_t>(close - line)));
            return std::string(line + 1, comma ? comma : close);
        }
    }
    if (const std::optional<IsoStamp> iso = read_iso_stamp(line)) return std::string(line, iso->length);
    if (std::strlen(line) >= 15 && line[3] == ' ' && line[6] == ' ') return std::string(line, 15);
    return "?";
}

// fgets into a 1024-byte buffer, with the piece's length, which fgets does
// not tell once a NUL is inside: at most 1023 bytes, up to a line feed.
inline bool read_piece(FILE* stream, char (&line)[1024], size_t& length) {
    length = 0;
    for (int c; length < sizeof line - 1 && (c = std::getc(stream)) != EOF;) {
        line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[length] = '\0';
    return length > 0;
}

// Every piece is classified here by strstr; what a marker line's note says
// follows the program's note rules, which have tables of their own. The
// current year is fixed so that runs in different years agree.
inline constexpr int32_t CURRENT_YEAR = 2026;

// Every piece goes to the notes (up to its first NUL) and whole to the
// sleep rules; the sleeps come back in `sleeps` when asked for.
inline int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events, SleepTally* sleeps = nullptr) {
    char line[1024];
    LogNotes notes;
    SleepLog sleep_log;
    std::vector<std::optional<WallSpan>> spans;
    std::string last_line_head;  // the first 15 bytes of the latest line
    bool at_line_start = true;
    uint64_t line_number = 1;
    size_t length = 0;
    while (read_piece(stream, line, length)) {
        if (at_line_start) last_line_head.assign(line, std::min<size_t>(15, length));
        at_line_start = line[length - 1] == '\n';
        track_piece(sleep_log, std::string_view(line, length), line_number);
        if (at_line_start) ++line_number;
        KernelLogEvent event;
        if (classify(line, event.kind)) {
            // atof is strtod without its error report; strtod keeps overflow defined.
            event.kernel_time = line[0] == '[' ? std::strtod(line + 1, nullptr) : -1.0;
            event.timestamp = timestamp_of(line);
            spans.push_back(note_event(notes, event, line));
            events.push_back(event);
        }
        if (sleep_attempt_failed(sleep_log)) note_failed_attempt(notes);
    }
    const int32_t years = years_to_last_line(notes.years, last_line_head);
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i]) events[i].note = wall_span_note(*spans[i], years, CURRENT_YEAR);
    }
    SleepTally tally = end_sleeps(sleep_log, last_line_head, CURRENT_YEAR, line_number - 1);
    if (sleeps) *sleeps = std::move(tally);
    return static_cast<int32_t>(events.size());
}

// The whole tally of the block reader, fed as much at a time as it has room for.
inline KernelLogTally block_tally(const char* data, size_t size, const KernelLogReading& reading) {
    OwnedParse parse = start_parse(reading);
    for (size_t at = 0; at < size;) {
        size_t room = 0;
        char* into = parse_room(*parse, room);
        const size_t take = room < size - at ? room : size - at;
        std::memcpy(into, data + at, take);
        parse_more(*parse, take);
        at += take;
    }
    return end_parse(*parse);
}

inline bool same_time(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
}

inline bool same_sleep(const SleepRecord& a, const SleepRecord& b) {
    return a.kind == b.kind && a.state == b.state && a.start == b.start && a.end == b.end &&
           same_time(a.start_time, b.start_time) && same_time(a.end_time, b.end_time) &&
           same_time(a.asleep_seconds, b.asleep_seconds) && a.asleep_from == b.asleep_from &&
           a.result == b.result && a.reason.kind == b.reason.kind && a.reason.subject == b.reason.subject &&
           a.reason.error == b.reason.error && a.line == b.line;
}

// Empty when equal, else the first sleep where the two lists part.
inline std::string first_sleep_difference(const std::vector<SleepRecord>& expected,
                                          const std::vector<SleepRecord>& actual) {
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) {
        if (!same_sleep(expected[i], actual[i]))
            return "sleep " + std::to_string(i) + " (line " + std::to_string(expected[i].line) + " vs " +
                   std::to_string(actual[i].line) + ", start " + expected[i].start + " vs " + actual[i].start +
                   ") differs";
    }
    if (expected.size() != actual.size())
        return "expected " + std::to_string(expected.size()) + " sleeps, got " + std::to_string(actual.size());
    return "";
}

// Bit-for-bit equal kernel times, so two NaNs from the same text compare equal.
inline bool same_event(const KernelLogEvent& a, const KernelLogEvent& b) {
    return a.timestamp == b.timestamp && a.kind == b.kind && a.note == b.note &&
           std::memcmp(&a.kernel_time, &b.kernel_time, sizeof(double)) == 0;
}

// Empty when equal, else where the two lists first part.
inline std::string first_difference(const std::vector<KernelLogEvent>& expected,
                                    const std::vector<KernelLogEvent>& actual) {
    size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < common; ++i) {
        if (same_event(expected[i], actual[i])) continue;
        const KernelLogEvent& e = expected[i];
        const KernelLogEvent& a = actual[i];
        return "event " + std::to_string(i) + ": expected [" + e.timestamp + "|" +
               std::to_string(e.kind) + "|" + std::to_string(e.kernel_time) + "|" + e.note +
               "] got [" + a.timestamp + "|" + std::to_string(a.kind) + "|" +
               std::to_string(a.kernel_time) + "|" + a.note + "]";
    }
    if (expected.size() != actual.size())
        return "expected " + std::to_string(expected.size()) + " events, got " +
               std::to_string(actual.size());
    return "";
}

}  // namespace reference

#pragma once
// The plain reading of the kernel log rules, one fgets piece at a time, kept
// beside the fast block reader so tests and the fuzzer can compare the two.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/kernel_log_notes.h"
#include "app/kernel_log_parser.h"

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
    if (line[0] == '[') {
        const char* close = std::strchr(line, ']');
        if (close && close - line <= 23) return std::string(line + 1, close);
    }
    if (std::strlen(line) >= 15 && line[3] == ' ' && line[6] == ' ') return std::string(line, 15);
    return "?";
}

// Every piece is classified here by strstr; what a marker line's note says
// follows the program's note rules, which have tables of their own. The
// current year is fixed so that runs in different years agree.
inline constexpr int32_t CURRENT_YEAR = 2026;

inline int32_t parse_kernel_log(FILE* stream, std::vector<KernelLogEvent>& events) {
    char line[1024];
    LogNotes notes;
    std::vector<std::optional<WallSpan>> spans;
    while (std::fgets(line, sizeof line, stream)) {
        KernelLogEvent event;
        if (!classify(line, event.kind)) {
            note_other_line(notes, line);
            continue;
        }
        // atof is strtod without its error report; strtod keeps overflow defined.
        event.kernel_time = line[0] == '[' ? std::strtod(line + 1, nullptr) : -1.0;
        event.timestamp = timestamp_of(line);
        spans.push_back(note_event(notes, event, line));
        events.push_back(event);
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i]) events[i].note = wall_span_note(*spans[i], notes, CURRENT_YEAR);
    }
    return static_cast<int32_t>(events.size());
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

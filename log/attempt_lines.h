#pragma once
// A sleep attempt's own lines of the log, read again when a person asks for
// them (the window's details of a sleep): the scan keeps records, not text,
// so that its memory stays bounded for a log of any length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct NumberedLine {
    uint64_t number = 0;  // 1-based, as the records count lines
    std::string text;
    friend bool operator==(const NumberedLine&, const NumberedLine&) = default;
};

// An attempt's lines stop at the next attempt, a new boot, or this many.
inline constexpr uint64_t ATTEMPT_MOST_LINES = 400;

// Pure. `lines` start with an attempt's first line; how many of them are
// the attempt's own: up to the last that holds a kernel text the sleep
// records know, before a line that opens a new boot.
size_t attempt_line_count(const std::vector<std::string_view>& lines);

// Reads again the log that the last scan read from `source` (its name:
// "journalctl", "dmesg", or the named input) and keeps the attempt that
// begins on line `first`: its own lines before `next_first` (the next
// attempt's first line; 0: none). Serves the window while it reads (main
// thread). False with a message when the log cannot be read again
// (standard input and FIFOs are read once), holds no such line, or no
// longer begins a sleep there (it changed since the scan).
// `closed_out`, when given, is set when the window was closed while the
// log was read (the read then stops, and the caller closes).
bool read_attempt_lines(const std::string& source, uint64_t first, uint64_t next_first,
                        std::vector<NumberedLine>& lines, std::string& error_out, bool* closed_out = nullptr);

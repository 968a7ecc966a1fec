#pragma once
// Reading a sample log back: its lines, its rows and the shape a run leaves.
#include <sstream>
#include <string>
#include <vector>

#include "tests/frame/timestamp_check.h"

inline const std::string HEADER = "timestamp,app,event,uptime_seconds,process_count";

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The row's columns after a well-formed timestamp and the app name.
inline bool row_of(const std::string& line, const std::string& event, std::string& rest) {
    const std::string middle = ",dozetrack," + event + ",";
    if (line.size() < 20 + middle.size() || !is_timestamp(line.substr(0, 20))) return false;
    if (line.compare(20, middle.size(), middle) != 0) return false;
    rest = line.substr(20 + middle.size());
    return true;
}

inline bool is_sample_row(const std::string& line) {
    std::string rest;
    if (!row_of(line, "sample", rest)) return false;
    size_t comma = rest.find(',');
    return comma != std::string::npos && all_digits(rest.substr(0, comma)) && all_digits(rest.substr(comma + 1));
}

inline bool is_shutdown_row(const std::string& line) {
    std::string rest;
    return row_of(line, "shutdown", rest) && rest == ",";
}

// A log as one run leaves it: header, sample rows, one closing row last.
struct LogShape {
    bool well_formed = false;
    int samples = 0;
    int shutdowns = 0;
};

inline LogShape shape_of(const std::string& text) {
    LogShape shape;
    std::vector<std::string> lines = lines_of(text);
    if (lines.empty() || lines[0] != HEADER || text.back() != '\n') return shape;
    shape.well_formed = true;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (is_sample_row(lines[i]) && shape.shutdowns == 0) ++shape.samples;
        else if (is_shutdown_row(lines[i])) ++shape.shutdowns;
        else shape.well_formed = false;
    }
    return shape;
}

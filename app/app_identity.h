#pragma once
// What makes this application of the family dozetrack.
#include <string>
#include <vector>

inline constexpr const char* APP_NAME = "dozetrack";

// The sample log's application columns, in order (values from system_stats).
inline const std::vector<std::string>& sample_field_names() {
    static const std::vector<std::string> names = {"uptime_seconds", "process_count"};
    return names;
}

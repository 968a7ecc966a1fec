#pragma once
// Checks a sample log time stamp's shape, for the log and sampler tests.
#include <string>

// "%Y-%m-%dT%H:%M:%SZ": digits with the separators in their places.
inline bool is_timestamp(const std::string& text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

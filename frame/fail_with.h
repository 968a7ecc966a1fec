#pragma once
// The answer of a fallible operation that has just failed: its message for
// the caller, and false.
#include <string>
#include <utility>

inline bool fail_with(std::string& message_out, std::string message) {
    message_out = std::move(message);
    return false;
}

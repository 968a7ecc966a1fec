#pragma once
// libsystemd, loaded with dlopen when first wanted (by the battery's sd-bus
// fetch or the direct journal read) rather than at the program's start:
// it brings six more libraries, about a millisecond of every start.
#include <string>

// The library, loaded once (any thread; later callers wait for the first)
// and never unloaded; null with the reason when it cannot be.
void* libsystemd(std::string& error_out);

// The function `name` of the library; null when it has none, the first
// missing name then kept in `error_out` (left as it is when it says
// something already).
void* libsystemd_symbol(void* library, const char* name, std::string& error_out);

#pragma once
// Lines on standard output that never hold the program up: a reader that
// does not read (a full pipe, a stopped terminal) costs the lines, never the
// window.
#include <string_view>

// Writes `text` to standard output, as much of it as the descriptor takes
// without waiting; the rest is dropped. Bypasses stdio's buffer (nothing is
// left behind in it for an exit to flush). Any thread.
void print_without_blocking(std::string_view text);

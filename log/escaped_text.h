#pragma once
// Log text made safe for the places it is shown or handed on: a task or
// device name, a wake source or a whole log line may hold any byte.
#include <cstddef>
#include <string>
#include <string_view>

// Length of the UTF-8 sequence at `at` in `text` when it is whole, shortest
// and no surrogate; 0 when it is not valid UTF-8.
size_t utf8_length(std::string_view text, size_t at);

// `text` safe to print on a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 written as \xNN, as util-linux dmesg does.
std::string terminal_text(std::string_view text);

// Lines of text for another program (a selection, a paste into a
// terminal): each line as terminal_text gives it, the line breaks kept.
std::string escaped_lines(std::string_view text);

// `text` (UTF-8) in ISO 8859-1, as X's STRING type is: characters beyond
// U+00FF become '?'.
std::string latin1_text(std::string_view text);

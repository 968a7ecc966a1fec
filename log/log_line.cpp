#include "log/log_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "log/wall_clock.h"

namespace {

constexpr size_t PIECE_CHARS = 1023;  // fgets into a 1024-byte buffer
constexpr size_t TIMESTAMP_LAST_BRACKET = 23;
constexpr size_t WALL_CLOCK_CHARS = 15;  // "Jan 12 10:11:12"

// A console's or `dmesg -r`'s log level before the line ("<6>[  553.26,0] ...").
std::string_view without_level(std::string_view piece) {
    if (piece.size() < 3 || piece[0] != '<') return piece;
    size_t at = 1;
    while (at < piece.size() && at <= 3 && piece[at] >= '0' && piece[at] <= '9') ++at;
    return at > 1 && at < piece.size() && piece[at] == '>' ? piece.substr(at + 1) : piece;
}

// A kernel time in brackets, as dmesg prints it and rsyslog keeps it after
// "kernel: ": its length with the blank after it, or 0.
size_t kernel_time_length(std::string_view text) {
    if (text.empty() || text[0] != '[') return 0;
    const size_t close = text.find("] ");
    if (close == std::string_view::npos || close > TIMESTAMP_LAST_BRACKET) return 0;
    for (size_t i = 1; i < close; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '.' && c != ',' && (c < '0' || c > '9')) return 0;
    }
    return close + 2;
}

}  // namespace

// As atof reads the text after the "[". strtod on a terminated copy, so the
// number can never run past the piece; overflow gives HUGE_VAL, not UB.
double read_kernel_time(std::string_view piece) {
    piece = without_level(piece);
    if (piece.empty() || piece[0] != '[') return -1.0;
    char copy[PIECE_CHARS + 1];
    size_t length = std::min(piece.size() - 1, PIECE_CHARS);
    std::memcpy(copy, piece.data() + 1, length);
    copy[length] = '\0';
    return std::strtod(copy, nullptr);
}

// The wall-clock rule asks for 15 characters, yet no marker piece shorter
// than 17 has blanks at 3 and 6 (a marker would have to overlap them), so a
// bound of 15, 16 or 17 gives the same stamps; "Jan 12 PM: resume" at the
// very end of the stream, without its line feed, is the shortest that can.
std::string read_timestamp(std::string_view piece) {
    piece = without_level(piece);
    if (!piece.empty() && piece[0] == '[') {
        size_t close = piece.find(']');
        if (close != std::string_view::npos && close <= TIMESTAMP_LAST_BRACKET) {
            // Some Android kernels print the CPU after the time: "[  553.264489,0]".
            const size_t cpu = piece.substr(0, close).find(',');
            return std::string(piece.substr(1, (cpu == std::string_view::npos ? close : cpu) - 1));
        }
    }
    if (const std::optional<IsoStamp> iso = read_iso_stamp(piece)) return std::string(piece.substr(0, iso->length));
    if (piece.size() >= WALL_CLOCK_CHARS && piece[3] == ' ' && piece[6] == ' ')
        return std::string(piece.substr(0, WALL_CLOCK_CHARS));
    return "?";
}

std::string_view message_of(std::string_view piece) {
    piece = without_level(piece);
    if (!piece.empty() && piece[0] == '[') {
        const size_t close = piece.find("] ");
        if (close != std::string_view::npos) return piece.substr(close + 2);
    }
    const size_t kernel = piece.find("kernel: ");
    if (kernel == std::string_view::npos) return piece;
    const std::string_view message = piece.substr(kernel + 8);
    return message.substr(kernel_time_length(message));
}

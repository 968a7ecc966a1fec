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

}  // namespace

// As atof reads the text after the "[". strtod on a terminated copy, so the
// number can never run past the piece; overflow gives HUGE_VAL, not UB.
double read_kernel_time(std::string_view piece) {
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
    if (!piece.empty() && piece[0] == '[') {
        size_t close = piece.find(']');
        if (close != std::string_view::npos && close <= TIMESTAMP_LAST_BRACKET)
            return std::string(piece.substr(1, close - 1));
    }
    if (const std::optional<IsoStamp> iso = read_iso_stamp(piece)) return std::string(piece.substr(0, iso->length));
    if (piece.size() >= WALL_CLOCK_CHARS && piece[3] == ' ' && piece[6] == ' ')
        return std::string(piece.substr(0, WALL_CLOCK_CHARS));
    return "?";
}

std::string_view message_of(std::string_view piece) {
    if (!piece.empty() && piece[0] == '[') {
        const size_t close = piece.find("] ");
        if (close != std::string_view::npos) return piece.substr(close + 2);
    }
    const size_t kernel = piece.find("kernel: ");
    if (kernel != std::string_view::npos) return piece.substr(kernel + 8);
    return piece;
}

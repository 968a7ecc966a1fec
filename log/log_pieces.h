#pragma once

// The log is read in pieces as fgets would read it into a 1024-byte buffer:
// a piece ends after its line feed or after 1023 characters, whichever comes
// first, and each piece is classified by itself. Reading a copy of every piece
// is much slower than the command that produces the log, so the reader below
// takes large blocks, looks only at the rare places where a marker (or, inside
// a suspend attempt, a failure report) could begin, and cuts just the pieces
// around them, exactly where fgets would have cut.
//
// A NUL byte inside a piece ends that piece's text, as it ends the C string
// that fgets leaves behind: the bytes after it up to the piece's end are
// ignored, and the next piece still begins where fgets would begin it. So no
// text taken from a line ever holds a NUL, and both ways of reading agree.
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t PIECE_CHARS = 1023;  // fgets into a 1024-byte buffer

// A block of input that begins at a piece start. Pieces of one line follow
// each other every 1023 characters from the line's start.
struct Block {
    const char* data;
    size_t size;
    bool last;                // nothing follows it in the stream
    size_t line_origin = 0;   // start of the current line, or of the block
    size_t newlines_seen = 0; // line feeds before this are accounted for in line_origin
    uint64_t lines = 0;       // line feeds from the stream's start up to the place looked at
};

inline constexpr size_t INCOMPLETE = static_cast<size_t>(-1);

// Start of the piece that holds `at`; `at` never goes backwards between calls.
size_t piece_start(Block& block, size_t at);

// End of the piece that begins at `start`, or INCOMPLETE when the block ends
// before it does.
size_t piece_end(const Block& block, size_t start);

// Past the piece that ends at `end`.
void move_past_piece(Block& block, size_t end);

// The piece's text up to its first NUL.
std::string_view piece_text(const char* start, size_t length);

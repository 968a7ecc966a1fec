#include "log/log_pieces.h"

#include <string.h>

#include <algorithm>
#include <cstring>

size_t piece_start(Block& block, size_t at) {
    size_t span = at - block.newlines_seen;
    const void* feed = span ? memrchr(block.data + block.newlines_seen, '\n', span) : nullptr;
    if (feed) block.line_origin = static_cast<size_t>(static_cast<const char*>(feed) - block.data) + 1;
    block.newlines_seen = at;
    return block.line_origin + (at - block.line_origin) / PIECE_CHARS * PIECE_CHARS;
}

size_t piece_end(const Block& block, size_t start) {
    size_t reach = std::min(PIECE_CHARS, block.size - start);
    const void* feed = std::memchr(block.data + start, '\n', reach);
    if (feed) return static_cast<size_t>(static_cast<const char*>(feed) - block.data) + 1;
    if (reach == PIECE_CHARS || block.last) return start + reach;
    return INCOMPLETE;
}

void move_past_piece(Block& block, size_t end) {
    block.newlines_seen = end;
    if (block.data[end - 1] == '\n') block.line_origin = end;
}

std::string_view piece_text(const char* start, size_t length) {
    const void* nul = std::memchr(start, '\0', length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - start);
    return {start, length};
}


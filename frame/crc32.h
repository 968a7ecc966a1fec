#pragma once
// CRC-32 as PNG chunks and zlib's crc32() compute it (polynomial 0xEDB88320).
#include <cstddef>
#include <cstdint>

// A byte at a time through a table; start with 0 and feed the result back to go on.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

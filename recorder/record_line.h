#pragma once
// One line of the recorder's files: "dozetrack-sleep 1 key=value ... crc=%08x".
// Values are escaped so that no space, "=", ",", ":" or control byte is
// left in them; the CRC-32 covers everything before " crc=", so a torn or
// damaged line is refused whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using RecordFields = std::vector<std::pair<std::string, std::string>>;

// The line, line feed included.
std::string encode_record_line(const RecordFields& fields);

// The fields of a whole, intact line (line feed optional); nullopt otherwise.
std::optional<RecordFields> decode_record_line(std::string_view line);

// The value of `key`, or nullptr.
const std::string* find_field(const RecordFields& fields, std::string_view key);

// A whole decimal number, as sysfs and these lines write them; nullopt for
// anything else (empty, a sign on an unsigned one, trailing bytes, out of range).
std::optional<int64_t> signed_number(const std::string& text);
std::optional<uint64_t> unsigned_number(const std::string& text);

// A list value: items joined by ",", each item's parts by ":", every part
// escaped again so that the separators stay unambiguous.
std::string join_items(const std::vector<std::vector<std::string>>& items);
std::vector<std::vector<std::string>> split_items(std::string_view value);

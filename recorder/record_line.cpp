#include "recorder/record_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frame/crc32.h"

namespace {

constexpr std::string_view LINE_TAG = "dozetrack-sleep 1";
constexpr std::string_view CRC_KEY = " crc=";

bool plain_byte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '%' && c != '=' && c != ',' && c != ':';
}

std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (plain_byte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only what escaped() writes: plain bytes and "%XX" in capitals.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!plain_byte(c)) return std::nullopt;
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

uint32_t crc_of(std::string_view text) {
    return crc32_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == separator) {
            parts.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return parts;
}

}  // namespace

std::string encode_record_line(const RecordFields& fields) {
    std::string line(LINE_TAG);
    for (const auto& [key, value] : fields) line.append(" ").append(key).append("=").append(escaped(value));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc_of(line));
    return line.append(CRC_KEY).append(crc).append("\n");
}

std::optional<RecordFields> decode_record_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() < LINE_TAG.size() + CRC_KEY.size() + 8) return std::nullopt;
    const std::string_view body = line.substr(0, line.size() - CRC_KEY.size() - 8);
    if (line.substr(body.size(), CRC_KEY.size()) != CRC_KEY) return std::nullopt;
    if (body.substr(0, LINE_TAG.size()) != LINE_TAG) return std::nullopt;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc_of(body));
    if (line.substr(line.size() - 8) != crc) return std::nullopt;
    RecordFields fields;
    std::string_view rest = body.substr(LINE_TAG.size());
    if (rest.empty()) return fields;
    if (rest.front() != ' ') return std::nullopt;
    for (std::string_view token : split(rest.substr(1), ' ')) {
        const size_t equals = token.find('=');
        if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
        std::optional<std::string> value = unescaped(token.substr(equals + 1));
        if (!value) return std::nullopt;
        fields.emplace_back(std::string(token.substr(0, equals)), std::move(*value));
    }
    return fields;
}

std::optional<int64_t> signed_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

std::optional<uint64_t> unsigned_number(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

const std::string* find_field(const RecordFields& fields, std::string_view key) {
    for (const auto& [name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string join_items(const std::vector<std::vector<std::string>>& items) {
    std::string out;
    for (const auto& parts : items) {
        if (!out.empty()) out += ',';
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) out += ':';
            out += escaped(parts[i]);
        }
    }
    return out;
}

std::vector<std::vector<std::string>> split_items(std::string_view value) {
    std::vector<std::vector<std::string>> items;
    if (value.empty()) return items;
    for (std::string_view item : split(value, ',')) {
        std::vector<std::string> parts;
        for (std::string_view part : split(item, ':')) parts.push_back(unescaped(part).value_or(""));
        items.push_back(std::move(parts));
    }
    return items;
}

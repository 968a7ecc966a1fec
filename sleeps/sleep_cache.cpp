#include "sleeps/sleep_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "frame/crc32.h"
#include "frame/fail_with.h"
#include "frame/files.h"

namespace {

constexpr std::string_view MAGIC = "dozetrack sleep cache\n";
// A whole file is read into memory: anything larger is not ours.
constexpr size_t FILE_BYTES = 8 * 1024 * 1024;

// --- Writing: little-endian numbers, texts after their length ------------------

void put_number(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
    put_number(out, text.size(), 4);
    out.append(text);
}

void put_optional(std::string& out, const std::optional<double>& value) {
    put_number(out, value ? 1 : 0, 1);
    uint64_t bits = 0;
    if (value) std::memcpy(&bits, &*value, sizeof bits);
    put_number(out, bits, 8);
}

void put_record(std::string& out, const SleepRecord& sleep) {
    put_number(out, static_cast<uint64_t>(sleep.kind), 1);
    put_text(out, sleep.state);
    put_text(out, sleep.start);
    put_text(out, sleep.end);
    put_optional(out, sleep.start_time);
    put_optional(out, sleep.end_time);
    put_optional(out, sleep.asleep_seconds);
    put_number(out, static_cast<uint64_t>(sleep.asleep_from), 1);
    put_number(out, static_cast<uint64_t>(sleep.result), 1);
    put_number(out, static_cast<uint64_t>(sleep.reason.kind), 1);
    put_text(out, sleep.reason.subject);
    put_number(out, static_cast<uint32_t>(sleep.reason.error), 4);
    put_number(out, sleep.line, 8);
    put_number(out, static_cast<uint64_t>(sleep.hardware_sleep), 1);
    put_optional(out, sleep.hardware_sleep_seconds);
    put_text(out, sleep.resume_errors);
    put_number(out, static_cast<uint64_t>(sleep.trigger), 1);
    put_number(out, sleep.deepest_unchecked ? 1 : 0, 1);
}

// --- Reading: every field checked against its bounds ---------------------------

struct Reader {
    std::string_view rest;
    bool ok = true;
};

uint64_t take_number(Reader& in, int bytes, uint64_t most) {
    if (!in.ok || in.rest.size() < static_cast<size_t>(bytes)) return in.ok = false, 0;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(in.rest[i])} << (8 * i);
    in.rest.remove_prefix(static_cast<size_t>(bytes));
    if (value > most) in.ok = false;
    return value;
}

std::string take_text(Reader& in, size_t most) {
    const uint64_t size = take_number(in, 4, most);
    if (!in.ok || in.rest.size() < size) return in.ok = false, std::string();
    std::string text(in.rest.substr(0, size));
    in.rest.remove_prefix(size);
    return text;
}

std::optional<double> take_optional(Reader& in) {
    const bool present = take_number(in, 1, 1) != 0;
    const uint64_t bits = take_number(in, 8, UINT64_MAX);
    if (!in.ok || !present) return std::nullopt;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) in.ok = false;
    return value;
}

// One byte below the enum's count.
template <typename Enum>
Enum take_enum(Reader& in) {
    static_assert(enum_count<Enum> >= 1 && enum_count<Enum> <= 256, "an enum is stored in one byte");
    return static_cast<Enum>(take_number(in, 1, enum_count<Enum> - 1));
}

SleepRecord take_record(Reader& in) {
    SleepRecord sleep;
    sleep.kind = take_enum<SleepKind>(in);
    sleep.state = take_text(in, CACHE_TEXT_BYTES);
    sleep.start = take_text(in, CACHE_TEXT_BYTES);
    sleep.end = take_text(in, CACHE_TEXT_BYTES);
    sleep.start_time = take_optional(in);
    sleep.end_time = take_optional(in);
    sleep.asleep_seconds = take_optional(in);
    sleep.asleep_from = take_enum<AsleepFrom>(in);
    sleep.result = take_enum<SleepResult>(in);
    sleep.reason.kind = take_enum<ReasonKind>(in);
    sleep.reason.subject = take_text(in, CACHE_TEXT_BYTES);
    sleep.reason.error = static_cast<int32_t>(static_cast<uint32_t>(take_number(in, 4, UINT32_MAX)));
    sleep.line = take_number(in, 8, UINT64_MAX);
    sleep.hardware_sleep = take_enum<HardwareSleep>(in);
    sleep.hardware_sleep_seconds = take_optional(in);
    sleep.resume_errors = take_text(in, CACHE_TEXT_BYTES);
    sleep.trigger = take_enum<SleepTrigger>(in);
    sleep.deepest_unchecked = take_number(in, 1, 1) != 0;
    return sleep;
}

bool hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A cursor is "key=value;..." in printable ASCII without spaces.
bool cursor_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

uint32_t crc_of(std::string_view bytes) {
    return crc32_update(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

std::string encode_sleep_cache(const SleepCache& cache) {
    std::string body;
    put_text(body, cache.machine_id);
    put_text(body, cache.boot_id);
    put_text(body, cache.cursor);
    put_text(body, cache.last_line);
    put_number(body, cache.line_count, 8);
    put_number(body, static_cast<uint32_t>(cache.last_line_year), 4);
    put_number(body, cache.sleep_count, 8);
    put_number(body, cache.failed_count, 8);
    put_number(body, cache.pending_first_line, 8);
    put_text(body, cache.pending);
    put_number(body, cache.settled ? 1 : 0, 1);
    put_number(body, cache.kernel_only ? 1 : 0, 1);
    put_number(body, static_cast<uint64_t>(cache.cause), 1);
    put_number(body, static_cast<uint64_t>(cache.trigger), 1);
    put_number(body, cache.sleeps.size(), 4);
    for (const SleepRecord& sleep : cache.sleeps) put_record(body, sleep);
    std::string out(MAGIC);
    put_number(out, CACHE_VERSION, 4);
    put_number(out, body.size(), 4);
    out += body;
    put_number(out, crc_of(body), 4);
    return out;
}

bool decode_sleep_cache(std::string_view bytes, SleepCache& cache, std::string& error_out) {
    if (bytes.substr(0, MAGIC.size()) != MAGIC) return fail_with(error_out, "not a sleep cache");
    Reader header{bytes.substr(MAGIC.size())};
    if (take_number(header, 4, UINT32_MAX) != CACHE_VERSION || !header.ok)
        return fail_with(error_out, "a sleep cache of another version");
    const uint64_t size = take_number(header, 4, FILE_BYTES);
    if (!header.ok || header.rest.size() != size + 4) return fail_with(error_out, "a sleep cache of the wrong length");
    const std::string_view body = header.rest.substr(0, size);
    Reader crc{header.rest.substr(size)};
    if (take_number(crc, 4, UINT32_MAX) != crc_of(body)) return fail_with(error_out, "a damaged sleep cache");
    Reader in{body};
    SleepCache read;
    read.machine_id = take_text(in, 32);
    read.boot_id = take_text(in, 32);
    read.cursor = take_text(in, CACHE_CURSOR_BYTES);
    read.last_line = take_text(in, CACHE_LINE_BYTES);
    read.line_count = take_number(in, 8, UINT64_MAX);
    read.last_line_year = static_cast<int32_t>(take_number(in, 4, 9999));
    read.sleep_count = take_number(in, 8, UINT64_MAX);
    read.failed_count = take_number(in, 8, read.sleep_count);
    read.pending_first_line = take_number(in, 8, read.line_count);
    read.pending = take_text(in, CACHE_PENDING_BYTES);
    read.settled = take_number(in, 1, 1) != 0;
    read.kernel_only = take_number(in, 1, 1) != 0;
    read.cause = take_enum<SleepTrigger>(in);
    read.trigger = take_enum<SleepTrigger>(in);
    const uint64_t count = take_number(in, 4, std::min<uint64_t>(CACHE_KEEP_SLEEPS, read.sleep_count));
    for (uint64_t i = 0; in.ok && i < count; ++i) {
        read.sleeps.push_back(take_record(in));
        if (read.sleeps.back().line > read.line_count) in.ok = false;
    }
    if (!in.ok || !in.rest.empty()) return fail_with(error_out, "a sleep cache with a field out of bounds");
    if (!hex_id(read.machine_id) || !hex_id(read.boot_id) || !cursor_text(read.cursor) ||
        read.last_line.find('\n') != std::string::npos)
        return fail_with(error_out, "a sleep cache with a malformed id, cursor or line");
    if ((read.pending_first_line == 0) != read.pending.empty() ||
        static_cast<size_t>(std::count(read.pending.begin(), read.pending.end(), '\n')) > CACHE_PENDING_LINES)
        return fail_with(error_out, "a sleep cache with a malformed open attempt");
    cache = std::move(read);
    return true;
}

bool read_sleep_cache(const std::string& path, const std::string& machine_id, SleepCache& cache,
                      std::string& error_out) {
    std::string bytes;
    std::string why;
    if (!read_regular_file(path, FILE_BYTES, bytes, why)) {
        error_out = "no sleep cache: " + why;
        return false;
    }
    SleepCache read;
    if (!decode_sleep_cache(bytes, read, error_out)) return false;
    if (read.machine_id != machine_id) return fail_with(error_out, "a sleep cache of another machine");
    cache = std::move(read);
    return true;
}

bool write_sleep_cache(const std::string& path, const SleepCache& cache, std::string& error_out) {
    return replace_file(path, encode_sleep_cache(cache), error_out);
}

std::string sleep_cache_path() {
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache_home && cache_home[0] == '/') {
        base = cache_home;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.cache";
    } else {
        return {};
    }
    return base + "/dozetrack/sleeps.cache";
}

std::string this_machine_id() {
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[33] = {};
    const ssize_t got = read(fd, text, 32);
    close(fd);
    const std::string id(text, got > 0 ? static_cast<size_t>(got) : 0);
    return hex_id(id) ? id : std::string();
}

#include "log/attempt_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "log/command_reader.h"
#include "log/kernel_log_scan.h"
#include "log/kernel_texts.h"
#include "log/log_command.h"
#include "log/log_input.h"

namespace {

// Keeps the lines `first` .. `last` of what is read, and refuses more after them.
struct LineKeeper {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t number = 1;  // of the line being read
    std::string partial;
    std::vector<NumberedLine> kept;
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    bool take(const char* bytes, size_t size) {
        for (size_t at = 0; at < size;) {
            const void* feed = std::memchr(bytes + at, '\n', size - at);
            const size_t end = feed ? static_cast<size_t>(static_cast<const char*>(feed) - bytes) : size;
            if (number >= first && number <= last) partial.append(bytes + at, end - at);
            if (!feed) return true;
            if (number >= first && number <= last) kept.push_back({number, std::move(partial)});
            partial.clear();
            if (++number > last) return false;
            at = end + 1;
        }
        return true;
    }
    // A last line without its line feed.
    void finish() {
        if (!partial.empty() && number >= first && number <= last) kept.push_back({number, std::move(partial)});
    }
};

std::string arguments_name(const std::string& source) {
    return log_input().kind == LogInputKind::local ? source : std::string("journalctl");
}

bool read_into(LineKeeper& keeper, const std::string& source, std::string& error_out, bool& closed) {
    CommandSink sink;
    sink.room = [&keeper](size_t& room) {
        room = keeper.buffer.size();
        return keeper.buffer.data();
    };
    sink.take = [&keeper](const char* bytes, size_t size) { return keeper.take(bytes, size); };
    sink.lines = [&keeper] { return keeper.number - 1; };
    CommandReading reading{.serve_window = true};
    clock_gettime(CLOCK_MONOTONIC, &reading.start);
    const LogInput& input = log_input();
    CommandRead read;
    if (input.kind == LogInputKind::saved_log) {
        const std::string& path = input.paths.at(0);
        const int fd = path == "-" ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (fd >= 0) close(fd);
            error_out = path == "-" || fd >= 0 ? "the log's lines cannot be read again: " + log_input_name(input) +
                                                     " was read once"
                                               : "cannot read " + path + " again: " + std::strerror(errno);
            return false;
        }
        read = read_log_input(fd, sink, reading);
        close(fd);
    } else {
        const std::vector<std::string> arguments = input.kind != LogInputKind::local ? journal_input_command(input)
                                                   : source == DMESG_SOURCE.name    ? arguments_of(DMESG_SOURCE)
                                                                                    : arguments_of(JOURNAL_SOURCE);
        const CommandLocale locale = source == DMESG_SOURCE.name ? CommandLocale::inherited : CommandLocale::c_locale;
        LogCommand command;
        if (!start_log_command(command, arguments, locale, error_out)) {
            error_out = "cannot read the log again: " + error_out;
            return false;
        }
        read = read_log_command(command, sink, reading);
    }
    if (read.end == CommandEnd::stopped) {
        closed = true;  // no stop descriptor: only the window's close stops it
        error_out = "the window was closed while the log was read";
        return false;
    }
    if (read.end == CommandEnd::output_ended) keeper.finish();
    if (keeper.kept.empty() && read.end == CommandEnd::output_ended && read.status != 0) {
        error_out = "cannot read the log again (" + arguments_name(source) + " exited " + std::to_string(read.status) + ")";
        return false;
    }
    return true;
}

}  // namespace

size_t attempt_line_count(const std::vector<std::string_view>& lines) {
    size_t count = lines.empty() ? 0 : 1;
    for (size_t i = 1; i < lines.size(); ++i) {
        bool known = false;
        for (const KernelText& text : KERNEL_TEXTS) {
            if (!holds_text(lines[i], text)) continue;
            if (text.sleep == SleepRole::new_boot) return count;
            known = known || text.sleep != SleepRole::none || text.marker != 0;
        }
        if (known) count = i + 1;
    }
    return count;
}

bool read_attempt_lines(const std::string& source, uint64_t first, uint64_t next_first,
                        std::vector<NumberedLine>& lines, std::string& error_out, bool* closed_out) {
    lines.clear();
    bool closed = false;
    if (first == 0) {
        error_out = "the sleep names no line of the log";
        return false;
    }
    LineKeeper keeper;
    keeper.first = first;
    keeper.last = first + ATTEMPT_MOST_LINES - 1;
    if (next_first > first) keeper.last = std::min(keeper.last, next_first - 1);
    const bool read = read_into(keeper, source, error_out, closed);
    if (closed_out) *closed_out = closed;
    if (!read) return false;
    if (keeper.kept.empty()) {
        error_out = "the log no longer holds line " + std::to_string(first);
        return false;
    }
    // A journal rotated or a file rewritten since the scan no longer begins
    // the attempt on its line: better no lines than another attempt's.
    const std::string& opening = keeper.kept.front().text;
    const bool opens = std::any_of(std::begin(KERNEL_TEXTS), std::end(KERNEL_TEXTS), [&](const KernelText& text) {
        return text.sleep != SleepRole::none && holds_text(opening, text);
    });
    if (!opens) {
        error_out = "the log changed since the last scan (line " + std::to_string(first) +
                    " no longer begins this sleep): Refresh reads it again";
        return false;
    }
    std::vector<std::string_view> texts;
    for (const NumberedLine& line : keeper.kept) texts.push_back(line.text);
    keeper.kept.resize(attempt_line_count(texts));
    lines = std::move(keeper.kept);
    return true;
}

#include "frame/sample_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// fgets with a 4096-byte buffer sees at most this much of the first line.
constexpr size_t HEADER_LINE_LIMIT = 4095;

// Appends one whole line and flushes. A line the disk took only in part is
// cut off again, so that the next row starts on a line of its own. Errors
// are otherwise ignored: a full disk must not stop the program.
void append_line(FILE* file, const std::string& line) {
    int fd = fileno(file);
    struct stat before {};
    bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    bool flushed = std::fflush(file) == 0;
    if (written && flushed) return;
    std::clearerr(file);
    struct stat after {};
    if (regular && fstat(fd, &after) == 0 && after.st_size > before.st_size) {
        if (ftruncate(fd, before.st_size) != 0) {
            // Nothing more can be done; the next row still starts at the end.
        }
    }
}

std::string utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::string format_row(const SampleLog& log, const std::vector<std::string>& values,
                       const std::string& event) {
    std::string row = utc_timestamp() + "," + log.app_name + "," + event;
    for (size_t i = 0; i < log.field_names.size(); ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    row += '\n';
    return row;
}

// The closing row and the close; the caller decides about the lock.
void close_now(SampleLog& log) {
    append_line(log.file, format_row(log, {}, "shutdown"));
    std::fclose(log.file);
    log.file = nullptr;
    log.closed = true;
}

// The first line of an existing file as the check sees it.
struct FirstLine {
    bool present = false;   // the file has at least one byte
    bool too_long = false;  // more than HEADER_LINE_LIMIT bytes before its end
    std::string text;       // at most HEADER_LINE_LIMIT bytes, trailing "\r"/"\n" removed
};

// Reads byte by byte so that a NUL inside the line is compared too.
FirstLine read_first_line(FILE* in) {
    FirstLine line;
    int c = 0;
    while (line.text.size() < HEADER_LINE_LIMIT && (c = std::getc(in)) != EOF) {
        line.present = true;
        line.text += static_cast<char>(c);
        if (c == '\n') break;
    }
    if (line.text.size() == HEADER_LINE_LIMIT && line.text.back() != '\n') {
        // Only carriage returns may follow before the end of the line.
        while ((c = std::getc(in)) == '\r') {
        }
        line.too_long = c != '\n' && c != EOF;
    }
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r'))
        line.text.pop_back();
    return line;
}

}  // namespace

SampleLog::~SampleLog() {
    if (file && !closed) close_now(*this);
}

SampleLog& sample_log() {
    static SampleLog log;
    return log;
}

std::mutex& log_lock() {
    static std::mutex lock;
    return lock;
}

std::string log_header(const std::vector<std::string>& field_names) {
    std::string header = "timestamp,app,event";
    for (const std::string& name : field_names) header += "," + name;
    return header;
}

bool open_log(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& field_names, std::string& error_out) {
    SampleLog& log = sample_log();
    log.app_name = app_name;
    log.field_names = field_names;
    make_parent_dirs(path);
    std::string header = log_header(field_names);
    bool header_present = false;
    if (FILE* in = std::fopen(path.c_str(), "r")) {
        FirstLine line = read_first_line(in);
        std::fclose(in);
        if (line.present && (line.too_long || line.text != header)) {
            error_out = "logging file " + path + " exists with different header '" + line.text +
                        "', expected '" + header + "'; refusing to append/truncate";
            return false;
        }
        header_present = line.present;
    }
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file) {
        error_out = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    log.file = file;
    log.closed = false;
    if (!header_present) append_line(file, header + "\n");
    return true;
}

void write_row(const std::vector<std::string>& values, const std::string& event) {
    SampleLog& log = sample_log();
    if (!log.file) return;
    append_line(log.file, format_row(log, values, event));
}

void close_with_shutdown_row() {
    std::lock_guard<std::mutex> guard(log_lock());
    SampleLog& log = sample_log();
    if (log.file && !log.closed) close_now(log);
}

void make_parent_dirs(const std::string& path) {
    size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;
    std::string directory = path.substr(0, last_slash);
    std::string built;
    for (size_t i = 0; i <= directory.size(); ++i) {
        if (i == directory.size() || directory[i] == '/') {
            if (!built.empty() && built != ".") mkdir(built.c_str(), 0777);
            if (i == directory.size()) break;
        }
        built += directory[i];
    }
}

#include "frame/sample_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "frame/files.h"

namespace {

// The header check sees at most this much of the first line (what a
// 4096-byte line buffer holds).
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

void append_row(const SampleLog& log, const std::string& row);

// The closing row and the close; the caller holds the lock.
void close_now(SampleLog& log) {
    append_row(log, format_row(log, {}, "shutdown"));
    std::fclose(log.file);
    log.file = nullptr;
    log.closed = true;
}

// Reads a descriptor from its start through a buffer, leaving its offset
// to the appends.
class ByteReader {
public:
    explicit ByteReader(int fd) : fd_(fd) {}
    int next() {
        if (at_ == size_) {
            const ssize_t got = pread(fd_, buffer_, sizeof buffer_, offset_);
            if (got <= 0) return EOF;
            offset_ += got;
            size_ = got;
            at_ = 0;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

private:
    int fd_;
    off_t offset_ = 0;
    char buffer_[4096];
    ssize_t size_ = 0;
    ssize_t at_ = 0;
};

// The first line of an existing file as the check sees it.
struct FirstLine {
    bool present = false;   // the file has at least one byte
    bool too_long = false;  // more than HEADER_LINE_LIMIT bytes before its end
    std::string text;       // at most HEADER_LINE_LIMIT bytes, trailing "\r"/"\n" removed
};

// Byte by byte, so that a NUL inside the line is compared too.
FirstLine read_first_line(int fd) {
    ByteReader in(fd);
    FirstLine line;
    int c = 0;
    while (line.text.size() < HEADER_LINE_LIMIT && (c = in.next()) != EOF) {
        line.present = true;
        line.text += static_cast<char>(c);
        if (c == '\n') break;
    }
    if (line.text.size() == HEADER_LINE_LIMIT && line.text.back() != '\n') {
        // Only carriage returns may follow before the end of the line.
        while ((c = in.next()) == '\r') {
        }
        line.too_long = c != '\n' && c != EOF;
    }
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r'))
        line.text.pop_back();
    return line;
}

bool header_differs(const FirstLine& line, const std::string& header) {
    return line.present && (line.too_long || line.text != header);
}

// The line as a terminal can show it: bytes outside printable ASCII as \0
// or \xNN, so that a NUL does not end the message early.
std::string printable(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else if (c == 0) {
            shown += "\\0";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string header_message(const std::string& path, const FirstLine& line, const std::string& header) {
    return "logging file " + path + " exists with different header '" + printable(line.text) +
           "', expected '" + header + "'; refusing to append/truncate";
}

std::string open_message(const std::string& path, int error_number) {
    return "cannot open logging file " + path + ": " + std::strerror(error_number);
}

// Whether the file's last byte is a line feed; true for an empty file.
bool ends_with_line_feed(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0) return true;
    char last = 0;
    return pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

// Another instance holds the lock only for its own check and header. A lock
// held much longer belongs to some other program, and the log goes on
// without it rather than hang before the window appears.
constexpr int LOCK_ATTEMPTS = 200;
constexpr useconds_t LOCK_RETRY_MICROSECONDS = 10000;

bool lock_briefly(int fd) {
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        usleep(LOCK_RETRY_MICROSECONDS);
    }
    return false;
}

// Every open is close-on-exec (the log commands must not inherit the log)
// and non-blocking (a FIFO without a reader is refused instead of waited for).
constexpr int OPEN_FLAGS = O_APPEND | O_CLOEXEC | O_NONBLOCK;

// The stream for an open descriptor; on failure the descriptor is closed
// and errno tells why.
FILE* stream_for(int fd) {
    FILE* file = fdopen(fd, "a");
    if (!file) {
        const int saved_errno = errno;
        close(fd);
        errno = saved_errno;
    }
    return file;
}

// A FIFO, a terminal or /dev/null: no first line to check (reading would
// block or consume), so only the header is written.
bool open_unchecked(const std::string& path, const std::string& header, FILE*& file_out,
                    std::string& error_out) {
    const int fd = open(path.c_str(), O_WRONLY | OPEN_FLAGS);
    FILE* file = fd >= 0 ? stream_for(fd) : nullptr;
    if (!file) {
        error_out = open_message(path, errno);
        return false;
    }
    append_line(file, header + "\n");
    file_out = file;
    return true;
}

// A file that cannot be opened for appending is still refused for its
// header first when it can be read.
std::string refusal_for(const std::string& path, const std::string& header, int open_error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return open_message(path, open_error);
    const FirstLine line = read_first_line(fd);
    close(fd);
    return header_differs(line, header) ? header_message(path, line, header) : open_message(path, open_error);
}

// A regular file, new or not. The check and what follows it are made under
// an advisory lock, so that instances starting together write one header:
// another header refuses the file, no header gets one, and a last line
// without its line feed gets one. A file that can be written but not read
// counts as having no header, as it always did.
bool open_regular(const std::string& path, const std::string& header, FILE*& file_out,
                  std::string& error_out) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | OPEN_FLAGS, 0666);
    const bool readable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | O_CREAT | OPEN_FLAGS, 0666);
    if (fd < 0) {
        error_out = refusal_for(path, header, errno);
        return false;
    }
    const bool locked = lock_briefly(fd);
    const FirstLine line = readable ? read_first_line(fd) : FirstLine{};
    if (header_differs(line, header)) {
        error_out = header_message(path, line, header);
        close(fd);
        return false;
    }
    const bool torn = line.present && !ends_with_line_feed(fd);
    FILE* file = stream_for(fd);
    if (!file) {
        error_out = open_message(path, errno);
        return false;
    }
    if (!line.present) append_line(file, header + "\n");
    else if (torn) append_line(file, "\n");
    if (locked) flock(fileno(file), LOCK_UN);
    file_out = file;
    return true;
}

// A regular file that is empty when a row is due lost its header: the disk
// was full when it was written, or logrotate's copytruncate emptied the
// file. The header goes in again with the row, in one append that is taken
// back whole when it does not fit (under the lock, so that another instance
// does not write it too): written apart, a header refused by a full disk and
// a row that fitted a moment later left rows without a header, which would
// make the next start refuse the program's own file.
void append_row(const SampleLog& log, const std::string& row) {
    const int fd = fileno(log.file);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        append_line(log.file, row);
        return;
    }
    const bool locked = lock_briefly(fd);
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    append_line(log.file, empty ? log_header(log.field_names) + "\n" + row : row);
    if (locked) flock(fd, LOCK_UN);
}

}  // namespace

SampleLog::~SampleLog() {
    // Only a log the exit hook never saw is still open here; it is closed
    // without a row, since the closing row has the one writer that holds
    // the lock.
    if (file) std::fclose(file);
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
    const std::string header = log_header(field_names);
    struct stat st {};
    const bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (special && S_ISBLK(st.st_mode)) {
        // A disk or a partition: appending rows would write over its first
        // bytes, since a block device has no end to append at.
        error_out = open_message(path, ENOTSUP);
        return false;
    }
    FILE* file = nullptr;
    const bool opened = special ? open_unchecked(path, header, file, error_out)
                                : open_regular(path, header, file, error_out);
    if (!opened) return false;
    log.file = file;
    log.closed = false;
    return true;
}

void write_row(const std::vector<std::string>& values, const std::string& event) {
    SampleLog& log = sample_log();
    if (!log.file) return;
    append_row(log, format_row(log, values, event));
}

void close_with_shutdown_row() {
    std::lock_guard<std::mutex> guard(log_lock());
    SampleLog& log = sample_log();
    if (log.file && !log.closed) close_now(log);
}


#include "recorder/record_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* RECORDS_TEMPORARY = "sleeps.records.new";
constexpr const char* PENDING_TEMPORARY = "pre.pending.new";
constexpr double LOCK_WAIT_SECONDS = 0.5;
// No record line is shorter: a rewrite is looked for only past this size.
constexpr size_t MIN_LINE_BYTES = 64;
constexpr size_t MAX_FILE_BYTES = size_t{64} << 20;

std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The whole of a regular file in the directory, not followed through a
// symlink; nullopt with `error` empty when it does not exist.
std::optional<std::string> read_in_directory(int dirfd, const char* name, std::string& error) {
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) error = errno_text(std::string("cannot read ") + name, errno);
        return std::nullopt;
    }
    Descriptor owned(fd);
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = std::string(name) + " is not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (text.size() < MAX_FILE_BYTES) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno_text(std::string("cannot read ") + name, errno);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Writes `bytes` to a new file beside `name` and renames it over `name`: a
// reader sees the old file or the new one, never a part.
bool replace_in_directory(int dirfd, const char* name, const char* temporary, const std::string& bytes,
                          std::string& error) {
    unlinkat(dirfd, temporary, 0);  // left by a run that was killed
    const int fd = openat(dirfd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return error = errno_text(std::string("cannot create ") + temporary, errno), false;
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dirfd, temporary, dirfd, name) == 0) return true;
    error = errno_text(std::string("cannot write ") + name, ok ? errno : saved);
    unlinkat(dirfd, temporary, 0);
    return false;
}

bool make_directory(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST;
    chmod(path.c_str(), mode);  // whatever the umask
    return true;
}

// The missing parents of `path` (0700, as the XDG directories want), then
// `path` itself 0755.
bool make_directories(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        struct stat status{};
        if (stat(parent.c_str(), &status) == 0) continue;
        if (!make_directory(parent, 0700)) return error = errno_text("cannot create " + parent, errno), false;
    }
    if (!make_directory(path, 0755)) return error = errno_text("cannot create " + path, errno), false;
    return true;
}

bool lock_with_deadline(int fd) {
    const double deadline = monotonic_seconds() + LOCK_WAIT_SECONDS;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (monotonic_seconds() > deadline) return false;
        usleep(2000);
    }
    return true;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The newest MAX_RECORDINGS intact lines, in their order.
std::string newest_lines(const std::string& text) {
    std::vector<std::string_view> kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (decode_record_line(line)) kept.push_back(line);
        start = end + 1;
    }
    const size_t first = kept.size() > MAX_RECORDINGS ? kept.size() - MAX_RECORDINGS : 0;
    std::string out;
    for (size_t i = first; i < kept.size(); ++i) out.append(kept[i]).append("\n");
    return out;
}

bool rewrite_if_over(RecordsDirectory& dir, int fd, std::string& error) {
    struct stat status{};
    if (fstat(fd, &status) != 0 || static_cast<size_t>(status.st_size) < MAX_RECORDINGS * MIN_LINE_BYTES) return true;
    const std::optional<std::string> text = read_in_directory(dir.fd, RECORDS_FILE, error);
    if (!text) return false;
    if (line_count(*text) <= MAX_RECORDINGS + REWRITE_SLACK) return true;
    return replace_in_directory(dir.fd, RECORDS_FILE, RECORDS_TEMPORARY, newest_lines(*text), error);
}

}  // namespace

std::string recorder_root() {
    const char* root = std::getenv("DOZETRACK_SYSROOT");
    return root ? root : "";
}

std::string system_records_directory(const std::string& root) { return root + "/var/lib/dozetrack"; }

std::string user_records_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/dozetrack";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/dozetrack";
    return "";
}

std::string own_records_directory(const std::string& root, bool as_root) {
    return as_root ? system_records_directory(root) : user_records_directory();
}

RecordsDirectory::~RecordsDirectory() {
    if (fd >= 0) close(fd);  // the lock goes with it
}

bool open_records_directory(const std::string& path, RecordsDirectory& dir, std::string& error) {
    if (path.empty()) return error = "no directory for the records (neither XDG_STATE_HOME nor HOME is set)", false;
    if (!make_directories(path, error)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int saved = errno;
        return error = errno_text(saved == ENOTDIR || saved == ELOOP ? path + " is not a directory"
                                                                     : "cannot open " + path,
                                  saved),
               false;
    }
    dir.path = path;
    dir.fd = fd;
    struct stat status{};
    if (fstat(fd, &status) != 0) return error = errno_text("cannot read " + path, errno), false;
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)))
        return error = path + " belongs to another user or others may write it: not used", false;
    if (!lock_with_deadline(fd)) return error = "the records in " + path + " stay locked by another run", false;
    return true;
}

bool append_recording(RecordsDirectory& dir, const SleepRecording& recording, std::string& error) {
    const int fd = openat(dir.fd, RECORDS_FILE, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        const int saved = errno;
        return error = errno_text(saved == ELOOP ? dir.path + "/" + RECORDS_FILE + " is a symlink: not followed"
                                                 : "cannot open " + dir.path + "/" + RECORDS_FILE,
                                  saved),
               false;
    }
    Descriptor owned(fd);
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return error = dir.path + "/" + RECORDS_FILE + " is not a regular file", false;
    if ((status.st_mode & 07777) != 0644) fchmod(fd, 0644);
    // A line torn by an earlier run (killed, disk full) ends here, so the
    // new one starts on a line of its own.
    char last = '\n';
    if (status.st_size > 0 && pread(fd, &last, 1, status.st_size - 1) != 1) last = '\n';
    std::string line(last == '\n' ? 0 : 1, '\n');
    line += encode_recording(recording);
    const ssize_t wrote = write(fd, line.data(), line.size());
    if (wrote != static_cast<ssize_t>(line.size())) {
        const int saved = wrote < 0 ? errno : ENOSPC;
        if (ftruncate(fd, status.st_size) != 0) {
            // The torn part stays; its check refuses it and the next record
            // begins on a new line.
        }
        return error = errno_text("cannot write " + dir.path + "/" + RECORDS_FILE, saved), false;
    }
    return rewrite_if_over(dir, fd, error);
}

std::optional<PendingStep> read_pending(const RecordsDirectory& dir) {
    std::string ignored;
    const std::optional<std::string> text = read_in_directory(dir.fd, PENDING_FILE, ignored);
    if (!text) return std::nullopt;
    const std::optional<RecordFields> fields = decode_record_line(*text);
    return fields ? decode_pending(*fields) : std::nullopt;
}

bool write_pending(RecordsDirectory& dir, const PendingStep& pending, std::string& error) {
    return replace_in_directory(dir.fd, PENDING_FILE, PENDING_TEMPORARY, encode_pending(pending), error);
}

void remove_pending(RecordsDirectory& dir) { unlinkat(dir.fd, PENDING_FILE, 0); }

bool set_recorder_off(RecordsDirectory& dir, bool off, std::string& error) {
    if (!off) {
        if (unlinkat(dir.fd, OFF_FILE, 0) == 0 || errno == ENOENT) return true;
        return error = errno_text("cannot remove " + dir.path + "/" + OFF_FILE, errno), false;
    }
    return replace_in_directory(dir.fd, OFF_FILE, "off.new", "", error);
}

std::vector<SleepRecording> recordings_in(const std::string& text, size_t& skipped) {
    std::vector<SleepRecording> recordings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::optional<RecordFields> fields = decode_record_line(line);
        std::optional<SleepRecording> recording = fields ? decode_recording(*fields) : std::nullopt;
        if (!recording) {
            ++skipped;
            continue;
        }
        recordings.push_back(std::move(*recording));
    }
    if (recordings.size() > MAX_RECORDINGS)
        recordings.erase(recordings.begin(), recordings.end() - static_cast<std::ptrdiff_t>(MAX_RECORDINGS));
    return recordings;
}

RecordingsRead read_recordings(const std::string& directory) {
    RecordingsRead read;
    if (directory.empty()) return read;
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) read.error = errno_text("cannot open " + directory, errno);
        return read;
    }
    Descriptor owned(fd);
    struct stat status{};
    read.off = fstatat(fd, OFF_FILE, &status, AT_SYMLINK_NOFOLLOW) == 0;
    std::string ignored;
    if (const std::optional<std::string> pending = read_in_directory(fd, PENDING_FILE, ignored)) {
        if (const std::optional<RecordFields> fields = decode_record_line(*pending))
            read.pending = decode_pending(*fields);
    }
    const std::optional<std::string> text = read_in_directory(fd, RECORDS_FILE, read.error);
    if (!text) return read;
    read.found = true;
    read.recordings = recordings_in(*text, read.skipped);
    return read;
}

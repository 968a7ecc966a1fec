#include "frame/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

void make_parent_dirs(const std::string& path, mode_t mode) {
    size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;
    std::string directory = path.substr(0, last_slash);
    std::string built;
    for (size_t i = 0; i <= directory.size(); ++i) {
        if (i == directory.size() || directory[i] == '/') {
            if (!built.empty() && built != ".") mkdir(built.c_str(), mode);
            if (i == directory.size()) break;
        }
        built += directory[i];
    }
}

namespace {

bool fail_with_errno(std::string& error_out, const std::string& what, int error) {
    error_out = what + ": " + std::strerror(error);
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

}  // namespace

bool read_regular_file(const std::string& path, size_t most, std::string& bytes, std::string& error_out) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_with_errno(error_out, "cannot open " + path, errno);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        error_out = path + " is not a regular file";
        return false;
    }
    std::string read_bytes;
    char block[65536];
    ssize_t got = 0;
    while (read_bytes.size() <= most && (got = read(fd, block, sizeof block)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        read_bytes.append(block, static_cast<size_t>(got));
    }
    const int read_error = errno;
    close(fd);
    if (got < 0) return fail_with_errno(error_out, "cannot read " + path, read_error);
    if (read_bytes.size() > most) {
        error_out = path + " is larger than " + std::to_string(most) + " bytes";
        return false;
    }
    bytes = std::move(read_bytes);
    return true;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string& error_out) {
    make_parent_dirs(path, 0700);
    std::string temporary = path + ".new.XXXXXX";
    // mkostemp creates with O_CREAT|O_EXCL: a name that exists, symlink or
    // not, is never opened, and the name is not the pid anyone can guess.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail_with_errno(error_out, "cannot create a file beside " + path, errno);
    const bool written = write_all(fd, bytes) && fsync(fd) == 0;
    const int write_error = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(temporary.c_str());
        return fail_with_errno(error_out, "cannot write " + temporary, written ? errno : write_error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        unlink(temporary.c_str());
        return fail_with_errno(error_out, "cannot write " + path, rename_error);
    }
    // The rename itself reaches the disk with its directory.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

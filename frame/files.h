#pragma once
// Files and directories that several topics write.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// Creates the missing directories before a file path's last "/" with
// `mode` (less the umask); errors ignored.
void make_parent_dirs(const std::string& path, mode_t mode = 0777);

// Reads a whole regular file of at most `most` bytes. A final symlink is not
// followed and nothing blocks: a FIFO, a device or a symlink at `path` is
// refused at once, never waited on. False with a message otherwise.
bool read_regular_file(const std::string& path, size_t most, std::string& bytes, std::string& error_out);

// Replaces `path` with `bytes` so that a reader sees the old file or the
// new one, whole: a temporary of an unguessable name beside it (created
// exclusively, so no planted symlink is followed; mode 0600), written,
// flushed to disk, renamed over `path`. Missing directories are made 0700.
// False with a message (and no temporary left) when any step fails.
bool replace_file(const std::string& path, std::string_view bytes, std::string& error_out);

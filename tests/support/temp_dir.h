#pragma once
// Scoped temporary directories and small file helpers for tests.
#include <string>

class TempDir {
public:
    TempDir();   // a fresh directory under $TMPDIR or /tmp
    ~TempDir();  // removes it with everything inside
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes bytes, replacing the file; false on failure.
bool write_file(const std::string& path, const std::string& contents);
// Writes an executable shell script.
bool write_script(const std::string& path, const std::string& body);
bool file_exists(const std::string& path);

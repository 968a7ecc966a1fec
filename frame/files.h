#pragma once
// Files and directories that several topics write.
#include <string>

// Creates the missing directories before a file path's last "/"; errors ignored.
void make_parent_dirs(const std::string& path);

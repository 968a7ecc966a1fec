#pragma once
// The log the user named instead of this machine's: a saved text log (a
// file or standard input), journal files, or a journal directory. With one
// set, nothing of the local machine is read (no journal, no dmesg, no
// battery) and no cache is written.
#include <string>
#include <vector>

enum class LogInputKind { local, saved_log, journal_files, journal_directory };

struct LogInput {
    LogInputKind kind = LogInputKind::local;
    std::vector<std::string> paths;  // the saved log ("-": standard input), the files, or the directory
};

// Set once by the entry, on the main thread, before any read.
void set_log_input(const LogInput& input);
const LogInput& log_input();
bool reading_local_machine();  // no other input named

// How the input is named in the status line, the listing and the JSON:
// the path as given, "standard input", or the journal files and directory.
std::string log_input_name(const LogInput& input);

// Whether `path` ("-": standard input) can be read as a saved log: false,
// with a message naming it, for a directory, a device (standard input may
// be /dev/null, not a terminal), or a path that cannot be opened.
bool check_saved_log(const std::string& path, std::string& error_out);

// The journal command that reads the named journal files or directory:
// every boot's kernel lines with the sleep services' (journal_matches.h),
// in the C locale's stamps.
std::vector<std::string> journal_input_command(const LogInput& input);

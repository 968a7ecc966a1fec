#include "log/log_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/journal_matches.h"

namespace {

LogInput& input_slot() {
    static LogInput input;  // set by the entry before any read, then only read
    return input;
}

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) out += (out.empty() ? "" : ", ") + path;
    return out;
}

}  // namespace

void set_log_input(const LogInput& input) {
    input_slot() = input;
}

const LogInput& log_input() {
    return input_slot();
}

bool reading_local_machine() {
    return log_input().kind == LogInputKind::local;
}

std::string log_input_name(const LogInput& input) {
    switch (input.kind) {
    case LogInputKind::local: break;
    case LogInputKind::saved_log: return input.paths.at(0) == "-" ? "standard input" : input.paths.at(0);
    case LogInputKind::journal_files: return (input.paths.size() == 1 ? "journal file " : "journal files ") + joined(input.paths);
    case LogInputKind::journal_directory: return "journal directory " + joined(input.paths);
    }
    return {};
}

bool check_saved_log(const std::string& path, std::string& error_out) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    struct stat status;
    if ((standard_input ? fstat(STDIN_FILENO, &status) : stat(path.c_str(), &status)) != 0) {
        error_out = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error_out = name + " is a directory, not a saved log (for a journal directory: --directory)";
        return false;
    }
    if (standard_input && isatty(STDIN_FILENO)) {
        error_out = "standard input is a terminal: pipe or redirect a saved log into it";
        return false;
    }
    // /dev/null as standard input is an empty log; a named device (a disk,
    // /dev/zero, a terminal) is none.
    if (!standard_input && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
        error_out = path + " is a device, not a saved log";
        return false;
    }
    if (!standard_input && access(path.c_str(), R_OK) != 0) {
        error_out = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> journal_input_command(const LogInput& input) {
    std::vector<std::string> argv = {"journalctl", "-b", "all", "--no-pager"};
    if (input.kind == LogInputKind::journal_directory) {
        argv.push_back("--directory=" + input.paths.at(0));
    } else {
        for (const std::string& path : input.paths) argv.push_back("--file=" + path);
    }
    const std::vector<std::string> matches = journal_match_arguments();
    argv.insert(argv.end(), matches.begin(), matches.end());
    return argv;
}

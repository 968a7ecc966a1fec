#pragma once
// Where the recorder keeps its records, and how they are written: one small
// file of checked lines, appended with one write each under an advisory
// lock, bounded to the newest MAX_RECORDINGS, never through a symlink it
// did not make, 0644 in a 0755 directory; beside it the readings of a
// `pre` waiting for its `post`, and the marker that turns the hook off.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "recorder/sleep_recording.h"

inline constexpr size_t MAX_RECORDINGS = 10000;
// A rewrite happens only this many lines past the bound, so that a full
// file is not rewritten at every sleep; readers keep the newest
// MAX_RECORDINGS all the same.
inline constexpr size_t REWRITE_SLACK = 1000;
inline constexpr const char* RECORDS_FILE = "sleeps.records";
inline constexpr const char* PENDING_FILE = "pre.pending";
inline constexpr const char* OFF_FILE = "off";

// --- Places ----------------------------------------------------------------

// DOZETRACK_SYSROOT, for tests: everything but the user's own XDG
// directories is taken below it. "" when unset.
std::string recorder_root();

// root/var/lib/dozetrack: the hook's (root's) records.
std::string system_records_directory(const std::string& root);

// $XDG_STATE_HOME/dozetrack, ~/.local/state/dozetrack by default; "" when
// neither variable says where.
std::string user_records_directory();

// The directory this process writes: root's when running as root.
std::string own_records_directory(const std::string& root, bool as_root);

// --- Writing ----------------------------------------------------------------

// An open records directory, locked for writing while it lives.
struct RecordsDirectory {
    std::string path;
    int fd = -1;

    RecordsDirectory() = default;
    ~RecordsDirectory();
    RecordsDirectory(const RecordsDirectory&) = delete;
    RecordsDirectory& operator=(const RecordsDirectory&) = delete;
};

// Opens `path` (made 0755 when missing, its missing parents 0700), refusing
// a symlink, a directory that is not ours or that others may write; then
// takes the lock, waiting at most half a second.
bool open_records_directory(const std::string& path, RecordsDirectory& dir, std::string& error);

// Appends one record in one write; a write cut short is taken back whole.
// Past MAX_RECORDINGS + REWRITE_SLACK lines the file is rewritten with the
// newest MAX_RECORDINGS through a temporary file and a rename.
bool append_recording(RecordsDirectory& dir, const SleepRecording& recording, std::string& error);

// The pending `pre`: read (nullopt when there is none or it is damaged),
// replaced whole, removed.
std::optional<PendingStep> read_pending(const RecordsDirectory& dir);
bool write_pending(RecordsDirectory& dir, const PendingStep& pending, std::string& error);
void remove_pending(RecordsDirectory& dir);

// The marker: present, the hook records nothing.
bool set_recorder_off(RecordsDirectory& dir, bool off, std::string& error);

// --- Reading ---------------------------------------------------------------

// What a directory holds; nothing is made, locked or followed.
struct RecordingsRead {
    std::vector<SleepRecording> recordings;  // the newest MAX_RECORDINGS, oldest first
    size_t skipped = 0;                      // lines torn or damaged
    bool found = false;                      // the records file exists
    bool off = false;                        // the marker is there
    std::optional<PendingStep> pending;
    std::string error;                       // why an existing file could not be read
};
RecordingsRead read_recordings(const std::string& directory);

// Recordings from lines of text, oldest first: every intact line, the
// others counted in `skipped`.
std::vector<SleepRecording> recordings_in(const std::string& text, size_t& skipped);

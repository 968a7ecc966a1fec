#pragma once
// The local journal read directly through sd-journal, for the sleeps of
// every boot: its kernel entries and the sleep services' as `journalctl
// -b all --show-cursor [--cursor=C] MATCHES...` prints them in the C locale (the same lines, then "--
// cursor: ..."), without a process or its formatting of every field.
#include <cstdint>
#include <string>
#include <vector>

#include "log/command_reader.h"
#include "log/journal_matches.h"

// The entries the sleeps read takes are SLEEP_JOURNAL_MATCHES' (any of
// them); the kernel's are written "HOST kernel: ...", the services' "HOST
// IDENTIFIER[PID]: ...", as journalctl prints them.

// How the sleeps read takes the journal. `automatic`: directly when the
// journalctl first on PATH is the system's own (a stand-in put there is run
// as before) and libsystemd and the journal open, else the command.
// DOZETRACK_JOURNAL_READ forces it, for tests: "command", "direct", or
// "direct:DIR" (the journal files of DIR stand for the local journal).
enum class JournalRead { automatic, command, direct };
struct JournalReadChoice {
    JournalRead read = JournalRead::automatic;
    std::string directory;  // "direct:DIR"
};
JournalReadChoice journal_read_choice();

// Whether the direct read is to be tried (the choice above, and the PATH).
bool journal_read_directly();

// Feeds `sink` the journal's sleep entries (kernel's and services') from `cursor` (empty: the
// first), then the cursor line, telling progress and stopping as `reading`
// says. False, with the reason and nothing fed, when libsystemd or the
// journal cannot be opened: the caller then runs the journalctl command.
bool read_journal_directly(const std::string& cursor, const CommandSink& sink, const CommandReading& reading,
                           CommandRead& read, std::string& why_not);

// --- Journal files and directories, machine by machine -----------------------

// One machine of named journal files: its files, and whether one of them
// holds other machines' entries too (its entries are then matched by ID).
struct JournalMachine {
    std::string machine_id;  // 32 hex digits; empty: entries that carry none
    std::vector<std::string> files;
    bool shares_files = false;
};

// The journal files of a directory as journalctl --directory takes them:
// "*.journal" and "*.journal~" in it and in its machine-ID subdirectories,
// sorted. False with the reason when the directory cannot be read.
bool journal_directory_files(const std::string& directory, std::vector<std::string>& files, std::string& error);

// The machines whose entries `files` hold, each file opened once, sorted
// by machine ID. A file that cannot be read as a journal is left out, its
// path and the reason a line of `skipped`. False with the reason, nothing
// looked at, when libsystemd cannot be loaded.
bool find_journal_machines(const std::vector<std::string>& files, std::vector<JournalMachine>& machines,
                           std::string& skipped, std::string& why_not);

// Where a boot's lines begin in what a machine's read fed.
struct JournalBoot {
    uint64_t first_line = 1;  // 1-based
    std::string boot_id;      // 32 hex digits
};

// What a machine's newest kernel entry says: its host name and the local
// year of its stamp (the year of the short stamps); false when it has none.
struct JournalMachineNewest {
    std::string hostname;
    int32_t year = 0;
};
bool newest_machine_entry(const JournalMachine& machine, JournalMachineNewest& newest, std::string& error);

// Feeds `sink` the machine's sleep entries as `journalctl -b all MATCHES
// --file=...` prints them in the C locale (no cursor line), with where each
// boot's lines begin; serves the window and tells progress as `reading`
// says. False with the reason when its files cannot be opened.
bool read_journal_machine(const JournalMachine& machine, const CommandSink& sink, const CommandReading& reading,
                          CommandRead& read, std::vector<JournalBoot>& boots, std::string& error);

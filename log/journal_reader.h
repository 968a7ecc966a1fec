#pragma once
// The local journal read directly through sd-journal, for the sleeps of
// every boot: its kernel entries as `journalctl -k -b all --show-cursor
// [--cursor=C]` prints them in the C locale (the same lines, then "--
// cursor: ..."), without a process or its formatting of every field.
#include <string>

#include "log/command_reader.h"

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

// Feeds `sink` the journal's kernel entries from `cursor` (empty: the
// first), then the cursor line, telling progress and stopping as `reading`
// says. False, with the reason and nothing fed, when libsystemd or the
// journal cannot be opened: the caller then runs the journalctl command.
bool read_journal_directly(const std::string& cursor, const CommandSink& sink, const CommandReading& reading,
                           CommandRead& read, std::string& why_not);

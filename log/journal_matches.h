#pragma once
// The journal entries the sleeps read asks for: the kernel's lines and the
// lines of the services that put the machine to sleep and say why (logind's
// lid and keys, systemd-sleep's own begin and failure). One list, for every
// reader of the journal that builds records.
#include <array>
#include <string>
#include <string_view>
#include <vector>

struct JournalMatch {
    std::string_view field;
    std::string_view value;
};

inline constexpr std::array<JournalMatch, 4> SLEEP_JOURNAL_MATCHES = {{
    {"_TRANSPORT", "kernel"},
    {"SYSLOG_IDENTIFIER", "systemd-sleep"},
    {"SYSLOG_IDENTIFIER", "systemd-logind"},
    {"SYSLOG_IDENTIFIER", "elogind-daemon"},
}};

// "FIELD=value" for one match, as journalctl and sd_journal_add_match take it.
std::string journal_match_text(const JournalMatch& match);

// The matches as journalctl's arguments, any of them: "_TRANSPORT=kernel",
// "+", "SYSLOG_IDENTIFIER=systemd-sleep", ... (-k cannot be combined with
// other matches, so the kernel's lines are asked for by their transport).
std::vector<std::string> journal_match_arguments();

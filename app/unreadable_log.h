#pragma once
// What `--list` tells on standard error when the kernel log could not be
// read, or only dmesg could: the commands' own words, and what to do where
// the cause is known (the systemd-journal group, kernel.dmesg_restrict).
// Every line begins with "dozetrack: ".
#include <string>

// `error` is the scan's error text; `journal_errors` and `dmesg_errors` are
// what journalctl and dmesg wrote on standard error.
std::string unreadable_log_text(const std::string& error, const std::string& journal_errors,
                                const std::string& dmesg_errors);

// After dmesg was read because the journal kept its kernel lines from this
// user: the journal's words and how to see every boot; empty when the
// journal's words say no such thing.
std::string hidden_journal_text(const std::string& journal_errors);

// The lines of a command's message, each after "dozetrack: NAME: " (unless
// it begins with "NAME: " already), blank lines left out, written for a
// terminal as the list's log text is (terminal_text), at most a few lines.
std::string quoted_command_words(const char* name, const std::string& words);

#include "app/unreadable_log.h"

#include <string_view>

#include "app/sleep_listing.h"
#include "log/escaped_text.h"

namespace {

constexpr size_t QUOTED_LINES = 6;
constexpr size_t QUOTED_LINE_BYTES = 300;

const std::string PREFIX = "dozetrack: ";

bool says(const std::string& words, std::string_view phrase) {
    return words.find(phrase) != std::string::npos;
}

// journalctl's own words when the journal files are closed to this user:
// "No journal files were opened due to insufficient permissions." (none
// opened), or the hint that follows "-- No entries --" when only the
// user's own journal could be opened.
bool journal_closed_to_user(const std::string& words) {
    return says(words, "insufficient permissions") ||
           says(words, "not seeing messages from other users and the system") ||
           says(words, "not seeing messages from the system");
}

// dmesg's "read kernel buffer failed: Operation not permitted" under
// kernel.dmesg_restrict=1.
bool dmesg_restricted(const std::string& words) {
    return says(words, "Operation not permitted");
}

const char* const JOURNAL_GROUP_ADVICE =
    "dozetrack: to read the journal, add yourself to the systemd-journal group:\n"
    "dozetrack:   sudo usermod -a -G systemd-journal $USER   (then log out and in again)\n";

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::string quoted_command_words(const char* name, const std::string& words) {
    const std::string own = std::string(name) + ": ";
    std::string out;
    std::string_view rest = words;
    for (size_t quoted = 0; !rest.empty() && quoted < QUOTED_LINES;) {
        const size_t feed = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, feed));
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        if (line.empty()) continue;
        ++quoted;
        out += PREFIX;
        if (line.substr(0, own.size()) != own) out += own;
        out += terminal_text(line.substr(0, QUOTED_LINE_BYTES)) + '\n';
    }
    return out;
}

std::string unreadable_log_text(const std::string& error, const std::string& journal_errors,
                                const std::string& dmesg_errors) {
    std::string out = PREFIX + error + "\n";
    out += quoted_command_words("journalctl", journal_errors);
    out += quoted_command_words("dmesg", dmesg_errors);
    if (journal_closed_to_user(journal_errors)) out += JOURNAL_GROUP_ADVICE;
    if (dmesg_restricted(dmesg_errors)) {
        out += std::string(journal_closed_to_user(journal_errors) ? "dozetrack: or " : "dozetrack: ") +
               "let every user read dmesg, until the next boot (kernel.dmesg_restrict=1 keeps it from them):\n"
               "dozetrack:   sudo sysctl kernel.dmesg_restrict=0\n";
    }
    return out;
}

std::string hidden_journal_text(const std::string& journal_errors) {
    if (!journal_closed_to_user(journal_errors)) return {};
    return quoted_command_words("journalctl", journal_errors) +
           "dozetrack: the journal's kernel lines are closed to you: these are dmesg's sleeps, of this boot only\n" +
           JOURNAL_GROUP_ADVICE;
}

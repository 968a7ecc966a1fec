#include "log/journal_matches.h"

std::string journal_match_text(const JournalMatch& match) {
    return std::string(match.field) + "=" + std::string(match.value);
}

std::vector<std::string> journal_match_arguments() {
    std::vector<std::string> arguments;
    for (const JournalMatch& match : SLEEP_JOURNAL_MATCHES) {
        if (!arguments.empty()) arguments.emplace_back("+");
        arguments.push_back(journal_match_text(match));
    }
    return arguments;
}

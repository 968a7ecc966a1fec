#pragma once
// The sd-journal functions of libsystemd that the direct journal read calls,
// loaded on their first use, as the battery's sd-bus functions are: a start
// that never reads the journal directly never maps the library.
#include <systemd/sd-journal.h>

#include <string>

// Each function's name, once: the table's fields and what is looked up.
#define DOZETRACK_SD_JOURNAL_FUNCTIONS(X) \
    X(sd_journal_open)                    \
    X(sd_journal_open_directory)          \
    X(sd_journal_open_files)              \
    X(sd_journal_close)                   \
    X(sd_journal_add_match)               \
    X(sd_journal_add_disjunction)         \
    X(sd_journal_add_conjunction)         \
    X(sd_journal_seek_head)               \
    X(sd_journal_seek_tail)               \
    X(sd_journal_previous)                \
    X(sd_journal_query_unique)            \
    X(sd_journal_enumerate_available_unique) \
    X(sd_journal_seek_cursor)             \
    X(sd_journal_next)                    \
    X(sd_journal_get_data)                \
    X(sd_journal_get_realtime_usec)       \
    X(sd_journal_get_monotonic_usec)      \
    X(sd_journal_get_cursor)              \
    X(sd_journal_set_data_threshold)

struct SdJournalFunctions {
#define DOZETRACK_SD_JOURNAL_FIELD(name) decltype(&::name) name = nullptr;
    DOZETRACK_SD_JOURNAL_FUNCTIONS(DOZETRACK_SD_JOURNAL_FIELD)
#undef DOZETRACK_SD_JOURNAL_FIELD
};

// Loads libsystemd once (any thread; later callers wait for the first);
// false with a message when it or one of the functions is missing.
bool load_sd_journal(std::string& message);

// The functions; all set once load_sd_journal has answered true.
const SdJournalFunctions& sd_journal_functions();

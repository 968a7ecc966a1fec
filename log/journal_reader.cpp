#include "log/journal_reader.h"

#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "log/sd_journal_functions.h"

namespace {

// Entries between two looks at the stop descriptor and the progress clock.
constexpr unsigned LOOK_EVERY_ENTRIES = 4096;

const SdJournalFunctions& sd() {
    return sd_journal_functions();
}

// The journal, closed when it goes.
struct OpenJournal {
    sd_journal* journal = nullptr;
    OpenJournal() = default;
    ~OpenJournal() {
        if (journal) sd().sd_journal_close(journal);
    }
    OpenJournal(const OpenJournal&) = delete;
    OpenJournal& operator=(const OpenJournal&) = delete;
};

// The system's own journalctl, whatever link leads to it.
bool system_journalctl(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    bool system = false;
    for (const char* own : {"/usr/bin/journalctl", "/bin/journalctl"}) {
        char* real_own = realpath(own, nullptr);
        system = system || (real_own && std::strcmp(real, real_own) == 0);
        std::free(real_own);
    }
    std::free(real);
    return system;
}

// The journalctl that the command would run: the first on PATH.
std::string journalctl_on_path() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/journalctl";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A field's value: after "NAME=" in what sd_journal_get_data gives.
bool field(sd_journal* journal, const char* name, std::string_view& value) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd().sd_journal_get_data(journal, name, &data, &size) < 0) return false;
    const size_t skip = std::strlen(name) + 1;
    if (size < skip) return false;
    value = std::string_view(static_cast<const char*>(data) + skip, size - skip);
    return true;
}

// What journalctl's short output shows of a message: the text, or for one
// with control characters "[N blob data]".
bool printable(std::string_view message) {
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return false;
    }
    return true;
}

std::string blob_text(size_t size) {
    char text[64];
    if (size < 1024) std::snprintf(text, sizeof text, "[%zuB blob data]", size);
    else std::snprintf(text, sizeof text, "[%.1fK blob data]", static_cast<double>(size) / 1024.0);
    return text;
}

// "Nov 14 22:13:20": the local time of a stamp as journalctl prints it in
// the C locale. localtime_r costs about a microsecond, more than the rest of
// an entry: it is asked once per quarter of an hour, the local time of
// which is then counted on (zones change their offset on a quarter hour).
struct StampText {
    time_t block = -1;  // the quarter hour (UTC seconds) `local` is the start of
    tm local{};
    bool whole = false;  // its local start is on a quarter hour too
    char text[32] = {};
    size_t size = 0;
    time_t second = -1;  // of `text`
};

constexpr time_t QUARTER_HOUR = 900;

std::string_view stamp_of(StampText& stamp, uint64_t microseconds) {
    const auto second = static_cast<time_t>(microseconds / 1000000);
    if (second == stamp.second) return {stamp.text, stamp.size};
    const time_t block = second - second % QUARTER_HOUR;
    if (block != stamp.block) {
        localtime_r(&block, &stamp.local);
        stamp.block = block;
        stamp.whole = stamp.local.tm_sec == 0 && stamp.local.tm_min % 15 == 0;
    }
    tm local = stamp.local;
    if (stamp.whole) {
        const auto into = static_cast<int>(second - block);
        local.tm_min += into / 60;
        local.tm_sec = into % 60;
    } else {
        localtime_r(&second, &local);
    }
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int written = std::snprintf(stamp.text, sizeof stamp.text, "%s %02d %02d:%02d:%02d",
                                      MONTHS[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                                      local.tm_sec);
    stamp.size = written > 0 ? static_cast<size_t>(written) : 0;
    stamp.second = second;
    return {stamp.text, stamp.size};
}

// Bytes into the sink's room, handed over a room at a time.
struct SinkWriter {
    const CommandSink& sink;
    char* room = nullptr;
    size_t size = 0;
    size_t filled = 0;
    bool refused = false;

    void flush() {
        if (filled > 0 && !refused) refused = !sink.take(room, filled);
        room = nullptr;
        size = filled = 0;
    }
    void put(std::string_view bytes) {
        while (!bytes.empty() && !refused) {
            if (filled == size) {
                flush();
                if (refused) return;
                room = sink.room(size);
            }
            const size_t now = std::min(bytes.size(), size - filled);
            std::memcpy(room + filled, bytes.data(), now);
            filled += now;
            bytes.remove_prefix(now);
        }
    }
};

// One entry as its short line: "STAMP HOST kernel: MESSAGE", the lines of a
// message of several aligned after the first's prefix.
void put_entry(SinkWriter& out, StampText& stamp, sd_journal* journal, uint64_t microseconds,
               const std::string* host) {
    std::string_view message;
    const bool has_host = host != nullptr;
    if (!field(journal, "MESSAGE", message)) message = {};
    const std::string_view time = stamp_of(stamp, microseconds);
    out.put(time);
    size_t prefix = time.size();
    if (has_host) {
        out.put(" ");
        out.put(*host);
        prefix += 1 + host->size();
    }
    out.put(" kernel: ");
    prefix += 9;
    if (!printable(message)) {
        out.put(blob_text(message.size()));
        out.put("\n");
        return;
    }
    for (;;) {
        const size_t feed = message.find('\n');
        out.put(message.substr(0, feed));
        out.put("\n");
        if (feed == std::string_view::npos) return;
        message.remove_prefix(feed + 1);
        for (size_t i = 0; i < prefix; ++i) out.put(" ");
    }
}

bool stop_asked(int stop_fd) {
    if (stop_fd < 0) return false;
    pollfd fd{stop_fd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

}  // namespace

JournalReadChoice journal_read_choice() {
    JournalReadChoice choice;
    const char* forced = std::getenv("DOZETRACK_JOURNAL_READ");
    const std::string_view value = forced ? forced : "";
    if (value == "command") choice.read = JournalRead::command;
    else if (value == "direct") choice.read = JournalRead::direct;
    else if (value.rfind("direct:", 0) == 0) choice.read = JournalRead::direct, choice.directory = value.substr(7);
    return choice;
}

bool journal_read_directly() {
    const JournalReadChoice choice = journal_read_choice();
    if (choice.read != JournalRead::automatic) return choice.read == JournalRead::direct;
    return system_journalctl(journalctl_on_path());
}

bool read_journal_directly(const std::string& cursor, const CommandSink& sink, const CommandReading& reading,
                           CommandRead& read, std::string& why_not) {
    if (!load_sd_journal(why_not)) return false;
    const JournalReadChoice choice = journal_read_choice();
    OpenJournal open;
    const int opened = choice.directory.empty()
                           ? sd().sd_journal_open(&open.journal, SD_JOURNAL_LOCAL_ONLY)
                           : sd().sd_journal_open_directory(&open.journal, choice.directory.c_str(), 0);
    if (opened < 0) {
        why_not = std::string("cannot open the journal: ") + std::strerror(-opened);
        return false;
    }
    sd_journal* journal = open.journal;
    const char match[] = "_TRANSPORT=kernel";
    if (sd().sd_journal_add_match(journal, match, sizeof match - 1) < 0 ||
        (cursor.empty() ? sd().sd_journal_seek_head(journal) : sd().sd_journal_seek_cursor(journal, cursor.c_str())) <
            0) {
        why_not = "cannot read the journal";
        return false;
    }
    const ScanProgressReport report = reading.report_progress ? scan_progress_report() : nullptr;
    SinkWriter out{sink};
    StampText stamp;
    sd_id128_t last_boot{};
    bool any = false;
    // The host is asked once a boot: a machine keeps its name while it runs.
    std::string host;
    bool has_host = false;
    for (unsigned count = 1; !out.refused && sd().sd_journal_next(journal) > 0; ++count) {
        uint64_t realtime = 0, monotonic = 0;
        sd_id128_t boot{};
        sd().sd_journal_get_realtime_usec(journal, &realtime);
        const bool boot_known = sd().sd_journal_get_monotonic_usec(journal, &monotonic, &boot) >= 0;
        const bool new_boot = !any || !boot_known || std::memcmp(&boot, &last_boot, sizeof boot) != 0;
        if (any && boot_known && new_boot) {
            char id[33];
            for (size_t i = 0; i < 16; ++i) std::snprintf(id + 2 * i, 3, "%02x", boot.bytes[i]);
            out.put("-- Boot ");
            out.put(std::string_view(id, 32));
            out.put(" --\n");
        }
        if (new_boot) {
            std::string_view value;
            has_host = field(journal, "_HOSTNAME", value);
            host.assign(value.data(), has_host ? value.size() : 0);
        }
        last_boot = boot;
        put_entry(out, stamp, journal, realtime, has_host ? &host : nullptr);
        any = true;
        if (count % LOOK_EVERY_ENTRIES != 0) continue;
        if (stop_asked(reading.stop_fd)) {
            read.end = CommandEnd::stopped;
            return true;
        }
        const double seconds = seconds_since(reading.start);
        if (report && seconds >= PROGRESS_AFTER_SECONDS &&
            (read.progress_told < 0 || seconds - read.progress_told >= PROGRESS_EVERY_SECONDS)) {
            out.flush();
            read.progress_told = seconds;
            report({.seconds = seconds, .lines = sink.lines()});
        }
    }
    char* last_cursor = nullptr;
    if (any && !out.refused && sd().sd_journal_get_cursor(journal, &last_cursor) >= 0 && last_cursor) {
        out.put("-- cursor: ");
        out.put(last_cursor);
        out.put("\n");
        std::free(last_cursor);
    }
    out.flush();
    read.end = out.refused ? CommandEnd::seen_enough : CommandEnd::output_ended;
    read.status = 0;
    return true;
}

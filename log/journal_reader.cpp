#include "log/journal_reader.h"

#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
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
        const std::string_view dir = rest.substr(0, colon);
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += "/journalctl";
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

// What journalctl's short output shows of a message. Most messages are
// plain ASCII, looked at eight bytes at a time (this check was half of the
// time spent between sd-journal's calls); any other goes the way journalctl
// takes: tabs become eight spaces and colour (ESC [ ... m) and hyperlink
// (ESC ] ... BEL) sequences go, then a text that is not valid UTF-8 or holds
// a control character other than the line feed is shown as "[N blob data]".
bool plain_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || c == '\n';
}

bool plain(std::string_view message) {
    constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    size_t at = 0;
    for (; at + 8 <= message.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, message.data() + at, 8);
        const uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGHS;
        const uint64_t del = ((word ^ 0x7F * ONES) - ONES) & ~(word ^ 0x7F * ONES) & HIGHS;
        if ((below_space | del | (word & HIGHS)) == 0) continue;
        for (size_t i = at; i < at + 8; ++i) {
            if (!plain_byte(message[i])) return false;
        }
    }
    for (; at < message.size(); ++at) {
        if (!plain_byte(message[at])) return false;
    }
    return true;
}

std::string without_tabs_and_escapes(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\t') {
            out += "        ";
            continue;
        }
        if (c != '\x1B' || at + 1 >= text.size() || (text[at + 1] != '[' && text[at + 1] != ']')) {
            out += c;
            continue;
        }
        // A sequence ends in 'm' (colour) or BEL (hyperlink); a byte it may
        // not hold before that leaves the ESC and what follows as they are.
        const bool colour = text[at + 1] == '[';
        size_t end = at + 2;
        for (; end < text.size(); ++end) {
            const auto byte = static_cast<unsigned char>(text[end]);
            if (colour ? byte == 'm' : byte == '\a') break;
            const bool allowed = colour ? (std::isdigit(byte) || byte == ';') : (byte >= 32 && byte <= 126);
            if (!allowed) {
                end = text.size();
                break;
            }
        }
        if (end >= text.size()) {
            out += c;
            continue;
        }
        at = end;
    }
    return out;
}

// Valid UTF-8 (shortest forms, no surrogates or non-characters) without a
// control character but the line feed: what journalctl prints as text.
bool printable_text(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        uint32_t code = lead;
        if (lead >= 0x80) {
            length = lead >= 0xC0 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF8 ? 4 : 0;
            if (length == 0 || text.size() - at < length) return false;
            code = lead & (0x7F >> length);
            for (size_t i = 1; i < length; ++i) {
                const auto next = static_cast<unsigned char>(text[at + i]);
                if ((next & 0xC0) != 0x80) return false;
                code = (code << 6) | (next & 0x3F);
            }
            const size_t shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
            if (shortest != length || code >= 0x110000 || (code & 0xFFFFF800) == 0xD800 ||
                (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
                return false;
        }
        if ((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F)) return false;
        at += length;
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
    // Written digit by digit: a snprintf of every entry's stamp cost a
    // tenth of a read of a million entries.
    static const char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char* at = stamp.text;
    std::memcpy(at, MONTHS + 3 * (local.tm_mon % 12), 3);
    at += 3;
    const auto two = [&at](char before, int value) {
        *at++ = before;
        *at++ = static_cast<char>('0' + value / 10 % 10);
        *at++ = static_cast<char>('0' + value % 10);
    };
    two(' ', local.tm_mday);
    two(' ', local.tm_hour);
    two(':', local.tm_min);
    two(':', local.tm_sec);
    stamp.size = static_cast<size_t>(at - stamp.text);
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

// Who wrote the entry as journalctl's short output names it: "kernel", or
// a service's "IDENTIFIER[PID]" (the command's name when it gave none).
std::string writer_of(sd_journal* journal) {
    std::string_view value;
    if (field(journal, "_TRANSPORT", value) && value == "kernel") return "kernel";
    std::string writer;  // built forwards: GCC 12 at -O3 misreads a literal prepended (-Wrestrict)
    writer.append(field(journal, "SYSLOG_IDENTIFIER", value) || field(journal, "_COMM", value) ? value : "unknown");
    // The sender's own _PID first, as journalctl does; what it claimed only without one.
    if (field(journal, "_PID", value) || field(journal, "SYSLOG_PID", value))
        writer.append("[").append(value).append("]");
    return writer;
}

// One entry as its short line: "STAMP HOST kernel: MESSAGE" (or the
// service's "HOST IDENTIFIER[PID]: "), the lines of a message of several
// aligned after the first's prefix; the lines written.
uint64_t put_entry(SinkWriter& out, StampText& stamp, sd_journal* journal, uint64_t microseconds,
                   const std::string* host, std::string_view writer) {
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
    out.put(" ");
    out.put(writer);
    out.put(": ");
    prefix += 3 + writer.size();
    std::string shown;
    if (!plain(message)) {
        shown = without_tabs_and_escapes(message);
        message = shown;
    }
    if (!shown.empty() && !printable_text(message)) {
        out.put(blob_text(message.size()));
        out.put("\n");
        return 1;
    }
    for (uint64_t lines = 1;; ++lines) {
        const size_t feed = message.find('\n');
        out.put(message.substr(0, feed));
        out.put("\n");
        if (feed == std::string_view::npos) return lines;
        message.remove_prefix(feed + 1);
        for (size_t i = 0; i < prefix; ++i) out.put(" ");
    }
}

std::string id_text(const sd_id128_t& id) {
    char text[33];
    for (size_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", id.bytes[i]);
    return std::string(text, 32);
}

// The entries of a read, from where the journal stands to its end.
struct EntryWriter {
    explicit EntryWriter(const CommandSink& sink) : out{sink} {}
    SinkWriter out;
    StampText stamp;
    uint64_t lines = 0;  // lines put
    sd_id128_t last_boot{};
    bool any = false;
    // The host is asked once a boot: a machine keeps its name while it runs.
    std::string host;
    bool has_host = false;
};

// Where one read of a journal stands: its entry's stamps, and who wrote it
// (known without asking when the read matches the kernel's entries alone).
struct ReadHead {
    sd_journal* journal = nullptr;
    bool kernel_only = false;
    bool skip_kernel = false;  // the kernel's own read gives those
    bool has = false;
    uint64_t realtime = 0;
    uint64_t monotonic = 0;
    sd_id128_t boot{};
    bool boot_known = false;
    std::string writer;
};

ReadHead read_head(sd_journal* journal, bool kernel_only, bool skip_kernel) {
    ReadHead head;
    head.journal = journal;
    head.kernel_only = kernel_only;
    head.skip_kernel = skip_kernel;
    return head;
}

void advance(ReadHead& head) {
    head.has = false;
    while (head.journal && sd().sd_journal_next(head.journal) > 0) {
        if (head.kernel_only) head.writer = "kernel";
        else head.writer = writer_of(head.journal);  // before MESSAGE: a later field may move its bytes
        if (head.skip_kernel && head.writer == "kernel") continue;
        head.realtime = 0;
        sd().sd_journal_get_realtime_usec(head.journal, &head.realtime);
        head.boot_known = sd().sd_journal_get_monotonic_usec(head.journal, &head.monotonic, &head.boot) >= 0;
        head.has = true;
        return;
    }
}

// The journal's own order between two reads' entries: by the monotonic
// clock within a boot, by the wall clock across boots; the kernel's first
// on a tie.
bool comes_first(const ReadHead& a, const ReadHead& b) {
    if (a.boot_known && b.boot_known && std::memcmp(&a.boot, &b.boot, sizeof a.boot) == 0)
        return a.monotonic <= b.monotonic;
    return a.realtime <= b.realtime;
}

// Writes the entries of one read, or of two merged in the journal's order,
// with a "-- Boot ID --" line between boots, as journalctl does, and where
// each boot begins into `boots` (when given); `last` is the read whose
// entry was put last; false when the read is to stop.
bool write_entries(ReadHead first, ReadHead second, EntryWriter& writer, const CommandReading& reading,
                   CommandRead& read, std::vector<JournalBoot>* boots, sd_journal** last) {
    ReadLookout lookout;
    struct Told {
        CommandRead& read;
        ReadLookout& lookout;
        ~Told() { read.progress_told = lookout.progress_told; }
    } told{read, lookout};
    SinkWriter& out = writer.out;
    advance(first);
    advance(second);
    for (unsigned count = 1; !out.refused; ++count) {
        ReadHead* head = first.has && (!second.has || comes_first(first, second)) ? &first
                         : second.has                                              ? &second
                                                                                   : nullptr;
        if (!head) break;
        sd_journal* journal = head->journal;
        const sd_id128_t& boot = head->boot;
        const bool boot_known = head->boot_known;
        const bool new_boot = !writer.any || !boot_known || std::memcmp(&boot, &writer.last_boot, sizeof boot) != 0;
        if (writer.any && boot_known && new_boot) {
            out.put("-- Boot ");
            out.put(id_text(boot));
            out.put(" --\n");
            ++writer.lines;
        }
        if (new_boot) {
            std::string_view value;
            writer.has_host = field(journal, "_HOSTNAME", value);
            writer.host.assign(value.data(), writer.has_host ? value.size() : 0);
            if (boots && boot_known) boots->push_back({.first_line = writer.lines + 1, .boot_id = id_text(boot)});
        }
        writer.last_boot = boot;
        writer.lines += put_entry(out, writer.stamp, journal, head->realtime, writer.has_host ? &writer.host : nullptr,
                                  head->writer);
        writer.any = true;
        *last = journal;
        advance(*head);
        if (count % LOOK_EVERY_ENTRIES == 0 && !look_around_read(reading, lookout, out.sink.lines())) return false;
    }
    return true;
}

// Matches any of the sleeps read's entries; false when the journal refuses
// one. Matches of one field are any of them already; another field takes a
// disjunction, as journalctl's "+" does.
bool add_sleep_matches(sd_journal* journal, size_t from = 0, size_t to = SLEEP_JOURNAL_MATCHES.size()) {
    std::string_view last_field;
    for (size_t i = from; i < to; ++i) {
        const JournalMatch& match = SLEEP_JOURNAL_MATCHES[i];
        if (!last_field.empty() && match.field != last_field && sd().sd_journal_add_disjunction(journal) < 0)
            return false;
        last_field = match.field;
        const std::string text = journal_match_text(match);
        if (sd().sd_journal_add_match(journal, text.c_str(), 0) < 0) return false;
    }
    return true;
}

std::string errno_text(int negative) {
    return std::strerror(-negative);
}

// The machine's files opened together, its entries matched.
bool open_machine(OpenJournal& open, const JournalMachine& machine, std::string& error) {
    std::vector<const char*> paths;
    for (const std::string& file : machine.files) paths.push_back(file.c_str());
    paths.push_back(nullptr);
    const int opened = sd().sd_journal_open_files(&open.journal, paths.data(), 0);
    if (opened < 0) return error = errno_text(opened), false;
    const std::string id_match = "_MACHINE_ID=" + machine.machine_id;
    if (!add_sleep_matches(open.journal) ||
        (machine.shares_files && !machine.machine_id.empty() &&
         (sd().sd_journal_add_conjunction(open.journal) < 0 ||
          sd().sd_journal_add_match(open.journal, id_match.c_str(), 0) < 0)))
        return error = "cannot match its entries", false;
    return true;
}

bool is_machine_id(std::string_view name) {
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_journal_file(std::string_view name) {
    const auto ends = [name](std::string_view end) {
        return name.size() > end.size() && name.substr(name.size() - end.size()) == end;
    };
    return ends(".journal") || ends(".journal~");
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

static_assert(SLEEP_JOURNAL_MATCHES[0].field == "_TRANSPORT" && SLEEP_JOURNAL_MATCHES[0].value == "kernel" &&
              SLEEP_JOURNAL_MATCHES[1].field != "_TRANSPORT");

// The kernel's entries, nearly all of a read, come from a read of their
// term alone: the journal walks one match and each entry's writer is known.
// The services' few come from a second read of the other terms, merged in.
// Both start at the cursor, so the cursor of the entry put last resumes both.
bool read_journal_directly(const std::string& cursor, const CommandSink& sink, const CommandReading& reading,
                           CommandRead& read, std::string& why_not) {
    if (!load_sd_journal(why_not)) return false;
    const JournalReadChoice choice = journal_read_choice();
    OpenJournal kernel, services;
    for (OpenJournal* open : {&kernel, &services}) {
        const int opened = choice.directory.empty()
                               ? sd().sd_journal_open(&open->journal, SD_JOURNAL_LOCAL_ONLY)
                               : sd().sd_journal_open_directory(&open->journal, choice.directory.c_str(), 0);
        if (opened < 0) {
            why_not = std::string("cannot open the journal: ") + std::strerror(-opened);
            return false;
        }
        const bool matched = open == &kernel ? add_sleep_matches(open->journal, 0, 1)
                                             : add_sleep_matches(open->journal, 1);
        if (!matched || (cursor.empty() ? sd().sd_journal_seek_head(open->journal)
                                        : sd().sd_journal_seek_cursor(open->journal, cursor.c_str())) < 0) {
            why_not = "cannot read the journal";
            return false;
        }
    }
    EntryWriter writer(sink);
    sd_journal* last = nullptr;
    if (!write_entries(read_head(kernel.journal, true, false), read_head(services.journal, false, true), writer,
                       reading, read, nullptr, &last)) {
        read.end = CommandEnd::stopped;
        return true;
    }
    SinkWriter& out = writer.out;
    char* last_cursor = nullptr;
    if (last && !out.refused && sd().sd_journal_get_cursor(last, &last_cursor) >= 0 && last_cursor) {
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

bool journal_directory_files(const std::string& directory, std::vector<std::string>& files, std::string& error) {
    DIR* top = opendir(directory.c_str());
    if (!top) return error = std::strerror(errno), false;
    std::vector<std::string> machine_dirs;
    for (dirent* entry; (entry = readdir(top)) != nullptr;) {
        const std::string name = entry->d_name;
        if (is_journal_file(name)) files.push_back(directory + "/" + name);
        else if (is_machine_id(name)) machine_dirs.push_back(directory + "/" + name);
    }
    closedir(top);
    for (const std::string& dir : machine_dirs) {
        DIR* inner = opendir(dir.c_str());
        if (!inner) continue;  // a directory of another user's journals
        for (dirent* entry; (entry = readdir(inner)) != nullptr;) {
            if (is_journal_file(entry->d_name)) files.push_back(dir + "/" + entry->d_name);
        }
        closedir(inner);
    }
    std::sort(files.begin(), files.end());
    return true;
}

bool find_journal_machines(const std::vector<std::string>& files, std::vector<JournalMachine>& machines,
                           std::string& skipped, std::string& why_not) {
    if (!load_sd_journal(why_not)) return false;
    std::map<std::string, JournalMachine> by_id;
    for (const std::string& file : files) {
        OpenJournal open;
        const char* paths[] = {file.c_str(), nullptr};
        const int opened = sd().sd_journal_open_files(&open.journal, paths, 0);
        if (opened < 0) {
            skipped += file + ": " + errno_text(opened) + "\n";
            continue;
        }
        std::vector<std::string> ids;
        if (sd().sd_journal_query_unique(open.journal, "_MACHINE_ID") >= 0) {
            const void* data = nullptr;
            size_t size = 0;
            while (sd().sd_journal_enumerate_available_unique(open.journal, &data, &size) > 0) {
                const std::string_view value(static_cast<const char*>(data), size);
                if (value.rfind("_MACHINE_ID=", 0) == 0) ids.emplace_back(value.substr(12));
            }
        }
        if (ids.empty()) ids.emplace_back();  // entries without a machine: one of their own
        for (const std::string& id : ids) {
            JournalMachine& machine = by_id[id];
            machine.machine_id = id;
            machine.files.push_back(file);
            machine.shares_files = machine.shares_files || ids.size() > 1;
        }
    }
    for (auto& [id, machine] : by_id) machines.push_back(std::move(machine));
    return true;
}

bool newest_machine_entry(const JournalMachine& machine, JournalMachineNewest& newest, std::string& error) {
    std::string why_not;
    if (!load_sd_journal(why_not)) return error = why_not, false;
    OpenJournal open;
    if (!open_machine(open, machine, error)) return false;
    if (sd().sd_journal_seek_tail(open.journal) < 0 || sd().sd_journal_previous(open.journal) <= 0) return false;
    std::string_view host;
    if (field(open.journal, "_HOSTNAME", host)) newest.hostname.assign(host);
    uint64_t realtime = 0;
    sd().sd_journal_get_realtime_usec(open.journal, &realtime);
    const auto second = static_cast<time_t>(realtime / 1000000);
    tm local{};
    if (localtime_r(&second, &local)) newest.year = local.tm_year + 1900;
    return true;
}

bool read_journal_machine(const JournalMachine& machine, const CommandSink& sink, const CommandReading& reading,
                          CommandRead& read, std::vector<JournalBoot>& boots, std::string& error) {
    std::string why_not;
    if (!load_sd_journal(why_not)) return error = why_not, false;
    OpenJournal open;
    if (!open_machine(open, machine, error)) return false;
    if (sd().sd_journal_seek_head(open.journal) < 0) return error = "cannot read its entries", false;
    EntryWriter writer(sink);
    sd_journal* last = nullptr;
    const bool whole = write_entries(read_head(open.journal, false, false), ReadHead{}, writer, reading, read, &boots, &last);
    writer.out.flush();
    read.end = !whole ? CommandEnd::stopped : writer.out.refused ? CommandEnd::seen_enough : CommandEnd::output_ended;
    read.status = 0;
    return true;
}

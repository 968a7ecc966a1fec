// What the sleep cache saves a start: the sleeps of every boot read with a
// warm cache (only the entries after its cursor), against reading the
// current boot alone (`journalctl -k`, what --list read before) and against
// reading every boot with no cache. The journal is a real file written by
// systemd-journal-remote, printed by the real journalctl through a script
// first on PATH, or read directly through sd-journal; beside them the
// journalctl a user would type to find the sleeps (`journalctl -k -b all -g
// 'PM: suspend'`) and a bare sd-journal loop that only reads MESSAGE of the
// same entries, the limit of a direct read.
// Usage: sleep_history_bench [LINES] [BOOTS] [NEW_LINES] [RUNS] [COLD_RUNS]
//   defaults 1000000 lines in 50 boots, 1000 of the current boot's lines
//   new since the cache was written, medians of 5 runs (3 of the reads
//   without a cache); the ratios are of the best runs.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log/journal_reader.h"
#include "log/kernel_log_scan.h"
#include "log/sd_journal_functions.h"
#include "sleeps/sleep_cache.h"
#include "sleeps/sleep_history.h"

namespace {

constexpr long long EPOCH_SECONDS = 1700000000;
constexpr int LINES_PER_SLEEP = 400;

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Entries [from, to) of a journal of `lines` kernel lines in `boots` boots:
// a sleep every LINES_PER_SLEEP lines, ordinary driver lines between.
void write_entries(FILE* out, long from, long to, long lines, long boots) {
    const long per_boot = lines / boots;
    for (long i = from; i < to; ++i) {
        const long boot = i / per_boot, in_boot = i % per_boot;
        char message[160];
        if (in_boot == 0) {
            std::snprintf(message, sizeof message, "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)");
        } else if (in_boot % LINES_PER_SLEEP == 1) {
            std::snprintf(message, sizeof message, "PM: suspend entry (deep)");
        } else if (in_boot % LINES_PER_SLEEP == 3) {
            std::snprintf(message, sizeof message, "PM: suspend exit");
        } else {
            std::snprintf(message, sizeof message, "usb 1-%ld: new high-speed USB device number %ld using xhci_hcd",
                          in_boot % 7, in_boot % 120);
        }
        std::fprintf(out,
                     "__REALTIME_TIMESTAMP=%lld\n__MONOTONIC_TIMESTAMP=%ld\n_BOOT_ID=%032lx\n"
                     "_MACHINE_ID=%032x\n_HOSTNAME=host\n_TRANSPORT=kernel\nSYSLOG_IDENTIFIER=kernel\n"
                     "PRIORITY=6\nMESSAGE=%s\n\n",
                     (EPOCH_SECONDS + i * 10) * 1000000LL, (in_boot + 1) * 10000000L, boot + 1, 0xe, message);
    }
}

bool append_journal(const std::string& journal, long from, long to, long lines, long boots) {
    const std::string command = "/lib/systemd/systemd-journal-remote --output=" + journal + " - 2>/dev/null";
    FILE* remote = popen(command.c_str(), "w");
    if (!remote) return false;
    write_entries(remote, from, to, lines, boots);
    return pclose(remote) == 0;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Figure {
    double median = 0;
    double best = 0;  // on a machine shared with other work, the least disturbed run
    uint64_t lines = 0;
    uint64_t sleeps = 0;
};

Figure measure(int runs, const std::function<void(Figure&)>& once) {
    std::vector<double> times;
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        const double start = now_seconds();
        once(figure);
        times.push_back(now_seconds() - start);
    }
    std::sort(times.begin(), times.end());
    figure.median = times[times.size() / 2];
    figure.best = times.front();
    return figure;
}

// The same entries as the direct read matches, MESSAGE of each and nothing
// else; the number of entries.
uint64_t bare_message_loop(const std::string& dir) {
    std::string error;
    if (!load_sd_journal(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 0;
    const SdJournalFunctions& sd = sd_journal_functions();
    sd_journal* journal = nullptr;
    if (sd.sd_journal_open_directory(&journal, dir.c_str(), 0) < 0) return 0;
    std::string_view last_field;
    for (const JournalMatch& match : SLEEP_JOURNAL_MATCHES) {
        if (!last_field.empty() && match.field != last_field) sd.sd_journal_add_disjunction(journal);
        last_field = match.field;
        sd.sd_journal_add_match(journal, journal_match_text(match).c_str(), 0);
    }
    uint64_t entries = 0, bytes = 0;
    while (sd.sd_journal_next(journal) > 0) {
        const void* data = nullptr;
        size_t size = 0;
        if (sd.sd_journal_get_data(journal, "MESSAGE", &data, &size) >= 0) bytes += size;
        ++entries;
    }
    sd.sd_journal_close(journal);
    return bytes > 0 ? entries : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long boots = argc > 2 ? std::atol(argv[2]) : 50;
    const long fresh = argc > 3 ? std::atol(argv[3]) : 1000;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const int cold_runs = argc > 5 ? std::atoi(argv[5]) : std::min(runs, 3);
    char dir_template[] = "/tmp/dozetrack-history-bench.XXXXXX";
    const char* dir_made = mkdtemp(dir_template);
    if (!dir_made || fresh >= lines / boots) return std::fprintf(stderr, "bad arguments or no temporary directory\n"), 2;
    const std::string dir = dir_made;
    const std::string journal = dir + "/kernel.journal", cache = dir + "/cache/dozetrack/sleeps.cache";
    // journal-remote rotates a full file beside it: the glob takes them all.
    write_bytes(dir + "/journalctl", "#!/bin/sh\nexec /usr/bin/journalctl '--file=" + dir + "/kernel*.journal' \"$@\"\n");
    chmod((dir + "/journalctl").c_str(), 0755);
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);

    const long per_boot = lines / boots;
    double start = now_seconds();
    // A cache as the last start of the previous boot left it.
    if (!append_journal(journal, 0, lines - per_boot, lines, boots)) return std::fprintf(stderr, "journal-remote failed\n"), 1;
    read_sleep_history(cache);
    const std::string boot_start_bytes = read_bytes(cache);
    if (!append_journal(journal, lines - per_boot, lines - fresh, lines, boots)) return 1;
    std::printf("journal: %ld lines in %ld boots, written in %.1f s\n", lines, boots, now_seconds() - start);

    const Figure cold = measure(cold_runs, [&](Figure& f) {
        unlink(cache.c_str());
        const SleepHistory history = read_sleep_history(cache);
        f.lines = history.lines_read;
        f.sleeps = history.scan.sleep_count;
    });
    // The cache as a start before the newest lines left it.
    const std::string warm_bytes = read_bytes(cache);
    if (!append_journal(journal, lines - fresh, lines, lines, boots)) return 1;

    const auto warm_from = [&](const std::string& bytes) {
        return [&, bytes](Figure& f) {
        write_bytes(cache, bytes);
        const SleepHistory history = read_sleep_history(cache);
        f.lines = history.lines_read;
        f.sleeps = history.scan.sleep_count;
        if (!history.from_cache) std::fprintf(stderr, "warm read did not use the cache: %s\n", history.cache_error.c_str());
        };
    };
    const Figure warm = measure(runs, warm_from(warm_bytes));
    const Figure warm_boot = measure(runs, warm_from(boot_start_bytes));
    const Figure current = measure(runs, [&](Figure& f) {
        const KernelLogScan scan = read_kernel_log();
        f.sleeps = scan.sleep_count;
        f.lines = 0;
    });
    // The same reads through sd-journal: the files of the directory stand
    // for the local journal.
    setenv("DOZETRACK_JOURNAL_READ", ("direct:" + dir).c_str(), 1);
    const Figure cold_direct = measure(cold_runs, [&](Figure& f) {
        unlink(cache.c_str());
        const SleepHistory history = read_sleep_history(cache);
        f.lines = history.lines_read;
        f.sleeps = history.scan.sleep_count;
    });
    const Figure warm_direct = measure(runs, warm_from(warm_bytes));
    // The real program's first --list (no cache) and the next one, its
    // start-up and its table included.
    const std::string list_command = "XDG_CACHE_HOME='" + dir + "/program-cache' '" DOZETRACK_BINARY "' --list > /dev/null";
    const Figure first_list = measure(cold_runs, [&](Figure& f) {
        std::system(("rm -rf '" + dir + "/program-cache'").c_str());
        if (std::system(list_command.c_str()) != 0) std::fprintf(stderr, "--list failed\n");
        f.lines = f.sleeps = 0;
    });
    const Figure warm_list = measure(runs, [&](Figure& f) {
        if (std::system(list_command.c_str()) != 0) std::fprintf(stderr, "--list failed\n");
        f.lines = f.sleeps = 0;
    });
    unsetenv("DOZETRACK_JOURNAL_READ");
    const Figure grep = measure(cold_runs, [&](Figure& f) {
        f.lines = 0;
        f.sleeps = 0;
        const std::string command = "LC_ALL=C /usr/bin/journalctl -k -b all --no-pager -g 'PM: suspend' '--file=" + dir +
                                    "/kernel*.journal' > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "journalctl -g failed\n");
    });
    const Figure bare = measure(cold_runs, [&](Figure& f) {
        f.lines = bare_message_loop(dir);
        f.sleeps = 0;
    });
    std::printf("%-44s %10s %12s %8s\n", "read", "median s", "lines read", "sleeps");
    std::printf("%-44s %10.3f %12llu %8llu\n", "all boots, no cache (first start)", cold.median,
                static_cast<unsigned long long>(cold.lines), static_cast<unsigned long long>(cold.sleeps));
    std::printf("%-44s %10.3f %12s %8llu\n", "current boot alone (journalctl -k)", current.median,
                std::to_string(per_boot).c_str(), static_cast<unsigned long long>(current.sleeps));
    std::printf("%-44s %10.3f %12llu %8llu\n", "all boots, warm cache", warm.median,
                static_cast<unsigned long long>(warm.lines), static_cast<unsigned long long>(warm.sleeps));
    std::printf("%-44s %10.3f %12llu %8llu\n", "all boots, warm cache of the previous boot", warm_boot.median,
                static_cast<unsigned long long>(warm_boot.lines), static_cast<unsigned long long>(warm_boot.sleeps));
    std::printf("warm / current boot alone: %.2fx (%ld new lines); %.2fx (the whole current boot new)\n",
                warm.median / current.median, fresh, warm_boot.median / current.median);
    std::printf("%-44s %10.3f %12llu %8llu\n", "all boots, no cache, sd-journal", cold_direct.median,
                static_cast<unsigned long long>(cold_direct.lines), static_cast<unsigned long long>(cold_direct.sleeps));
    std::printf("%-44s %10.3f %12llu %8llu\n", "all boots, warm cache, sd-journal", warm_direct.median,
                static_cast<unsigned long long>(warm_direct.lines), static_cast<unsigned long long>(warm_direct.sleeps));
    std::printf("%-44s %10.3f %12s %8s\n", "dozetrack --list, first (no cache)", first_list.median, "-", "-");
    std::printf("%-44s %10.3f %12s %8s\n", "dozetrack --list, warm", warm_list.median, "-", "-");
    std::printf("%-44s %10.3f %12s %8s\n", "journalctl -k -b all -g 'PM: suspend'", grep.median, "-", "-");
    std::printf("%-44s %10.3f %12llu %8s\n", "bare sd-journal loop, MESSAGE only", bare.median,
                static_cast<unsigned long long>(bare.lines), "-");
    std::printf("best runs: sd-journal %.3f s, first --list %.3f s, journalctl -g %.3f s, bare loop %.3f s\n",
                cold_direct.best, first_list.best, grep.best, bare.best);
    std::printf("first start, sd-journal: %.2fx of journalctl -g, %.2fx of the bare loop; through journalctl %.2fx "
                "of journalctl -g (best runs)\n",
                cold_direct.best / grep.best, cold_direct.best / bare.best, cold.best / grep.best);
    std::printf("warm start, sd-journal: %.3f s against %.3f s through journalctl\n", warm_direct.median, warm.median);
    std::printf("first --list: %.2fx of journalctl -g, %.2fx of the bare loop (best runs); warm --list %.3f s\n",
                first_list.best / grep.best, first_list.best / bare.best, warm_list.median);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}

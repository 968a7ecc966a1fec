// `--list` where hostile runs found it wrong, stuck or unsafe: journal years,
// clocks set back, the cache file, numbers out of range, signals, terminal
// escapes and write errors. The real program with fake log commands on PATH,
// its clock set by a preloaded time(); the JSON read back with a real parser.
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

std::string asan_options_for_preload() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
}

// A program run at `now` (seconds since 1970) in zone `zone`, its cache in `cache_home`.
struct ListRun {
    std::string zone = "UTC0";
    long long now = 1811808000;  // 2027-06-01 00:00:00 UTC
    std::string cache_home;      // empty: a directory of the commands'
};

RunResult run_list_at(const FakeKernelLog& commands, const std::vector<std::string>& args, const ListRun& at) {
    std::vector<std::string> argv = {dozetrack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"PATH", commands.path()},
                              {"TZ", at.zone},
                              {"LD_PRELOAD", DZ_FIXED_TIME_LIBRARY},
                              {"DZ_FIXED_SECONDS", std::to_string(at.now)},
                              {"ASAN_OPTIONS", asan_options_for_preload()},
                              {"XDG_CACHE_HOME", at.cache_home.empty() ? commands.dir.file("cache") : at.cache_home}});
}

// A journal that prints `lines` (printf format, one line each).
void journal_of(FakeKernelLog& commands, const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) body += "printf '%s\\n' '" + line + "'\n";
    commands.journalctl(body);
    commands.dmesg("");
}

json list_json(const RunResult& run) {
    const json doc = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.out;
    return doc;
}

TEST(ProgramListFaults, JournalLinesAreNeverDatedInTheFuture) {
    struct Case {
        const char* what;
        const char* zone;
        long long now;
        const char* month_day;  // of the sleep, the newest lines
        const char* start_time;
    };
    const Case cases[] = {
        {"a September journal read in a zone already in the new year", "UTC-14", 1798718400 /* 2026-12-31 12:00Z */,
         "Sep 10", "2026-09-10T08:00:00+14:00"},
        {"a line later in the year than today is last year's", "UTC0", 1772368496 /* 2026-03-01 */, "Nov 27",
         "2025-11-27T08:00:00+00:00"},
        {"a line of today is this year's", "UTC0", 1772368496, "Mar 01", "2026-03-01T08:00:00+00:00"},
        {"New Year's Eve read just after midnight", "UTC0", 1798761630 /* 2027-01-01 00:00:30Z */, "Dec 31",
         "2026-12-31T08:00:00+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        const std::string day = c.month_day;
        journal_of(commands, {day + " 08:00:00 h kernel: PM: suspend entry (deep)",
                              day + " 08:00:30 h kernel: PM: suspend exit"});
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {.zone = c.zone, .now = c.now, .cache_home = {}});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = list_json(run);
        ASSERT_EQ(doc["sleeps"].size(), 1u);
        EXPECT_EQ(doc["sleeps"][0]["start_time"], c.start_time);
        EXPECT_EQ(doc["sleeps"][0]["asleep_seconds"], 30.0);
    }
}

// A cache dated by one clock is not trusted by a clock that dates its last
// line otherwise: the list is always what a whole read gives.
TEST(ProgramListFaults, CachedListIsDatedAsAFreshReadAYearLater) {
    FakeKernelLog commands;
    // From the cursor on, the journal prints the entry at the cursor only.
    const std::string cursor = "-- cursor: s=1;i=2;b=" + std::string(32, 'a');
    commands.journalctl("case \"$*\" in *--cursor=*) ;; *)\n"
                        "  printf '%s\\n' 'Sep 10 08:00:00 h kernel: PM: suspend entry (deep)';;\nesac\n"
                        "printf '%s\\n' 'Sep 10 08:00:30 h kernel: PM: suspend exit' '" + cursor + "'\n");
    commands.dmesg("");
    TempDir cache;
    const long long year_later = 1798718400 + 366 * 86400;
    const RunResult first = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = 1798718400, .cache_home = cache.path()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(list_json(first)["sleeps"][0]["start_time"], "2026-09-10T08:00:00+00:00");
    const RunResult cached = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = year_later, .cache_home = cache.path()});
    TempDir empty;
    const RunResult fresh = run_list_at(commands, {"--list", "--json"}, {.zone = "UTC0", .now = year_later, .cache_home = empty.path()});
    EXPECT_EQ(list_json(fresh)["sleeps"][0]["start_time"], "2027-09-10T08:00:00+00:00");
    EXPECT_EQ(cached.out, fresh.out);
}

TEST(ProgramListFaults, AClockSetBackIsNoNewYear) {
    struct Case {
        const char* what;
        const char* entry;
        const char* exit;
        json asleep_seconds;
        const char* table_asleep;
    };
    const Case cases[] = {
        {"set back 1 h 50 min across midnight", "Mar 05 00:10:00", "Mar 04 22:20:00", nullptr, "-"},
        {"set back within a day", "Mar 05 10:00:00", "Mar 05 09:00:00", nullptr, "-"},
        {"a real New Year", "Dec 31 23:59:00", "Jan 01 00:01:00", 120.0, "2m 00s"},
        {"months back is a clock that moved, not a sleep of a year", "Oct 05 10:00:00", "Mar 01 09:00:00", nullptr,
         "-"},
        {"a plain sleep", "Mar 05 00:10:00", "Mar 05 02:20:00", 7800.0, "2h 10m 00s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of(commands, {std::string(c.entry) + " h kernel: PM: suspend entry (deep)",
                              std::string(c.exit) + " h kernel: PM: suspend exit"});
        const RunResult run = run_list_at(commands, {"--list", "--json"}, {});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = list_json(run);
        ASSERT_EQ(doc["sleeps"].size(), 1u) << run.out;
        EXPECT_EQ(doc["sleeps"][0]["asleep_seconds"], c.asleep_seconds);
        const RunResult table = run_list_at(commands, {"--list"}, {});
        EXPECT_NE(table.out.find(std::string("  ") + c.table_asleep + "  "), std::string::npos) << table.out;
    }
}

// What stands at the cache's path or its temporary's is never opened as it
// is: a FIFO would block the read for ever, a planted symlink would have
// the program overwrite the file it points to.
TEST(ProgramListFaults, TheCacheOpensOnlyRegularFilesAndWritesNoPlantedLink) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& cache, const std::string& victim);
    };
    const Case cases[] = {
        {"a FIFO at the cache's path", [](const std::string& cache, const std::string&) { mkfifo(cache.c_str(), 0600); }},
        {"a symlink to a FIFO", [](const std::string& cache, const std::string& victim) {
             mkfifo((victim + ".fifo").c_str(), 0600);
             symlink((victim + ".fifo").c_str(), cache.c_str());
         }},
        {"symlinks planted at the temporaries of the next pids", [](const std::string& cache, const std::string& victim) {
             for (pid_t pid = getpid(); pid < getpid() + 400; ++pid)
                 symlink(victim.c_str(), (cache + ".new." + std::to_string(pid)).c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernelLog commands;
        journal_of(commands, {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)",
                              "Mar 01 08:00:30 h kernel: PM: suspend exit",
                              "-- cursor: s=1;i=2;b=" + std::string(32, 'a')});
        TempDir home;
        const std::string directory = home.file("dozetrack");
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        const std::string cache = directory + "/sleeps.cache";
        const std::string victim = home.file("victim");
        ASSERT_TRUE(write_file(victim, "keep me\n"));
        c.plant(cache, victim);
        const RunResult run = run_program({dozetrack_binary(), "--list", "--json"},
                                          {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"XDG_CACHE_HOME", home.path()}},
                                          5.0);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(list_json(run)["sleeps"].size(), 1u);
        EXPECT_EQ(read_file(victim), "keep me\n");
        struct stat status {};
        ASSERT_EQ(lstat(cache.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "the cache is written again as a file of its own";
    }
}

TEST(ProgramListFaults, TheCacheDirectoryIsTheUsersOnly) {
    FakeKernelLog commands;
    journal_of(commands, {"Mar 01 08:00:00 h kernel: PM: suspend entry (deep)",
                          "-- cursor: s=1;i=2;b=" + std::string(32, 'a')});
    TempDir home;
    const RunResult run = run_list_at(commands, {"--list"}, {.zone = "UTC0", .now = 1811808000,
                                                             .cache_home = home.file("made/here")});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(home.file("made/here/dozetrack").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(home.file("made/here/dozetrack/sleeps.cache").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

}  // namespace

#include "log/kernel_log_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "log/kernel_texts.h"
#include "log/sleep_text.h"
#include "log/wall_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/app/sample_expectations.h"
#include "tests/log/kernel_log_reference.h"
#include "tests/log/kernel_log_stream.h"
#include "log/text_spotting.h"
#include "tests/support/temp_dir.h"
#include "window/example_data.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The text in an anonymous temporary file, rewound, as the example data does it.
FilePtr stream_of(const std::string& text) {
    FilePtr file(std::tmpfile(), &std::fclose);
    if (!file) return file;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

std::vector<KernelLogEvent> parse_text(const std::string& text,
                                       KernelLogReading reading = {}) {
    std::vector<KernelLogEvent> events;
    FilePtr file = stream_of(text);
    EXPECT_TRUE(file);
    if (reading.current_year == 0) reading.current_year = reference::CURRENT_YEAR;
    if (file) parse_kernel_log(file.get(), events, reading);
    return events;
}

std::vector<KernelLogEvent> parse_reference(const std::string& text) {
    std::vector<KernelLogEvent> events;
    FilePtr file = stream_of(text);
    EXPECT_TRUE(file);
    if (file) reference::parse_kernel_log(file.get(), events);
    return events;
}

std::vector<std::string> notes_of(const std::vector<KernelLogEvent>& events) {
    std::vector<std::string> notes;
    for (const KernelLogEvent& event : events) notes.push_back(event.note);
    return notes;
}

// Block sizes that put block edges inside markers, pieces and the carried tail.
const size_t AWKWARD_BLOCKS[] = {1, 2, 3, 17, 18, 19, 31, 64, 1000, 1022, 1023, 1024, 1041, 4096};

// The whole tally of the block reader, fed `block_bytes` at a time.
KernelLogTally tally_of(const std::string& text, size_t block_bytes) {
    return reference::block_tally(text.data(), text.size(),
                                  {.block_bytes = block_bytes, .current_year = reference::CURRENT_YEAR});
}

SleepTally reference_sleeps(const std::string& text) {
    std::vector<KernelLogEvent> events;
    SleepTally sleeps;
    FilePtr file = stream_of(text);
    EXPECT_TRUE(file);
    if (file) reference::parse_kernel_log(file.get(), events, &sleeps);
    return sleeps;
}

// The spotting paths: the processor's widest, and the narrower ones forced
// (where AVX2 exists they otherwise only see the ends of blocks).
struct SpottingCase {
    const char* name;
    SpottingPath path;
};
const SpottingCase SPOTTING_PATHS[] = {{"widest spotting", SpottingPath::widest},
                                       {"16-lane nibble spotting", SpottingPath::ssse3},
                                       {"SSE2 pair spotting", SpottingPath::sse2}};

struct ForcedSpotting {
    explicit ForcedSpotting(SpottingPath path) { use_spotting_path(path); }
    ~ForcedSpotting() { use_spotting_path(SpottingPath::widest); }
    ForcedSpotting(const ForcedSpotting&) = delete;
    ForcedSpotting& operator=(const ForcedSpotting&) = delete;
};

void expect_agreement(const std::string& text, const std::string& label) {
    std::vector<KernelLogEvent> expected = parse_reference(text);
    const SleepTally expected_sleeps = reference_sleeps(text);
    for (const SpottingCase& path : SPOTTING_PATHS) {
        ForcedSpotting spotting(path.path);
        EXPECT_EQ(reference::first_difference(expected, parse_text(text)), "") << label << ", " << path.name;
        for (size_t block : AWKWARD_BLOCKS) {
            EXPECT_EQ(reference::first_difference(expected, parse_text(text, {.block_bytes = block})), "")
                << label << ", " << path.name << ", block " << block;
            const KernelLogTally tally = tally_of(text, block);
            EXPECT_EQ(reference::first_sleep_difference(expected_sleeps.sleeps, tally.sleeps), "")
                << label << ", " << path.name << ", block " << block;
            EXPECT_EQ(tally.sleep_count, expected_sleeps.sleep_count) << label << ", " << path.name << ", block " << block;
        }
    }
}

std::string padded(std::string text, size_t length, char fill = 'x') {
    text.resize(length, fill);
    return text;
}

// --- One marker line ---------------------------------------------------------

struct LineCase {
    const char* what;
    std::string line;
    std::string timestamp;
    EventKind kind;
    double kernel_time;
    std::string note;
};

TEST(KernelLogParser, MarkerLineGivesKindTimestampKernelTimeAndNote) {
    const std::string bracket23 = "[1.5" + std::string(19, ' ') + "] PM: resume";
    const std::string bracket24 = "[1.5" + std::string(20, ' ') + "] PM: resume";
    const std::string wall_after_bracket = "[12 45 7" + std::string(16, 'z') + "] PM: resume";
    const LineCase cases[] = {
        {"suspend entry", "[  123.456789] PM: suspend entry (deep)\n", "  123.456789", SUSPEND,
         123.456789, "kernel t=123.5s"},
        {"suspending console", "[  1.0] suspending console(s)\n", "  1.0", SUSPEND, 1.0, "kernel t=1.0s"},
        {"PM: suspending", "[2.25] PM: suspending\n", "2.25", SUSPEND, 2.25, "kernel t=2.2s"},
        {"suspend exit", "[  3.0] PM: suspend exit\n", "  3.0", RESUME, 3.0, "kernel t=3.0s"},
        {"PM: resume", "[ 4.04] PM: resume devices took 0.1 seconds\n", " 4.04", RESUME, 4.04,
         "kernel t=4.0s"},
        {"ACPI waking", "[5] ACPI: PM: Waking up from system sleep state S3\n", "5", RESUME, 5.0,
         "kernel t=5.0s"},
        {"restarting tasks", "[6.96] Restarting tasks ... done.\n", "6.96", RESUME, 6.96,
         "kernel t=7.0s"},
        {"both kinds: suspend wins", "[7.0] PM: resume after PM: suspending\n", "7.0", SUSPEND, 7.0,
         "kernel t=7.0s"},
        {"journal prefix", "Jan 12 10:11:12 host kernel: PM: suspend exit\n", "Jan 12 10:11:12",
         RESUME, -1.0, "-"},
        {"journal one-digit day", "Feb  3 01:02:03 host kernel: PM: suspend entry (s2idle)\n",
         "Feb  3 01:02:03", SUSPEND, -1.0, "-"},
        {"no prefix", "kernel: PM: suspend exit\n", "?", RESUME, -1.0, "-"},
        {"a log level, and the CPU after the time", "<6>[  553.264489,0] PM: suspend exit\n", "  553.264489",
         RESUME, 553.264489, "kernel t=553.3s"},
        {"no log level without its >", "<6[1.0] PM: suspend exit\n", "?", RESUME, -1.0, "-"},
        {"wall clock rule takes 15 chars", "Jan 12 PM: resume\n", "Jan 12 PM: resu",
         RESUME, -1.0, "-"},
        {"shortest piece with a wall clock: 17 chars at the end", "Jan 12 PM: resume", "Jan 12 PM: resu",
         RESUME, -1.0, "-"},
        {"empty brackets", "[]PM: resume\n", "", RESUME, 0.0, "kernel t=0.0s"},
        {"letters in brackets", "[abc] PM: resume\n", "abc", RESUME, 0.0, "kernel t=0.0s"},
        {"] at position 23", bracket23, "1.5" + std::string(19, ' '), RESUME, 1.5, "kernel t=1.5s"},
        {"] at position 24: no bracket stamp, time kept", bracket24, "?", RESUME, 1.5, "kernel t=1.5s"},
        {"] at 24 falls to the wall clock rule", wall_after_bracket, "[12 45 7zzzzzzz", RESUME, 12.0,
         "kernel t=12.0s"},
        {"negative kernel time is absent", "[-5.0] PM: resume\n", "-5.0", RESUME, -5.0, "-"},
        {"number beyond a double", "[1e999] PM: suspend entry\n", "1e999", SUSPEND, HUGE_VAL,
         "kernel t=infs"},
        {"note cut to 47 chars", "[" + std::string(300, '9') + "] PM: suspend entry\n", "?", SUSPEND,
         std::strtod(std::string(300, '9').c_str(), nullptr),
         "kernel t=10000000000000000525047602552044202487"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KernelLogEvent> events = parse_text(c.line);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].timestamp, c.timestamp);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].kernel_time, c.kernel_time);
        EXPECT_EQ(events[0].note, c.note);
    }
}

TEST(KernelLogParser, LinesWithoutMarkerAreIgnored) {
    const char* const lines[] = {
        "[  1.0] PM: suspend_late\n",      "[  1.0] PM: hibernation entry\n",
        "[  1.0] pm: suspend entry\n",     "[  1.0] PM:suspend entry\n",
        "[  1.0] Restarting task\n",       "[  1.0] ACPI: PM: waking up\n",
        "[  1.0] suspending  console\n",   "[  1.0] PM: resum\n",
        "",                                "\n\n\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(parse_text(line).empty());
    }
}

// --- Durations and the pending entry time --------------------------------------

struct LogCase {
    const char* what;
    std::string log;
    std::vector<std::string> notes;
};

TEST(KernelLogParser, DurationsComeFromTheLastSuspendLine) {
    const LogCase cases[] = {
        {"later suspend counts, second resume shows its own time",
         "[  123.456789] PM: suspend entry (deep)\n[  123.457001] suspending console(s)\n"
         "[  245.100000] PM: suspend exit\n[  245.101000] Restarting tasks ... done.\n",
         {"kernel t=123.5s", "kernel t=123.5s", "suspended 121.6s", "kernel t=245.1s"}},
        {"resume without suspend", "[  50.0] PM: resume\n", {"kernel t=50.0s"}},
        {"journal suspend clears the pending time",
         "[  10.0] PM: suspend entry\nJan 12 10:11:12 host kernel: PM: suspending\n"
         "[  20.0] PM: suspend exit\n",
         {"kernel t=10.0s", "-", "kernel t=20.0s"}},
        {"resume without time still ends the wake-up",
         "[  10.0] PM: suspend entry\nJan 12 10:11:12 host kernel: PM: suspend exit\n"
         "[  20.0] PM: resume\n",
         {"kernel t=10.0s", "-", "kernel t=20.0s"}},
        {"other lines between keep the pending time",
         "[  10.0] PM: suspend entry\n[  11.0] usb 1-1: reset\n\n[  12.5] PM: suspend exit\n",
         {"kernel t=10.0s", "suspended 2.5s"}},
        {"zero is a present time", "[0.0] PM: suspend entry\n[5.0] PM: resume\n",
         {"kernel t=0.0s", "suspended 5.0s"}},
        {"no check that the duration is positive", "[10.0] PM: suspend entry\n[5.0] PM: resume\n",
         {"kernel t=10.0s", "suspended -5.0s"}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notes_of(parse_text(c.log)), c.notes);
    }
}

TEST(KernelLogParser, PendingTimeDoesNotCarryOverToTheNextCall) {
    EXPECT_EQ(notes_of(parse_text("[  10.0] PM: suspend entry\n")), std::vector<std::string>{"kernel t=10.0s"});
    EXPECT_EQ(notes_of(parse_text("[  20.0] PM: suspend exit\n")), std::vector<std::string>{"kernel t=20.0s"});
}

// --- The sample log ---------------------------------------------------------------

TEST(KernelLogParser, SampleLogGivesItsSevenRows) {
    std::string sample;
    for (const char* line : SAMPLE_KERNEL_LOG) sample += std::string(line) + "\n";
    const auto& expected = SAMPLE_ROWS;
    FilePtr file = stream_of(sample);
    ASSERT_TRUE(file);
    std::vector<KernelLogEvent> events;
    EXPECT_EQ(parse_kernel_log(file.get(), events), 7);
    ASSERT_EQ(events.size(), 7u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(make_event_row(events[i], i + 1), expected[i]);
    }
}

// --- Pieces of 1023 characters -----------------------------------------------------

TEST(KernelLogParser, LongLinesAreReadInPiecesOf1023) {
    const std::string x1023(1023, 'x');
    const LogCase cases[] = {
        {"marker in the second piece", x1023 + "[  5.0] PM: resume\n", {"kernel t=5.0s"}},
        {"marker in both pieces counts twice",
         padded("[  1.0] PM: suspend entry ", 1023) + "PM: suspend exit\n", {"kernel t=1.0s", "-"}},
        {"marker cut by the piece boundary", std::string(1020, 'x') + "PM: resume\n", {}},
        {"marker ending at the last char of a piece", std::string(1013, 'x') + "PM: resume\n",
         {"-"}},
        {"1023 chars then the line feed alone", padded("PM: resume", 1023) + "\nPM: resume\n",
         {"-", "-"}},
        {"third piece of a long line", x1023 + x1023 + "Restarting tasks\n", {"-"}},
        {"a line feed restarts the count", std::string(600, 'x') + "\n" + std::string(1000, 'y') +
                                               "PM: resume\n",
         {"-"}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notes_of(parse_text(c.log)), c.notes);
        expect_agreement(c.log, c.what);
    }
}

TEST(KernelLogParser, SecondPieceIsReadAsALineOfItsOwn) {
    std::vector<KernelLogEvent> events =
        parse_text(std::string(1023, 'x') + "Jan 12 10:11:12 PM: suspend exit\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].timestamp, "Jan 12 10:11:12");
}

// --- Counts -----------------------------------------------------------------------

TEST(KernelLogParser, ReturnsTheNumberOfEvents) {
    std::string log;
    for (int i = 0; i < 150; ++i) {
        log += "[  " + std::to_string(i) + ".000000] " +
               (i % 2 ? "PM: suspend exit\n" : "PM: suspend entry (deep)\n");
        log += "[  " + std::to_string(i) + ".000001] usb 1-1: new device\n";
    }
    FilePtr file = stream_of(log);
    ASSERT_TRUE(file);
    std::vector<KernelLogEvent> events;
    EXPECT_EQ(parse_kernel_log(file.get(), events), 150);
    EXPECT_EQ(events.size(), 150u);
    EXPECT_EQ(events[149].note, "suspended 1.0s");

    FilePtr empty = stream_of("");
    ASSERT_TRUE(empty);
    std::vector<KernelLogEvent> none;
    EXPECT_EQ(parse_kernel_log(empty.get(), none), 0);
    EXPECT_TRUE(none.empty());
}

// --- Bad input ------------------------------------------------------------------------

TEST(KernelLogParser, NulEndsTheTextOfItsPiece) {
    using namespace std::string_literals;
    const LogCase cases[] = {
        {"marker before the NUL", "[ 1.0] PM: resume\0 junk\n"s, {"kernel t=1.0s"}},
        {"marker after the NUL is not seen", "[ 1.0]\0 PM: resume\n"s, {}},
        {"NUL at the start of the line", "\0PM: resume\n"s, {}},
        {"next line still counted", "\0\0\0\n[ 2.0] PM: suspend exit\n"s, {"kernel t=2.0s"}},
        {"the piece still ends where fgets ends it",
         "PM: resume\0"s + std::string(1100, 'x') + "PM: resume\n", {"-", "-"}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notes_of(parse_text(c.log)), c.notes);
        expect_agreement(c.log, c.what);
    }
    // The stamp stops at the NUL, so no cell ever holds one.
    std::vector<KernelLogEvent> events = parse_text("[PM: resume\0]\n"s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].timestamp, "?");
    EXPECT_EQ(events[0].kernel_time, 0.0);
}

TEST(KernelLogParser, StreamEndingMidLineKeepsItsLastPiece) {
    std::vector<KernelLogEvent> events = parse_text("[  1.0] PM: suspend entry\n[  7.25] PM: suspend exit");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].note, "suspended 6.2s");
    EXPECT_TRUE(parse_text("[  7.25] PM: suspend ex").empty());
}

TEST(KernelLogParser, MegabyteLineWithoutLineFeed) {
    std::string log = "[  1.0] PM: suspend entry\n" + std::string(3 << 20, 'a');
    log.replace(2'000'000, 10, "PM: resume");  // somewhere inside a piece
    log += "\n[  3.0] PM: resume\n";
    std::vector<KernelLogEvent> events = parse_text(log);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(notes_of(events), (std::vector<std::string>{"kernel t=1.0s", "-", "kernel t=3.0s"}));
    EXPECT_EQ(reference::first_difference(parse_reference(log), events), "");
    EXPECT_EQ(reference::first_difference(parse_reference(log), parse_text(log, {.block_bytes = 999})), "");
}

TEST(KernelLogParser, ReadsFromAPipe) {
    TempDir dir;
    std::string log;
    for (int i = 0; i < 20000; ++i)
        log.append("[").append(std::to_string(i)).append(".5] ").append(i % 7 ? "ata1: link up\n" : "PM: suspend exit\n");
    ASSERT_TRUE(write_file(dir.file("log"), log));
    FilePtr pipe(popen(("cat " + dir.file("log")).c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::vector<KernelLogEvent> events;
    EXPECT_EQ(parse_kernel_log(pipe.get(), events, {.block_bytes = 4096}), 2858);
    EXPECT_EQ(reference::first_difference(parse_reference(log), events), "");
}

// --- Journal wall clocks and failed attempts ----------------------------------------

std::string journal(const std::string& stamp, const std::string& message) {
    return stamp + " gaming kernel: " + message + "\n";
}

struct NoteCase {
    const char* what;
    std::string log;
    std::vector<std::string> notes;
    int32_t current_year = reference::CURRENT_YEAR;
    size_t block_bytes = KernelLogReading{}.block_bytes;  // the size of every read
};

TEST(KernelLogParser, JournalNotesTellTheTimeAsleepAndFailedAttempts) {
    const std::string leap_night = journal("Feb 28 23:00:00", "PM: suspend entry") +
                                   journal("Mar 01 01:00:00", "PM: suspend exit");
    const NoteCase cases[] = {
        {"the last line begins exactly at a read's start",
         leap_night + journal("Jan 05 10:00:00", "usb 1-1: new high-speed USB device"),
         {"-", "suspended 1d 02h 00m"}, 2029, leap_night.size()},
        {"entry and exit in one second", journal("Mar 01 10:00:00", "PM: suspend entry") +
                                              journal("Mar 01 10:00:00", "PM: suspend exit"),
         {"-", "suspended 0s"}},
        {"a century year has no February 29...", leap_night, {"-", "suspended 2h 00m 00s"}, 2100},
        {"...unless it is a fourth one", leap_night, {"-", "suspended 1d 02h 00m"}, 2000},
        {"a driver's own failed to suspend is no failed attempt",
         journal("Mar 01 10:00:00", "PM: suspend entry (deep)") +
             journal("Mar 01 10:00:01", "ath10k_pci 0000:02:00.0: failed to suspend (-110)") +
             journal("Mar 01 10:05:00", "PM: suspend exit"),
         {"-", "suspended 5m 00s"}},
        {"a real S3 night, cut short", journal("Apr 19 06:34:37", "PM: suspend entry (deep)") +
                                           journal("Apr 19 06:34:37", "Filesystems sync: 0.006 seconds") +
                                           journal("Apr 19 06:39:42", "Freezing user space processes ... (elapsed 0.001 seconds) done.") +
                                           journal("Apr 19 06:39:42", "PM: suspend exit"),
         {"-", "suspended 5m 05s"}},
        {"measured from the first SUSPEND line of the run",
         journal("Mar 01 10:00:00", "PM: suspend entry (s2idle)") +
             journal("Mar 01 10:07:00", "suspending console(s)") + journal("Mar 01 10:07:00", "PM: suspend exit") +
             journal("Mar 01 10:07:01", "Restarting tasks ... done."),
         {"-", "-", "suspended 7m 00s", "-"}},
        {"seconds", journal("Jun  3 22:00:00", "PM: suspend entry") + journal("Jun  3 22:00:42", "PM: resume"),
         {"-", "suspended 42s"}},
        {"hours", journal("Jun 03 15:20:00", "PM: suspend entry") + journal("Jun 04 11:59:18", "PM: resume"),
         {"-", "suspended 20h 39m 18s"}},
        {"days drop the seconds", journal("Dec 19 08:00:00", "PM: suspend entry") +
                                      journal("Dec 21 11:10:59", "ACPI: PM: Waking up from system sleep state S3"),
         {"-", "suspended 2d 03h 10m"}},
        {"over new year", journal("Dec 31 23:59:50", "PM: suspend entry") + journal("Jan 01 00:00:30", "PM: suspend exit"),
         {"-", "suspended 40s"}},
        {"February 29 where the year has one", journal("Feb 28 23:00:00", "PM: suspend entry") +
                                                    journal("Mar 01 01:00:00", "PM: suspend exit"),
         {"-", "suspended 1d 02h 00m"}, 2028},
        {"...and not where it has none", journal("Feb 29 10:00:00", "PM: suspend entry") +
                                              journal("Feb 29 10:05:00", "PM: suspend exit"),
         {"-", "-"}, 2027},
        {"the newest line sets the year", journal("Feb 29 10:00:00", "PM: suspend entry") +
                                              journal("Feb 29 10:05:00", "PM: suspend exit") +
                                              journal("Jan 02 00:00:00", "PM: suspend exit"),
         {"-", "suspended 5m 00s", "-"}, 2029},
        {"the log's last line sets the year", journal("Feb 28 23:00:00", "PM: suspend entry") +
                                                   journal("Mar 01 01:00:00", "PM: suspend exit") +
                                                   journal("Jan 05 10:00:00", "usb 1-1: new high-speed USB device"),
         {"-", "suspended 1d 02h 00m"}, 2029},
        {"...without its line feed too", journal("Feb 28 23:00:00", "PM: suspend entry") +
                                             journal("Mar 01 01:00:00", "PM: suspend exit") + "Jan 05 10:00:00 host",
         {"-", "suspended 1d 02h 00m"}, 2029},
        {"...unless it has no stamp", journal("Feb 28 23:00:00", "PM: suspend entry") +
                                          journal("Mar 01 01:00:00", "PM: suspend exit") + "-- Reboot --\n",
         {"-", "suspended 2h 00m 00s"}, 2029},
        {"RFC 3339 stamps, each with its own offset; running backwards is no time",
         "2024-06-02T06:23:31+10:00 host kernel: PM: suspend entry (s2idle)\n"
         "2024-06-01T21:25:31+01:00 host kernel: PM: suspend exit\n"
         "2024-06-01T22:00:00+00:00 host kernel: PM: suspend entry (s2idle)\n"
         "2024-06-01T21:00:00+00:00 host kernel: PM: suspend exit\n",
         {"-", "suspended 2m 00s", "-", "-"}},
        {"impossible stamp", journal("Foo 99 99:99:99", "PM: suspend entry") + journal("Mar 01 10:00:00", "PM: resume"),
         {"-", "-"}},
        {"time running backwards", journal("Mar 01 10:00:00", "PM: suspend entry") +
                                       journal("Mar 01 09:00:00", "PM: suspend exit"),
         {"-", "-"}},
        {"a journal SUSPEND clears the kernel time", journal("Mar 01 10:00:00", "PM: suspend entry") +
                                                         "[    5.000000] PM: suspend exit\n",
         {"-", "kernel t=5.0s"}},
        {"a bracketed SUSPEND gives a journal RESUME no duration",
         "[    1.000000] PM: suspend entry\n" + journal("Mar 01 10:00:00", "PM: suspend exit"),
         {"kernel t=1.0s", "-"}},
        {"devices that refused", journal("Mar 01 10:00:00", "PM: suspend entry (deep)") +
                                     journal("Mar 01 10:00:14", "PM: Device 0000:00:14.0 failed to suspend async: error -16") +
                                     journal("Mar 01 10:00:14", "PM: Some devices failed to suspend, or early wake event detected") +
                                     journal("Mar 01 10:00:14", "PM: suspend exit"),
         {"-", "suspend failed"}},
        {"freezing failed, dmesg", "[  100.000000] PM: suspend entry (s2idle)\n"
                                   "[  120.002000] Freezing remaining freezable tasks failed after 20.002 seconds (1 tasks refusing to freeze, wq_busy=0):\n"
                                   "[  120.100000] Restarting tasks ... done.\n"
                                   "[  120.200000] PM: suspend exit\n",
         {"kernel t=100.0s", "suspend failed", "kernel t=120.2s"}},
        {"freezing aborted, old kernels", "[  10.0] PM: Syncing filesystems ... done.\n[  10.1] PM: suspending\n"
                                          "[  10.2] Freezing of tasks aborted after 0.003 seconds\n[  10.3] PM: resume\n",
         {"kernel t=10.1s", "suspend failed"}},
        {"an abort only the sleep rules read once, both views call it failed",
         "[10.0] PM: suspend entry (s2idle)\n[10.1] Wakeup pending. Abort CPU freeze\n[10.3] PM: suspend exit\n",
         {"kernel t=10.0s", "suspend failed"}},
        {"a failure outside an attempt counts for nothing",
         "[  1.0] PM: Some devices failed to suspend\n[  2.0] PM: suspend entry\n[  3.0] PM: suspend exit\n"
         "[  3.1] PM: Device usb1 failed to suspend\n[  3.2] Restarting tasks ... done.\n",
         {"kernel t=2.0s", "suspended 1.0s", "kernel t=3.2s"}},
        {"the next attempt starts afresh", "[  1.0] PM: suspend entry\n[  1.5] PM: suspend of devices aborted after 151.093 msecs\n"
                                           "[  2.0] PM: suspend exit\n[  5.0] PM: suspend entry\n[  9.0] PM: suspend exit\n",
         {"kernel t=1.0s", "suspend failed", "kernel t=5.0s", "suspended 4.0s"}},
        {"resume-side failures and plain freezing are no failed attempt",
         journal("Mar 01 10:00:00", "PM: suspend entry") +
             journal("Mar 01 11:00:00", "Freezing user space processes ... (elapsed 0.001 seconds) done.") +
             journal("Mar 01 11:00:00", "PM: Device 0000:00:14.0 failed to resume async: error -110") +
             journal("Mar 01 11:00:01", "PM: suspend exit"),
         {"-", "suspended 1h 00m 01s"}},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<KernelLogEvent> events =
            parse_text(c.log, {.block_bytes = c.block_bytes, .current_year = c.current_year});
        EXPECT_EQ(notes_of(events), c.notes);
        if (c.current_year == reference::CURRENT_YEAR) expect_agreement(c.log, c.what);
    }
}

// Every failure text of the table, through both views: the sleep record
// gets the row's result and the marker line that closes the attempt says
// "suspend failed" (an s2idle abort once read "suspended 0.3s" there). The
// restore's failures come at boot, outside any marker attempt.
TEST(KernelLogParser, EveryFailureTextFailsTheAttemptInBothViews) {
    size_t failures = 0;
    for (const KernelText& text : KERNEL_TEXTS) {
        if (text.fails == SleepResult::ok) continue;
        ++failures;
        const std::string line = std::string(text.text) + " 0000:00:14.0" + std::string(text.also) + ": error -16";
        SCOPED_TRACE(line);
        const bool at_boot = text.fails == SleepResult::restore_failed;
        const std::string log = at_boot ? "[  1.0] PM: Image signature found, resuming\n[  1.1] " + line + "\n"
                                        : "[ 10.0] PM: suspend entry (s2idle)\n[ 10.1] " + line +
                                              "\n[ 10.3] PM: suspend exit\n";
        const KernelLogTally tally = tally_of(log, 4096);
        ASSERT_EQ(tally.sleeps.size(), 1u);
        EXPECT_STREQ(result_text(tally.sleeps[0].result), result_text(text.fails));
        EXPECT_TRUE(failed(tally.sleeps[0].result));
        EXPECT_EQ(tally.failed_sleep_count, 1u);
        const std::vector<std::string> notes = at_boot ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"kernel t=10.0s", "suspend failed"};
        EXPECT_EQ(notes_of(tally.events), notes);
        expect_agreement(log, line);
    }
    EXPECT_GE(failures, 10u);
}

// Failure reports are never events, and their words cut by a block edge are
// still seen; the kept events are the newest, counted all.
TEST(KernelLogParser, KeepsTheNewestEventsAndCountsEvery) {
    std::string log;
    for (int i = 0; i < 150; ++i) log += "[ " + std::to_string(i) + ".0] " + (i % 2 ? "PM: suspend exit\n" : "PM: suspend entry\n");
    const KernelLogTally tally = reference::block_tally(log.data(), log.size(), {.block_bytes = 7, .keep_newest = 100});
    EXPECT_EQ(tally.event_count, 150u);
    EXPECT_EQ(tally.suspend_count, 75u);
    EXPECT_EQ(tally.first_position, 51u);
    ASSERT_EQ(tally.events.size(), 100u);
    EXPECT_EQ(tally.events.front().timestamp, " 50.0");
    EXPECT_EQ(tally.events.back().note, "suspended 1.0s");
}

// --- The block reader agrees with the piece-by-piece reading ------------------------

// Lines built from the pieces that matter: whole and cut markers, near misses,
// stamps, NULs, long runs, so markers land on every side of piece and block edges.
std::string random_log(std::mt19937& random, size_t target_size) {
    static const char* const fragments[] = {
        "PM: suspend entry", "suspending console", "PM: suspending", "PM: suspend exit",
        "PM: resume", "ACPI: PM: Waking up", "Restarting tasks", "PM: ", "PM:", "PM: suspend_late",
        "PM: hibernation", "suspending consol", "Restarting task", "ACPI: PM: ", "[", "]", "[  ",
        "123.456789", "1e999", "-3.5", "nan", "0x1p4", " ", "   ", "Jan 12 10:11:12 ", "\0",
        "\n", "\n", "\n", "R", "P", "g", "l", "k", ":", "s",
        "Some devices failed to suspend", "failed to suspend", "Freezing ", "failed after",
        "aborted after", "suspend of devices aborted", "fail", "abor", "fai", "a", "f",
        "Dec 31 23:59:50 ", "Jan 01 00:00:30 ", "Feb 29 10:00:00 ", "Mar  1 10:07:00 ", "Foo 99 99:99:99 ",
        // what the sleep rules read, whole and cut
        "PM: hibernation: hibernation entry", "PM: Syncing filesystems", "PM: Preparing system for ",
        " sleep", "sleep (deep)", "(s2idle)", "PM: Entering ", "PM: Suspending system (", "freeze)",
        "Freezing of tasks failed after 20.0 seconds (1 tasks refusing to freeze, wq_busy=0):",
        "zulip           D 0000", "task:zulip state:D", "task:", " state:", "PM: Device 0000:03:00.4",
        " failed to suspend async: error -110", "eeprom@2: PM: failed to suspend: error -16",
        "dpm_run_callback(): pci_pm_suspend+0x0/0x160 returns -110", "Abort: Pending Wakeup Sources: a b ",
        "Wakeup pending, aborting suspend", "PM: Timekeeping suspended for 18.212 seconds",
        "Suspended for 7.119 seconds", "Timekeeping suspended for ", " 2020-06-07 16:27:41.246277668 UTC",
        "PM: Triggering wakeup from IRQ 9", "Resume caused by IRQ 200, gpio", "-- Boot 1a2b --",
        "-- Reboot --", "Linux version 6.1", "[    0.000000] ", "[ 9999.5] ",
        "ACPI: PM: Preparing to enter system sleep state S3", "ACPI: Waking up from system sleep state S3",
        "PM: Image signature found, resuming", "PM: Image mismatch", "PM: Error -1 resuming",
        "PM: Failed to load hibernation image", "PM: restore of devices complete", "Done restarting tasks",
        // the way down and the way back, whole and cut
        "Freezing user space processes", "Freezing remaining freezable tasks", "Freezing", "Freez", "ez",
        "printk: Suspending console(s)", "PM: suspend-to-idle", "ACPI: PM: Low-level resume complete",
        "ACPI: Low-level resume complete", "PM: noirq resume of devices complete", "PM: early resume of devices",
        "Restarting tasks ... done.", "Filesystems sync: 0.010 seconds", "OOM killer disabled.", "OOM killer enabled.",
        "Disabling non-boot CPUs ...", "Enabling non-boot CPUs ...", "Kernel panic - not syncing: VFS", "<6>",
        "PM: resume from suspend-to-idle", "amd_pmc AMDI000B:00: Last suspend didn't reach deepest state",
        "kill", "Wake", "Waki", "Resu", "resu", "task", "Susp", "File", "-boo", "- no", "d-logind[1]: Lid closed.",
        "PM: Device 0000:03:00.0 failed to restore async: error -62", "usb 1-1: PM: failed to thaw: error -5",
        "Last suspend didn't reach deepest state", "Last suspend in deepest state for 758373565us", "deepest",
        "CPU did not enter SLP_S0!!! (S0ix cnt=0)", "Could not transition all powerdomains to target state",
        "d not t", "PM: Image successfully loaded", "PM: Loading and decompressing image data",
        "systemd-logind[612]: Lid closed.", "systemd-logind[612]: Suspending...", "elogind-daemon[7]: Power key pressed.",
        "systemd-sleep[900]: Entering sleep state 'suspend'...", "d-sleep[", "d-",
        "systemd-sleep[900]: Failed to put system to sleep. System resumed again: Device or resource busy",
        "PM: hibernation: hibernation exit", "PM: Finishing wakeup", "Wakeup pending. Abort CPU freeze",
    };
    std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> roll(0, 99);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string log;
    while (log.size() < target_size) {
        int r = roll(random);
        if (r < 70) {
            const char* fragment = fragments[pick(random)];
            log.append(fragment, *fragment ? std::strlen(fragment) : 1);
        } else if (r < 80) {
            log.append(std::uniform_int_distribution<size_t>(1, 1100)(random), 'x');
        } else if (r < 95) {
            log.push_back(static_cast<char>(byte(random)));
        } else {
            log.append(std::uniform_int_distribution<size_t>(1000, 1030)(random), ' ');
        }
    }
    return log;
}

TEST(KernelLogReaderAgreement, GeneratedLogs) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        size_t size = std::uniform_int_distribution<size_t>(0, 6000)(random);
        expect_agreement(random_log(random, size), "round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(KernelLogReaderAgreement, RandomBytes) {
    std::mt19937 random(77);
    const char alphabet[] = "PM: suspendigcolRtakrx[]0123456789.\n\n\0";
    std::uniform_int_distribution<size_t> letter(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        std::string log(std::uniform_int_distribution<size_t>(0, 5000)(random), '\0');
        bool any_byte = round % 2;
        for (char& c : log)
            c = any_byte ? static_cast<char>(byte(random)) : alphabet[letter(random)];
        expect_agreement(log, "round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(KernelLogReaderAgreement, BlockSizeOutOfRangeIsClamped) {
    const std::string log = "[ 1.0] PM: suspend entry\n" + std::string(5000, 'x') + "\n[ 2.5] PM: resume\n";
    for (size_t block : {size_t{0}, SIZE_MAX}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(notes_of(parse_text(log, {.block_bytes = block})),
                  (std::vector<std::string>{"kernel t=1.0s", "suspended 1.5s"}));
    }
}

TEST(KernelLogReaderAgreement, LargeLogAcrossDefaultBlocks) {
    std::mt19937 random(5);
    std::string log = random_log(random, 4 << 20);
    std::vector<KernelLogEvent> expected = parse_reference(log);
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(reference::first_difference(expected, parse_text(log)), "");
    EXPECT_EQ(reference::first_difference(expected, parse_text(log, {.block_bytes = 65537})), "");
    const SleepTally sleeps = reference_sleeps(log);
    EXPECT_GT(sleeps.sleep_count, 100u);
    EXPECT_EQ(reference::first_sleep_difference(sleeps.sleeps, tally_of(log, 65537).sleeps), "");
}

}  // namespace

namespace {

// The log's last line decides the years of every stamp before it, so it must
// be read whole wherever a block edge cuts it: here it is a year after the
// sleep, and matches no text of the table (only the last-line tracker sees it).
TEST(KernelLogParser, TheLastLineGivesTheYearsWhereverABlockCutsIt) {
    ScopedEnv zone("TZ", std::string("UTC0"));
    tzset();
    const std::string log =
        "Mar 05 10:00:00 h kernel: PM: suspend entry (deep)\n"
        "Mar 05 10:05:00 h kernel: PM: suspend exit\n"
        "Feb 01 10:00:00 h kernel: usb 1-1: reset high-speed USB device\n";
    const std::optional<int64_t> entry = local_epoch({3, 5, 10, 0, 0}, reference::CURRENT_YEAR - 1);
    ASSERT_TRUE(entry);
    for (size_t block = 1; block <= log.size(); ++block) {
        SCOPED_TRACE(block);
        const KernelLogTally tally = tally_of(log, block);
        ASSERT_EQ(tally.sleeps.size(), 1u);
        EXPECT_EQ(tally.sleeps[0].start_time, static_cast<double>(*entry));
        EXPECT_EQ(tally.sleeps[0].asleep_seconds, 300.0);
    }
    tzset();
}

}  // namespace

namespace {

// Every text of the table, each alone in a short log written as kernels print
// it, through both views: the records (marker lines and their notes) and the
// sleep record. A row removed, or a column of it changed, shows here.
TEST(KernelLogParser, EveryTextOfTheTableAloneInBothViews) {
    struct Case {
        std::vector<std::string> lines;  // stamped "[ 10.0] ", "[ 10.1] "... (a journal notice not)
        std::string records;             // "S"/"R" per marker line with its note, " | " between
        std::string sleep;               // "kind state start..end outcome"; empty: none
    };
    const std::string entry = "PM: suspend entry (deep)", exit = "PM: suspend exit",
                      wake = "Restarting tasks ... done.", image = "PM: Image signature found, resuming",
                      mismatch = "PM: Image mismatch: architecture specific data";
    const Case cases[] = {
        // Markers that begin no sleep.
        {{"PM: suspending console"}, "S kernel t=10.0s", ""},
        {{"PM: suspending"}, "S kernel t=10.0s", ""},
        // Begin texts, each ended by a plain wake.
        {{entry, wake}, "S kernel t=10.0s | R suspended 0.1s", "suspend deep 10.0..10.1 ok"},
        {{"PM: hibernation: hibernation entry", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        {{"PM: hibernation entry", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        {{"PM: Syncing filesystems ... done.", wake}, "R kernel t=10.1s", "suspend - 10.0..10.1 ok"},
        {{"PM: Preparing system for mem sleep", wake}, "R kernel t=10.1s", "suspend mem 10.0..10.1 ok"},
        {{"PM: Entering mem sleep", wake}, "R kernel t=10.1s", "suspend mem 10.0..10.1 ok"},
        {{"PM: Suspending system (deep)", wake}, "R kernel t=10.1s", "suspend deep 10.0..10.1 ok"},
        {{"PM: Creating hibernation image:", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        {{"PM: hibernation: Creating image:", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        {{"PM: Preallocating image memory", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        {{"PM: hibernation: Preallocating image memory", wake}, "R kernel t=10.1s", "hibernate - 10.0..10.1 ok"},
        // Wake texts, each ending a suspend.
        {{entry, exit}, "S kernel t=10.0s | R suspended 0.1s", "suspend deep 10.0..10.1 ok"},
        {{entry, "PM: resume from suspend-to-idle"},
         "S kernel t=10.0s | R suspended 0.1s",
         "suspend deep 10.0..10.1 ok"},
        {{entry, "ACPI: PM: Waking up from system sleep state S3"},
         "S kernel t=10.0s | R suspended 0.1s",
         "suspend deep 10.0..10.1 ok"},
        {{entry, "PM: hibernation: hibernation exit"}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        {{entry, "PM: hibernation exit"}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        {{entry, "Done restarting tasks."}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        {{entry, "PM: Finishing wakeup."}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        {{entry, "ACPI: Waking up from system sleep state S3"}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        {{entry, "PM: restore of devices complete after 12.3 msecs"}, "S kernel t=10.0s", "suspend deep 10.0..10.1 ok"},
        // Restore begin texts, each followed by a mismatch.
        {{image, mismatch}, "", "hibernate - 10.0..- restore failed: image mismatch"},
        {{"PM: Checking hibernation image partition /dev/sda2", mismatch},
         "",
         "hibernate - 10.0..- restore failed: image mismatch"},
        {{"PM: hibernation: Checking hibernation image partition /dev/sda2", mismatch},
         "",
         "hibernate - 10.0..- restore failed: image mismatch"},
        {{"PM: hibernation: resume from hibernation", mismatch},
         "",
         "hibernate - 10.0..- restore failed: image mismatch"},
        {{"PM: Loading hibernation image.", mismatch}, "", "hibernate - 10.0..- restore failed: image mismatch"},
        {{"PM: hibernation: Loading hibernation image.", mismatch},
         "",
         "hibernate - 10.0..- restore failed: image mismatch"},
        // Restore failures.
        {{image, "PM: Failed to load hibernation image, recovering."},
         "",
         "hibernate - 10.0..- restore failed: failed to load hibernation image"},
        {{image, "PM: hibernation: Failed to load image, recovering."},
         "",
         "hibernate - 10.0..- restore failed: failed to load hibernation image"},
        {{image, "PM: hibernation: Image mismatch: architecture specific data"},
         "",
         "hibernate - 10.0..- restore failed: image mismatch"},
        {{image, "PM: Error -1 resuming"}, "", "hibernate - 10.0..- restore failed: error -1 resuming"},
        // The kernel's time asleep.
        {{entry, "PM: Timekeeping suspended for 3.000 seconds", exit},
         "S kernel t=10.0s | R suspended 0.2s",
         "suspend deep 10.0..10.2 3.0s ok"},
        {{entry, "Suspended for 7.119 seconds", exit},
         "S kernel t=10.0s | R suspended 0.2s",
         "suspend deep 10.0..10.2 7.1s ok"},
        // Attempt failures.
        {{entry,
          "Freezing user space processes failed after 20.004 seconds (0 tasks refusing to freeze, wq_busy=1):", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: tasks would not freeze"},
        {{entry, "Freezing user space processes aborted after 0.003 seconds", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup while freezing tasks"},
        {{entry, "Freezing user space processes failed after 20.004 seconds (1 tasks refusing to freeze, wq_busy=0):",
          "task:zulip           state:D stack:0     pid:4242  ppid:1", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.3 failed: task zulip would not freeze"},
        {{entry, "PM: Device 0000:03:00.4 failed to suspend async: error -110", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: device 0000:03:00.4 failed to suspend: error -110"},
        {{entry, "lwis-i2c eeprom@2: PM: failed to suspend: error -16", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: device lwis-i2c eeprom@2 failed to suspend: error -16"},
        {{entry, "PM: Some devices failed to suspend, or early wake event detected", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: some devices failed to suspend"},
        {{entry, "PM: Some devices failed to power down, aborting suspend", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: some devices failed to suspend"},
        {{entry, "PM: late suspend of devices aborted after 1.2 msecs", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: some devices failed to suspend"},
        {{entry, "PM: noirq suspend of devices failed", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: some devices failed to suspend"},
        {{entry, "PM: Wakeup pending, aborting suspend", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup pending"},
        {{entry, "PM: dpm_run_callback(): pci_pm_suspend+0x0/0x160 returns -110", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 failed: pci_pm_suspend returned error -110"},
        {{entry, "Wakeup pending. Abort CPU freeze", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup pending"},
        {{entry, "Abort: Pending Wakeup Sources: alarmtimer ", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup pending: alarmtimer"},
        {{entry, "PM: Pending Wakeup Sources: alarmtimer ", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup pending: alarmtimer"},
        {{entry, "PM: active wakeup source: alarmtimer", exit},
         "S kernel t=10.0s | R suspend failed",
         "suspend deep 10.0..10.2 aborted: wakeup pending: alarmtimer"},
        // What woke it.
        {{entry, "PM: Triggering wakeup from IRQ 9", exit},
         "S kernel t=10.0s | R suspended 0.2s",
         "suspend deep 10.0..10.2 ok: woken by IRQ 9"},
        {{entry, "Resume caused by IRQ 200, qpnp_kpdpwr_status", exit},
         "S kernel t=10.0s | R suspended 0.2s",
         "suspend deep 10.0..10.2 ok: woken by IRQ 200, qpnp_kpdpwr_status"},
        {{entry, "PM: Wakeup source rtc0", exit},
         "S kernel t=10.0s | R suspended 0.2s",
         "suspend deep 10.0..10.2 ok: woken by rtc0"},
        // The ACPI state stands in for a missing label.
        {{"PM: Syncing filesystems ... done.", "ACPI: PM: Preparing to enter system sleep state S3", wake},
         "R kernel t=10.2s",
         "suspend S3 10.0..10.2 ok"},
        {{"PM: Syncing filesystems ... done.", "ACPI: Preparing to enter system sleep state S3", wake},
         "R kernel t=10.2s",
         "suspend S3 10.0..10.2 ok"},
        // A new boot ends an open attempt.
        {{entry, "-- Boot 0123abcd --"}, "S kernel t=10.0s", "suspend deep 10.0..- no wake recorded (new boot)"},
        {{entry, "-- Reboot --"}, "S kernel t=10.0s", "suspend deep 10.0..- no wake recorded (new boot)"},
        {{entry, "Linux version 6.1.0"}, "S kernel t=10.0s", "suspend deep 10.0..- no wake recorded (new boot)"},
    };
    for (const Case& c : cases) {
        std::string log;
        double at = 10.0;
        for (const std::string& line : c.lines) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[ %.1f] ", at);
            log += (line.rfind("-- ", 0) == 0 ? "" : stamp) + line + "\n";
            at += 0.1;
        }
        SCOPED_TRACE(log);
        const KernelLogTally tally = tally_of(log, 4096);
        std::string records;
        for (const KernelLogEvent& event : tally.events)
            records += (records.empty() ? "" : " | ") + std::string(event.kind == SUSPEND ? "S " : "R ") + event.note;
        EXPECT_EQ(records, c.records);
        std::string sleep;
        for (const SleepRecord& record : tally.sleeps)
            sleep += std::string(kind_text(record.kind)) + " " + (record.state.empty() ? "-" : record.state) + " " +
                     (record.start.empty() ? "-" : record.start) + ".." + (record.end.empty() ? "-" : record.end) +
                     " " + (record.asleep_seconds ? asleep_text(record.asleep_seconds) + " " : "") +
                     outcome_text(record) +
                     (record.result == SleepResult::no_wake_recorded ? " (" + reason_text(record.reason) + ")" : "");
        EXPECT_EQ(sleep, c.sleep);
        expect_agreement(log, log);
    }
}

}  // namespace

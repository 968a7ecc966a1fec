// The sleep cache's file: what is written is read back whole, and anything
// damaged, foreign or out of bounds is refused.
#include "sleeps/sleep_cache.h"

#include <dirent.h>

#include <limits>
#include <optional>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string MACHINE = "0123456789abcdef0123456789abcdef";

SleepCache sample_cache() {
    SleepCache cache;
    cache.machine_id = MACHINE;
    cache.boot_id = "fedcba9876543210fedcba9876543210";
    cache.cursor = "s=ca40;i=5;b=fedcba9876543210fedcba9876543210;m=bb8;t=60a2;x=cf4a";
    cache.last_line = "Nov 14 22:13:25 host kernel: PM: suspend entry (deep)";
    cache.line_count = 4200;
    cache.last_line_year = 2023;
    SleepRecord ok;
    ok.state = "deep";
    ok.start = "Nov 14 22:13:20";
    ok.end = "Nov 14 22:13:22";
    ok.start_time = 1700000000.25;
    ok.end_time = 1700000002.5;
    ok.asleep_seconds = 2.25;
    ok.asleep_from = AsleepFrom::wall_clock;
    ok.reason = {ReasonKind::woken_by, "PNP0C0D:00", 0};
    ok.line = 12;
    SleepRecord failed;
    failed.kind = SleepKind::hibernate;
    failed.result = SleepResult::failed;
    failed.reason = {ReasonKind::device_failed, "0000:03:00.4", -110};
    failed.line = 4000;
    cache.sleeps = {ok, failed};
    cache.sleep_count = 7;
    cache.failed_count = 3;
    cache.pending = cache.last_line + "\n";
    cache.pending_first_line = 4200;
    return cache;
}

void expect_same(const SleepRecord& a, const SleepRecord& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.start_time, b.start_time);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(a.asleep_seconds, b.asleep_seconds);
    EXPECT_EQ(a.asleep_from, b.asleep_from);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.reason.kind, b.reason.kind);
    EXPECT_EQ(a.reason.subject, b.reason.subject);
    EXPECT_EQ(a.reason.error, b.reason.error);
    EXPECT_EQ(a.line, b.line);
}

TEST(SleepCache, ReadsBackEveryFieldItWrote) {
    const SleepCache written = sample_cache();
    SleepCache read;
    std::string error;
    ASSERT_TRUE(decode_sleep_cache(encode_sleep_cache(written), read, error)) << error;
    EXPECT_EQ(read.machine_id, written.machine_id);
    EXPECT_EQ(read.boot_id, written.boot_id);
    EXPECT_EQ(read.cursor, written.cursor);
    EXPECT_EQ(read.last_line, written.last_line);
    EXPECT_EQ(read.line_count, written.line_count);
    EXPECT_EQ(read.last_line_year, written.last_line_year);
    EXPECT_EQ(read.sleep_count, written.sleep_count);
    EXPECT_EQ(read.failed_count, written.failed_count);
    EXPECT_EQ(read.pending, written.pending);
    EXPECT_EQ(read.pending_first_line, written.pending_first_line);
    ASSERT_EQ(read.sleeps.size(), written.sleeps.size());
    for (size_t i = 0; i < read.sleeps.size(); ++i) expect_same(read.sleeps[i], written.sleeps[i]);
}

// Damage after writing: the checksum, the header or the length gives it away.
TEST(SleepCache, RefusesDamagedBytes) {
    const std::string good = encode_sleep_cache(sample_cache());
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x01;
    std::string other_version = good;
    other_version[22] = 1;  // the version follows the 22-byte magic; 1 dated lines ahead of the clock
    std::string other_magic = good;
    other_magic[0] = 'D';
    const std::vector<Case> cases = {
        {"empty", ""},
        {"cut in the header", good.substr(0, 10)},
        {"cut in the body", good.substr(0, good.size() / 2)},
        {"cut before the checksum", good.substr(0, good.size() - 2)},
        {"one byte too many", good + "x"},
        {"a flipped bit", flipped},
        {"another version", other_version},
        {"another magic", other_magic},
        {"text", "machine " + MACHINE + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepCache read;
        read.cursor = "untouched";
        std::string error;
        EXPECT_FALSE(decode_sleep_cache(c.bytes, read, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(read.cursor, "untouched");
    }
}

// Well-formed files whose fields break a bound: their checksum is right, so
// only the bounds keep them out.
TEST(SleepCache, RefusesFieldsOutOfBounds) {
    struct Case {
        const char* name;
        void (*spoil)(SleepCache&);
    };
    const std::vector<Case> cases = {
        {"machine id not hex", [](SleepCache& c) { c.machine_id = "0123456789ABCDEF0123456789ABCDEF"; }},
        {"boot id too short", [](SleepCache& c) { c.boot_id = "abc"; }},
        {"empty cursor", [](SleepCache& c) { c.cursor.clear(); }},
        {"cursor with a space", [](SleepCache& c) { c.cursor = "s=1; rm -rf x"; }},
        {"cursor with a line feed", [](SleepCache& c) { c.cursor = "s=1\n"; }},
        {"cursor too long", [](SleepCache& c) { c.cursor.assign(CACHE_CURSOR_BYTES + 1, 'a'); }},
        {"last line with a line feed", [](SleepCache& c) { c.last_line += "\nmore"; }},
        {"more failed than sleeps", [](SleepCache& c) { c.failed_count = c.sleep_count + 1; }},
        {"more records than sleeps", [](SleepCache& c) { c.sleep_count = 1, c.failed_count = 0; }},
        {"a record past the last line", [](SleepCache& c) { c.sleeps[1].line = c.line_count + 1; }},
        {"pending past the last line", [](SleepCache& c) { c.pending_first_line = c.line_count + 1; }},
        {"a year past 9999", [](SleepCache& c) { c.last_line_year = 10000; }},
        {"pending text without a line", [](SleepCache& c) { c.pending_first_line = 0; }},
        {"pending too long", [](SleepCache& c) { c.pending.assign(CACHE_PENDING_BYTES + 1, 'a'); }},
        {"unknown result", [](SleepCache& c) { c.sleeps[0].result = static_cast<SleepResult>(9); }},
        {"unknown kind", [](SleepCache& c) { c.sleeps[0].kind = static_cast<SleepKind>(2); }},
        {"unknown reason", [](SleepCache& c) { c.sleeps[0].reason.kind = static_cast<ReasonKind>(200); }},
        {"time not finite", [](SleepCache& c) { c.sleeps[0].start_time = std::numeric_limits<double>::infinity(); }},
        {"subject too long", [](SleepCache& c) { c.sleeps[0].reason.subject.assign(CACHE_TEXT_BYTES + 1, 'a'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepCache spoiled = sample_cache();
        c.spoil(spoiled);
        SleepCache read;
        std::string error;
        EXPECT_FALSE(decode_sleep_cache(encode_sleep_cache(spoiled), read, error));
    }
}

TEST(SleepCache, TooManyRecordsAreRefused) {
    SleepCache cache = sample_cache();
    cache.sleeps.assign(CACHE_KEEP_SLEEPS + 1, cache.sleeps[0]);
    cache.sleep_count = CACHE_KEEP_SLEEPS + 10;
    SleepCache read;
    std::string error;
    EXPECT_FALSE(decode_sleep_cache(encode_sleep_cache(cache), read, error));
    cache.sleeps.pop_back();
    EXPECT_TRUE(decode_sleep_cache(encode_sleep_cache(cache), read, error)) << error;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(d);
    }
    return names;
}

TEST(SleepCache, FileIsWrittenWholeAndTrustedOnlyOnItsMachine) {
    TempDir dir;
    const std::string path = dir.file("deep/dozetrack/sleeps.cache");
    std::string error;
    ASSERT_TRUE(write_sleep_cache(path, sample_cache(), error)) << error;
    EXPECT_EQ(names_in(dir.file("deep/dozetrack")), std::vector<std::string>{"sleeps.cache"});

    SleepCache read;
    EXPECT_TRUE(read_sleep_cache(path, MACHINE, read, error)) << error;
    EXPECT_EQ(read.cursor, sample_cache().cursor);
    EXPECT_FALSE(read_sleep_cache(path, "ffffffffffffffffffffffffffffffff", read, error));
    EXPECT_EQ(error, "a sleep cache of another machine");
    EXPECT_FALSE(read_sleep_cache(dir.file("missing"), MACHINE, read, error));

    // A damaged file is replaced whole by the next write.
    ASSERT_TRUE(write_file(path, "garbage"));
    EXPECT_FALSE(read_sleep_cache(path, MACHINE, read, error));
    ASSERT_TRUE(write_sleep_cache(path, sample_cache(), error)) << error;
    EXPECT_TRUE(read_sleep_cache(path, MACHINE, read, error)) << error;
}

TEST(SleepCache, PathFollowsTheCacheHome) {
    struct Case {
        std::optional<std::string> cache_home;
        std::optional<std::string> home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/x/cache", "/home/u", "/x/cache/dozetrack/sleeps.cache"},
        {std::nullopt, "/home/u", "/home/u/.cache/dozetrack/sleeps.cache"},
        {"relative", "/home/u", "/home/u/.cache/dozetrack/sleeps.cache"},
        {"", "/home/u", "/home/u/.cache/dozetrack/sleeps.cache"},
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "relative", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(sleep_cache_path(), c.expected);
    }
}

}  // namespace

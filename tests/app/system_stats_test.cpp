// Uptime and process count, read from a directory laid out like /proc.
#include "app/system_stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(SystemStats, UptimeRoundedToWholeSeconds) {
    struct Case {
        const char* uptime_file;
        const char* expected;
    };
    const Case cases[] = {
        {"12345.67 54321.00\n", "12346"},
        {"59.2 10.0\n", "59"},
        {"0.49 0.1\n", "0"},
        {"  8.5 1\n", "8"},  // blanks skipped; a half goes to the even neighbour, as printf does
        {"up 12 3\n", "0"},  // not a number at the start
        {"", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uptime_file);
        TempDir proc;
        ASSERT_TRUE(write_file(proc.file("uptime"), c.uptime_file));
        std::vector<std::string> values = sample_statistics_from(proc.path());
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0], c.expected);
    }
}

TEST(SystemStats, CountsEntriesStartingWithADigit) {
    TempDir proc;
    ASSERT_TRUE(write_file(proc.file("uptime"), "1.0 1.0\n"));
    for (const char* name : {"1", "42", "1abc", "9"}) ASSERT_EQ(mkdir(proc.file(name).c_str(), 0755), 0);
    for (const char* name : {"self", "sys", "a1", "_9"}) ASSERT_EQ(mkdir(proc.file(name).c_str(), 0755), 0);
    ASSERT_TRUE(write_file(proc.file("7stat"), "x"));  // only the name decides, not the kind
    EXPECT_EQ(sample_statistics_from(proc.path()), (std::vector<std::string>{"1", "5"}));
}

TEST(SystemStats, MissingSourcesGiveZero) {
    TempDir proc;
    EXPECT_EQ(sample_statistics_from(proc.file("absent")), (std::vector<std::string>{"0", "0"}));
    // The directory exists but has no uptime file.
    ASSERT_EQ(mkdir(proc.file("3").c_str(), 0755), 0);
    EXPECT_EQ(sample_statistics_from(proc.path()), (std::vector<std::string>{"0", "1"}));
}

TEST(SystemStats, RealProcGivesPlainNumbers) {
    std::vector<std::string> values = sample_statistics();
    ASSERT_EQ(values.size(), 2u);
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ASSERT_FALSE(value.empty());
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_GT(std::atol(values[1].c_str()), 0);  // this test is a process
}

}  // namespace

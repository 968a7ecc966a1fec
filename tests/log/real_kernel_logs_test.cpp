// Kernel logs that other people published in bug reports and on mailing
// lists, read through the real scan with fake commands on PATH. The events
// each should give were read from the log by hand (tests/data/kernel_logs).
#include "log/kernel_log_scan.h"

#include <cmath>
#include <cstdlib>

#include <sstream>
#include <string>
#include <vector>

#include "log/sleep_text.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

const std::string LOG_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/kernel_logs/";

// A journal in another language is kept as published next to the form the
// C locale gives it; the journal command runs in the C locale, so that form
// is what the fake prints.
const std::string C_LOCALE_SUFFIX = ".c-locale.log";

struct ExpectedEvent {
    std::string kind;
    std::string note;
};

// One sleep as read by hand: nine fields, then four that may be left out,
// "-" for none.
struct ExpectedSleep {
    std::string kind, state, start, end, asleep, asleep_from, result, reason, line;
    std::string hardware_sleep = "-", hardware_seconds = "-", trigger = "-", resume_errors = "-";
};

struct RealLog {
    std::string name;  // without ".log"
    bool from_dmesg = false;
    std::string printed_file;
    std::vector<ExpectedEvent> events;
    std::vector<ExpectedSleep> sleeps;  // oldest first
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "KIND<TAB>NOTE" per line.
std::vector<ExpectedEvent> expected_events(const std::string& path) {
    std::vector<ExpectedEvent> events;
    for (const std::string& line : lines_of(read_file(path))) {
        const size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << path << ": " << line;
        if (tab == std::string::npos) continue;
        events.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return events;
}

// "KIND<TAB>STATE<TAB>START<TAB>END<TAB>ASLEEP<TAB>FROM<TAB>RESULT<TAB>REASON<TAB>LINE" per line,
// optionally followed by "<TAB>HARDWARE<TAB>SECONDS<TAB>TRIGGER<TAB>RESUME ERRORS".
std::vector<ExpectedSleep> expected_sleeps(const std::string& path) {
    std::vector<ExpectedSleep> sleeps;
    for (const std::string& line : lines_of(read_file(path))) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        EXPECT_TRUE(fields.size() == 9 || fields.size() == 13) << path << ": " << line;
        if (fields.size() != 9 && fields.size() != 13) continue;
        ExpectedSleep sleep{fields[0], fields[1], fields[2], fields[3], fields[4],
                            fields[5], fields[6], fields[7], fields[8]};
        if (fields.size() == 13) {
            sleep.hardware_sleep = fields[9];
            sleep.hardware_seconds = fields[10];
            sleep.trigger = fields[11];
            sleep.resume_errors = fields[12];
        }
        sleeps.push_back(sleep);
    }
    return sleeps;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// The program's sleep in the hand-read file's words.
ExpectedSleep as_read(const SleepRecord& sleep) {
    return {kind_text(sleep.kind),
            or_dash(sleep.state),
            or_dash(sleep.start),
            or_dash(sleep.end),
            sleep.asleep_seconds ? std::to_string(*sleep.asleep_seconds) : "-",
            or_dash(asleep_from_text(sleep.asleep_from)),
            result_text(sleep.result),
            or_dash(record_reason_text(sleep)),
            std::to_string(sleep.line),
            or_dash(hardware_sleep_text(sleep.hardware_sleep)),
            sleep.hardware_sleep_seconds ? std::to_string(*sleep.hardware_sleep_seconds) : "-",
            or_dash(trigger_text(sleep.trigger)),
            or_dash(sleep.resume_errors)};
}

void expect_same_sleep(const ExpectedSleep& expected, const ExpectedSleep& actual) {
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_EQ(actual.start, expected.start);
    EXPECT_EQ(actual.end, expected.end);
    if (expected.asleep == "-" || actual.asleep == "-") {
        EXPECT_EQ(actual.asleep, expected.asleep);
    } else {
        EXPECT_NEAR(std::strtod(actual.asleep.c_str(), nullptr), std::strtod(expected.asleep.c_str(), nullptr),
                    0.0005);
    }
    EXPECT_EQ(actual.asleep_from, expected.asleep_from);
    EXPECT_EQ(actual.result, expected.result);
    EXPECT_EQ(actual.reason, expected.reason);
    EXPECT_EQ(actual.line, expected.line);
    EXPECT_EQ(actual.hardware_sleep, expected.hardware_sleep);
    if (expected.hardware_seconds == "-" || actual.hardware_seconds == "-") {
        EXPECT_EQ(actual.hardware_seconds, expected.hardware_seconds);
    } else {
        EXPECT_NEAR(std::strtod(actual.hardware_seconds.c_str(), nullptr),
                    std::strtod(expected.hardware_seconds.c_str(), nullptr), 0.0005);
    }
    EXPECT_EQ(actual.trigger, expected.trigger);
    EXPECT_EQ(actual.resume_errors, expected.resume_errors);
}

// One log per line of SOURCES; "dmesg_" logs are the ring buffer's, the rest
// the journal's.
std::vector<RealLog> real_logs() {
    std::vector<RealLog> logs;
    for (const std::string& line : lines_of(read_file(LOG_DIR + "SOURCES"))) {
        const std::string file = line.substr(0, line.find('\t'));
        if (ends_with(file, C_LOCALE_SUFFIX) || !ends_with(file, ".log")) continue;
        RealLog log;
        log.name = file.substr(0, file.size() - 4);
        log.from_dmesg = log.name.rfind("dmesg_", 0) == 0;
        log.printed_file = file_exists(LOG_DIR + log.name + C_LOCALE_SUFFIX) ? LOG_DIR + log.name + C_LOCALE_SUFFIX
                                                                             : LOG_DIR + file;
        log.events = expected_events(LOG_DIR + log.name + ".expected");
        log.sleeps = expected_sleeps(LOG_DIR + log.name + ".sleeps");
        logs.push_back(log);
    }
    return logs;
}

const char* kind_word(EventKind kind) { return kind == SUSPEND ? "SUSPEND" : "RESUME"; }

TEST(RealKernelLogs, EachPublishedLogGivesTheEventsReadFromItByHand) {
    const std::vector<RealLog> logs = real_logs();
    ASSERT_FALSE(logs.empty());
    // Durations from journal stamps must not depend on the machine's zone.
    ScopedEnv zone("TZ", "UTC0");
    for (const RealLog& log : logs) {
        SCOPED_TRACE(log.name);
        FakeKernelLog commands;
        commands.journalctl(log.from_dmesg ? "" : print_file_script(log.printed_file));
        commands.dmesg(log.from_dmesg ? print_file_script(log.printed_file) : "");
        ScopedEnv path("PATH", commands.path());

        const KernelLogScan read = read_kernel_log();
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.source, log.from_dmesg ? "dmesg" : "journalctl");
        EXPECT_EQ(read.events.size(), log.events.size());
        for (size_t i = 0; i < read.events.size() && i < log.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i + 1) + " at " + read.events[i].timestamp);
            EXPECT_EQ(kind_word(read.events[i].kind), log.events[i].kind);
            EXPECT_EQ(read.events[i].note, log.events[i].note);
        }
        EXPECT_EQ(read.sleeps.size(), log.sleeps.size());
        EXPECT_EQ(read.sleep_count, read.sleeps.size());
        for (size_t i = 0; i < read.sleeps.size() && i < log.sleeps.size(); ++i) {
            SCOPED_TRACE("sleep " + std::to_string(i + 1) + " from line " + log.sleeps[i].line);
            expect_same_sleep(log.sleeps[i], as_read(read.sleeps[i]));
        }
    }
}

}  // namespace

// The battery's charge beside each sleep in `--list` and `--list --json`
// of the real program, with a private dbus-daemon and the fake upowerd
// answering from a fixture week; and silence when either is missing.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/system_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/window/composed_window.h"

namespace {

using nlohmann::json;

const std::string DATA_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/battery/";
const std::string NO_BUS = "unix:path=/nonexistent/dozetrack-test-bus";

// The program over a dmesg of `log`, the system bus at `address`.
RunResult list_with_bus(const std::string& log, const std::string& address, const std::vector<std::string>& args) {
    FakeKernelLog commands;
    commands.journalctl("");
    commands.dmesg(print_file_script(log));
    std::vector<std::string> argv = {dozetrack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"DBUS_SYSTEM_BUS_ADDRESS", address}});
}

struct BusWithUpower {
    PrivateSystemBus bus;
    ChildProcess service;
};

void start(BusWithUpower& parts, const char* fixture, UpowerMode mode = UpowerMode::answers) {
    std::string message;
    ASSERT_TRUE(parts.bus.start(message)) << message;
    if (fixture) {
        ASSERT_TRUE(start_fake_upower(parts.service, parts.bus, DATA_DIR + fixture, mode, message)) << message;
    }
}

// The week's table, its sleeps' drains from week.history.
const char* const WEEK_TABLE =
    "START                END                  ASLEEP       STATE  BATTERY        RESULT\n"
    "2025-03-09 01:00:00  2025-03-09 01:20:00  20m 00s      deep   -              ok\n"
    "2025-03-07 22:00:00  2025-03-08 09:00:00  11h 00m 00s  deep   -3% (0.3%/h)   ok\n"
    "2025-03-06 18:00:00  2025-03-06 18:40:00  40m 00s      deep   -              ok\n"
    "2025-03-05 23:30:00  2025-03-06 07:30:00  8h 00m 00s   deep   -20% (2.5%/h)  ok\n"
    "2025-03-04 12:30:00  2025-03-04 13:15:00  45m 00s      deep   on AC          ok\n"
    "2025-03-03 23:00:00  2025-03-04 07:00:00  8h 00m 00s   deep   -4% (0.5%/h)   ok\n";

TEST(ProgramBattery, TableOfAWeekShowsTheDrainOfEachSleep) {
    BusWithUpower parts;
    ASSERT_NO_FATAL_FAILURE(start(parts, "week.history"));
    const RunResult run = list_with_bus(DATA_DIR + "week.log", parts.bus.address(), {"--list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, WEEK_TABLE);
}

TEST(ProgramBattery, AtEightyColumnsTheWeekStaysOneLineASleep) {
    // The table above is 87 characters wide; END gives up what it shares with START.
    BusWithUpower parts;
    ASSERT_NO_FATAL_FAILURE(start(parts, "week.history"));
    FakeKernelLog commands;
    commands.journalctl("");
    commands.dmesg(print_file_script(DATA_DIR + "week.log"));
    const RunResult run = run_on_terminal(
        {dozetrack_binary(), "--list"},
        {{"PATH", commands.path()}, {"TZ", "UTC0"}, {"DBUS_SYSTEM_BUS_ADDRESS", parts.bus.address()}}, 80);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "START                END             ASLEEP       STATE  BATTERY        RESULT\n"
              "2025-03-09 01:00:00  01:20:00        20m 00s      deep   -              ok\n"
              "2025-03-07 22:00:00  03-08 09:00:00  11h 00m 00s  deep   -3% (0.3%/h)   ok\n"
              "2025-03-06 18:00:00  18:40:00        40m 00s      deep   -              ok\n"
              "2025-03-05 23:30:00  03-06 07:30:00  8h 00m 00s   deep   -20% (2.5%/h)  ok\n"
              "2025-03-04 12:30:00  13:15:00        45m 00s      deep   on AC          ok\n"
              "2025-03-03 23:00:00  03-04 07:00:00  8h 00m 00s   deep   -4% (0.5%/h)   ok\n");
}

TEST(ProgramBattery, JsonOfAWeekCarriesChargesAndDrain) {
    BusWithUpower parts;
    ASSERT_NO_FATAL_FAILURE(start(parts, "week.history"));
    const RunResult run = list_with_bus(DATA_DIR + "week.log", parts.bus.address(), {"--list", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    const json& sleeps = doc["sleeps"];
    ASSERT_EQ(sleeps.size(), 6u);
    struct Expected {
        json before, after, drain;
    };
    const Expected expected[] = {  // newest first
        {nullptr, nullptr, nullptr},  // no point after the last sleep
        {100.0, 97.0, 3 / (11 + 3 / 60.0)},
        {nullptr, 60.0, nullptr},  // the last point before is 30 minutes off
        {90.0, 70.0, 20 / (8 + 2 / 60.0)},  // past the gap mark upowerd wrote
        {95.0, 100.0, nullptr},  // on AC
        {80.0, 76.0, 4 / (8 + 3 / 60.0)},
    };
    for (size_t i = 0; i < sleeps.size(); ++i) {
        SCOPED_TRACE(i);
        const json& sleep = sleeps[i];
        ASSERT_EQ(sleep.size(), 23u);
        EXPECT_EQ(sleep["charge_before"], expected[i].before);
        EXPECT_EQ(sleep["charge_after"], expected[i].after);
        if (expected[i].drain.is_null()) {
            EXPECT_TRUE(sleep["drain_per_hour"].is_null());
        } else {
            EXPECT_NEAR(sleep["drain_per_hour"].get<double>(), expected[i].drain.get<double>(), 0.0005);
        }
    }
    // The three charge fields follow the others, which keep their order.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> names;
    for (const auto& item : ordered["sleeps"][0].items()) names.push_back(item.key());
    const std::vector<std::string> want = {"kind", "state", "start", "end", "start_time", "end_time",
                                           "asleep_seconds", "asleep_from", "result", "reason", "hardware_sleep",
                                           "hardware_sleep_seconds", "trigger", "resume_errors", "line",
                                           "charge_before", "charge_after", "drain_per_hour",
                                           "hardware_sleep_share", "wake_irq", "wake_sources", "energy_before_wh",
                                           "energy_after_wh"};
    EXPECT_EQ(names, want);
}

TEST(ProgramBattery, ARealBatteryPointGivesTheChargeAfter) {
    // One published point of a Dell's history, five minutes after a sleep.
    TempDir dir;
    write_file(dir.file("log"),
               "[  10.000000] PM: PM: suspend entry 2020-12-16 19:30:00.000000000 UTC\n"
               "[  10.000100] PM: suspend entry (deep)\n"
               "[  10.200000] PM: PM: suspend exit 2020-12-16 20:06:01.000000000 UTC\n"
               "[  10.200100] PM: suspend exit\n");
    BusWithUpower parts;
    ASSERT_NO_FATAL_FAILURE(start(parts, "dell_bat0.history"));
    const RunResult run = list_with_bus(dir.file("log"), parts.bus.address(), {"--list", "--json"});
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    ASSERT_EQ(doc["sleeps"].size(), 1u);
    EXPECT_TRUE(doc["sleeps"][0]["charge_before"].is_null());
    EXPECT_EQ(doc["sleeps"][0]["charge_after"], 71.0);
    EXPECT_TRUE(doc["sleeps"][0]["drain_per_hour"].is_null());
    // A drain that is not known adds no column.
    const RunResult table = list_with_bus(dir.file("log"), parts.bus.address(), {"--list"});
    EXPECT_EQ(table.out.find("BATTERY"), std::string::npos) << table.out;
}

TEST(ProgramBattery, WithoutBusUpowerdOrBatteryNothingChanges) {
    const RunResult plain_table = list_with_bus(DATA_DIR + "week.log", NO_BUS, {"--list"});
    const RunResult plain_json = list_with_bus(DATA_DIR + "week.log", NO_BUS, {"--list", "--json"});
    EXPECT_EQ(plain_table.status, 0);
    EXPECT_EQ(plain_table.err, "");
    EXPECT_EQ(plain_table.out.find("BATTERY"), std::string::npos);
    EXPECT_EQ(plain_table.out.rfind("START                END                  ASLEEP       STATE  RESULT\n", 0), 0u);
    EXPECT_EQ(plain_json.err, "");
    EXPECT_EQ(json::parse(plain_json.out)["sleeps"][1]["charge_before"], nullptr);
    struct Case {
        const char* what;
        const char* fixture;  // nullptr: a bus without upowerd
        UpowerMode mode;
    };
    const Case cases[] = {
        {"a bus without upowerd", nullptr, UpowerMode::answers},
        {"upowerd without a battery", "no_battery.history", UpowerMode::answers},
        {"upowerd that never answers", "week.history", UpowerMode::hangs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusWithUpower parts;
        ASSERT_NO_FATAL_FAILURE(start(parts, c.fixture, c.mode));
        for (const RunResult* plain : {&plain_table, &plain_json}) {
            std::vector<std::string> args = {"--list"};
            if (plain == &plain_json) args.push_back("--json");
            const RunResult run = list_with_bus(DATA_DIR + "week.log", parts.bus.address(), args);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, plain->out);
            EXPECT_EQ(run.err, "");
        }
    }
}

// Fixtures made from the week's: devices before its battery, and its
// points changed where a sleep is.
std::string week_with(const std::string& devices_first, const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string text = read_file(DATA_DIR + "week.history");
    const size_t battery = text.find("device battery_BAT0");
    text.insert(battery, devices_first);
    for (const auto& [from, to] : changes) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// The rows that change from the week's table, by their start.
TEST(ProgramBattery, EveryBatteryIsAskedAndOnlyChargesUpowerdCanMeanCount) {
    struct Case {
        const char* what;
        std::string fixture;
        std::vector<std::pair<std::string, std::string>> rows;  // start -> battery cell (padded)
        const char* verbose_says;                               // nullptr: nothing
    };
    const Case cases[] = {
        {"a device that cannot be read comes first", week_with("device broken_DEV 2 yes DEV broken\n", {}), {},
         "broken_DEV"},
        {"a battery without history comes first", week_with("device battery_BAT9 2 yes BAT9\n", {}), {}, nullptr},
        {"a charge threshold holds the battery at pending-charge on mains",
         week_with("", {{"1741091100\t95.000\tcharging", "1741091100\t95.000\tpending-charge"},
                        {"1741094160\t100.000\tfully-charged", "1741094160\t100.000\tpending-charge"}}),
         {}, nullptr},
        {"charges outside 0..100 are no points",
         week_with("", {{"1741042680\t80.000", "1741042680\t250.000"}, {"1741071660\t76.000", "1741071660\t-10.000"}}),
         {{"2025-03-03 23:00:00", "-             "}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(write_file(dir.file("fixture.history"), c.fixture));
        BusWithUpower parts;
        std::string message;
        ASSERT_TRUE(parts.bus.start(message)) << message;
        ASSERT_TRUE(start_fake_upower(parts.service, parts.bus, dir.file("fixture.history"), UpowerMode::answers,
                                      message))
            << message;
        std::string want = WEEK_TABLE;
        for (const auto& [start, cell] : c.rows) {
            const size_t row = want.find(start);
            want.replace(row + 62, cell.size(), cell);  // the BATTERY column
        }
        const RunResult run = list_with_bus(DATA_DIR + "week.log", parts.bus.address(), {"--list"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, want);
        EXPECT_EQ(run.err, "");
        const RunResult verbose = list_with_bus(DATA_DIR + "week.log", parts.bus.address(), {"--list", "--verbose"});
        if (c.verbose_says) {
            EXPECT_NE(verbose.err.find(c.verbose_says), std::string::npos) << verbose.err;
        }
    }
}

}  // namespace

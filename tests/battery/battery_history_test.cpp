// The charge around each sleep: the pure matching over plain points, and
// the fetch against a real dbus-daemon with the fake upowerd on it.
#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "battery/battery_history.h"
#include "tests/support/scoped_env.h"
#include "tests/support/system_bus.h"

namespace {

const std::string DATA_DIR = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/battery/";

constexpr ChargeState D = ChargeState::discharging;
constexpr ChargeState C = ChargeState::charging;
constexpr ChargeState F = ChargeState::fully_charged;
constexpr double H = 3600.0;
constexpr double M = 60.0;

TEST(BatteryHistory, ChargeAroundOneSleep) {
    struct Case {
        const char* what;
        std::vector<ChargePoint> history;  // oldest first
        std::optional<double> start, end;
        std::optional<double> before, after, drain_per_hour;
        bool on_ac;
    };
    const double s = 10 * H, e = 18 * H;  // an eight-hour sleep
    const Case cases[] = {
        {"the last point before and the first after",
         {{s - 2 * H, 90, D}, {s - M, 80, D}, {e + M, 76, D}, {e + H, 70, D}}, s, e, 80, 76, 4 / (8 + 2 / 60.0), false},
        {"points at the very start and end count", {{s, 80, D}, {e, 76, D}}, s, e, 80, 76, 0.5, false},
        {"fifteen minutes away still counts", {{s - 15 * M, 80, D}, {e + 15 * M, 76, D}}, s, e, 80, 76, 4 / 8.5, false},
        {"a second more is unknown", {{s - 15 * M - 1, 80, D}, {e + 15 * M + 1, 76, D}}, s, e, {}, {}, {}, false},
        {"only the end known", {{s - H, 80, D}, {e + M, 76, D}}, s, e, {}, 76, {}, false},
        {"a point inside the sleep is neither", {{s + H, 50, D}}, s, e, {}, {}, {}, false},
        {"charging to full is on AC", {{s - M, 95, C}, {e + M, 100, F}}, s, e, 95, 100, {}, true},
        {"full all along is on AC", {{s - M, 100, F}, {e + M, 100, F}}, s, e, 100, 100, {}, true},
        {"unplugged while asleep is drain", {{s - M, 100, F}, {e + M, 97, D}}, s, e, 100, 97, 3 / (8 + 2 / 60.0),
         false},
        {"plugged in while asleep is a gain", {{s - M, 40, D}, {e + M, 50, C}}, s, e, 40, 50, -10 / (8 + 2 / 60.0),
         false},
        {"no end time", {{s - M, 80, D}, {e + M, 76, D}}, s, {}, {}, {}, {}, false},
        {"no start time", {{s - M, 80, D}, {e + M, 76, D}}, {}, e, {}, {}, {}, false},
        {"an end before the start", {{s - M, 80, D}, {e + M, 76, D}}, e, s, {}, {}, {}, false},
        {"no history", {}, s, e, {}, {}, {}, false},
        {"a sleep of no time on one point has no rate", {{s, 80, D}}, s, s, 80, 80, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SleepCharge charge = charge_around(c.history, c.start, c.end);
        EXPECT_EQ(charge.before, c.before);
        EXPECT_EQ(charge.after, c.after);
        ASSERT_EQ(charge.drain_per_hour.has_value(), c.drain_per_hour.has_value());
        if (c.drain_per_hour) {
            EXPECT_NEAR(*charge.drain_per_hour, *c.drain_per_hour, 1e-9);
        }
        EXPECT_EQ(charge.on_ac, c.on_ac);
    }
}

TEST(BatteryHistory, TidyingOrdersPointsAndDropsGapMarks) {
    // upowerd's order, newest first, with the gap marks it writes (a real
    // touchpad's history had them at every restart of the daemon).
    std::vector<ChargePoint> history = {
        {1714894495, 28, D}, {1714894495, 0, ChargeState::unknown}, {1714894464, 28, D},
        {1714894464, 0, ChargeState::unknown}, {1714894400, 30, ChargeState::unknown},
    };
    tidy_charge_history(history);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].time, 1714894400);  // a charge in state unknown is still a charge
    EXPECT_EQ(history[1].time, 1714894464);
    EXPECT_EQ(history[2].time, 1714894495);
}

TEST(BatteryHistory, ChargeTexts) {
    struct Case {
        SleepCharge charge;
        const char* text;
    };
    const Case cases[] = {
        {{80, 76, 0.5, false}, "-4% (0.5%/h)"},
        {{90, 70, 2.49, false}, "-20% (2.5%/h)"},
        {{80.4, 80.1, 0.04, false}, "0% (0.0%/h)"},
        {{40, 50, -1.25, false}, "+10% (1.2%/h)"},
        {{95, 100, {}, true}, "on AC"},
        {{80, {}, {}, false}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(charge_text(c.charge), c.text);
    }
}

TEST(BatteryHistory, SleepsKeepTheirOrder) {
    const std::vector<ChargePoint> history = {{100, 80, D}, {200, 70, D}, {300, 60, D}};
    std::vector<SleepRecord> sleeps(3);
    sleeps[0].start_time = 200, sleeps[0].end_time = 300;
    sleeps[2].start_time = 100, sleeps[2].end_time = 200;
    const std::vector<SleepCharge> charges = charges_of_sleeps(history, sleeps);
    ASSERT_EQ(charges.size(), 3u);
    EXPECT_EQ(charges[0].before, 70);
    EXPECT_FALSE(charges[1].before);
    EXPECT_EQ(charges[2].before, 80);
}

// --- Against a real bus ------------------------------------------------------

TEST(BatteryHistory, FetchFromTheFakeUpowerd) {
    PrivateSystemBus bus;
    std::string message;
    ASSERT_TRUE(bus.start(message)) << message;
    ChildProcess service;
    ASSERT_TRUE(start_fake_upower(service, bus, DATA_DIR + "week.history", UpowerMode::answers, message)) << message;
    ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

    std::vector<ChargePoint> history;
    ASSERT_TRUE(fetch_battery_history(BATTERY_FETCH_SECONDS, history, message)) << message;
    ASSERT_EQ(history.size(), 23u);  // 24 lines less the gap mark; the mains device is skipped
    EXPECT_EQ(history.front().time, 1741037400);
    EXPECT_EQ(history.front().percent, 85.0);
    EXPECT_EQ(history.front().state, D);
    EXPECT_EQ(history.back().time, 1741428000);
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end(),
                               [](const ChargePoint& a, const ChargePoint& b) { return a.time < b.time; }));

    // The same through the thread, whose descriptor a window would poll.
    BatteryFetch fetch;
    ASSERT_TRUE(start_battery_fetch(fetch));
    pollfd ready{fetch.task.ready_fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 10000), 1);
    std::vector<ChargePoint> threaded;
    ASSERT_TRUE(finish_battery_fetch(fetch, threaded, message)) << message;
    EXPECT_EQ(threaded.size(), history.size());
}

TEST(BatteryHistory, FetchFailsWithoutBusServiceOrBattery) {
    struct Case {
        const char* what;
        bool bus;
        const char* fixture;  // nullptr: no service on the bus
        UpowerMode mode;
    };
    const Case cases[] = {
        {"no bus", false, nullptr, UpowerMode::answers},
        {"a bus without upowerd", true, nullptr, UpowerMode::answers},
        {"upowerd without a battery", true, "no_battery.history", UpowerMode::answers},
        {"upowerd that never answers", true, "week.history", UpowerMode::hangs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSystemBus bus;
        ChildProcess service;
        std::string message;
        if (c.bus) {
            ASSERT_TRUE(bus.start(message)) << message;
        }
        if (c.fixture) {
            ASSERT_TRUE(start_fake_upower(service, bus, DATA_DIR + c.fixture, c.mode, message)) << message;
        }
        ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS",
                          c.bus ? bus.address() : "unix:path=/nonexistent/dozetrack-test-bus");
        std::vector<ChargePoint> history = {{1, 2, D}};
        message.clear();
        EXPECT_FALSE(fetch_battery_history(0.5, history, message));
        EXPECT_TRUE(history.empty());
        EXPECT_FALSE(message.empty());
    }
}

}  // namespace

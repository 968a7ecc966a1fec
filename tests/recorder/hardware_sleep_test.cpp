// Which hardware-sleep time a recording keeps: last_hw_sleep, the LPIT
// counter's growth where that file is missing or its 32-bit count wrapped,
// or none; readings made by hand, one table.
#include "recorder/sleep_recording.h"

namespace {

constexpr uint64_t US = 1'000'000;
constexpr int64_t NS = 1'000'000'000;

struct Readings {
    std::optional<uint64_t> last_hw_sleep_s;  // after the sleep
    std::optional<uint64_t> total_growth_s;   // total_hw_sleep's growth
    std::optional<uint64_t> lpit_growth_s;
};

SleepRecording recorded(int64_t asleep_s, const Readings& r, const std::string& mem_sleep = "s2idle",
                        const std::string& operation = "suspend") {
    SleepReadings pre, post;
    pre.boottime_ns = pre.monotonic_ns = 100 * NS;
    post.monotonic_ns = 103 * NS;
    post.boottime_ns = post.monotonic_ns + asleep_s * NS;
    pre.mem_sleep = post.mem_sleep = mem_sleep;
    if (r.last_hw_sleep_s) {
        pre.last_hw_sleep_us = 11 * US;  // the previous sleep's
        post.last_hw_sleep_us = *r.last_hw_sleep_s * US;
        pre.total_hw_sleep_us = 500 * US;
        post.total_hw_sleep_us = 500 * US + r.total_growth_s.value_or(*r.last_hw_sleep_s) * US;
    }
    if (r.lpit_growth_s) {
        pre.lpit_system_us = 9000 * US;
        post.lpit_system_us = 9000 * US + *r.lpit_growth_s * US;
    }
    return recording_between(pre, post, operation, "");
}

TEST(HardwareSleep, LastHwSleepElseLpitElseNone) {
    constexpr int64_t HOURS_2 = 7200;  // past the 71.6-minute wrap
    // 7,100 s as a 32-bit count of microseconds shows as this.
    constexpr uint64_t WRAPPED_S = (7100 * US % HW_SLEEP_WRAP_US) / US;
    struct Case {
        const char* name;
        int64_t asleep_s;
        Readings readings;
        std::optional<uint64_t> hardware_s;
        HardwareSleepFrom from;
        bool wrapped;
        const char* mem_sleep = "s2idle";
    };
    const Case cases[] = {
        {"last_hw_sleep of a short sleep", 1800, {1750, {}, 1700}, 1750, HardwareSleepFrom::last_hw_sleep, false},
        {"no last_hw_sleep: LPIT", 1800, {{}, {}, 1700}, 1700, HardwareSleepFrom::lpit, false},
        {"wrapped: LPIT instead", HOURS_2, {WRAPPED_S, {}, 7100}, 7100, HardwareSleepFrom::lpit, true},
        {"wrapped, no LPIT: none", HOURS_2, {WRAPPED_S, {}, {}}, std::nullopt, HardwareSleepFrom::none, true},
        {"a long sleep's 0 is not reached", HOURS_2, {0, {}, {}}, 0, HardwareSleepFrom::last_hw_sleep, false},
        {"a long sleep's 0 against LPIT", HOURS_2, {0, {}, 7100}, 7100, HardwareSleepFrom::lpit, true},
        {"not reported this time: 0", 1800, {11, 0, {}}, 0, HardwareSleepFrom::last_hw_sleep, false},
        {"deep sleep has none", 1800, {1750, {}, 1700}, std::nullopt, HardwareSleepFrom::none, false, "deep"},
        {"nothing to read", 1800, {}, std::nullopt, HardwareSleepFrom::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SleepRecording r = recorded(c.asleep_s, c.readings, c.mem_sleep);
        EXPECT_EQ(r.hardware_sleep_us, c.hardware_s ? std::optional<uint64_t>(*c.hardware_s * US) : std::nullopt);
        EXPECT_EQ(r.hardware_sleep_from, c.from);
        EXPECT_EQ(r.hardware_sleep_wrapped, c.wrapped);
    }
    EXPECT_FALSE(recorded(1800, {1750, {}, 1700}, "s2idle", "hibernate").hardware_sleep_us) << "hibernation";
}

}  // namespace

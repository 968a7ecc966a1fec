// A dmesg stamp as the time since boot, for the start of a sleep that has
// no wall-clock time.
#include "log/sleep_text.h"

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

TEST(SleepText, KernelStampsReadAsTheTimeSinceBoot) {
    struct Case {
        const char* stamp;
        const char* text;
    };
    const Case cases[] = {
        {"255.698873", "boot +255.7s"},
        {"0.000000", "boot +0.0s"},
        {"999.949999", "boot +999.9s"},
        {"999.960000", "boot +16m 40s"},  // not "boot +1000.0s"
        {"7510.3", "boot +2h 05m 10s"},
        {"190000.5", "boot +2d 04h 46m"},
        // No kernel stamp: a journal stamp, nothing, a number without its fraction, two points.
        {"Nov 27 14:19:00", ""},
        {"", ""},
        {"255", ""},
        {"255.", ""},
        {".5", ""},
        {"1.2.3", ""},
        {"99999999999999999999.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(since_boot_text(c.stamp), c.text);
    }
}

// The window's "When" cell: local times with the end's date only when it
// differs, dmesg stamps as the time since boot, and a wake without its start.
TEST(SleepText, WhenCellOfEveryKindOfRecord) {
    ScopedEnv zone("TZ", "UTC0");
    tzset();
    struct Case {
        const char* name;
        std::string start, end;
        std::optional<double> start_time, end_time;
        const char* when;
    };
    const Case cases[] = {
        {"same day", "Nov 27 14:18:57", "Nov 27 14:19:24", 1795789137.0, 1795789164.0, "2026-11-27 14:18:57 - 14:19:24"},
        {"across midnight", "Nov 27 23:00:00", "Nov 28 07:00:00", 1795820400.0, 1795849200.0,
         "2026-11-27 23:00:00 - 2026-11-28 07:00:00"},
        {"dmesg stamps", "123.456789", "245.1", std::nullopt, std::nullopt, "boot +123.5s - +245.1s"},
        {"no wake", "123.456789", "", std::nullopt, std::nullopt, "boot +123.5s"},
        {"a wake without its start", "", "Jun 07 16:27:41", std::nullopt, 1591547261.0, "woke 2020-06-07 16:27:41"},
        {"a dmesg wake without its start", "", "347.639677", std::nullopt, std::nullopt, "woke boot +347.6s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepRecord sleep;
        sleep.start = c.start;
        sleep.end = c.end;
        sleep.start_time = c.start_time;
        sleep.end_time = c.end_time;
        EXPECT_EQ(when_text(sleep), c.when);
    }
}

}  // namespace

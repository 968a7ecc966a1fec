// A dmesg stamp as the time since boot, for the start of a sleep that has
// no wall-clock time.
#include "log/sleep_text.h"

#include <string>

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

}  // namespace

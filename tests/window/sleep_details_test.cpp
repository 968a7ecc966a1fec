// A sleep's details: its fields in words, their text, and the rows wrapped
// to the table's width.
#include "window/sleep_details.h"

#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

// Failures name the field and its value.
void PrintTo(const DetailField& field, std::ostream* out) {
    *out << field.name << ": " << field.value;
}

namespace {

// Seven pixels a byte, as the window's fixed font.
int32_t seven_a_byte(std::string_view text) {
    return static_cast<int32_t>(text.size()) * 7;
}

SleepRecord failed_deep() {
    SleepRecord sleep;
    sleep.state = "deep";
    sleep.start = "Nov 27 14:18:57";
    sleep.end = "Nov 27 14:18:59";
    sleep.start_time = 1795789137.0;  // 2026-11-27 14:18:57 UTC
    sleep.end_time = 1795789139.0;
    sleep.result = SleepResult::failed;
    sleep.reason = {ReasonKind::device_failed, "0000:03:00.4", -110};
    sleep.line = 5;
    return sleep;
}

TEST(SleepDetails, EveryFieldInWords) {
    ScopedEnv tz("TZ", "UTC0");
    tzset();
    SleepRecord dmesg;
    dmesg.state = "s2idle";
    dmesg.start = "159.497987";
    dmesg.asleep_seconds = 64.2;
    dmesg.asleep_from = AsleepFrom::kernel;
    dmesg.result = SleepResult::no_wake_recorded;
    dmesg.reason = {ReasonKind::log_ends, "", 0};
    SleepRecord recorded = failed_deep();
    recorded.result = SleepResult::ok;
    recorded.reason = {};
    recorded.hardware_sleep_share = 0.234;
    struct Case {
        const char* name;
        SleepRecord sleep;
        SleepCharge charge;
        std::string source;
        std::vector<DetailField> fields;
    };
    const Case cases[] = {
        {"a failed deep sleep of a journal", failed_deep(), {.before = 80, .after = 80, .drain_per_hour = 0.0},
         "journalctl",
         {{"When", "2026-11-27 14:18:57 - 14:18:59"},
          {"Began", "2026-11-27T14:18:57+00:00"},
          {"Woke", "2026-11-27T14:18:59+00:00"},
          {"Asleep", "unknown"},
          {"Kind", "suspend"},
          {"State", "deep"},
          {"Result", "failed: device 0000:03:00.4 failed to suspend: error -110"},
          {"Battery", "0% (0.0%/h)"},
          {"Log line", "5"},
          {"Log", "journalctl"}}},
        {"a dmesg sleep that never woke, of an earlier boot", dmesg, {}, "",
         {{"When", "boot +159.5s"},
          {"Began", "boot +159.5s (no date in the log)"},
          {"Woke", "no wake recorded"},
          {"Asleep", "1m 04s (by the kernel)"},
          {"Kind", "suspend"},
          {"State", "s2idle"},
          {"Result", "no wake recorded"},
          {"Battery", "no history around this sleep"}}},
        {"a sleep the recorder counted", recorded, {}, "journalctl",
         {{"When", "2026-11-27 14:18:57 - 14:18:59"},
          {"Began", "2026-11-27T14:18:57+00:00"},
          {"Woke", "2026-11-27T14:18:59+00:00"},
          {"Asleep", "unknown"},
          {"Kind", "suspend"},
          {"State", "deep"},
          {"Result", "ok"},
          {"HW sleep", "23% of the time asleep (the sleep recorder's count)"},
          {"Battery", "no history around this sleep"},
          {"Log line", "5"},
          {"Log", "journalctl"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sleep_detail_fields(c.sleep, c.charge, c.source), c.fields);
    }
}

TEST(SleepDetails, TextForTheClipboardWithAndWithoutTheLines) {
    SleepDetails details;
    details.fields = {{"When", "boot +1.0s"}, {"Result", "ok"}};
    details.lines_note = "example data has no log";
    EXPECT_EQ(sleep_details_text(details, false), "When: boot +1.0s\nResult: ok\n");
    EXPECT_EQ(sleep_details_text(details, true), "When: boot +1.0s\nResult: ok\nLog lines: example data has no log\n");
    details.lines = {{41, "PM: suspend entry (deep)"}, {42, "PM: suspend exit"}};
    EXPECT_EQ(sleep_details_text(details, true),
              "When: boot +1.0s\nResult: ok\nLog lines:\n  41  PM: suspend entry (deep)\n  42  PM: suspend exit\n");
}

TEST(SleepDetails, LongValuesAndLinesWrapUnderTheirName) {
    struct Case {
        std::string text;
        int32_t room;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", 70, {""}},
        {"fits", 70, {"fits"}},
        // Broken after a space in the piece's second half.
        {"failed: device 0000:03:00.4", 70, {"failed: ", "device ", "0000:03:00", ".4"}},
        // No space late enough: cut where the room ends.
        {"abcdefghijklmnopqrstuvwxyz", 70, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        // Less room than a byte still makes progress.
        {"ab", 3, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_to_width(c.text, c.room, seven_a_byte), c.pieces);
    }
    SleepDetails details;
    details.fields = {{"Result", "failed: task zulip would not freeze"}};
    details.lines = {{7, "Freezing of tasks failed after 20.005 seconds"}};
    EXPECT_EQ(sleep_detail_rows(details, 140, seven_a_byte),
              (std::vector<std::vector<std::string>>{{"Result", "failed: task zulip "},
                                                     {"", "would not freeze"},
                                                     {"", ""},
                                                     {"Log lines", "1 line of the "},
                                                     {"", "attempt"},
                                                     {"7", "Freezing of tasks "},
                                                     {"", "failed after 20.005 "},
                                                     {"", "seconds"}}));
}

}  // namespace

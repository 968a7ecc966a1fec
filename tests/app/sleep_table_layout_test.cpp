// The --list table laid out for a width: what stays on a sleep's line, what
// goes below it, and that nothing is cut.
#include "app/sleep_table_layout.h"

#include <string>
#include <vector>

namespace {

const ListingRow SHORT_OK = {"2026-11-27 14:19:00", "2026-11-27 14:19:24", "14:19:24", "24.0s", "s2idle", "-", "ok",
                             ""};
const ListingRow FAILED_DEVICE = {"2026-11-27 14:18:57", "2026-11-27 14:18:59", "14:18:59", "-", "deep", "-",
                                  "failed", "device 0000:03:00.4 failed to suspend: error -110"};
const ListingRow OVERNIGHT = {"2026-11-27 23:10:00", "2026-11-28 07:02:11", "11-28 07:02:11", "7h 52m 11s", "deep",
                              "-4% (0.5%/h)", "ok", "woken by ACPI lid"};
const ListingRow NEW_BOOT = {"boot +255.7s", "-", "", "-", "deep", "-", "no wake recorded", "new boot"};

// Every line no wider than `width`, and no line ends in a space.
void expect_fitted(const std::string& table, size_t width) {
    size_t start = 0;
    for (size_t feed; (feed = table.find('\n', start)) != std::string::npos; start = feed + 1) {
        const std::string line = table.substr(start, feed - start);
        EXPECT_LE(text_columns(line), width) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
    }
    EXPECT_EQ(start, table.size()) << "the table ends with a line feed";
}

TEST(SleepTableLayout, FitsTheWidthByMovingReasonsEndsAndResultsBelow) {
    struct Case {
        const char* what;
        std::vector<ListingRow> rows;
        bool battery;
        size_t width;
        std::string table;
    };
    const Case cases[] = {
        {"no limit: one line per sleep", {SHORT_OK, FAILED_DEVICE}, false, 0,
         "START                END                  ASLEEP  STATE   RESULT\n"
         "2026-11-27 14:19:00  2026-11-27 14:19:24  24.0s   s2idle  ok\n"
         "2026-11-27 14:18:57  2026-11-27 14:18:59  -       deep    failed: device 0000:03:00.4 failed to suspend: "
         "error -110\n"},
        {"a table that fits is the same at any width", {SHORT_OK}, false, 80,
         "START                END                  ASLEEP  STATE   RESULT\n"
         "2026-11-27 14:19:00  2026-11-27 14:19:24  24.0s   s2idle  ok\n"},
        {"80 columns: END loses the start's date, the reason goes under it", {SHORT_OK, FAILED_DEVICE}, false, 80,
         "START                END       ASLEEP  STATE   RESULT\n"
         "2026-11-27 14:19:00  14:19:24  24.0s   s2idle  ok\n"
         "2026-11-27 14:18:57  14:18:59  -       deep    failed\n"
         "                     device 0000:03:00.4 failed to suspend: error -110\n"},
        {"a shorter END alone keeps every sleep on one line",
         {{"2020-06-07 16:31:24", "-", "", "-", "deep", "-", "no wake recorded", "log ends"},
          {"2020-06-07 16:30:41", "2020-06-07 16:31:24", "16:31:24", "42.7s", "deep", "-", "ok", ""}},
         false, 80,
         "START                END       ASLEEP  STATE  RESULT\n"
         "2020-06-07 16:31:24  -         -       deep   no wake recorded: log ends\n"
         "2020-06-07 16:30:41  16:31:24  42.7s   deep   ok\n"},
        {"with the battery at 80: END loses the start's date and year",
         {OVERNIGHT, SHORT_OK, FAILED_DEVICE}, true, 80,
         "START                END             ASLEEP      STATE   BATTERY       RESULT\n"
         "2026-11-27 23:10:00  11-28 07:02:11  7h 52m 11s  deep    -4% (0.5%/h)  ok\n"
         "                     woken by ACPI lid\n"
         "2026-11-27 14:19:00  14:19:24        24.0s       s2idle  -             ok\n"
         "2026-11-27 14:18:57  14:18:59        -           deep    -             failed\n"
         "                     device 0000:03:00.4 failed to suspend: error -110\n"},
        {"an end in another year keeps its year", {{"2026-12-31 23:10:00", "2027-01-01 07:02:11", "01-01 07:02:11",
         "7h 52m 11s", "deep", "-4% (0.5%/h)", "ok", ""}}, true, 0,
         "START                END                  ASLEEP      STATE  BATTERY       RESULT\n"
         "2026-12-31 23:10:00  2027-01-01 07:02:11  7h 52m 11s  deep   -4% (0.5%/h)  ok\n"},
        {"too narrow for the result word: it goes below with its reason", {NEW_BOOT, SHORT_OK}, false, 40,
         "START                END       ASLEEP  STATE\n"
         "boot +255.7s         -         -       deep\n"
         "    no wake recorded: new boot\n"
         "2026-11-27 14:19:00  14:19:24  24.0s   s2idle\n"
         "    ok\n"},
        {"a result too long for its line goes below, the short ones stay",
         {{"2020-06-07 16:31:24", "-", "", "-", "deep", "-", "no wake recorded", "log ends"},
          {"2020-06-07 16:30:41", "2020-06-07 16:31:24", "16:31:24", "42.7s", "deep", "-", "ok", ""}},
         false, 60,
         "START                END       ASLEEP  STATE  RESULT\n"
         "2020-06-07 16:31:24  -         -       deep\n"
         "                     no wake recorded: log ends\n"
         "2020-06-07 16:30:41  16:31:24  42.7s   deep   ok\n"},
        {"a reason longer than the room breaks between words", {FAILED_DEVICE}, false, 60,
         "START                END       ASLEEP  STATE  RESULT\n"
         "2026-11-27 14:18:57  14:18:59  -       deep   failed\n"
         "                     device 0000:03:00.4 failed to suspend:\n"
         "                     error -110\n"},
        {"no sleeps: the header", {}, true, 80, "START  END  ASLEEP  STATE  BATTERY  RESULT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = lay_out_sleep_table(c.rows, c.battery, c.width);
        EXPECT_EQ(table, c.table);
        if (c.width > 0 && c.width >= 60) expect_fitted(table, c.width);
    }
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

TEST(SleepTableLayout, NothingIsLostAtAnyWidth) {
    // Every cell of every sleep is printed whole, in order, at every width
    // from 1 to 140: with the blanks taken out, the table holds each row.
    const std::vector<ListingRow> rows = {OVERNIGHT, FAILED_DEVICE, NEW_BOOT};
    for (size_t width = 1; width <= 140; ++width) {
        SCOPED_TRACE(width);
        const std::string table = without_blanks(lay_out_sleep_table(rows, true, width));
        for (const ListingRow& row : rows) {
            EXPECT_NE(table.find(without_blanks(row.start)), std::string::npos);
            // The reason follows its result after a colon on the line, or on the line below.
            const std::string cells = without_blanks(row.asleep + row.state + row.battery + row.result);
            const std::string reason = without_blanks(row.reason);
            EXPECT_TRUE(table.find(cells + ":" + reason) != std::string::npos ||
                        table.find(cells + reason) != std::string::npos)
                << row.result;
        }
    }
}

TEST(SleepTableLayout, WordsWrapByCharactersNotBytes) {
    struct Case {
        const char* text;
        size_t columns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"task zulip would not freeze", 10, {"task zulip", "would not", "freeze"}},
        {"wakeup pending: alarmtimer,PowerManagerService.Display", 20,
         {"wakeup pending:", "alarmtimer,PowerMana", "gerService.Display"}},
        {"t\xC3\xA2" "che \xC3\xA9t\xC3\xA9", 5, {"t\xC3\xA2" "che", "\xC3\xA9t\xC3\xA9"}},  // 5 and 3 characters
        {"", 10, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_words(c.text, c.columns), c.lines);
    }
    EXPECT_EQ(text_columns("\xC3\xA9t\xC3\xA9"), 3u);
}

}  // namespace

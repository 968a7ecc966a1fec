// How the sleeps table shares its width between its columns.
#include <numeric>
#include <vector>

#include "window/sleep_columns.h"

namespace {

// When, Asleep, State, Battery, Result: the widest texts of a night across
// midnight (41 characters of 7 pixels), and the titles.
const std::vector<int32_t> WIDEST = {287, 77, 42, 112, 406};
const std::vector<int32_t> TITLES = {28, 42, 35, 49, 42};

TEST(SleepColumns, WhenIsWholeTheMiddleShrinksToItsTitlesAndTheResultTakesTheRest) {
    struct Case {
        const char* name;
        int32_t inner;
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        // Room for everything: the result gets the rest, past its text.
        {"wide", 1276, {301, 91, 56, 126, 702}},
        // The default table: the middle at full width, the result cut.
        {"default", 916, {301, 91, 56, 126, 342}},
        // Narrower: the middle gives up what it has above its titles, in equal shares.
        {"narrow", 680, {301, 73, 52, 93, 161}},
        // Not even the titles fit beside the result's least: the middle is left out.
        {"narrower", 620, {301, 0, 0, 0, 319}},
        {"minimum", 416, {301, 0, 0, 0, 115}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> widths = share_sleep_columns(WIDEST, TITLES, c.inner);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), std::max(c.inner, widths[0]));
    }
}

TEST(SleepColumns, AnEmptyTableAndASingleColumn) {
    EXPECT_TRUE(share_sleep_columns({}, {}, 500).empty());
    EXPECT_EQ(share_sleep_columns({40}, {40}, 500), std::vector<int32_t>{500});
    // Titles alone: each as wide as its title, the result the rest.
    EXPECT_EQ(share_sleep_columns(TITLES, TITLES, 916), (std::vector<int32_t>{42, 56, 49, 63, 706}));
}

}  // namespace

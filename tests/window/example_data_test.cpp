// The built-in sample log: its rows, texts and listing, with no file to spare.
#include "window/example_data.h"

#include <string>
#include <vector>

#include "tests/app/sample_expectations.h"
#include "tests/window/composed_window.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<ListRow> sample_rows() {
    std::vector<ListRow> rows;
    for (const auto& row : SAMPLE_ROWS) rows.emplace_back(row.begin(), row.end());
    return rows;
}

constexpr const char* SAMPLE_SUMMARY = "7 mock events (2 suspend cycles, durations 121.6s and 60.5s)";

TEST(ExampleData, ShowsTheSevenSampleEventsEveryTime) {
    MainWindow& state = composed_main_window();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        state.marker_list.selected_index = 4;
        state.marker_list.first_visible = 2;
        CaptureStdout();
        show_example_data(test_window());
        EXPECT_EQ(GetCapturedStdout(), EXAMPLE_LISTING);
        EXPECT_EQ(state.marker_list.rows, sample_rows());
        EXPECT_EQ(state.marker_list.selected_index, 0);
        EXPECT_EQ(state.marker_list.first_visible, 0);
        EXPECT_EQ(status_message(state.status_label), "dozetrack: mock log -- 7 sample events");
        EXPECT_NE(state.status_label.widget.caption.find("  --  last scan "), std::string::npos);
        EXPECT_EQ(state.summary_label.widget.caption, SAMPLE_SUMMARY);
    }
}

// The sample is built in: it needs no file, so a process that cannot open
// one (no descriptor left, a read-only /tmp) still shows it.
TEST(ExampleData, NeedsNoFileToShowTheSample) {
    MainWindow& state = composed_main_window();
    fill_marker_table(test_window().marker_list, std::vector<KernelLogEvent>{{"  1.000000", SUSPEND, 1.0, "kernel t=1.0s"}});
    CaptureStdout();
    {
        NoFreeDescriptors no_files;
        show_example_data(test_window());
    }
    EXPECT_EQ(GetCapturedStdout(), EXAMPLE_LISTING);
    EXPECT_EQ(status_message(state.status_label), "dozetrack: mock log -- 7 sample events");
    EXPECT_EQ(state.marker_list.rows, sample_rows());
    EXPECT_EQ(state.summary_label.widget.caption, SAMPLE_SUMMARY);
}

TEST(ExampleData, ListingLinesAlignAndStopAt127Bytes) {
    struct Case {
        KernelLogEvent event;
        std::string expected;
    };
    const std::string long_note(200, 'n');
    const std::vector<Case> cases = {
        {{"Mar 01 10:00:00", SUSPEND, -1.0, "-"}, "  Mar 01 10:00:00  SUSPEND  (-)"},
        {{"?", RESUME, -1.0, "-"}, "  ?                RESUME   (-)"},
        {{"a-time-stamp-past-16", RESUME, 1.0, "x"}, "  a-time-stamp-past-16 RESUME   (x)"},
        {{"t", SUSPEND, 1.0, long_note},
         ("  t                SUSPEND  (" + long_note).substr(0, 127)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        EXPECT_EQ(example_listing_line(c.event), c.expected);
    }
}

}  // namespace

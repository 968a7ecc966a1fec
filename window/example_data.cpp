#include "window/example_data.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "frame/stdout_lines.h"
#include "window/main_window.h"

namespace {

// The sample goes to the parser straight from memory, as a command's output
// would: nothing on the disk, so nothing that can fail.
KernelLogTally parse_sample() {
    std::string text;
    for (const char* line : SAMPLE_KERNEL_LOG) text.append(line).push_back('\n');
    OwnedParse parse = start_parse({.block_bytes = text.size()});
    size_t room = 0;
    char* into = parse_room(*parse, room);
    text.copy(into, room);
    parse_more(*parse, std::min(room, text.size()));
    return end_parse(*parse);
}

// The heading and one line per event, written at once.
void print_listing(const std::vector<KernelLogEvent>& events) {
    std::string listing = "dozetrack (mock log)\n";
    for (const KernelLogEvent& event : events) listing += example_listing_line(event) + "\n";
    print_without_blocking(listing);
}

}  // namespace

std::string example_listing_line(const KernelLogEvent& event) {
    const char* format = event.kind == SUSPEND ? "  %-16s SUSPEND  (%s)" : "  %-16s RESUME   (%s)";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, event.timestamp.c_str(), event.note.c_str());
    return buffer;
}

void show_example_data(MainWindow& state) {
    const KernelLogTally sample = parse_sample();
    const std::vector<KernelLogEvent>& events = sample.events;
    const size_t count = events.size();
    fill_marker_table(state.marker_list, events);
    show_sleeps(state, sample.sleeps);
    char summary[300];
    std::snprintf(summary, sizeof summary,
                  "%zu mock events (2 suspend cycles, durations 121.6s and 60.5s)", count);
    const ScanReport markers{.status_line = "dozetrack: mock log -- " + std::to_string(count) + " sample events",
                             .summary = summary,
                             .output_line = {}};
    // The sleeps view shows the sample's two cycles too; dmesg times tell no time asleep.
    const ScanReport sleeps{
        .status_line = "dozetrack: mock log -- " + std::to_string(sample.sleeps.size()) + " sample sleeps",
        .summary = std::to_string(sample.sleeps.size()) + " mock sleeps (deep, then s2idle)",
        .output_line = {}};
    state.sleeps_source.clear();  // the sample keeps its own words
    state.scan_sleeps.clear();    // and has no log to read lines from
    state.scan_source.clear();
    close_sleep_details(state);
    set_view_texts(state, markers, sleeps);
    print_listing(events);
}

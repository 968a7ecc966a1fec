#include "app/example_data.h"

#include <cstdio>
#include <vector>

#include "app/main_window.h"

namespace {

// An anonymous temporary file, gone when closed.
class TemporaryFile {
public:
    TemporaryFile() : stream_(std::tmpfile()) {}
    ~TemporaryFile() {
        if (stream_) std::fclose(stream_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    FILE* get() const { return stream_; }

private:
    FILE* stream_;
};

std::vector<KernelLogEvent> parse_sample(FILE* stream) {
    for (const char* line : SAMPLE_KERNEL_LOG) {
        std::fputs(line, stream);
        std::fputc('\n', stream);
    }
    std::rewind(stream);
    std::vector<KernelLogEvent> events;
    parse_kernel_log(stream, events);
    return events;
}

void print_listing(const std::vector<KernelLogEvent>& events) {
    std::printf("dozetrack %s(mock log)\n", "");
    for (const KernelLogEvent& event : events) {
        std::fputs(example_listing_line(event).c_str(), stdout);
        std::fputc('\n', stdout);
    }
}

}  // namespace

std::string example_listing_line(const KernelLogEvent& event) {
    const char* format = event.kind == SUSPEND ? "  %-16s SUSPEND  (%s)" : "  %-16s RESUME   (%s)";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, event.timestamp.c_str(), event.note.c_str());
    return buffer;
}

void show_example_data() {
    TemporaryFile file;
    if (!file.get()) {
        set_status_line("error: tmpfile failed");
        redraw_all();
        return;
    }
    const std::vector<KernelLogEvent> events = parse_sample(file.get());
    const int count = static_cast<int>(events.size());
    fill_event_table(events);
    set_status_line("dozetrack: mock log -- " + std::to_string(count) + " sample events");
    char summary[300];
    std::snprintf(summary, sizeof summary,
                  "%d mock events (2 suspend cycles, durations 121.6s and 60.5s)", count);
    set_caption(main_window_state().summary_label, summary);
    print_listing(events);
    std::fflush(stdout);
    redraw_all();
}

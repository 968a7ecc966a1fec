#include "app/kernel_log_scan.h"

#include <cstdio>
#include <memory>

#include "app/main_window.h"

namespace {

// A command's output pipe, closed (and the command waited for) on scope exit.
class CommandPipe {
public:
    explicit CommandPipe(const char* command) : stream_(popen(command, "r")) {}
    ~CommandPipe() {
        if (stream_) pclose(stream_);
    }
    CommandPipe(const CommandPipe&) = delete;
    CommandPipe& operator=(const CommandPipe&) = delete;
    FILE* get() const { return stream_; }

private:
    FILE* stream_;
};

// The journal command of the first scan, when the entry started it early.
std::unique_ptr<CommandPipe>& early_journal() {
    static std::unique_ptr<CommandPipe> pipe;  // main thread only
    return pipe;
}

// The early journal command if there is one (used once), else a new one.
std::unique_ptr<CommandPipe> journal_pipe() {
    if (early_journal()) return std::move(early_journal());
    return std::make_unique<CommandPipe>(JOURNAL_SOURCE.command);
}

constexpr const char* UNAVAILABLE_TEXT =
    "cannot read kernel log (journalctl and dmesg both unavailable)";

// Messages are formatted into 256-byte buffers, so they stop at 255 bytes.
template <typename... Args>
std::string format_message(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

int32_t suspend_count(const std::vector<KernelLogEvent>& events) {
    int32_t count = 0;
    for (const KernelLogEvent& event : events) count += event.kind == SUSPEND ? 1 : 0;
    return count;
}

}  // namespace

void start_journal_early() {
    if (!early_journal()) early_journal() = std::make_unique<CommandPipe>(JOURNAL_SOURCE.command);
}

KernelLogRead read_kernel_log() {
    KernelLogRead read;
    {
        const std::unique_ptr<CommandPipe> journal = journal_pipe();
        if (journal->get()) {
            const int first = std::fgetc(journal->get());
            if (first != EOF) {
                std::ungetc(first, journal->get());
                parse_kernel_log(journal->get(), read.events);
                read.source = JOURNAL_SOURCE.name;
                return read;
            }
        }
    }
    CommandPipe dmesg(DMESG_SOURCE.command);
    if (!dmesg.get()) {
        read.error = UNAVAILABLE_TEXT;
        return read;
    }
    parse_kernel_log(dmesg.get(), read.events);
    read.source = DMESG_SOURCE.name;
    return read;
}

ScanReport describe_scan(const KernelLogRead& read) {
    if (!read.error.empty()) {
        return ScanReport{
            .status_line = "dozetrack: " + read.error,
            .summary = "no events -- use \"Show example data\" to see sample output",
            .output_line = format_message("dozetrack: %s\n", read.error.c_str()),
        };
    }
    const int count = static_cast<int>(read.events.size());
    const char* source = read.source.c_str();
    ScanReport report;
    report.output_line =
        format_message("dozetrack: scanned the %s kernel log -> %d suspend/resume event(s)\n",
                       source, count);
    if (count > 0) {
        report.status_line =
            format_message("dozetrack: %d suspend/resume event(s) from the %s log", count, source);
        report.summary = format_message("%d event(s), %d suspend entry/exit marker(s)", count,
                                        static_cast<int>(suspend_count(read.events)));
    } else {
        report.status_line = "dozetrack: no suspend/resume events found (" + read.source + " log scanned)";
        report.summary = format_message(
            "0 events in the %s log -- this machine has never suspended; press \"Show example "
            "data\" for sample output",
            source);
    }
    return report;
}

void scan_kernel_log() {
    const KernelLogRead read = read_kernel_log();
    const ScanReport report = describe_scan(read);
    // A failed read leaves the table as an empty list would.
    fill_event_table(read.events);
    set_status_line(report.status_line);
    set_caption(main_window_state().summary_label, report.summary);
    std::fputs(report.output_line.c_str(), stdout);
    std::fflush(stdout);
    redraw_all();
}

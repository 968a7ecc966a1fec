#include "app/sleep_listing.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "app/sleep_table_layout.h"
#include "app/unreadable_log.h"
#include "frame/options.h"
#include "log/escaped_text.h"
#include "log/log_input.h"
#include "log/sleep_text.h"
#include "recorder/record_store.h"
#include "recorder/sleep_merge.h"
#include "sleeps/sleep_cache.h"
#include "sleeps/sleep_history.h"

namespace {

const SleepCharge NO_CHARGE{};

const SleepCharge& charge_of(const std::vector<SleepCharge>& charges, size_t index) {
    return index < charges.size() ? charges[index] : NO_CHARGE;
}

// The local time when the wall clock is known; a dmesg stamp as the time
// since boot, not as raw seconds that read like a clock; else the stamp.
std::string listing_time(const std::optional<double>& time, const std::string& stamp) {
    if (time) return local_time_text(*time);
    std::string since_boot = since_boot_text(stamp);
    if (!since_boot.empty()) return since_boot;
    return stamp.empty() ? "-" : stamp;
}

// Every reason the JSON has is in the cells: "no wake recorded: new boot" too.
ListingRow listing_row(const SleepRecord& sleep, const SleepCharge& charge) {
    const SleepRow cells = make_sleep_row(sleep);
    ListingRow row;
    row.start = listing_time(sleep.start_time, sleep.start);
    row.end = listing_time(sleep.end_time, sleep.end);
    // "2026-11-27 14:18:57" to "2026-11-27 14:19:24": the end's time is
    // enough; to "2026-11-28 07:02:11" its month and day as well.
    if (sleep.start_time && sleep.end_time && row.start.size() == 19 && row.end.size() == 19) {
        if (row.start.compare(0, 11, row.end, 0, 11) == 0) row.end_short = row.end.substr(11);
        else if (row.start.compare(0, 5, row.end, 0, 5) == 0) row.end_short = row.end.substr(5);
    }
    row.asleep = cells[1];
    row.state = cells[2];
    row.battery = charge_cell(charge);
    row.result = result_text(sleep.result);
    row.reason = full_reason_text(sleep);
    if (reason_text(sleep.reason).empty()) row.joiner = sleep.hardware_sleep == HardwareSleep::not_reached ? ", " : "; ";
    // Log text (task and device names, states, wake sources) never reaches the terminal raw.
    for (std::string* cell : {&row.start, &row.end, &row.end_short, &row.asleep, &row.state, &row.battery,
                              &row.result, &row.reason})
        *cell = terminal_text(*cell);
    return row;
}

// "the journal", "dmesg".
std::string source_words(const std::string& source) {
    return source == "journalctl" ? "the journal" : source;
}

void json_field(std::string& out, const char* name, const std::string& value) {
    out.append("\"").append(name).append("\": ").append(value);
}

std::string json_text_or_null(const std::string& text) {
    return text.empty() ? "null" : json_string(text);
}

// JSON has no NaN or infinity: such a figure is unknown.
std::string json_number_or_null(const std::optional<double>& value, const char* format) {
    if (!value || !std::isfinite(*value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

std::string json_time_or_null(const std::optional<double>& time) {
    return time ? json_string(iso_local_time(*time)) : "null";
}

std::string json_list(const std::vector<WakeSourceRise>& sources) {
    std::string out = "[";
    for (const WakeSourceRise& source : sources) {
        if (out.size() > 1) out += ", ";
        out += json_string(source.name);
    }
    return out + "]";
}

// The recorder's fields, all null without a recording.
void add_recorder_fields(std::vector<std::pair<const char*, std::string>>& fields,
                         const std::optional<SleepRecording>& recording) {
    std::optional<double> share, energy_before, energy_after;
    std::string irq, sources = "null";
    if (recording) {
        share = hardware_sleep_share(*recording);
        irq = wake_irq_text(*recording);
        if (recording->woke) sources = json_list(recording->wake_sources);
        const BatteryTotals totals = battery_totals(*recording);
        energy_before = totals.energy_before_wh;
        energy_after = recording->woke ? totals.energy_after_wh : std::nullopt;
    }
    fields.emplace_back("hardware_sleep_share", json_number_or_null(share, "%.4f"));
    fields.emplace_back("wake_irq", json_text_or_null(irq));
    fields.emplace_back("wake_sources", sources);
    fields.emplace_back("energy_before_wh", json_number_or_null(energy_before, "%.3f"));
    fields.emplace_back("energy_after_wh", json_number_or_null(energy_after, "%.3f"));
}

std::string sleep_object(const SleepRecord& sleep, const SleepCharge& charge,
                         const std::optional<SleepRecording>& recording, bool with_boot = false) {
    std::string out = "{";
    const std::string from = asleep_from_text(sleep.asleep_from);
    const std::string reason = record_reason_text(sleep);
    std::vector<std::pair<const char*, std::string>> fields = {
        {"kind", json_string(kind_text(sleep.kind))},
        {"state", json_text_or_null(sleep.state)},
        {"start", json_text_or_null(sleep.start)},
        {"end", json_text_or_null(sleep.end)},
        {"start_time", json_time_or_null(sleep.start_time)},
        {"end_time", json_time_or_null(sleep.end_time)},
        {"asleep_seconds", json_number_or_null(sleep.asleep_seconds, "%.3f")},
        {"asleep_from", json_text_or_null(from)},
        {"result", json_string(result_text(sleep.result))},
        {"reason", json_text_or_null(reason)},
        {"hardware_sleep", json_text_or_null(hardware_sleep_text(sleep.hardware_sleep))},
        {"hardware_sleep_seconds", json_number_or_null(sleep.hardware_sleep_seconds, "%.3f")},
        {"trigger", json_text_or_null(trigger_text(sleep.trigger))},
        {"resume_errors", json_text_or_null(sleep.resume_errors)},
        {"line", sleep.line ? std::to_string(sleep.line) : "null"},  // 0: recorded, not in the log
        {"charge_before", json_number_or_null(charge.before, "%.3f")},
        {"charge_after", json_number_or_null(charge.after, "%.3f")},
        {"drain_per_hour", json_number_or_null(charge.drain_per_hour, "%.3f")},
    };
    add_recorder_fields(fields, recording);
    if (with_boot) fields.emplace_back("boot_id", json_text_or_null(sleep.boot_id));
    for (const auto& [name, value] : fields) {
        if (out.size() > 1) out += ", ";
        json_field(out, name, value);
    }
    return out + "}";
}

// "laptop-a, machine ID 0123..."; the ID alone when the entries name no host.
std::string machine_heading(const MachineSleeps& machine) {
    const std::string id = machine.machine_id.empty() ? "unknown" : machine.machine_id;
    return machine.hostname.empty() ? "machine ID " + id : machine.hostname + ", machine ID " + id;
}

// The several machines' document, handed over a machine at a time (a
// thousand machines' sleeps are hundreds of megabytes of text); false once
// `put` refuses.
bool put_machines_json(const KernelLogScan& scan, const std::function<bool(const std::string&)>& put) {
    std::string out = "{\"source\": " + json_string(scan.source) + ", \"machines\": [";
    for (size_t m = 0; m < scan.machines.size(); ++m) {
        const MachineSleeps& machine = scan.machines[m];
        out += m == 0 ? "\n  {" : ",\n  {";
        json_field(out, "hostname", json_text_or_null(machine.hostname));
        out += ", ";
        json_field(out, "machine_id", json_text_or_null(machine.machine_id));
        out += ", \"sleeps\": [";
        for (size_t i = machine.sleeps.size(); i-- > 0;) {
            if (i + 1 != machine.sleeps.size()) out += ",";
            out += "\n    " + sleep_object(machine.sleeps[i], NO_CHARGE, std::nullopt, true);
        }
        out += machine.sleeps.empty() ? "]}" : "\n  ]}";
        if (!put(out)) return false;
        out.clear();
    }
    out += scan.machines.empty() ? "]}\n" : "\n]}\n";
    return put(out);
}

// One machine's sleeps as a scan of their own, for its table.
KernelLogScan machine_scan(const MachineSleeps& machine, const std::string& source) {
    KernelLogScan scan;
    scan.sleeps = machine.sleeps;
    scan.line_count = machine.line_count;
    scan.source = source;
    return scan;
}


}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out.append("\\").push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (const size_t length = utf8_length(text, at)) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
        ++at;
    }
    return out + "\"";
}

std::string incomplete_reason(const KernelLogScan& scan) {
    if (scan.ended_by_signal == 0) return {};
    const char* name = sigabbrev_np(scan.ended_by_signal);
    return scan.source + " ended by signal " + std::to_string(scan.ended_by_signal) +
           (name ? std::string(" (SIG") + name + ")" : std::string());
}

namespace {

// Several machines' tables, each under its line, handed over one at a time.
bool put_machine_tables(const KernelLogScan& scan, size_t width, const std::function<bool(const std::string&)>& put) {
    for (size_t m = 0; m < scan.machines.size(); ++m) {
        const MachineSleeps& machine = scan.machines[m];
        // Built forwards: GCC 12 at -O3 misreads a literal prepended (-Wrestrict).
        std::string text(m == 0 ? 0 : 1, '\n');
        text.append(terminal_text(machine_heading(machine))).append("\n");
        text.append(sleep_table(machine_scan(machine, "this machine's journal"), {}, width));
        if (!put(text)) return false;
    }
    return true;
}

}  // namespace

std::string sleep_table(const KernelLogScan& scan, const std::vector<SleepCharge>& charges, size_t width) {
    if (scan.machines.size() > 1) {
        std::string out;
        put_machine_tables(scan, width, [&out](const std::string& part) { return out += part, true; });
        return out;
    }
    if (scan.sleeps.empty()) {
        const uint64_t lines = scan.line_count;
        return "no sleeps in " + source_words(scan.source) + " (" + std::to_string(lines) +
               (lines == 1 ? " line read)\n" : " lines read)\n");
    }
    std::vector<ListingRow> rows;
    rows.reserve(scan.sleeps.size());
    bool battery_known = false;
    for (size_t i = scan.sleeps.size(); i-- > 0;) {
        rows.push_back(listing_row(scan.sleeps[i], charge_of(charges, i)));
        battery_known = battery_known || rows.back().battery != "-";
    }
    return lay_out_sleep_table(rows, battery_known, width);
}

size_t listing_width(int fd) {
    if (!isatty(fd)) return 0;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    // A terminal that tells no size (a serial line, some emulators' first moment).
    const char* columns = std::getenv("COLUMNS");
    char* end = nullptr;
    const long given = columns ? std::strtol(columns, &end, 10) : 0;
    if (columns && *columns && *end == '\0' && given > 0 && given <= 10000) return static_cast<size_t>(given);
    return 80;
}

std::string sleep_json(const KernelLogScan& scan, const std::vector<SleepCharge>& charges,
                       const SleepRecordings& recordings) {
    if (scan.machines.size() > 1) {
        std::string out;
        put_machines_json(scan, [&out](const std::string& part) { return out += part, true; });
        return out;
    }
    std::string out = "{\"source\": " + json_string(scan.source);
    if (const std::string reason = incomplete_reason(scan); !reason.empty())
        out += ", \"complete\": false, \"reason\": " + json_string(reason);
    out += ", \"sleeps\": [";
    static const std::optional<SleepRecording> none;
    for (size_t i = scan.sleeps.size(); i-- > 0;) {
        if (i + 1 != scan.sleeps.size()) out += ",";
        out += "\n  " + sleep_object(scan.sleeps[i], charge_of(charges, i), i < recordings.size() ? recordings[i] : none);
    }
    out += scan.sleeps.empty() ? "]}\n" : "\n]}\n";
    return out;
}

void fill_charges_from_recordings(std::vector<SleepCharge>& charges, const SleepRecordings& recordings) {
    if (charges.size() < recordings.size()) charges.resize(recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i) {
        SleepCharge& charge = charges[i];
        const std::optional<SleepRecording>& recording = recordings[i];
        if (!recording || !recording->woke || charge.on_ac || charge.before || charge.after) continue;
        const BatteryTotals totals = battery_totals(*recording);
        const double hours = static_cast<double>(recording->post_realtime_ns - recording->pre_realtime_ns) / 3.6e12;
        if (!totals.percent_before || !totals.percent_after || hours <= 0) continue;
        charge.before = totals.percent_before;
        charge.after = totals.percent_after;
        charge.drain_per_hour = (*totals.percent_before - *totals.percent_after) / hours;
    }
}

namespace {

struct SummaryRow {
    std::string machine;
    uint64_t sleeps = 0;
    uint64_t failed = 0;
    size_t not_deepest = 0;
    std::string last;
    std::string drain;
};

// The kept sleeps that did not fail and stayed shallower than the deepest
// state any of them reached.
size_t not_deepest_count(const std::vector<SleepRecord>& sleeps) {
    int deepest = 0;
    for (const SleepRecord& sleep : sleeps) {
        if (!failed(sleep.result)) deepest = std::max(deepest, sleep_depth(sleep));
    }
    size_t count = 0;
    for (const SleepRecord& sleep : sleeps) {
        const int depth = sleep_depth(sleep);
        if (!failed(sleep.result) && depth > 0 && depth < deepest) ++count;
    }
    return count;
}

// "0.5%/h", the median of the known drains; "-" when none is.
std::string median_drain(const std::vector<SleepCharge>& charges) {
    std::vector<double> drains;
    for (const SleepCharge& charge : charges) {
        if (charge.drain_per_hour && std::isfinite(*charge.drain_per_hour)) drains.push_back(*charge.drain_per_hour);
    }
    if (drains.empty()) return "-";
    std::sort(drains.begin(), drains.end());
    const size_t half = drains.size() / 2;
    const double median = drains.size() % 2 ? drains[half] : (drains[half - 1] + drains[half]) / 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%/h", median);
    return text;
}

SummaryRow summary_row(std::string machine, const std::vector<SleepRecord>& sleeps, uint64_t count,
                       uint64_t failed_count, const std::vector<SleepCharge>& charges) {
    SummaryRow row;
    row.machine = terminal_text(machine);
    row.sleeps = count;
    row.failed = failed_count;
    row.not_deepest = not_deepest_count(sleeps);
    row.last = sleeps.empty() ? "-" : terminal_text(listing_time(sleeps.back().start_time, sleeps.back().start));
    row.drain = median_drain(charges);
    return row;
}

// A saved log's file name (the header names the whole path), "standard
// input", or journal files' source as it is.
std::string input_short_name() {
    const LogInput& input = log_input();
    if (input.kind != LogInputKind::saved_log) return log_input_name(input);
    const std::string& path = input.paths.at(0);
    if (path == "-") return "standard input";
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

std::string this_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this machine";
    return name;
}

std::string padded(std::string text, size_t width, bool right) {
    if (text.size() >= width) return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

}  // namespace

std::string sleep_summary(const KernelLogScan& scan, const std::vector<SleepCharge>& charges) {
    std::vector<SummaryRow> rows;
    if (scan.machines.size() > 1) {
        for (const MachineSleeps& machine : scan.machines) {
            const std::string name = machine.hostname.empty() ? machine.machine_id : machine.hostname;
            rows.push_back(summary_row(name, machine.sleeps, machine.sleep_count, machine.failed_sleep_count, {}));
        }
    } else {
        const std::string name = !scan.machines.empty() && !scan.machines[0].hostname.empty() ? scan.machines[0].hostname
                                 : reading_local_machine()                                 ? this_host_name()
                                                                                           : input_short_name();
        rows.push_back(summary_row(name, scan.sleeps, scan.sleep_count, scan.failed_sleep_count, charges));
    }
    const char* const heads[] = {"MACHINE", "SLEEPS", "FAILED", "NOT DEEPEST", "LAST SLEEP", "MEDIAN DRAIN"};
    std::vector<std::array<std::string, 6>> cells;
    cells.push_back({heads[0], heads[1], heads[2], heads[3], heads[4], heads[5]});
    for (const SummaryRow& row : rows) {
        cells.push_back({row.machine, std::to_string(row.sleeps), std::to_string(row.failed),
                         std::to_string(row.not_deepest), row.last, row.drain});
    }
    std::array<size_t, 6> widths{};
    for (const auto& line : cells) {
        for (size_t c = 0; c < 6; ++c) widths[c] = std::max(widths[c], line[c].size());
    }
    std::string out;
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < 6; ++c) {
            // The counts right-aligned under their heads; the last column unpadded.
            const bool count = c >= 1 && c <= 3;
            text += c == 5 ? line[c] : padded(line[c], widths[c], count) + "  ";
        }
        out += text + "\n";
    }
    return out;
}

namespace {

// On a terminal's standard error, the lines read so far, rewritten in place
// and wiped at the end.
void report_on_terminal(const ScanProgress& progress) {
    if (progress.done) {
        std::fputs("\r\033[K", stderr);
    } else {
        std::fprintf(stderr, "\rdozetrack: scanning kernel log... %llu lines read",
                     static_cast<unsigned long long>(progress.lines));
    }
    std::fflush(stderr);
}

}  // namespace

int list_sleeps(const ListingOptions& options) {
    if (isatty(STDERR_FILENO)) set_scan_progress_report(report_on_terminal);
    // upowerd answers while the journal is read; what it could not tell is
    // not the user's concern here: only --verbose says it.
    // Another machine's log has no battery of ours beside it.
    BatteryFetch fetch;
    const bool fetching = reading_local_machine() && start_battery_fetch(fetch);
    SleepHistory history_read = read_sleep_history(sleep_cache_path());
    tell_if_verbose("sleep cache", history_read.cache_error);
    KernelLogScan& scan = history_read.scan;
    std::vector<ChargePoint> history;
    std::string battery_error;
    // A fetch that worked may still have skipped a device it could not read.
    if (fetching) finish_battery_fetch(fetch, history, battery_error);
    tell_if_verbose("battery history", battery_error);
    if (!scan.error.empty() && !reading_local_machine()) {
        std::fputs(("dozetrack: " + scan.error + "\n" + quoted_command_words("journalctl", scan.input_errors)).c_str(),
                   stderr);
        return 1;
    }
    // What the recorder noted shows even when the log lost it or cannot be
    // read; this machine's recordings belong to no other machine's log.
    std::vector<SleepRecording> recorded;
    if (reading_local_machine()) recorded = read_every_recording(recorder_root());
    if (!scan.error.empty()) {
        const std::string text = unreadable_log_text(scan.error, history_read.journal_errors, scan.dmesg_errors);
        std::fputs(text.c_str(), stderr);
        if (recorded.empty()) return 1;
        scan.source = "recorder";
    } else if (scan.source == DMESG_SOURCE.name) {
        std::fputs(hidden_journal_text(history_read.journal_errors).c_str(), stderr);
    }
    if (const std::string reason = incomplete_reason(scan); !reason.empty())
        std::fprintf(stderr, "dozetrack: the list may be incomplete: %s\n", reason.c_str());
    MergedSleeps merged = merge_recordings(scan.sleeps, std::move(recorded));
    scan.sleeps = std::move(merged.sleeps);
    // A sleep only the recorder saw counts as the log's do (--summary).
    for (const SleepRecord& sleep : scan.sleeps) {
        if (sleep.line != 0) continue;
        ++scan.sleep_count;
        if (failed(sleep.result)) ++scan.failed_sleep_count;
    }
    std::vector<SleepCharge> charges = charges_of_sleeps(history, scan.sleeps);
    fill_charges_from_recordings(charges, merged.recordings);
    const size_t width = options.wide ? 0 : listing_width(STDOUT_FILENO);
    // What of the named journal files could not be read is said, not hidden.
    for (size_t at = 0; at < scan.input_skipped.size();) {
        const size_t end = std::min(scan.input_skipped.find('\n', at), scan.input_skipped.size());
        std::fprintf(stderr, "dozetrack: left out %s\n",
                     terminal_text(std::string_view(scan.input_skipped).substr(at, end - at)).c_str());
        at = end + 1;
    }
    errno = 0;
    const std::function<bool(const std::string&)> put = [](const std::string& part) {
        return std::fwrite(part.data(), 1, part.size(), stdout) == part.size();
    };
    // The table of another log says whose it is.
    const std::string whose = reading_local_machine() ? "" : "sleeps in " + scan.source + "\n";
    bool written = false;
    if (scan.machines.size() > 1 && options.json) {
        written = put_machines_json(scan, put);  // a machine at a time, never the whole text at once
    } else if (scan.machines.size() > 1 && !options.summary) {
        written = put(whose) && put_machine_tables(scan, width, put);
    } else {
        std::string text = options.json      ? sleep_json(scan, charges, merged.recordings)
                           : options.summary ? sleep_summary(scan, charges)
                                             : sleep_table(scan, charges, width);
        if (!options.json && (!scan.sleeps.empty() || options.summary)) text.insert(0, whose);
        written = put(text);
    }
    if (written && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "dozetrack: cannot write the list: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

#include "window/sleep_details.h"

#include <cstdio>

#include "log/sleep_text.h"

namespace {

// The local time when the wall clock is known, else the time since boot
// of a dmesg stamp, else the stamp.
std::string moment_text(const std::optional<double>& time, const std::string& stamp) {
    if (time) return iso_local_time(*time);
    const std::string since_boot = since_boot_text(stamp);
    if (!since_boot.empty()) return since_boot + " (no date in the log)";
    return stamp.empty() ? "-" : stamp;
}

std::string asleep_words(const SleepRecord& sleep) {
    if (!sleep.asleep_seconds) return "unknown";
    const std::string from = asleep_from_text(sleep.asleep_from);
    return asleep_text(sleep.asleep_seconds) + (from.empty() ? "" : " (by the " + from + ")");
}

}  // namespace

std::vector<DetailField> sleep_detail_fields(const SleepRecord& sleep, const SleepCharge& charge,
                                             const std::string& source) {
    std::vector<DetailField> fields;
    fields.push_back({"When", when_text(sleep)});
    fields.push_back({"Began", moment_text(sleep.start_time, sleep.start)});
    const bool woke = sleep.end_time || !sleep.end.empty();
    fields.push_back({"Woke", woke ? moment_text(sleep.end_time, sleep.end) : "no wake recorded"});
    fields.push_back({"Asleep", asleep_words(sleep)});
    fields.push_back({"Kind", kind_text(sleep.kind)});
    fields.push_back({"State", sleep.state.empty() ? "not printed" : sleep.state});
    fields.push_back({"Result", outcome_text(sleep)});
    if (sleep.hardware_sleep_share) {
        char share[64];
        std::snprintf(share, sizeof share, "%.0f%% of the time asleep (the sleep recorder's count)",
                      *sleep.hardware_sleep_share * 100.0);
        fields.push_back({"HW sleep", share});
    }
    const std::string battery = charge_text(charge);
    fields.push_back({"Battery", battery.empty() ? "no history around this sleep" : battery});
    if (sleep.line > 0) fields.push_back({"Log line", std::to_string(sleep.line)});
    if (!source.empty()) fields.push_back({"Log", source});
    return fields;
}

std::string sleep_details_text(const SleepDetails& details, bool with_lines) {
    std::string text;
    for (const DetailField& field : details.fields) text += field.name + ": " + field.value + "\n";
    if (!with_lines) return text;
    text += "Log lines:";
    text += details.lines.empty() ? " " + details.lines_note + "\n" : "\n";
    for (const NumberedLine& line : details.lines) text += "  " + std::to_string(line.number) + "  " + line.text + "\n";
    return text;
}

std::vector<std::string> wrap_to_width(const std::string& text, int32_t room, const TextMeasure& measure) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        // The longest piece from `at` that fits (one byte at least); a core
        // font's text is as wide as its bytes added up.
        size_t end = at + 1;
        int32_t width = measure(std::string_view(text).substr(at, 1));
        while (end < text.size()) {
            width += measure(std::string_view(text).substr(end, 1));
            if (width > room) break;
            ++end;
        }
        if (end < text.size()) {
            const size_t space = text.rfind(' ', end - 1);
            if (space != std::string::npos && space >= at && space - at >= (end - at) / 2) end = space + 1;
        }
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

std::vector<std::vector<std::string>> sleep_detail_rows(const SleepDetails& details, int32_t room,
                                                        const TextMeasure& measure) {
    std::vector<std::vector<std::string>> rows;
    auto add = [&](const std::string& first, const std::string& text) {
        const std::vector<std::string> pieces = wrap_to_width(text, room, measure);
        for (size_t i = 0; i < pieces.size(); ++i) rows.push_back({i == 0 ? first : "", pieces[i]});
    };
    for (const DetailField& field : details.fields) add(field.name, field.value);
    rows.push_back({"", ""});
    add("Log lines", details.lines.empty() ? details.lines_note
                      : details.lines.size() == 1 ? "1 line of the attempt"
                                                  : std::to_string(details.lines.size()) + " lines of the attempt");
    for (const NumberedLine& line : details.lines) add(std::to_string(line.number), line.text);
    return rows;
}

#include "recorder/sleep_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace {

constexpr size_t MAX_WAKE_SOURCES = 32;

std::optional<uint64_t> growth(const std::optional<uint64_t>& before, const std::optional<uint64_t>& after) {
    if (!before || !after || *after < *before) return std::nullopt;
    return *after - *before;
}

// The hardware-sleep time of one sleep: last_hw_sleep where it can be
// trusted, else the LPIT counter's growth. Both count low-power S0 only,
// so a deep sleep or a hibernation has none to tell.
void fill_hardware_sleep(const SleepReadings& pre, const SleepReadings& post, SleepRecording& recording) {
    const std::string& effective = recording.step.empty() ? recording.operation : recording.step;
    if (effective == "hibernate") return;
    if (!post.mem_sleep.empty() && post.mem_sleep != "s2idle") return;
    const std::optional<uint64_t> lpit = growth(pre.lpit_system_us, post.lpit_system_us);
    if (post.last_hw_sleep_us) {
        uint64_t value = *post.last_hw_sleep_us;
        // last_hw_sleep is set at each resume that reports it, and
        // total_hw_sleep grows by the same: no growth, no report this time.
        if (const std::optional<uint64_t> total = growth(pre.total_hw_sleep_us, post.total_hw_sleep_us);
            total && *total == 0)
            value = 0;
        const uint64_t asleep_us = recording.asleep_ns ? static_cast<uint64_t>(*recording.asleep_ns / 1000) : 0;
        if (asleep_us >= HW_SLEEP_WRAP_US && value < HW_SLEEP_WRAP_US) {
            recording.hardware_sleep_wrapped = true;
            // A wrap lands on 0 once in 2^32: a long sleep's 0 is "never
            // reached" (AMD's counter is 64 bits and says 0 so), unless
            // LPIT tells otherwise.
            if (!lpit && value == 0) {
                recording.hardware_sleep_wrapped = false;
                recording.hardware_sleep_us = 0;
                recording.hardware_sleep_from = HardwareSleepFrom::last_hw_sleep;
                return;
            }
            if (!lpit) return;
            recording.hardware_sleep_us = lpit;
            recording.hardware_sleep_from = HardwareSleepFrom::lpit;
            return;
        }
        recording.hardware_sleep_us = value;
        recording.hardware_sleep_from = HardwareSleepFrom::last_hw_sleep;
        return;
    }
    if (lpit) {
        recording.hardware_sleep_us = lpit;
        recording.hardware_sleep_from = HardwareSleepFrom::lpit;
    }
}

std::vector<WakeSourceRise> risen_sources(const SleepReadings& pre, const SleepReadings& post) {
    std::map<std::string, const WakeupCounts*> before;
    for (const WakeupCounts& counts : pre.wakeup_sources) before.emplace(counts.name, &counts);
    std::vector<WakeSourceRise> risen;
    for (const WakeupCounts& after : post.wakeup_sources) {
        const auto found = before.find(after.name);
        if (found == before.end()) continue;  // new since `pre`: nothing to compare
        const WakeupCounts& old = *found->second;
        WakeSourceRise rise{.name = after.name};
        if (after.event_count > old.event_count) rise.events = after.event_count - old.event_count;
        if (after.wakeup_count > old.wakeup_count) rise.wakeups = after.wakeup_count - old.wakeup_count;
        if (rise.events || rise.wakeups || after.active_count > old.active_count) risen.push_back(rise);
        before.erase(found);  // a name listed twice is counted once
    }
    std::sort(risen.begin(), risen.end(), [](const WakeSourceRise& a, const WakeSourceRise& b) {
        if (a.wakeups != b.wakeups) return a.wakeups > b.wakeups;
        if (a.events != b.events) return a.events > b.events;
        return a.name < b.name;
    });
    if (risen.size() > MAX_WAKE_SOURCES) risen.resize(MAX_WAKE_SOURCES);
    return risen;
}

std::vector<BatteryChange> battery_changes(const SleepReadings& pre, const SleepReadings& post) {
    std::vector<BatteryChange> changes;
    for (const BatteryReading& after : post.batteries) {
        for (const BatteryReading& before : pre.batteries) {
            if (before.name != after.name || before.unit != after.unit) continue;
            changes.push_back({.name = after.name, .unit = after.unit, .before = before.now, .after = after.now,
                               .full = after.full ? after.full : before.full});
            break;
        }
    }
    return changes;
}

std::vector<BatteryChange> batteries_before(const SleepReadings& pre) {
    std::vector<BatteryChange> changes;
    for (const BatteryReading& battery : pre.batteries)
        changes.push_back({.name = battery.name, .unit = battery.unit, .before = battery.now, .after = battery.now,
                           .full = battery.full});
    return changes;
}

// --- Fields ---------------------------------------------------------------

const char* unit_word(BatteryUnit unit) { return unit == BatteryUnit::energy ? "energy" : "charge"; }

std::optional<BatteryUnit> unit_of(const std::string& word) {
    if (word == "energy") return BatteryUnit::energy;
    if (word == "charge") return BatteryUnit::charge;
    return std::nullopt;
}

const char* from_word(HardwareSleepFrom from) {
    switch (from) {
    case HardwareSleepFrom::last_hw_sleep: return "last_hw_sleep";
    case HardwareSleepFrom::lpit: return "lpit";
    case HardwareSleepFrom::none: break;
    }
    return "";
}

template <typename Number>
void add_number(RecordFields& fields, const char* key, const std::optional<Number>& value) {
    if (value) fields.emplace_back(key, std::to_string(*value));
}

void add_text(RecordFields& fields, const char* key, const std::string& value) {
    if (!value.empty()) fields.emplace_back(key, value);
}

std::optional<int64_t> signed_of(const std::string& text) { return signed_number(text); }

std::optional<uint64_t> unsigned_of(const std::string& text) { return unsigned_number(text); }

std::optional<int64_t> signed_field(const RecordFields& fields, const char* key) {
    const std::string* value = find_field(fields, key);
    return value ? signed_of(*value) : std::nullopt;
}

std::optional<uint64_t> unsigned_field(const RecordFields& fields, const char* key) {
    const std::string* value = find_field(fields, key);
    return value ? unsigned_of(*value) : std::nullopt;
}

std::string text_field(const RecordFields& fields, const char* key) {
    const std::string* value = find_field(fields, key);
    return value ? *value : std::string();
}

std::string optional_text(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "-"; }

}  // namespace

SleepRecording recording_between(const SleepReadings& pre, const SleepReadings& post,
                                 const std::string& operation, const std::string& step) {
    SleepRecording recording;
    recording.operation = operation;
    recording.step = step;
    recording.boot_id = post.boot_id;
    recording.pre_realtime_ns = pre.realtime_ns;
    recording.post_realtime_ns = post.realtime_ns;
    recording.pre_monotonic_ns = pre.monotonic_ns;
    const int64_t asleep = (post.boottime_ns - post.monotonic_ns) - (pre.boottime_ns - pre.monotonic_ns);
    if (pre.boot_id == post.boot_id && asleep >= 0) recording.asleep_ns = asleep;
    recording.mem_sleep = pre.mem_sleep;
    fill_hardware_sleep(pre, post, recording);
    recording.wake_irq = post.wake_irq;
    recording.wake_irq_name = post.wake_irq_name;
    recording.wake_sources = risen_sources(pre, post);
    recording.batteries = battery_changes(pre, post);
    recording.success_growth = growth(pre.success, post.success);
    recording.fail_growth = growth(pre.fail, post.fail);
    return recording;
}

SleepRecording attempt_of(const SleepReadings& pre, const std::string& operation, const std::string& step) {
    SleepRecording recording;
    recording.woke = false;
    recording.operation = operation;
    recording.step = step;
    recording.boot_id = pre.boot_id;
    recording.pre_realtime_ns = pre.realtime_ns;
    recording.pre_monotonic_ns = pre.monotonic_ns;
    recording.mem_sleep = pre.mem_sleep;
    recording.batteries = batteries_before(pre);
    return recording;
}

std::optional<double> hardware_sleep_share(const SleepRecording& recording) {
    if (!recording.hardware_sleep_us || !recording.asleep_ns || *recording.asleep_ns <= 0) return std::nullopt;
    const double share = static_cast<double>(*recording.hardware_sleep_us) * 1000.0 /
                         static_cast<double>(*recording.asleep_ns);
    return std::clamp(share, 0.0, 1.0);
}

BatteryTotals battery_totals(const SleepRecording& recording) {
    BatteryTotals totals;
    double energy_before = 0, energy_after = 0, charge_before = 0, charge_after = 0;
    double full_sum = 0, now_before = 0, now_after = 0;
    bool energy = false, charge = false, full_known = !recording.batteries.empty();
    for (const BatteryChange& battery : recording.batteries) {
        const double before = static_cast<double>(battery.before) / 1e6;
        const double after = static_cast<double>(battery.after) / 1e6;
        if (battery.unit == BatteryUnit::energy) {
            energy = true;
            energy_before += before;
            energy_after += after;
        } else {
            charge = true;
            charge_before += before;
            charge_after += after;
        }
        if (!battery.full || *battery.full <= 0) full_known = false;
        else full_sum += static_cast<double>(*battery.full) / 1e6;
        now_before += before;
        now_after += after;
    }
    if (energy && !charge) totals.energy_before_wh = energy_before, totals.energy_after_wh = energy_after;
    if (charge && !energy) totals.charge_before_ah = charge_before, totals.charge_after_ah = charge_after;
    // A percentage of one sum only means something in one unit.
    if (full_known && energy != charge && full_sum > 0) {
        totals.percent_before = std::clamp(now_before / full_sum * 100.0, 0.0, 100.0);
        totals.percent_after = std::clamp(now_after / full_sum * 100.0, 0.0, 100.0);
    }
    return totals;
}

std::string encode_recording(const SleepRecording& recording) {
    RecordFields fields;
    fields.emplace_back("kind", recording.woke ? "sleep" : "attempt");
    add_text(fields, "operation", recording.operation);
    add_text(fields, "step", recording.step);
    add_text(fields, "boot", recording.boot_id);
    fields.emplace_back("pre", std::to_string(recording.pre_realtime_ns));
    if (recording.woke) fields.emplace_back("post", std::to_string(recording.post_realtime_ns));
    fields.emplace_back("pre_monotonic", std::to_string(recording.pre_monotonic_ns));
    add_number(fields, "asleep", recording.asleep_ns);
    add_number(fields, "hw_sleep", recording.hardware_sleep_us);
    add_text(fields, "hw_sleep_from", from_word(recording.hardware_sleep_from));
    if (recording.hardware_sleep_wrapped) fields.emplace_back("hw_sleep_wrapped", "1");
    add_text(fields, "mem_sleep", recording.mem_sleep);
    add_number(fields, "wake_irq", recording.wake_irq);
    add_text(fields, "wake_irq_name", recording.wake_irq_name);
    std::vector<std::vector<std::string>> sources;
    for (const WakeSourceRise& rise : recording.wake_sources)
        sources.push_back({rise.name, std::to_string(rise.events), std::to_string(rise.wakeups)});
    add_text(fields, "wake_sources", join_items(sources));
    std::vector<std::vector<std::string>> batteries;
    for (const BatteryChange& battery : recording.batteries)
        batteries.push_back({battery.name, unit_word(battery.unit), std::to_string(battery.before),
                             std::to_string(battery.after), optional_text(battery.full)});
    add_text(fields, "batteries", join_items(batteries));
    add_number(fields, "success", recording.success_growth);
    add_number(fields, "fail", recording.fail_growth);
    return encode_record_line(fields);
}

std::optional<SleepRecording> decode_recording(const RecordFields& fields) {
    SleepRecording recording;
    const std::string kind = text_field(fields, "kind");
    if (kind != "sleep" && kind != "attempt") return std::nullopt;
    recording.woke = kind == "sleep";
    const std::optional<int64_t> pre = signed_field(fields, "pre");
    const std::optional<int64_t> post = signed_field(fields, "post");
    if (!pre || (recording.woke && !post)) return std::nullopt;
    recording.pre_realtime_ns = *pre;
    recording.post_realtime_ns = post.value_or(0);
    recording.pre_monotonic_ns = signed_field(fields, "pre_monotonic").value_or(0);
    recording.operation = text_field(fields, "operation");
    recording.step = text_field(fields, "step");
    recording.boot_id = text_field(fields, "boot");
    recording.asleep_ns = signed_field(fields, "asleep");
    recording.hardware_sleep_us = unsigned_field(fields, "hw_sleep");
    const std::string from = text_field(fields, "hw_sleep_from");
    recording.hardware_sleep_from = from == "last_hw_sleep" ? HardwareSleepFrom::last_hw_sleep
                                    : from == "lpit"        ? HardwareSleepFrom::lpit
                                                            : HardwareSleepFrom::none;
    recording.hardware_sleep_wrapped = text_field(fields, "hw_sleep_wrapped") == "1";
    recording.mem_sleep = text_field(fields, "mem_sleep");
    if (const std::optional<int64_t> irq = signed_field(fields, "wake_irq"))
        recording.wake_irq = static_cast<int32_t>(*irq);
    recording.wake_irq_name = text_field(fields, "wake_irq_name");
    for (const auto& parts : split_items(text_field(fields, "wake_sources"))) {
        if (parts.size() != 3) return std::nullopt;
        recording.wake_sources.push_back({.name = parts[0],
                                          .events = unsigned_of(parts[1]).value_or(0),
                                          .wakeups = unsigned_of(parts[2]).value_or(0)});
    }
    for (const auto& parts : split_items(text_field(fields, "batteries"))) {
        if (parts.size() != 5) return std::nullopt;
        const std::optional<BatteryUnit> unit = unit_of(parts[1]);
        const std::optional<int64_t> before = signed_of(parts[2]);
        const std::optional<int64_t> after = signed_of(parts[3]);
        if (!unit || !before || !after) return std::nullopt;
        recording.batteries.push_back(
            {.name = parts[0], .unit = *unit, .before = *before, .after = *after, .full = signed_of(parts[4])});
    }
    recording.success_growth = unsigned_field(fields, "success");
    recording.fail_growth = unsigned_field(fields, "fail");
    return recording;
}

std::string encode_pending(const PendingStep& pending) {
    const SleepReadings& r = pending.readings;
    RecordFields fields;
    fields.emplace_back("kind", "pre");
    add_text(fields, "operation", pending.operation);
    add_text(fields, "step", pending.step);
    add_text(fields, "boot", r.boot_id);
    fields.emplace_back("boottime", std::to_string(r.boottime_ns));
    fields.emplace_back("monotonic", std::to_string(r.monotonic_ns));
    fields.emplace_back("realtime", std::to_string(r.realtime_ns));
    add_number(fields, "success", r.success);
    add_number(fields, "fail", r.fail);
    add_number(fields, "last_hw_sleep", r.last_hw_sleep_us);
    add_number(fields, "total_hw_sleep", r.total_hw_sleep_us);
    add_number(fields, "lpit_system", r.lpit_system_us);
    add_number(fields, "lpit_cpu", r.lpit_cpu_us);
    add_text(fields, "mem_sleep", r.mem_sleep);
    std::vector<std::vector<std::string>> sources;
    for (const WakeupCounts& counts : r.wakeup_sources)
        sources.push_back({counts.name, std::to_string(counts.event_count), std::to_string(counts.wakeup_count),
                           std::to_string(counts.active_count)});
    add_text(fields, "wakeup_sources", join_items(sources));
    std::vector<std::vector<std::string>> batteries;
    for (const BatteryReading& battery : r.batteries)
        batteries.push_back({battery.name, unit_word(battery.unit), std::to_string(battery.now),
                             optional_text(battery.full)});
    add_text(fields, "batteries", join_items(batteries));
    return encode_record_line(fields);
}

std::optional<PendingStep> decode_pending(const RecordFields& fields) {
    if (text_field(fields, "kind") != "pre") return std::nullopt;
    PendingStep pending;
    SleepReadings& r = pending.readings;
    const std::optional<int64_t> boottime = signed_field(fields, "boottime");
    const std::optional<int64_t> monotonic = signed_field(fields, "monotonic");
    const std::optional<int64_t> realtime = signed_field(fields, "realtime");
    if (!boottime || !monotonic || !realtime) return std::nullopt;
    r.boottime_ns = *boottime;
    r.monotonic_ns = *monotonic;
    r.realtime_ns = *realtime;
    pending.operation = text_field(fields, "operation");
    pending.step = text_field(fields, "step");
    r.boot_id = text_field(fields, "boot");
    r.success = unsigned_field(fields, "success");
    r.fail = unsigned_field(fields, "fail");
    r.last_hw_sleep_us = unsigned_field(fields, "last_hw_sleep");
    r.total_hw_sleep_us = unsigned_field(fields, "total_hw_sleep");
    r.lpit_system_us = unsigned_field(fields, "lpit_system");
    r.lpit_cpu_us = unsigned_field(fields, "lpit_cpu");
    r.mem_sleep = text_field(fields, "mem_sleep");
    for (const auto& parts : split_items(text_field(fields, "wakeup_sources"))) {
        if (parts.size() != 4) return std::nullopt;
        r.wakeup_sources.push_back({.name = parts[0],
                                    .event_count = unsigned_of(parts[1]).value_or(0),
                                    .wakeup_count = unsigned_of(parts[2]).value_or(0),
                                    .active_count = unsigned_of(parts[3]).value_or(0)});
    }
    for (const auto& parts : split_items(text_field(fields, "batteries"))) {
        if (parts.size() != 4) return std::nullopt;
        const std::optional<BatteryUnit> unit = unit_of(parts[1]);
        const std::optional<int64_t> now = signed_of(parts[2]);
        if (!unit || !now) return std::nullopt;
        BatteryReading battery;
        battery.name = parts[0];
        battery.unit = *unit;
        battery.now = *now;
        battery.full = signed_of(parts[3]);
        r.batteries.push_back(std::move(battery));
    }
    return pending;
}

#include "recorder/sleep_readings.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "recorder/record_line.h"

namespace {

// Bounds a hostile or broken tree cannot push past.
constexpr size_t MAX_SMALL_FILE = 4096;
constexpr size_t MAX_INTERRUPTS_FILE = 1 << 20;
constexpr size_t MAX_ENTRIES = 1024;

// A whole small file, opened so that it cannot wait (O_NONBLOCK) or leak.
std::optional<std::string> read_text(const std::string& path, size_t limit = MAX_SMALL_FILE) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (text.size() < limit) {
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (got < 0) {
            failed = true;  // ENODATA: pm_wakeup_irq when no IRQ woke the machine
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (failed) return std::nullopt;
    return text;
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::optional<int64_t> read_signed(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    return text ? signed_number(first_line(*text)) : std::nullopt;
}

std::optional<uint64_t> read_unsigned(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    return text ? unsigned_number(first_line(*text)) : std::nullopt;
}

std::string read_line(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    return text ? first_line(*text) : std::string();
}

// The names in a directory, sorted, without "." entries.
std::vector<std::string> entries_of(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
        if (names.size() >= MAX_ENTRIES) break;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The clocks from a test's file, one line "BOOTTIME MONOTONIC REALTIME" in
// nanoseconds; false when it is missing or not of that form.
bool read_clock_file(const std::string& path, SleepReadings& readings) {
    const std::optional<std::string> text = read_text(path);
    if (!text) return false;
    std::istringstream in(first_line(*text));
    long long boottime = 0, monotonic = 0, realtime = 0;
    if (!(in >> boottime >> monotonic >> realtime)) return false;
    readings.boottime_ns = boottime;
    readings.monotonic_ns = monotonic;
    readings.realtime_ns = realtime;
    return true;
}

// "s2idle [deep]" -> "deep".
std::string chosen_word(const std::string& line) {
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return line.substr(open + 1, close - open - 1);
}

void read_wakeup_sources(const std::string& sys, SleepReadings& readings) {
    const std::string base = sys + "/class/wakeup/";
    for (const std::string& entry : entries_of(base)) {
        const std::string dir = base + entry + "/";
        WakeupCounts counts;
        counts.name = read_line(dir + "name");
        const std::optional<uint64_t> events = read_unsigned(dir + "event_count");
        if (counts.name.empty() || !events) continue;
        counts.event_count = *events;
        counts.wakeup_count = read_unsigned(dir + "wakeup_count").value_or(0);
        counts.active_count = read_unsigned(dir + "active_count").value_or(0);
        readings.wakeup_sources.push_back(std::move(counts));
    }
}

// Batteries of the system: a peripheral's (a mouse's, scope "Device") is
// not what the machine drained.
void read_batteries(const std::string& sys, SleepReadings& readings) {
    const std::string base = sys + "/class/power_supply/";
    for (const std::string& entry : entries_of(base)) {
        const std::string dir = base + entry + "/";
        if (read_line(dir + "type") != "Battery" || read_line(dir + "scope") == "Device") continue;
        BatteryReading battery;
        battery.name = entry;
        if (const std::optional<int64_t> energy = read_signed(dir + "energy_now")) {
            battery.now = *energy;
            battery.full = read_signed(dir + "energy_full");
        } else if (const std::optional<int64_t> charge = read_signed(dir + "charge_now")) {
            battery.unit = BatteryUnit::charge;
            battery.now = *charge;
            battery.full = read_signed(dir + "charge_full");
        } else {
            continue;
        }
        battery.power_now = read_signed(dir + "power_now");
        if (const std::optional<int64_t> capacity = read_signed(dir + "capacity"))
            battery.capacity = static_cast<int32_t>(*capacity);
        battery.status = read_line(dir + "status");
        readings.batteries.push_back(std::move(battery));
    }
}

bool all_digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A line is "IRQ: count per CPU, chip, hwirq[-flow], [Level|Edge], actions"
// (kernel/irq/proc.c); the actions are what is left after the hwirq word.
std::string irq_name_in(const std::string& interrupts, int32_t irq) {
    const std::string label = std::to_string(irq) + ":";
    std::istringstream lines(interrupts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != label) continue;
        std::vector<std::string> rest;
        while (words >> word) rest.push_back(word);
        size_t at = 0;
        while (at < rest.size() && all_digits(rest[at])) ++at;  // the counts
        ++at;                                                 // the chip
        if (at < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[at][0])) || rest[at][0] == '-'))
            ++at;  // "9-fasteoi", "30", "-edge"
        if (at < rest.size() && (rest[at] == "Level" || rest[at] == "Edge")) ++at;
        if (at < rest.size() && rest[at][0] == '-') ++at;
        std::string name;
        for (; at < rest.size(); ++at) name += (name.empty() ? "" : " ") + rest[at];
        return name;
    }
    return "";
}

std::string read_boot_id(const std::string& root) { return read_line(root + "/proc/sys/kernel/random/boot_id"); }

SleepReadings read_sleep_readings(const std::string& root) {
    SleepReadings readings;
    if (!read_clock_file(root + "/clocks", readings)) {
        readings.boottime_ns = clock_ns(CLOCK_BOOTTIME);
        readings.monotonic_ns = clock_ns(CLOCK_MONOTONIC);
        readings.realtime_ns = clock_ns(CLOCK_REALTIME);
    }
    const std::string sys = root + "/sys";
    const std::string proc = root + "/proc";
    readings.boot_id = read_boot_id(root);
    const std::string stats = sys + "/power/suspend_stats/";
    readings.success = read_unsigned(stats + "success");
    readings.fail = read_unsigned(stats + "fail");
    readings.last_hw_sleep_us = read_unsigned(stats + "last_hw_sleep");
    readings.total_hw_sleep_us = read_unsigned(stats + "total_hw_sleep");
    const std::string cpuidle = sys + "/devices/system/cpu/cpuidle/";
    readings.lpit_system_us = read_unsigned(cpuidle + "low_power_idle_system_residency_us");
    readings.lpit_cpu_us = read_unsigned(cpuidle + "low_power_idle_cpu_residency_us");
    readings.mem_sleep = chosen_word(read_line(sys + "/power/mem_sleep"));
    if (const std::optional<int64_t> irq = read_signed(sys + "/power/pm_wakeup_irq"); irq && *irq > 0) {
        readings.wake_irq = static_cast<int32_t>(*irq);
        if (const std::optional<std::string> interrupts = read_text(proc + "/interrupts", MAX_INTERRUPTS_FILE))
            readings.wake_irq_name = irq_name_in(*interrupts, *readings.wake_irq);
    }
    read_wakeup_sources(sys, readings);
    read_batteries(sys, readings);
    return readings;
}

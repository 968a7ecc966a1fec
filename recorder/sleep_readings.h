#pragma once
// What the kernel keeps about sleeping, read at one moment: the clocks,
// /sys/power/suspend_stats, the LPIT residency counters, the wake IRQ, the
// wakeup sources' counters and the batteries. sysfs and procfs only, so no
// read can wait on a device; a missing file leaves its value unknown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The counters of one wakeup source under /sys/class/wakeup/.
struct WakeupCounts {
    std::string name;
    uint64_t event_count = 0;
    uint64_t wakeup_count = 0;
    uint64_t active_count = 0;
};

enum class BatteryUnit : uint8_t { energy, charge };  // µWh or µAh

// One battery under /sys/class/power_supply/ (type "Battery").
struct BatteryReading {
    std::string name;
    BatteryUnit unit = BatteryUnit::energy;
    int64_t now = 0;                  // energy_now or charge_now
    std::optional<int64_t> full;      // energy_full or charge_full
    std::optional<int64_t> power_now; // µW
    std::optional<int32_t> capacity;  // percent
    std::string status;               // "Discharging", "Charging", ...
};

struct SleepReadings {
    int64_t boottime_ns = 0;
    int64_t monotonic_ns = 0;
    int64_t realtime_ns = 0;
    std::string boot_id;
    std::optional<uint64_t> success;
    std::optional<uint64_t> fail;
    std::optional<uint64_t> last_hw_sleep_us;
    std::optional<uint64_t> total_hw_sleep_us;
    std::optional<uint64_t> lpit_system_us;
    std::optional<uint64_t> lpit_cpu_us;
    std::string mem_sleep;            // the bracketed choice of /sys/power/mem_sleep
    std::optional<int32_t> wake_irq;  // /sys/power/pm_wakeup_irq
    std::string wake_irq_name;        // its actions as /proc/interrupts names them
    std::vector<WakeupCounts> wakeup_sources;
    std::vector<BatteryReading> batteries;
};

// Everything above, below `root` ("" for the real system): root/sys,
// root/proc, and the three clocks from root/clocks when that file exists.
SleepReadings read_sleep_readings(const std::string& root);

// The boot ID alone: root/proc/sys/kernel/random/boot_id.
std::string read_boot_id(const std::string& root);

// The action names of IRQ `irq` in a /proc/interrupts text: "acpi",
// "i8042, serio"; empty when the line is missing or names none.
std::string irq_name_in(const std::string& interrupts, int32_t irq);

// The recorder's line format and the names it reads: what a sysfs name may
// hold comes back whole, and /proc/interrupts gives each IRQ's actions.
#include "recorder/record_line.h"
#include "recorder/sleep_readings.h"
#include "recorder/sleep_recording.h"

namespace {

TEST(RecordLine, HostileNamesComeBackWhole) {
    SleepRecording recording;
    recording.operation = "suspend";
    recording.pre_realtime_ns = -5;
    recording.post_realtime_ns = 7;
    recording.wake_irq = 9;
    recording.wake_irq_name = "i8042, serio %1";
    recording.wake_sources = {{.name = "a b=c,d:e%f\n\x01\xff", .events = 3, .wakeups = 1}, {.name = "", .events = 1}};
    recording.batteries = {{.name = "BAT:0,x", .unit = BatteryUnit::charge, .before = 10, .after = 9, .full = {}}};
    const std::string line = encode_recording(recording);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const std::optional<RecordFields> fields = decode_record_line(line);
    ASSERT_TRUE(fields);
    const std::optional<SleepRecording> back = decode_recording(*fields);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wake_irq_name, recording.wake_irq_name);
    ASSERT_EQ(back->wake_sources.size(), 2u);
    EXPECT_EQ(back->wake_sources[0].name, recording.wake_sources[0].name);
    EXPECT_EQ(back->wake_sources[0].events, 3u);
    EXPECT_EQ(back->wake_sources[1].name, "");
    ASSERT_EQ(back->batteries.size(), 1u);
    EXPECT_EQ(back->batteries[0].name, "BAT:0,x");
    EXPECT_EQ(back->batteries[0].unit, BatteryUnit::charge);
    EXPECT_FALSE(back->batteries[0].full);
    EXPECT_EQ(back->pre_realtime_ns, -5);
}

TEST(RecordLine, EveryCutOrChangedByteIsRefused) {
    const std::string line = encode_record_line({{"kind", "sleep"}, {"pre", "1"}, {"post", "2"}});
    ASSERT_TRUE(decode_record_line(line));
    for (size_t cut = 0; cut + 1 < line.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decode_record_line(line.substr(0, cut)));
        std::string changed = line;
        changed[cut] = static_cast<char>(changed[cut] ^ 0x20);
        EXPECT_FALSE(decode_record_line(changed));
    }
}

TEST(InterruptNames, ActionsAfterTheChipAndFlow) {
    const std::string interrupts =
        "           CPU0       CPU1\n"
        "  1:          0        912  IR-IO-APIC    1-edge      i8042\n"
        "  9:          0       6044  IR-IO-APIC    9-fasteoi   acpi\n"
        " 12:          4          0  IO-APIC   12-edge      i8042, serio_raw\n"
        " 29:      12345        678     GICv3  30 Level     arch_timer\n"
        "124:          0      48211  IR-PCI-MSI-0000:00:14.0    0-edge      xhci_hcd\n"
        " 40:          0          0  IR-IO-APIC   40-fasteoi\n"
        "NMI:          1          1   Non-maskable interrupts\n";
    struct Case {
        int32_t irq;
        const char* name;
    };
    const Case cases[] = {{1, "i8042"},  {9, "acpi"}, {12, "i8042, serio_raw"}, {29, "arch_timer"},
                          {124, "xhci_hcd"}, {40, ""}, {7, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.irq);
        EXPECT_EQ(irq_name_in(interrupts, c.irq), c.name);
    }
}

}  // namespace

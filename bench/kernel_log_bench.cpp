// Kernel log scanning speed: the block reader against the plain fgets reading.
//
//   kernel_log_bench                      Google Benchmark over an in-memory log
//   kernel_log_bench --generate BYTES [journal]
//                                         writes a dmesg-style (or journal-style) log to stdout
//   kernel_log_bench --parse [--reference] parses stdin, prints the event count
//
// The last two serve bench/parser_vs_grep.sh, which times them through a pipe
// beside grep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log/kernel_log_parser.h"
#include "tests/log/kernel_log_reference.h"
#include "tests/log/kernel_log_stream.h"

namespace {

// Messages as a busy machine logs them, near misses of the markers included.
const char* const ORDINARY[] = {
    "usb 1-1: new high-speed USB device number 3 using xhci_hcd",
    "ata1: SATA link up 6.0 Gbps (SStatus 133 SControl 300)",
    "EXT4-fs (nvme0n1p2): mounted filesystem with ordered data mode",
    "PM: suspend_late",
    "PM: hibernation: Registered nosave memory",
    "ACPI: PM: Registering ACPI NVS region [mem 0x7ae6e000-0x7b0f5fff] (2651136 bytes)",
    "audit: type=1400 audit(1700000000.123:42): apparmor=\"STATUS\"",
    "e1000e 0000:00:1f.6 eno1: NIC Link is Up 1000 Mbps Full Duplex",
    "Bluetooth: hci0: Waiting for firmware download to complete",
    "iwlwifi 0000:02:00.0: loaded firmware version 77.2dda880d.0",
    "pci 0000:00:02.0: vgaarb: setting as boot VGA device",
    "Restarting kernel threads",
    "nvme nvme0: 8/0/0 default/read/poll queues",
    "systemd[1]: Started Journal Service.",
};
const char* const MARKER_MESSAGES[] = {
    "PM: suspend entry (deep)", "PM: suspend exit", "ACPI: PM: Waking up from system sleep state S3",
    "Restarting tasks ... done.", "suspending console(s) (use no_console_suspend to debug)",
    "PM: suspending", "PM: resume devices took 0.120 seconds",
};
const char* const FILLER[] = {" ok", " [mem 0x0000]", " flags=0x2", " done", " (rev 01)", " id 8086:a0f0"};

enum class LogStyle { dmesg, journal };

// The line's start: "[  1234.567890] " as dmesg prints it, or the journal's
// "Dec 21 10:11:12 host kernel: ".
void line_stamp(LogStyle style, double seconds, char (&stamp)[64]) {
    if (style == LogStyle::dmesg) {
        std::snprintf(stamp, sizeof stamp, "[%12.6f] ", seconds);
        return;
    }
    const long whole = static_cast<long>(seconds);
    std::snprintf(stamp, sizeof stamp, "Dec %2ld %02ld:%02ld:%02ld workstation kernel: ", 1 + whole / 86400 % 28,
                  whole / 3600 % 24, whole / 60 % 60, whole % 60);
}

// Lines of 40 to 160 characters after the stamp dmesg prints, about one
// marker line in a thousand.
std::string generate_log(size_t bytes, LogStyle style = LogStyle::dmesg) {
    std::mt19937_64 random(1);
    std::string log;
    log.reserve(bytes + 256);
    double seconds = 0.0;
    char stamp[64];
    while (log.size() < bytes) {
        seconds += 0.000731;
        line_stamp(style, seconds, stamp);
        std::string line = stamp;
        bool marker = random() % 1000 == 0;
        line += marker ? MARKER_MESSAGES[random() % std::size(MARKER_MESSAGES)]
                       : ORDINARY[random() % std::size(ORDINARY)];
        const size_t prefix = std::strlen(stamp) - 15;  // what the journal's stamp adds
        size_t length = prefix + 40 + random() % 121;
        while (line.size() < length) line += FILLER[random() % std::size(FILLER)];
        if (line.size() > prefix + 160) line.resize(prefix + 160);
        log += line;
        log += '\n';
    }
    return log;
}

int write_generated(const char* bytes_text, LogStyle style) {
    std::string log = generate_log(std::strtoull(bytes_text, nullptr, 10), style);
    return std::fwrite(log.data(), 1, log.size(), stdout) == log.size() ? 0 : 1;
}

int parse_stdin(bool use_reference) {
    std::vector<KernelLogEvent> events;
    int32_t count = use_reference ? reference::parse_kernel_log(stdin, events)
                                  : parse_kernel_log(stdin, events);
    std::printf("%d\n", count);
    return 0;
}

const std::string& bench_log() {
    static const std::string log = generate_log(64 << 20);  // main thread only
    return log;
}

template <typename Parse>
void run_over_log(benchmark::State& state, Parse parse) {
    const std::string& log = bench_log();
    for (auto _ : state) {
        FILE* stream = fmemopen(const_cast<char*>(log.data()), log.size(), "r");
        std::vector<KernelLogEvent> events;
        benchmark::DoNotOptimize(parse(stream, events));
        std::fclose(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}

void BM_BlockReader(benchmark::State& state) {
    KernelLogReading reading{.block_bytes = static_cast<size_t>(state.range(0))};
    run_over_log(state, [&](FILE* stream, std::vector<KernelLogEvent>& events) {
        return parse_kernel_log(stream, events, reading);
    });
}
BENCHMARK(BM_BlockReader)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FgetsReference(benchmark::State& state) {
    run_over_log(state, [](FILE* stream, std::vector<KernelLogEvent>& events) {
        return reference::parse_kernel_log(stream, events);
    });
}
BENCHMARK(BM_FgetsReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--generate") == 0) {
        const bool journal = argc == 4 && std::strcmp(argv[3], "journal") == 0;
        return write_generated(argv[2], journal ? LogStyle::journal : LogStyle::dmesg);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--parse") == 0)
        return parse_stdin(argc == 3 && std::strcmp(argv[2], "--reference") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

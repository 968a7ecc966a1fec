#pragma once
// The built-in sample log of two suspend cycles, shown through the real parser.
#include <array>
#include <string>

#include "log/kernel_log_parser.h"

// The seven lines, each written with a line feed after it.
inline constexpr std::array<const char*, 7> SAMPLE_KERNEL_LOG = {
    "[  123.456789] PM: suspend entry (deep)",
    "[  123.457001] suspending console(s) (use no_console_suspend to debug)",
    "[  245.100000] PM: suspend exit",
    "[  245.101000] Restarting tasks ... done.",
    "[  900.000000] PM: suspend entry (s2idle)",
    "[  960.500000] PM: suspend exit",
    "[  960.501000] ACPI: PM: Waking up from system sleep state S3",
};

// One line of the listing on standard output, without its line feed
// (cut to 127 bytes).
std::string example_listing_line(const KernelLogEvent& event);

struct MainWindow;

// Parses the sample (from memory) into the main window and prints the
// listing. Does not redraw. Main thread only.
void show_example_data(MainWindow& state);

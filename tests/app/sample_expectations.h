#pragma once
// What the built-in sample log must turn into: the seven table rows and the
// listing on standard output. Shared by the parser, example-data and
// whole-program tests, so that one table states the expectation.
#include <array>
#include <string>

inline const std::array<std::array<std::string, 4>, 7> SAMPLE_ROWS = {{
    {"1", "  123.456789", "SUSPEND", "kernel t=123.5s"},
    {"2", "  123.457001", "SUSPEND", "kernel t=123.5s"},
    {"3", "  245.100000", "RESUME", "suspended 121.6s"},
    {"4", "  245.101000", "RESUME", "kernel t=245.1s"},
    {"5", "  900.000000", "SUSPEND", "kernel t=900.0s"},
    {"6", "  960.500000", "RESUME", "suspended 60.5s"},
    {"7", "  960.501000", "RESUME", "kernel t=960.5s"},
}};

inline constexpr const char* EXAMPLE_LISTING =
    "dozetrack (mock log)\n"
    "    123.456789     SUSPEND  (kernel t=123.5s)\n"
    "    123.457001     SUSPEND  (kernel t=123.5s)\n"
    "    245.100000     RESUME   (suspended 121.6s)\n"
    "    245.101000     RESUME   (kernel t=245.1s)\n"
    "    900.000000     SUSPEND  (kernel t=900.0s)\n"
    "    960.500000     RESUME   (suspended 60.5s)\n"
    "    960.501000     RESUME   (kernel t=960.5s)\n";

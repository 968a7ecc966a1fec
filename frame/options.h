#pragma once
// The command-line options shared by every application of the family.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct ThemeEntry;

// The parsed common options; one process-wide instance.
struct CommonOptions {
    const ThemeEntry* theme = nullptr;
    int32_t width = 0;   // 0: the application's default
    int32_t height = 0;  // 0: the application's default
    bool fullscreen = false;
    std::string screenshot_path;
    int32_t verbosity = 0;  // 1 --verbose, -1 --quiet
    std::string logging_path;
    double interval_seconds = 5.0;
    std::string render_mode_name;
    bool prerender = false;
    std::vector<std::string> app_args;
};

CommonOptions& common_options();

// Under --verbose, "dozetrack: WHAT: MESSAGE" on standard error: a failure
// the program works around (a cache it cannot keep, a battery it cannot
// ask) that is otherwise not the user's concern. Nothing for an empty message.
void tell_if_verbose(const char* what, const std::string& message);

// What an application tells the parser about itself.
struct AppIdentity {
    std::string_view name;
    std::string_view version;
    std::string_view description;  // one line under the usage line; may be empty
    std::vector<std::string> option_names;  // an entry ending in "=" matches by prefix
    std::vector<std::string> sample_field_names;  // empty: no --logging/--interval
};

// Where the parser prints; tests replace the two streams.
struct OptionStreams {
    FILE* out = stdout;
    FILE* err = stderr;
};

// Parser verdicts.
inline constexpr int OPTIONS_CONTINUE = 0;
inline constexpr int OPTIONS_EXIT_OK = 1;     // help, version or theme list printed
inline constexpr int OPTIONS_EXIT_ERROR = 2;  // error reported

// Scans argv[1..], fills `options`, selects the theme; returns a verdict above.
int parse_common_options(int argc, const char* const* argv, const AppIdentity& app,
                         CommonOptions& options, const OptionStreams& streams = {});

// The usage text printed by --help and after every option error.
std::string build_usage(std::string_view app_name, std::string_view description,
                        const std::vector<std::string>& sample_field_names);

// Writes "error: MESSAGE\n" and the usage to `err`; returns OPTIONS_EXIT_ERROR.
int report_option_error(FILE* err, std::string_view message, std::string_view usage);

// The value of the option at argv[index]: after its first "=", else the next
// argument (consumed, index advances). False when there is none.
bool take_option_value(int argc, const char* const* argv, int& index, std::string& value);

// "%dx%d%c" as scanf reads it: true when exactly two numbers convert.
bool scan_geometry(std::string_view text, int32_t& width, int32_t& height);

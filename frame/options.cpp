#include "frame/options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/themes.h"

namespace {

const char* const COMMON_OPTION_LINES =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; TESSERA_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         TESSERA_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An option written bare ("--name") or with its value ("--name=...").
bool names_option(std::string_view arg, std::string_view name) {
    return arg == name || (starts_with(arg, name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// One "%d" conversion as scanf performs it: blanks skipped, optional sign,
// at least one digit. Values beyond int saturate instead of overflowing.
bool scan_int(std::string_view text, size_t& pos, int32_t& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    size_t digits = pos;
    long long magnitude = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == digits) return false;
    if (magnitude > INT_MAX) magnitude = static_cast<long long>(INT_MAX) + 1;
    long long signed_value = negative ? -magnitude : magnitude;
    value = static_cast<int32_t>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, signed_value)));
    return true;
}

// The value must be wholly a finite number above zero.
bool parse_interval(const std::string& value, double& seconds) {
    if (value.empty()) return false;
    char* end = nullptr;
    double parsed = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size() || !std::isfinite(parsed) || parsed <= 0) return false;
    seconds = parsed;
    return true;
}

bool is_render_mode_word(const std::string& value) {
    return value == "immediate" || value == "dirty" || value == "retained" || value == "prerender";
}

bool app_accepts(const std::vector<std::string>& names, std::string_view arg) {
    for (const std::string& name : names) {
        if (arg == name) return true;
        if (!name.empty() && name.back() == '=' && starts_with(arg, name)) return true;
    }
    return false;
}

// Selects the named theme, or reports it with the theme list on `err`.
bool choose_theme(std::string_view name, CommonOptions& options, FILE* err) {
    const ThemeEntry* theme = find_theme(name);
    options.theme = theme;
    if (theme) {
        select_theme(theme);
        return true;
    }
    std::fprintf(err, "error: unknown theme '%.*s'\n", static_cast<int>(name.size()), name.data());
    list_themes(err);
    return false;
}

// The scan state shared by the rules below.
struct Scan {
    int argc;
    const char* const* argv;
    const AppIdentity& app;
    CommonOptions& options;
    const OptionStreams& streams;
    std::string usage;
    bool theme_from_command_line = false;

    int error(const std::string& message) const { return report_option_error(streams.err, message, usage); }
};

constexpr int KEEP_SCANNING = -1;

int scan_theme(Scan& scan, int& index, std::string_view arg) {
    std::string name;
    if (arg == "--theme") {
        if (index + 1 >= scan.argc || starts_with(scan.argv[index + 1], "--")) {
            list_themes(scan.streams.out);
            return OPTIONS_EXIT_OK;
        }
        name = scan.argv[++index];
    } else {
        name = std::string(arg.substr(8));
    }
    if (!choose_theme(name, scan.options, scan.streams.err)) return OPTIONS_EXIT_ERROR;
    scan.theme_from_command_line = true;
    return KEEP_SCANNING;
}

int scan_geometry_option(Scan& scan, int& index) {
    std::string value;
    if (!take_option_value(scan.argc, scan.argv, index, value)) return scan.error("--geometry needs WxH");
    int32_t width = 0, height = 0;
    if (!scan_geometry(value, width, height) || width < 200 || width > 7680 || height < 150 || height > 4320)
        return scan.error("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    scan.options.width = width;
    scan.options.height = height;
    return KEEP_SCANNING;
}

// --screenshot, --logging and --render-mode: a value that must not be empty.
bool take_nonempty(Scan& scan, int& index, std::string& value) {
    return take_option_value(scan.argc, scan.argv, index, value) && !value.empty();
}

int scan_interval(Scan& scan, int& index) {
    if (scan.app.sample_field_names.empty())
        return scan.error("--interval not supported by this app (logging is N/A, see README)");
    std::string value;
    if (!take_option_value(scan.argc, scan.argv, index, value)) return scan.error("--interval needs seconds");
    if (!parse_interval(value, scan.options.interval_seconds))
        return scan.error("invalid --interval '" + value + "' (must be a number > 0)");
    return KEEP_SCANNING;
}

int scan_render_mode(Scan& scan, int& index) {
    std::string value;
    if (!take_nonempty(scan, index, value)) return scan.error("--render-mode needs immediate|dirty|retained");
    if (!is_render_mode_word(value))
        return scan.error("invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
    scan.options.render_mode_name = value;
    return KEEP_SCANNING;
}

// Applies the first rule that matches argv[index]; KEEP_SCANNING or a verdict.
int scan_argument(Scan& scan, int& index) {
    std::string_view arg = scan.argv[index];
    CommonOptions& options = scan.options;
    if (arg == "--help" || arg == "-h") {
        std::fputs(scan.usage.c_str(), scan.streams.out);
        return OPTIONS_EXIT_OK;
    }
    if (arg == "--version") {
        std::fprintf(scan.streams.out, "%.*s %.*s\n", static_cast<int>(scan.app.name.size()), scan.app.name.data(),
                     static_cast<int>(scan.app.version.size()), scan.app.version.data());
        return OPTIONS_EXIT_OK;
    }
    if (arg == "--theme" || starts_with(arg, "--theme=")) return scan_theme(scan, index, arg);
    if (names_option(arg, "--geometry")) return scan_geometry_option(scan, index);
    if (arg == "--fullscreen") {
        options.fullscreen = true;
        return KEEP_SCANNING;
    }
    if (names_option(arg, "--screenshot")) {
        if (!take_nonempty(scan, index, options.screenshot_path)) return scan.error("--screenshot needs a file");
        return KEEP_SCANNING;
    }
    if (arg == "--verbose" || arg == "--quiet") {
        options.verbosity = arg == "--verbose" ? 1 : -1;
        return KEEP_SCANNING;
    }
    if (names_option(arg, "--logging")) {
        if (scan.app.sample_field_names.empty()) return scan.error("--logging not supported by this app");
        if (!take_nonempty(scan, index, options.logging_path)) return scan.error("--logging needs a file");
        return KEEP_SCANNING;
    }
    if (names_option(arg, "--interval")) return scan_interval(scan, index);
    if (arg == "--prerender") {
        options.prerender = true;
        return KEEP_SCANNING;
    }
    if (names_option(arg, "--render-mode")) return scan_render_mode(scan, index);
    if (starts_with(arg, "--") && !app_accepts(scan.app.option_names, arg))
        return scan.error("unknown option " + std::string(arg));
    options.app_args.emplace_back(arg);
    return KEEP_SCANNING;
}

}  // namespace

CommonOptions& common_options() {
    static CommonOptions options;  // filled on the main thread before any other thread starts
    return options;
}

void tell_if_verbose(const char* what, const std::string& message) {
    if (common_options().verbosity > 0 && !message.empty())
        std::fprintf(stderr, "dozetrack: %s: %s\n", what, message.c_str());
}

std::string build_usage(std::string_view app_name, std::string_view description,
                        const std::vector<std::string>& sample_field_names) {
    std::string usage = "usage: ";
    usage.append(app_name).append(" [common options] [app options]\n");
    if (!description.empty()) usage.append(description).append("\n");
    usage += COMMON_OPTION_LINES;
    if (sample_field_names.empty()) {
        usage += "  --logging/--interval   not supported by this app: one-shot file/content\n";
        usage += "operation, no sampled state (see README)\n";
        return usage;
    }
    usage += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    for (const std::string& field : sample_field_names) usage.append(",").append(field);
    usage += ")\n";
    usage += "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return usage;
}

int report_option_error(FILE* err, std::string_view message, std::string_view usage) {
    std::fprintf(err, "error: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(usage.size()), usage.data());
    return OPTIONS_EXIT_ERROR;
}

bool take_option_value(int argc, const char* const* argv, int& index, std::string& value) {
    std::string_view arg = argv[index];
    size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
        value = std::string(arg.substr(eq + 1));
        return true;
    }
    if (index + 1 >= argc) return false;
    value = argv[++index];
    return true;
}

bool scan_geometry(std::string_view text, int32_t& width, int32_t& height) {
    size_t pos = 0;
    int32_t w = 0, h = 0;
    if (!scan_int(text, pos, w)) return false;
    if (pos >= text.size() || text[pos] != 'x') return false;
    ++pos;
    if (!scan_int(text, pos, h)) return false;
    if (pos != text.size()) return false;  // "%c" would convert a third item
    width = w;
    height = h;
    return true;
}

int parse_common_options(int argc, const char* const* argv, const AppIdentity& app,
                         CommonOptions& options, const OptionStreams& streams) {
    Scan scan{argc, argv, app, options, streams,
              build_usage(app.name, app.description, app.sample_field_names)};
    for (int index = 1; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--logic") {
            for (; index < argc; ++index) options.app_args.emplace_back(argv[index]);
            break;
        }
        int verdict = scan_argument(scan, index);
        if (verdict != KEEP_SCANNING) return verdict;
    }
    if (!scan.theme_from_command_line) {
        const char* env_theme = std::getenv("TESSERA_THEME");
        if (env_theme && *env_theme && !choose_theme(env_theme, options, streams.err)) return OPTIONS_EXIT_ERROR;
    }
    return OPTIONS_CONTINUE;
}

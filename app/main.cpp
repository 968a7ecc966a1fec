// dozetrack: shows when the machine was suspended and woken up.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_identity.h"
#include "app/record_watch.h"
#include "app/sleep_listing.h"
#include "app/system_stats.h"
#include "app/version.h"
#include "frame/options.h"
#include "frame/process_exit.h"
#include "frame/sampler.h"
#include "log/kernel_log_scan.h"
#include "log/log_input.h"
#include "log/log_command.h"
#include "recorder/record_command.h"
#include "toolkit/settings.h"
#include "window/event_loop.h"
#include "window/main_window.h"

namespace {

AppIdentity dozetrack_identity() {
    return AppIdentity{
        .name = APP_NAME,
        .version = DOZETRACK_VERSION,
        .description = "app options: --list (the sleeps as a table, no window; fitted to a terminal), "
                       "--list --wide (one line per sleep), --list --json (as JSON), "
                       "--list --summary (one row per machine: sleeps, failed, not deepest, last, median drain), "
                       "--view markers|sleeps (the window's first view), "
                       "--log PATH|- (a saved text log; - reads standard input), "
                       "--file PATH (a journal file; repeatable), --directory DIR (a journal directory), "
                       "--record pre|post OPERATION (note the sleep's facts; the sleep hook calls it), "
                       "--record status|on|off (the recorder's state; turn the hook on or off), "
                       "--record watch (record through logind's sleep lock, for a user without the hook)\n"
                       "with --log, --file or --directory nothing of this machine is read and no cache is written\n"
                       "window keys: Tab and Shift+Tab move the focus, Return or space presses the\n"
                       "  focused button, v switches the view, F5 or Ctrl+R refreshes, Ctrl+C copies\n"
                       "  the selected sleep, q, Ctrl+Q or Ctrl+W closes; Return on the sleeps table\n"
                       "  (or a double click) opens a sleep's details, Escape closes them",
        .option_names = {"--list", "--wide", "--json", "--summary", "--view", "--view=", "--log", "--log=", "--file",
                         "--file=", "--directory", "--directory=", "--record"},
        .sample_field_names = sample_field_names(),
    };
}

// Descriptors 0, 1 and 2 closed by whoever started us would be taken by the
// first files we open (the X connection as standard output, say), and every
// status line would then go into them.
void fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);  // the lowest free number: fd
        if (opened > 2) close(opened);
    }
}

bool has_argument(const CommonOptions& options, const char* name) {
    return std::find(options.app_args.begin(), options.app_args.end(), name) != options.app_args.end();
}

// The window's first view from "--view NAME" or "--view=NAME" ("events" is
// the old name of "markers"); false with a message for a missing or unknown
// name.
bool read_view_option(const CommonOptions& options, WindowView& view, std::string& error) {
    const std::vector<std::string>& args = options.app_args;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--view") {
            if (i + 1 >= args.size()) return error = "--view needs markers|sleeps", false;
            value = args[++i];
        } else if (args[i].rfind("--view=", 0) == 0) {
            value = args[i].substr(7);
        } else {
            continue;
        }
        if (value == "markers" || value == "events") view = WindowView::markers;
        else if (value == "sleeps") view = WindowView::sleeps;
        else return error = "invalid --view '" + value + "' (want markers|sleeps)", false;
    }
    return true;
}

// The log named by --log, --file (repeatable) or --directory, as "--x V"
// or "--x=V"; false with a message for a missing value or for two kinds.
bool read_input_options(const CommonOptions& options, LogInput& input, std::string& error) {
    const std::vector<std::string>& args = options.app_args;
    struct Named {
        const char* option;
        LogInputKind kind;
    };
    const Named named[] = {{"--log", LogInputKind::saved_log},
                           {"--file", LogInputKind::journal_files},
                           {"--directory", LogInputKind::journal_directory}};
    for (size_t i = 0; i < args.size(); ++i) {
        for (const Named& n : named) {
            const std::string option = n.option, with_value = option + "=";
            std::string value;
            if (args[i] == option) {
                if (i + 1 >= args.size()) return error = option + " needs a path", false;
                value = args[++i];
            } else if (args[i].rfind(with_value, 0) == 0) {
                value = args[i].substr(with_value.size());
            } else {
                continue;
            }
            if (value.empty()) return error = option + " needs a path", false;
            if (input.kind != LogInputKind::local && input.kind != n.kind)
                return error = "--log, --file and --directory name one input: choose one", false;
            if (!input.paths.empty() && n.kind != LogInputKind::journal_files)
                return error = option + " names one path", false;
            input.kind = n.kind;
            input.paths.push_back(value);
            break;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    XInitThreads();  // the sampler thread shares the display under its lock
    CommonOptions& options = common_options();
    int verdict = parse_common_options(argc, argv, dozetrack_identity(), options);
    if (verdict == OPTIONS_EXIT_OK) return 0;
    if (verdict == OPTIONS_EXIT_ERROR) return 2;
    // The sleep hook's call: no display, no log, no signal handling of ours.
    if (const auto record = std::find(options.app_args.begin(), options.app_args.end(), "--record");
        record != options.app_args.end()) {
        if (record + 1 != options.app_args.end() && record[1] == "watch" && record + 2 == options.app_args.end())
            return watch_sleeps(stderr);
        return run_record_command({record + 1, options.app_args.end()}, stdout, stderr);
    }
    std::string view_error;
    WindowView first_view = WindowView::markers;
    if (!read_view_option(options, first_view, view_error)) {
        const AppIdentity identity = dozetrack_identity();
        return report_option_error(stderr, view_error,
                                   build_usage(identity.name, identity.description, identity.sample_field_names));
    }
    LogInput input;
    std::string input_error;
    if (!read_input_options(options, input, input_error)) {
        const AppIdentity identity = dozetrack_identity();
        return report_option_error(stderr, input_error,
                                   build_usage(identity.name, identity.description, identity.sample_field_names));
    }
    if (input.kind == LogInputKind::saved_log && !check_saved_log(input.paths[0], input_error)) {
        std::fprintf(stderr, "dozetrack: %s\n", input_error.c_str());
        return 1;
    }
    set_log_input(input);
    // Every signal disposition, before any other thread exists; every way
    // out stops the log commands before the shutdown row.
    // The terminal's answer needs no display, window or font; its sampler
    // (with --logging only) writes rows and never touches a display. A stop
    // ends it by the signal, its log command stopped, the closing row written.
    const ListingOptions listing{.json = has_argument(options, "--json"),
                                 .wide = has_argument(options, "--wide"),
                                 .summary = has_argument(options, "--summary")};
    const bool list = listing.json || listing.wide || listing.summary || has_argument(options, "--list");
    if (listing.summary && listing.json) {
        const AppIdentity identity = dozetrack_identity();
        return report_option_error(stderr, "--summary is a table: use it without --json",
                                   build_usage(identity.name, identity.description, identity.sample_field_names));
    }
    set_before_exit(stop_running_log_commands);
    install_signal_dispositions(list ? StopAnswer::process : StopAnswer::sampler_when_asked);
    if (list) {
        start_logging_background(APP_NAME, sample_field_names(), sample_statistics);
        return list_sleeps(listing);
    }
    apply_toolkit_settings(options);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("dozetrack: cannot open display\n", stderr);
        return 1;
    }
    // No log command may inherit the X connection. Current libxcb opens it
    // close-on-exec already; this holds whatever the library and transport.
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    start_journal_early();  // the first scan's command runs while the window is set up
    return run_main_window(display, DefaultScreen(display), first_view,
                           {.app_name = APP_NAME, .field_names = sample_field_names(), .read = sample_statistics});
}

// dozetrack: shows when the machine was suspended and woken up.
#include <X11/Xlib.h>
#include <fcntl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/app_identity.h"
#include "app/event_loop.h"
#include "app/kernel_log_scan.h"
#include "app/sleep_listing.h"
#include "app/version.h"
#include "frame/options.h"
#include "toolkit/settings.h"

namespace {

AppIdentity dozetrack_identity() {
    return AppIdentity{
        .name = APP_NAME,
        .version = DOZETRACK_VERSION,
        .description = "app options: --list (the sleeps as a table, no window), --list --json (as JSON)",
        .option_names = {"--list", "--json"},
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

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    // A reader that went away must not end the program: lines on standard
    // output are best effort, the window and the sample log go on.
    signal(SIGPIPE, SIG_IGN);
    XInitThreads();  // the sampler thread shares the display under its lock
    CommonOptions& options = common_options();
    int verdict = parse_common_options(argc, argv, dozetrack_identity(), options);
    if (verdict == OPTIONS_EXIT_OK) return 0;
    if (verdict == OPTIONS_EXIT_ERROR) return 2;
    // The terminal's answer needs no display, window or font.
    const bool json = has_argument(options, "--json");
    if (json || has_argument(options, "--list")) return list_sleeps(json);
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
    return run_main_window(display, DefaultScreen(display));
}

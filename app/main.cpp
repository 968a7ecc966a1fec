// dozetrack: shows when the machine was suspended and woken up.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/app_identity.h"
#include "app/event_loop.h"
#include "app/kernel_log_scan.h"
#include "app/log_command.h"
#include "app/version.h"
#include "frame/options.h"
#include "frame/process_exit.h"
#include "toolkit/settings.h"

namespace {

AppIdentity dozetrack_identity() {
    return AppIdentity{
        .name = APP_NAME,
        .version = DOZETRACK_VERSION,
        .description = "app options: none (GUI app; common options above)",
        .option_names = {},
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

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    XInitThreads();  // the sampler thread shares the display under its lock
    CommonOptions& options = common_options();
    int verdict = parse_common_options(argc, argv, dozetrack_identity(), options);
    if (verdict == OPTIONS_EXIT_OK) return 0;
    if (verdict == OPTIONS_EXIT_ERROR) return 2;
    // Every signal disposition, before any other thread exists; every way
    // out stops the log commands before the shutdown row.
    set_before_exit(stop_running_log_commands);
    install_signal_dispositions();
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

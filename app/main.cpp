// dozetrack: shows when the machine was suspended and woken up.
#include <X11/Xlib.h>
#include <fcntl.h>

#include <cstdio>

#include "app/event_loop.h"
#include "app/kernel_log_scan.h"
#include "frame/options.h"
#include "toolkit/settings.h"

namespace {

AppIdentity dozetrack_identity() {
    return AppIdentity{
        .name = "dozetrack",
        .version = "1.0.0",
        .description = "app options: none (GUI app; common options above)",
        .option_names = {},
        .sample_field_names = {"uptime_seconds", "process_count"},
    };
}

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();  // the sampler thread shares the display under its lock
    CommonOptions& options = common_options();
    int verdict = parse_common_options(argc, argv, dozetrack_identity(), options);
    if (verdict == OPTIONS_EXIT_OK) return 0;
    if (verdict == OPTIONS_EXIT_ERROR) return 2;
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

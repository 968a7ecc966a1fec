#pragma once
// In-process helpers for the application's tests: a composed main window on
// the test program's Xvfb, fake kernel-log commands on PATH, and a scope in
// which no file descriptor can be opened.
#include <X11/Xlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "window/main_window.h"

// The test program's window state, as run_main_window owns the program's.
inline MainWindow& test_window() {
    static MainWindow window;  // main thread only
    return window;
}

// At the end of the test program: the fonts of the composed window go back
// and its connection closes (the font cache would otherwise be destroyed
// with the fonts still loaded).
class ComposedWindowCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        MainWindow& state = test_window();
        if (!state.display) return;
        for (auto entry = font_cache().begin(); entry != font_cache().end();) {
            if (entry->first.first != state.display) {
                ++entry;
                continue;
            }
            XFreeFont(state.display, entry->second);
            entry = font_cache().erase(entry);
        }
        XCloseDisplay(state.display);
        state.display = nullptr;
    }
};
inline ::testing::Environment* const composed_window_cleanup =
    ::testing::AddGlobalTestEnvironment(new ComposedWindowCleanup);

// Opens a connection, creates and maps a window and composes it as the
// program's main window. The connection stays open for the test program.
inline MainWindow& composed_main_window() {
    MainWindow& state = test_window();
    if (state.main_window == 0) {
        Display* display = shared_xvfb().open();
        const int screen = DefaultScreen(display);
        state.display = display;
        state.screen = screen;
        state.main_window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960, 390, 1,
                                                BlackPixel(display, screen), WhitePixel(display, screen));
        state.background_pixel = WhitePixel(display, screen);
        XMapWindow(display, state.main_window);
        XSync(display, False);
    }
    compose_main_window(test_window());
    return state;
}

// A script body that prints a file with shell built-ins only (the fake PATH
// holds nothing else).
inline std::string print_file_script(const std::string& path) {
    return "while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' \"$line\"; done < '" + path + "'\n";
}

// Fake `journalctl` and `dmesg` shell scripts in a directory that alone makes
// up PATH, so a command without a script is missing. Scripts may use shell
// built-ins only.
struct FakeKernelLog {
    TempDir dir;
    void journalctl(const std::string& body) { write_script(dir.file("journalctl"), "#!/bin/sh\n" + body); }
    void dmesg(const std::string& body) { write_script(dir.file("dmesg"), "#!/bin/sh\n" + body); }
    std::string path() const { return dir.path(); }
};

// No new file descriptor can be opened while this lives (pipes, tmpfile).
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = dup(0);
        close(lowest_free);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(lowest_free);
        setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
};

// The status caption up to its time suffix; the whole caption when it has none.
inline std::string status_message(const Label& status) {
    const std::string& caption = status.widget.caption;
    const size_t suffix = caption.rfind("  --  last scan ");
    return suffix == std::string::npos ? caption : caption.substr(0, suffix);
}

#pragma once
// Drives the built dozetrack on an Xvfb: fake kernel-log commands, finding
// its window, XTest pointer and keys, client messages and window pixels.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frame/x_error_trap.h"
#include "tests/app/sample_expectations.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

inline constexpr const char* WINDOW_TITLE = "dozetrack - corvidkit";

// Where the test presses, in window pixels.
struct WindowPoint {
    int x;
    int y;
};
inline constexpr WindowPoint REFRESH_POINT{100, 313};
inline constexpr WindowPoint EXAMPLE_POINT{298, 313};
inline constexpr WindowPoint EMPTY_POINT{700, 313};  // right of the buttons, above the summary
inline constexpr WindowPoint VIEW_POINT{506, 313};

// The line a successful scan of `source` finding `count` events prints.
inline std::string scanned_line(const std::string& source, int count) {
    return "dozetrack: scanned the " + source + " kernel log -> " + std::to_string(count) +
           " suspend/resume event(s)\n";
}

// ASAN_OPTIONS for a program run with the fixed clock preloaded: under
// AddressSanitizer the preloaded library comes before its runtime.
inline std::string asan_options_for_preload() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
}

inline double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Polls `done` every 20 ms until it holds or `seconds` pass.
inline bool wait_until(const std::function<bool()>& done, double seconds = 10.0) {
    const double deadline = monotonic_seconds() + seconds;
    while (!done()) {
        if (monotonic_seconds() > deadline) return false;
        usleep(20000);
    }
    return true;
}

// A journal whose n-th run prints n bracketed suspend markers, so that every
// scan line tells which scan it was; dmesg prints nothing.
inline std::string counting_journal(const TempDir& dir) {
    const std::string counter = dir.file("runs");
    write_file(counter, "0\n");
    write_script(dir.file("journalctl"),
                 "#!/bin/sh\nread n < '" + counter + "'\nn=$((n + 1))\necho $n > '" + counter +
                     "'\ni=0\nwhile [ $i -lt $n ]; do echo \"[  $i.000000] PM: suspend entry (deep)\"; "
                     "i=$((i + 1)); done\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

// The dozetrack program with its fake commands first on PATH.
inline bool start_dozetrack(ChildProcess& child, const Xvfb& server, const std::string& path,
                            std::vector<std::string> args = {}, EnvChanges env = {}) {
    args.insert(args.begin(), dozetrack_binary());
    env["DISPLAY"] = server.display_name();
    env["PATH"] = path;
    env.emplace("TESSERA_THEME", std::nullopt);
    env.emplace("TESSERA_RENDER_MODE", std::nullopt);
    env.emplace("TESSERA_ROUNDED", std::nullopt);
    return child.start(args, env);
}

// Depth-first search under `parent` for a window with this name.
inline Window find_named_window(Display* display, Window parent, const std::string& name) {
    XErrorTrap trap(display);  // windows may vanish while the tree is walked
    char* window_name = nullptr;
    if (XFetchName(display, parent, &window_name) && window_name) {
        const bool match = name == window_name;
        XFree(window_name);
        if (match) return parent;
    }
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = find_named_window(display, children[i], name);
    if (children) XFree(children);
    return found;
}

inline bool viewable(Display* display, Window window) {
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

using Pixels = std::vector<unsigned long>;

// The window's pixels (0xRRGGBB), row by row; empty when it cannot be read
// (a window manager may be unmapping it for a moment).
inline Pixels grab_window(Display* display, Window window, int* width = nullptr, int* height = nullptr) {
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    Pixels pixels;
    pixels.reserve(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height));
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    if (width) *width = attributes.width;
    if (height) *height = attributes.height;
    return pixels;
}

inline unsigned long pixel_at(Display* display, Window window, int x, int y) {
    XErrorTrap trap(display);
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdeadbeef;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// Pixels of a rectangle of a grab `width` pixels wide.
inline Pixels crop(const Pixels& pixels, int width, int x, int y, int w, int h) {
    Pixels out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) out.push_back(pixels[static_cast<size_t>(row * width + col)]);
    return out;
}

// Waits for the window, mapped, drawn and no longer changing.
inline Window wait_for_drawn_window(Display* display, double seconds = 10.0) {
    Window window = 0;
    const bool shown = wait_until([&] {
        window = find_named_window(display, DefaultRootWindow(display), WINDOW_TITLE);
        return window != 0 && viewable(display, window);
    }, seconds);
    if (!shown) return 0;
    Pixels last;
    wait_until([&] {
        Pixels now = grab_window(display, window);
        const bool settled = !now.empty() && now == last;
        last = std::move(now);
        if (!settled) usleep(80000);
        return settled;
    }, seconds);
    return window;
}

inline void move_pointer(Display* display, Window window, WindowPoint point) {
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), point.x, point.y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);
}

inline void press_button(Display* display, unsigned int button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
}

inline void release_button(Display* display, unsigned int button) {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

inline void click(Display* display, Window window, WindowPoint point, unsigned int button = 1) {
    move_pointer(display, window, point);
    press_button(display, button);
    release_button(display, button);
}

// A key typed with the pointer over the window (no window manager: focus follows the pointer).
inline void type_key(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// A 32-bit client message to the window, as a window manager would send it.
inline void send_client_message(Display* display, Window window, const char* type, const char* first_word) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, first_word, False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// A process that exited but was not reaped (our container's init may not
// reap) counts as gone.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Resident memory of a process in kilobytes; -1 when it cannot be read.
inline long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// redraw_requests: drives steady-state redraws of a window whose client runs
// under an X protocol tracer, and tells where in the trace each phase ends.
//
//   redraw_requests --trace FILE --name TITLE [--count N] [--action click|expose|key]
//                   [--x X --y Y] [--marks]
//
// It waits for the window to be viewable and the trace to go quiet (start-up
// done), performs one warm-up action, then N measured ones, waiting for quiet
// after each, and prints the trace's byte offsets at the three boundaries:
//   startup_end=B0 warmup_end=B1 end=B2 count=N
// A click is an XTest press and release of button 1 at (X, Y) in the window;
// an expose maps and unmaps a window of our own over it; a key is an XTest
// Down or Up arrow (by turns) after one click at (X, Y) that focuses the list.
// The caller slices the trace between the offsets and counts requests and
// replies. With --marks a line "mark seconds=T offset=B" comes first for
// every measured action: when it was sent (monotonic clock) and the trace's
// size then.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

enum class Action { click, expose, key };

struct DriverOptions {
    std::string trace_path;
    std::string name;
    int count = 20;
    Action action = Action::click;
    int x = 400;  // an empty list area below dozetrack's last sample row
    int y = 255;
    bool marks = false;
};

constexpr double QUIET_SECONDS = 0.25;  // the trace is still for this long: the client is idle
constexpr double WAIT_LIMIT_SECONDS = 20.0;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long file_size(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool parse_options(int argc, char** argv, DriverOptions& options) {
    for (int i = 1; i < argc; i += 2) {
        std::string arg = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--trace") options.trace_path = value;
        else if (arg == "--name") options.name = value;
        else if (arg == "--count") options.count = std::atoi(value.c_str());
        else if (arg == "--action" && value == "click") options.action = Action::click;
        else if (arg == "--action" && value == "expose") options.action = Action::expose;
        else if (arg == "--action" && value == "key") options.action = Action::key;
        else if (arg == "--marks") { options.marks = true; --i; }
        else if (arg == "--x") options.x = std::atoi(value.c_str());
        else if (arg == "--y") options.y = std::atoi(value.c_str());
        else return false;
    }
    return !options.trace_path.empty() && !options.name.empty() && options.count > 0;
}

// The viewable top-level window with this title, or 0.
Window find_window(Display* display, const std::string& name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        char* title = nullptr;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (XFetchName(display, children[i], &title) && title) {
            if (name == title) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

Window wait_for_window(Display* display, const std::string& name) {
    double start = now_seconds();
    while (now_seconds() - start < WAIT_LIMIT_SECONDS) {
        Window window = find_window(display, name);
        if (window) return window;
        usleep(20000);
    }
    return 0;
}

// Waits until the trace has stopped growing; returns its size then (-1 on time-out).
long wait_for_quiet(const std::string& trace_path) {
    double start = now_seconds();
    long size = file_size(trace_path);
    double changed = now_seconds();
    while (now_seconds() - start < WAIT_LIMIT_SECONDS) {
        usleep(10000);
        long now_size = file_size(trace_path);
        if (now_size != size) {
            size = now_size;
            changed = now_seconds();
        } else if (now_seconds() - changed >= QUIET_SECONDS) {
            return size;
        }
    }
    return -1;
}

void click(Display* display, Window window, int x, int y) {
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// Covers the window with an override-redirect window of ours and takes it away again.
void expose(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &root_x, &root_y, &child);
    XSetWindowAttributes set{};
    set.override_redirect = True;
    set.background_pixel = BlackPixel(display, DefaultScreen(display));
    Window cover = XCreateWindow(display, DefaultRootWindow(display), root_x, root_y,
                                 static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                                 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised(display, cover);
    XSync(display, False);
    XDestroyWindow(display, cover);
    XSync(display, False);
}

// Down, then Up, and so on: the selection moves every time.
void arrow_key(Display* display) {
    static bool down = true;
    const KeyCode code = XKeysymToKeycode(display, down ? XK_Down : XK_Up);
    down = !down;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void act(Display* display, Window window, const DriverOptions& options) {
    if (options.action == Action::click) click(display, window, options.x, options.y);
    else if (options.action == Action::key) arrow_key(display);
    else expose(display, window);
}

}  // namespace

int main(int argc, char** argv) {
    DriverOptions options;
    if (!parse_options(argc, argv, options)) {
        std::fputs("usage: redraw_requests --trace FILE --name TITLE [--count N] "
                   "[--action click|expose] [--x X --y Y]\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) { std::fputs("redraw_requests: cannot open display\n", stderr); return 2; }
    XSetErrorHandler(ignore_x_error);
    Window window = wait_for_window(display, options.name);
    if (!window) { std::fprintf(stderr, "redraw_requests: no window named '%s'\n", options.name.c_str()); return 1; }
    // The pointer is moved once here so that the measured clicks bring no motion events.
    if (options.action == Action::click || options.action == Action::key) {
        int root_x = 0, root_y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), options.x, options.y, &root_x,
                              &root_y, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
        XSync(display, False);
    }
    long startup_end = wait_for_quiet(options.trace_path);
    if (options.action == Action::key) {  // the list takes keys once clicked
        click(display, window, options.x, options.y);
        wait_for_quiet(options.trace_path);
    }
    act(display, window, options);
    long warmup_end = wait_for_quiet(options.trace_path);
    long end = warmup_end;
    for (int i = 0; i < options.count && end >= 0; ++i) {
        if (options.marks) std::printf("mark seconds=%.6f offset=%ld\n", now_seconds(), end);
        act(display, window, options);
        end = wait_for_quiet(options.trace_path);
    }
    XCloseDisplay(display);
    if (startup_end < 0 || warmup_end < 0 || end < 0) {
        std::fputs("redraw_requests: the trace never went quiet\n", stderr);
        return 1;
    }
    std::printf("startup_end=%ld warmup_end=%ld end=%ld count=%d\n", startup_end, warmup_end, end, options.count);
    return 0;
}

// paint_watch: starts a program on the display named by DISPLAY and measures
// when its window shows its final picture and how much memory it peaked at.
//
//   paint_watch [--name TITLE] [--settle S] [--timeout S] [--interval-ms N]
//               [--poll] [--verbose] -- PROGRAM ARGS...
//
// The clock starts just before fork, so exec, library loading and start-up
// count. The watcher learns from MapNotify on the root window when the
// program's top-level window (the one with TITLE, or any new one) appears, and
// from the DAMAGE extension whenever anything is drawn into it or its
// children. It snapshots the window (MIT-SHM) only at discovery and after each
// burst of drawing has gone quiet, so it hardly competes with the program for
// the server: a watcher that keeps reading a 960x390 window makes every round
// trip of the program wait behind its reads and would blur the figures of the
// programs that need round trips while they paint.
//
// last_paint_ms is when the final picture was first seen: the end of the
// burst of drawing after which the window looked as it does at the end;
// last_drawing_ms is the time of the last drawing of all, which also counts a
// later redraw of the same picture. A final picture of one colour (the window's
// background only) is reported as status=blank, not as a paint. Peak RSS is
// VmHWM, read just before the program is stopped. Without DAMAGE (or with
// --poll) the window is snapshot every interval instead. Every program is
// treated alike, so the figures can be compared side by side.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#ifdef PAINT_WATCH_DAMAGE
#include <X11/extensions/Xdamage.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct WatchOptions {
    std::string name;           // window title to look for; empty: newest viewable window
    double settle_seconds = 1.5;  // stop after the picture stayed the same this long
    double timeout_seconds = 6.0;
    int interval_ms = 1;
    bool verbose = false;       // every drawing burst on standard error
    bool poll = false;          // snapshot every interval even when DAMAGE is there
    std::vector<char*> argv;    // program and arguments, null-terminated
};

struct Snapshot {
    double seconds = 0;  // since the clock started
    uint64_t hash = 0;
    bool blank = false;  // every pixel the same: only the background so far
};

struct WatchResult {
    std::vector<Snapshot> changes;  // one entry per drawing burst (or, polling, per picture change)
    long vmhwm_kb = -1;
    long snapshots = 0;
    bool child_exited = false;
};

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Unmapped or vanished windows make GetImage and friends fail; the poll just retries.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool parse_options(int argc, char** argv, WatchOptions& options, std::string& message) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--") { ++i; break; }
        if (arg == "--name" && has_value) options.name = argv[++i];
        else if (arg == "--settle" && has_value) options.settle_seconds = std::atof(argv[++i]);
        else if (arg == "--timeout" && has_value) options.timeout_seconds = std::atof(argv[++i]);
        else if (arg == "--interval-ms" && has_value) options.interval_ms = std::atoi(argv[++i]);
        else if (arg == "--verbose") options.verbose = true;
        else if (arg == "--poll") options.poll = true;
        else { message = "unknown or incomplete option: " + arg; return false; }
    }
    for (; i < argc; ++i) options.argv.push_back(argv[i]);
    if (options.argv.empty()) { message = "no program given after --"; return false; }
    options.argv.push_back(nullptr);
    return true;
}

// RAII for the list XQueryTree hands out.
struct ChildList {
    Window* windows = nullptr;
    unsigned int count = 0;
    ~ChildList() { if (windows) XFree(windows); }
};

std::vector<Window> top_level_windows(Display* display) {
    Window root_return = 0, parent_return = 0;
    ChildList list;
    std::vector<Window> result;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return,
                   &list.windows, &list.count)) {
        result.assign(list.windows, list.windows + list.count);
    }
    return result;  // bottom to top in stacking order
}

bool viewable_size(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return attributes.map_state == IsViewable && width > 1 && height > 1;
}

std::string window_title(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    if (!XGetWMName(display, window, &property) || !property.value) return title;
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return title;
}

// The program's window: the topmost new viewable one, with the wanted title if given.
Window find_window(Display* display, const std::set<Window>& before, const std::string& name) {
    std::vector<Window> windows = top_level_windows(display);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        int width = 0, height = 0;
        if (before.count(*it) || !viewable_size(display, *it, width, height)) continue;
        if (name.empty() || window_title(display, *it) == name) return *it;
    }
    return 0;
}

// True when every pixel equals the first one.
bool image_blank(const XImage& image) {
    unsigned long first = XGetPixel(const_cast<XImage*>(&image), 0, 0);
    size_t bytes_per_pixel = static_cast<size_t>(image.bits_per_pixel) / 8;
    if (bytes_per_pixel != 4) return false;  // only the 32-bit layout of a 24-bit screen is checked
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_line);
        for (int x = 0; x < image.width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
            if ((pixel & 0xFFFFFF) != (first & 0xFFFFFF)) return false;
        }
    }
    return true;
}

// FNV-1a style over the size and every row's pixels, eight bytes at a time
// (row padding left out) so that a snapshot costs little next to the poll.
uint64_t image_hash(const XImage& image) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto fold = [&hash](uint64_t word) { hash = (hash ^ word) * 0x100000001b3ULL; };
    fold(static_cast<uint64_t>(image.width));
    fold(static_cast<uint64_t>(image.height));
    size_t row_bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.bits_per_pixel) / 8;
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_line);
        size_t x = 0;
        for (; x + 8 <= row_bytes; x += 8) {
            uint64_t word = 0;
            std::memcpy(&word, row + x, 8);
            fold(word);
        }
        for (; x < row_bytes; ++x) fold(static_cast<unsigned char>(row[x]));
    }
    return hash;
}

// A shared-memory image the server writes snapshots into; remade when the size changes.
class ShmImage {
public:
    explicit ShmImage(Display* display) : display_(display) {}
    ~ShmImage() { release(); }
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // The window's pixels, or null when they cannot be read right now.
    XImage* grab(Window window, int width, int height) {
        if (!image_ || image_->width != width || image_->height != height) {
            release();
            if (!create(width, height)) return nullptr;
        }
        return XShmGetImage(display_, window, image_, 0, 0, AllPlanes) ? image_ : nullptr;
    }

private:
    bool create(int width, int height) {
        int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                 ZPixmap, nullptr, &info_, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
        if (!image_) return false;
        size_t bytes = static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height);
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info_.shmid < 0) { XDestroyImage(image_); image_ = nullptr; return false; }
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        attached_ = XShmAttach(display_, &info_);
        XSync(display_, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        return attached_;
    }

    void release() {
        if (!image_) return;
        if (attached_) XShmDetach(display_, &info_);
        XSync(display_, False);
        shmdt(info_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
        attached_ = false;
    }

    Display* display_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

// The window's picture as a hash; false when the window cannot be read right
// now (not yet mapped, resized away, gone).
bool snapshot(Display* display, ShmImage* shm, Window window, Snapshot& picture) {
    int width = 0, height = 0;
    if (!viewable_size(display, window, width, height)) return false;
    if (shm) {
        XImage* image = shm->grab(window, width, height);
        if (!image) return false;
        picture.hash = image_hash(*image);
        picture.blank = image_blank(*image);
        return true;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    picture.hash = image_hash(*image);
    picture.blank = image_blank(*image);
    XDestroyImage(image);
    return true;
}

long read_vmhwm_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

pid_t start_program(const WatchOptions& options) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) { dup2(null_fd, STDOUT_FILENO); close(null_fd); }
        execvp(options.argv[0], options.argv.data());
        std::fprintf(stderr, "paint_watch: cannot run %s: %s\n", options.argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

void stop_program(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(2500);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool child_has_exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

std::unique_ptr<ShmImage> shm_image(Display* display) {
    if (!XShmQueryExtension(display)) return nullptr;
    return std::make_unique<ShmImage>(display);
}

// Polls until the picture has settled, the time is up or the program ended.
void watch_polling(Display* display, const WatchOptions& options, pid_t pid, double t0,
                   const std::set<Window>& before, WatchResult& result) {
    Window window = 0;
    std::unique_ptr<ShmImage> shm = shm_image(display);
    for (;;) {
        double t = now_seconds() - t0;
        if (t > options.timeout_seconds) break;
        if (!result.changes.empty() && t - result.changes.back().seconds > options.settle_seconds) break;
        if (child_has_exited(pid)) { result.child_exited = true; break; }
        if (!window) window = find_window(display, before, options.name);
        Snapshot picture{t, 0, false};
        if (window && snapshot(display, shm.get(), window, picture)) {
            ++result.snapshots;
            if (result.changes.empty() || result.changes.back().hash != picture.hash) result.changes.push_back(picture);
        }
        usleep(static_cast<useconds_t>(options.interval_ms) * 1000);
    }
}

#ifdef PAINT_WATCH_DAMAGE
constexpr double QUIET_SECONDS = 0.003;  // a pause this long ends a burst of drawing

struct DamageWatch {
    Damage damage = 0;
    Window window = 0;
    std::vector<Window> candidates;  // new mapped top-level windows not yet matched
    double last_damage = -1;         // seconds since t0 of the newest drawing anywhere on the screen
    bool unseen = false;             // drawing since the last snapshot
};

// Damage of the root window, made before the program starts: every drawing on
// the screen, in any window, is reported with no race against the program.
// Reported at the non-empty level and re-armed after each report: the server
// then sends one event per wake-up of the watcher rather than one per drawing
// request, which would make a program that draws with many small requests
// wait behind the watcher's events. A drawing that lands between a report and
// its re-arming is dated by that report, at most one wake-up of the watcher early.
Damage watch_screen(Display* display, int damage_event_base) {
    const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    XSync(display, False);
    XEvent event;
    while (XCheckTypedEvent(display, damage_event_base + XDamageNotify, &event)) {
    }
    XDamageSubtract(display, damage, None, None);
    return damage;  // lives with the connection
}

// Takes the first candidate that is viewable and has the wanted title.
Window adopt_window(Display* display, const WatchOptions& options, const std::vector<Window>& candidates) {
    for (Window candidate : candidates) {
        int width = 0, height = 0;
        if (!viewable_size(display, candidate, width, height)) continue;
        if (options.name.empty() || window_title(display, candidate) == options.name) return candidate;
    }
    return 0;
}

void handle_events(Display* display, int damage_event_base, double t0, DamageWatch& watch) {
    bool rearm = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) {
            watch.candidates.push_back(event.xmap.window);
        } else if (event.type == damage_event_base + XDamageNotify) {
            watch.last_damage = now_seconds() - t0;
            watch.unseen = true;
            rearm = true;
        }
    }
    if (rearm) {
        XDamageSubtract(display, watch.damage, None, None);
        XFlush(display);
    }
}

// Event-driven: the picture is read once the window is known and after every
// burst of drawing; each picture is dated by the last drawing before it.
void watch_damage(Display* display, const WatchOptions& options, pid_t pid, double t0,
                  const std::set<Window>& before, int damage_event_base, Damage damage,
                  WatchResult& result) {
    DamageWatch watch;
    watch.damage = damage;
    std::unique_ptr<ShmImage> shm = shm_image(display);
    for (;;) {
        double t = now_seconds() - t0;
        if (t > options.timeout_seconds) break;
        if (watch.window && !watch.unseen && t - watch.last_damage > options.settle_seconds) break;
        if (child_has_exited(pid)) { result.child_exited = true; break; }
        handle_events(display, damage_event_base, t0, watch);
        std::erase_if(watch.candidates, [&before](Window w) { return before.count(w) != 0; });
        if (!watch.window && !watch.candidates.empty()) {
            watch.window = adopt_window(display, options, watch.candidates);
            watch.unseen = watch.unseen || watch.window;
            // Reports that came in during the round trips of the adoption are not read yet.
            handle_events(display, damage_event_base, t0, watch);
        }
        t = now_seconds() - t0;
        if (watch.window && watch.unseen && t - watch.last_damage >= QUIET_SECONDS) {
            // Without any report yet the picture can only be dated by the snapshot itself.
            Snapshot picture{watch.last_damage >= 0 ? watch.last_damage : t, 0, false};
            watch.unseen = false;
            if (snapshot(display, shm.get(), watch.window, picture)) {
                ++result.snapshots;
                result.changes.push_back(picture);
            }
        }
        double wait = watch.unseen ? watch.last_damage + QUIET_SECONDS - t : options.interval_ms * 1e-3;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display)) poll(&connection, 1, std::max(0, static_cast<int>(wait * 1000.0 + 0.999)));
    }
}
#endif

// How the program will be watched; settled before it starts.
struct WatchSetup {
    bool damage = false;
    int damage_event_base = 0;
#ifdef PAINT_WATCH_DAMAGE
    Damage damage_handle = 0;
#endif
};

// Damage-driven when the server has DAMAGE, polling otherwise.
WatchSetup prepare_watch(Display* display, const WatchOptions& options) {
    WatchSetup setup;
#ifdef PAINT_WATCH_DAMAGE
    int error_base = 0;
    if (!options.poll && XDamageQueryExtension(display, &setup.damage_event_base, &error_base)) {
        setup.damage_handle = watch_screen(display, setup.damage_event_base);
        setup.damage = true;
    }
#else
    (void)display;
    (void)options;
#endif
    return setup;
}

void watch(Display* display, const WatchOptions& options, const WatchSetup& setup, pid_t pid, double t0,
           const std::set<Window>& before, WatchResult& result) {
#ifdef PAINT_WATCH_DAMAGE
    if (setup.damage) {
        watch_damage(display, options, pid, t0, before, setup.damage_event_base, setup.damage_handle,
                     result);
        return;
    }
#else
    (void)setup;
#endif
    watch_polling(display, options, pid, t0, before, result);
}

}  // namespace

int main(int argc, char** argv) {
    WatchOptions options;
    std::string message;
    if (!parse_options(argc, argv, options, message)) {
        std::fprintf(stderr, "paint_watch: %s\nusage: paint_watch [--name TITLE] [--settle S] "
                             "[--timeout S] [--interval-ms N] [--poll] [--verbose] -- PROGRAM ARGS...\n", message.c_str());
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) { std::fputs("paint_watch: cannot open display\n", stderr); return 2; }
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(ignore_x_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);  // MapNotify of new windows
    XSync(display, False);
    std::vector<Window> initial = top_level_windows(display);
    std::set<Window> before(initial.begin(), initial.end());
    WatchSetup setup = prepare_watch(display, options);

    double t0 = now_seconds();
    pid_t pid = start_program(options);
    if (pid < 0) { std::perror("paint_watch: fork"); return 2; }
    WatchResult result;
    watch(display, options, setup, pid, t0, before, result);
    if (!result.child_exited) {
        result.vmhwm_kb = read_vmhwm_kb(pid);
        stop_program(pid);
    }
    XCloseDisplay(display);
    if (options.verbose) {
        for (const Snapshot& change : result.changes)
            std::fprintf(stderr, "picture at %.2f ms hash %016llx%s\n", change.seconds * 1000.0,
                         static_cast<unsigned long long>(change.hash), change.blank ? " (blank)" : "");
    }

    // A window that never got past its background is no finished picture.
    bool blank = !result.changes.empty() && result.changes.back().blank;
    bool ok = !result.changes.empty() && !result.child_exited && !blank;
    double last_drawing_ms = ok ? result.changes.back().seconds * 1000.0 : -1.0;
    double first_paint_ms = ok ? result.changes.front().seconds * 1000.0 : -1.0;
    // The final picture is first seen at the start of the last run of equal pictures.
    size_t final_index = result.changes.size();
    while (final_index > 0 && result.changes[final_index - 1].hash == result.changes.back().hash) --final_index;
    double last_paint_ms = ok ? result.changes[final_index].seconds * 1000.0 : -1.0;
    std::printf("last_paint_ms=%.2f last_drawing_ms=%.2f first_paint_ms=%.2f vmhwm_kb=%ld snapshots=%ld "
                "bursts=%zu status=%s\n",
                last_paint_ms, last_drawing_ms, first_paint_ms, result.vmhwm_kb, result.snapshots,
                result.changes.size(), ok ? "ok" : result.child_exited ? "exited" : blank ? "blank" : "no-window");
    return ok ? 0 : 1;
}

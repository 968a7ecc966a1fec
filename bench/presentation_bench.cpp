// What an uncovered window costs: a whole-window redraw of the real main
// window against the answer from the retained frame (whole frame, and one
// dirty rectangle). Each iteration waits for the server (XSync), so the time
// includes the server's work; "requests" counts what the client sent.
// Runs on a private Xvfb it starts itself.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/presentation.h"
#include "toolkit/settings.h"
#include "window/example_data.h"
#include "window/main_window.h"

namespace {

// The benchmark's window state, as run_main_window owns the program's.
MainWindow& main_window() {
    static MainWindow window;  // main thread only
    return window;
}

// The example listing goes to /dev/null, not between the benchmark's lines.
void show_example_data_quietly() {
    std::fflush(stdout);
    const int saved = dup(1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);
    show_example_data(main_window());
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (quiet >= 0) close(quiet);
    if (saved >= 0) close(saved);
}

// The composed main window showing the example data, for the whole run.
struct BenchWindow {
    Xvfb server;
    Display* display = nullptr;

    BenchWindow() {
        std::string error;
        if (!server.start(XvfbConfig{}, error) || !(display = server.open())) {
            std::fprintf(stderr, "presentation_bench: %s\n", error.c_str());
            return;
        }
        select_theme(find_theme("nord"));
        apply_rounded_look(selected_theme());
        MainWindow& state = main_window();
        state.display = display;
        state.screen = DefaultScreen(display);
        state.main_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 960, 390, 1,
                                                BlackPixel(display, state.screen), WhitePixel(display, state.screen));
        XMapWindow(display, state.main_window);
        XSync(display, False);
        compose_main_window(main_window());
        show_example_data_quietly();
        handle_expose(display, state.main_window, 0, 0, 0, 0);  // the first Expose: no frame yet
        redraw_all(main_window());  // takes the frame
        XSync(display, False);
    }

    ~BenchWindow() {
        if (display) XCloseDisplay(display);
    }
};

BenchWindow& bench_window() {
    static BenchWindow instance;  // main thread only
    return instance;
}

bool window_ready(benchmark::State& state) {
    if (bench_window().display && retained_frame().valid) return true;
    state.SkipWithError("no Xvfb available");
    return false;
}

void count_requests(benchmark::State& state, unsigned long before) {
    const double sent = static_cast<double>(NextRequest(bench_window().display) - before);
    state.counters["requests"] = benchmark::Counter(sent, benchmark::Counter::kAvgIterations);
}

// What immediate mode does for every Expose (and every mode for every event).
void BM_RedrawAll(benchmark::State& state) {
    if (!window_ready(state)) return;
    Display* display = bench_window().display;
    const unsigned long before = NextRequest(display);
    for (auto _ : state) {
        redraw_all(main_window());
        XSync(display, False);
    }
    count_requests(state, before);
}
BENCHMARK(BM_RedrawAll);

void expose_from_frame(benchmark::State& state, RenderMode mode, FrameRect rect) {
    if (!window_ready(state)) return;
    set_render_mode(mode);
    Display* display = bench_window().display;
    const Window window = main_window().main_window;
    const unsigned long before = NextRequest(display);
    for (auto _ : state) {
        if (!handle_expose(display, window, rect.x, rect.y, rect.width, rect.height)) {
            state.SkipWithError("Expose not answered from the frame");
            break;
        }
        XSync(display, False);
    }
    count_requests(state, before);
    set_render_mode(RenderMode::retained);
}

void BM_ExposeRetainedWholeFrame(benchmark::State& state) {
    expose_from_frame(state, RenderMode::retained, {0, 0, 960, 390});
}
BENCHMARK(BM_ExposeRetainedWholeFrame);

void BM_ExposeDirtyRectangle(benchmark::State& state) {
    expose_from_frame(state, RenderMode::dirty, {100, 100, 200, 100});
}
BENCHMARK(BM_ExposeDirtyRectangle);

}  // namespace

BENCHMARK_MAIN();

// What a scroll step costs the user: from a Page Up or Page Down (or a
// wheel step) to the finished whole-window redraw on the server, for the
// real main window with a table of 100 rows at the default size and at full
// screen, and with 10000 rows to show the cost follows the visible rows,
// not all of them. Each iteration waits for the server (XSync).
// Runs on a private Xvfb it starts itself.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/settings.h"
#include "window/main_window.h"

namespace {

// The benchmark's window state, as run_main_window owns the program's.
MainWindow& main_window() {
    static MainWindow window;  // main thread only
    return window;
}

constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 1024;

struct BenchServer {
    Xvfb server;
    Display* display = nullptr;

    BenchServer() {
        std::string error;
        if (!server.start(XvfbConfig{.width = SCREEN_WIDTH, .height = SCREEN_HEIGHT}, error) ||
            !(display = server.open())) {
            std::fprintf(stderr, "table_scroll_bench: %s\n", error.c_str());
        }
    }
    ~BenchServer() {
        if (display) XCloseDisplay(display);
    }
};

BenchServer& bench_server() {
    static BenchServer instance;  // main thread only
    return instance;
}

// A main window of the given size, composed, its table holding `rows` rows
// of the widths a scan gives, opened on the newest.
bool open_window(int width, int height, int rows) {
    Display* display = bench_server().display;
    if (!display) return false;
    MainWindow& state = main_window();
    if (state.main_window) XDestroyWindow(display, state.main_window);
    state.display = display;
    state.screen = DefaultScreen(display);
    state.width = width;
    state.height = height;
    state.main_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 1, BlackPixel(display, state.screen),
                                            WhitePixel(display, state.screen));
    XMapWindow(display, state.main_window);
    XSync(display, False);
    compose_main_window(main_window());
    ListView& table = shown_table(state);
    table.rows.clear();
    for (int i = 0; i < rows; ++i) {
        table.rows.push_back({std::to_string(i + 1), "Apr 19 06:34:37", i % 2 ? "RESUME" : "SUSPEND",
                              i % 2 ? "suspended 7h 24m 36s" : "-"});
    }
    scroll_to_newest(table);
    redraw_all(main_window());  // fills the caches and takes the frame
    XSync(display, False);
    return true;
}

enum class Step { page_keys, wheel };

// Alternates back and forth so every step moves the view and redraws.
void scroll_and_redraw(benchmark::State& state, Step step) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int rows = static_cast<int>(state.range(2));
    if (!open_window(width, height, rows)) {
        state.SkipWithError("no Xvfb available");
        return;
    }
    MainWindow& window = main_window();
    ListView& table = shown_table(window);
    bool back = true;
    int64_t redraws = 0;
    for (auto _ : state) {
        const bool moved = step == Step::page_keys
                               ? handle_scroll_key(table, back ? XK_Page_Up : XK_Page_Down)
                               : handle_press(table, table.widget.left + 300, table.widget.top + 60, back ? 4 : 5);
        if (moved) {
            redraw_all(main_window());
            ++redraws;
        }
        XSync(window.display, False);
        back = !back;
    }
    state.counters["visible_rows"] = visible_row_count(table);
    state.counters["redraws"] = benchmark::Counter(static_cast<double>(redraws), benchmark::Counter::kAvgIterations);
}

void BM_PageKeyToRedraw(benchmark::State& state) { scroll_and_redraw(state, Step::page_keys); }
void BM_WheelStepToRedraw(benchmark::State& state) { scroll_and_redraw(state, Step::wheel); }

// {width, height, rows}: the default window, a full screen of 1280x1024.
void sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"width", "height", "rows"});
    for (const int rows : {100, 10000}) {
        bench->Args({960, 390, rows});
        bench->Args({SCREEN_WIDTH - 2, SCREEN_HEIGHT - 2, rows});
    }
}
BENCHMARK(BM_PageKeyToRedraw)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelStepToRedraw)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// What the toolkit core costs once the first frame has been painted: the
// requests each repeated operation still sends to the X server (NextRequest
// deltas, reported as counters) and the time per call, beside the uncached
// cost of the same operation. Runs on a private Xvfb it starts itself.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/themes.h"
#include "tests/support/xvfb.h"
#include "toolkit/blend.h"
#include "toolkit/colors.h"
#include "toolkit/settings.h"
#include "toolkit/shape_image.h"
#include "toolkit/shapes.h"
#include "toolkit/styles.h"
#include "toolkit/text_measure.h"

namespace {

constexpr const char* BUILT_IN_FONT = "-misc-fixed-medium-r-normal--13-*";

// A private 24-bit Xvfb and one connection to it, for the whole run.
struct BenchServer {
    Xvfb xvfb;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    DrawContext context;

    BenchServer() {
        std::string error;
        if (!xvfb.start(XvfbConfig{}, error) || !(display = xvfb.open())) {
            std::fprintf(stderr, "toolkit_bench: %s\n", error.c_str());
            return;
        }
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 960, 390, 0, 0, 0);
        XMapWindow(display, window);
        gc = XCreateGC(display, window, 0, nullptr);
        XSync(display, False);
        context.display = display;
        context.screen = DefaultScreen(display);
        select_theme(find_theme("nord"));
        apply_rounded_look(selected_theme());
        register_style(context, "default", StyleColors{{59, 66, 82}, {76, 86, 106}, {216, 222, 233}, {216, 222, 233}},
                       6, 1, BUILT_IN_FONT);
        register_style(context, "dark", StyleColors{{45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}},
                       6, 1, BUILT_IN_FONT);
    }

    ~BenchServer() {
        if (display) XCloseDisplay(display);
    }
};

BenchServer& server() {
    static BenchServer instance;  // main thread only
    return instance;
}

bool server_ready(benchmark::State& state) {
    if (server().display && server().context.styles.size() == 2) return true;
    state.SkipWithError("no Xvfb (or its fonts) available");
    return false;
}

// Requests sent per iteration, from NextRequest before and after the loop.
void count_requests(benchmark::State& state, unsigned long before) {
    const double sent = static_cast<double>(NextRequest(server().display) - before);
    state.counters["requests"] = benchmark::Counter(sent, benchmark::Counter::kAvgIterations);
}

void BM_FindStyle(benchmark::State& state) {
    if (!server_ready(state)) return;
    DrawContext& context = server().context;
    const unsigned long before = NextRequest(server().display);
    for (auto _ : state) benchmark::DoNotOptimize(find_style(context, ""));
    count_requests(state, before);
}
BENCHMARK(BM_FindStyle);

void BM_AllocColorCached(benchmark::State& state) {
    if (!server_ready(state)) return;
    Display* display = server().display;
    alloc_color(display, 0, 136, 192, 208);
    const unsigned long before = NextRequest(display);
    for (auto _ : state) benchmark::DoNotOptimize(alloc_color(display, 0, 136, 192, 208));
    count_requests(state, before);
}
BENCHMARK(BM_AllocColorCached);

// The same allocation with the cache emptied each time: one round trip.
void BM_AllocColorUncached(benchmark::State& state) {
    if (!server_ready(state)) return;
    Display* display = server().display;
    const unsigned long before = NextRequest(display);
    for (auto _ : state) {
        color_cache().clear();
        benchmark::DoNotOptimize(alloc_color(display, 0, 136, 192, 208));
    }
    count_requests(state, before);
}
BENCHMARK(BM_AllocColorUncached);

void BM_LoadFontCached(benchmark::State& state) {
    if (!server_ready(state)) return;
    Display* display = server().display;
    const unsigned long before = NextRequest(display);
    for (auto _ : state) benchmark::DoNotOptimize(load_font(display, BUILT_IN_FONT));
    count_requests(state, before);
}
BENCHMARK(BM_LoadFontCached);

void BM_TextWidthCached(benchmark::State& state) {
    if (!server_ready(state)) return;
    const XFontStruct* font = server().context.styles[0].font;
    text_width(font, "Show example data");
    const unsigned long before = NextRequest(server().display);
    for (auto _ : state) benchmark::DoNotOptimize(text_width(font, "Show example data"));
    count_requests(state, before);
}
BENCHMARK(BM_TextWidthCached);

// XTextWidth itself, for comparison: the cache pays when it beats this.
void BM_XTextWidthDirect(benchmark::State& state) {
    if (!server_ready(state)) return;
    XFontStruct* font = server().context.styles[0].font;
    for (auto _ : state) benchmark::DoNotOptimize(XTextWidth(font, "Show example data", 17));
}
BENCHMARK(BM_XTextWidthDirect);

void BM_FitTextCached(benchmark::State& state) {
    if (!server_ready(state)) return;
    const Style& style = server().context.styles[0];
    const std::string note = "resumed after 2 h 14 min, woken by the power button";
    fit_text(style, note, 150);
    const unsigned long before = NextRequest(server().display);
    for (auto _ : state) benchmark::DoNotOptimize(fit_text(style, note, 150));
    count_requests(state, before);
}
BENCHMARK(BM_FitTextCached);

// Everything a widget repaint asks of this layer besides drawing.
void BM_RepaintLookups(benchmark::State& state) {
    if (!server_ready(state)) return;
    DrawContext& context = server().context;
    auto repaint = [&] {
        Style style = find_style(context, "");
        benchmark::DoNotOptimize(style_color(context, Rgb{136, 192, 208}));
        benchmark::DoNotOptimize(style_color(context, Rgb{191, 97, 106}));
        benchmark::DoNotOptimize(text_width(style.font, "Refresh"));
        benchmark::DoNotOptimize(fit_text(style, "2024-05-01 23:10:42", 120));
    };
    repaint();  // the first frame
    const unsigned long before = NextRequest(server().display);
    for (auto _ : state) repaint();
    count_requests(state, before);
}
BENCHMARK(BM_RepaintLookups);

ShapeColors face_colors() { return ShapeColors{{70, 78, 94}, {56, 63, 78}, {216, 222, 233}}; }

// A cached 160 x 34 face: XGetGeometry, XGetImage and XPutImage of the clipped area.
void BM_SmoothButtonFaceCached(benchmark::State& state) {
    if (!server_ready(state)) return;
    BenchServer& s = server();
    draw_smooth_rounded_rect(s.display, s.window, s.gc, 40, 40, 200, 74, 8, face_colors(), 1.0);
    XSync(s.display, False);
    const unsigned long before = NextRequest(s.display);
    for (auto _ : state) {
        draw_smooth_rounded_rect(s.display, s.window, s.gc, 40, 40, 200, 74, 8, face_colors(), 1.0);
        XSync(s.display, False);  // the put is one-way: wait for it so its cost is counted
    }
    count_requests(state, before);
    state.counters["cached_images"] = static_cast<double>(shape_cache().size());
}
BENCHMARK(BM_SmoothButtonFaceCached)->Unit(benchmark::kMicrosecond);

// The same face with its image computed afresh each time.
void BM_SmoothButtonFaceNewImage(benchmark::State& state) {
    if (!server_ready(state)) return;
    BenchServer& s = server();
    const unsigned long before = NextRequest(s.display);
    for (auto _ : state) {
        shape_cache().clear();
        draw_smooth_rounded_rect(s.display, s.window, s.gc, 40, 40, 200, 74, 8, face_colors(), 1.0);
        XSync(s.display, False);
    }
    count_requests(state, before);
}
BENCHMARK(BM_SmoothButtonFaceNewImage)->Unit(benchmark::kMicrosecond);

// Rendering alone, no server, with the built-in dark look: a 160 x 34 button
// face (208 x 82 pixels) and a 588 x 67 header panel (636 x 115 pixels).
ShapeParams bench_shape(int32_t width, int32_t height, int32_t radius) {
    ShapeParams p;
    p.width = width;
    p.height = height;
    p.radius = radius;
    p.border = 1;
    p.shadow_offset_y = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = 0.45;
    p.top_rgb = {70, 78, 94};
    p.bottom_rgb = {56, 63, 78};
    p.border_rgb = {216, 222, 233};
    p.backdrop_rgb = {46, 52, 64};
    return p;
}

template <typename Render>
void render_shape_loop(benchmark::State& state, Render render, const ShapeParams& p) {
    size_t pixels = 0;
    for (auto _ : state) {
        const ShapeImage image = render(p);
        pixels = image.pixels.size();
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels));
}

void BM_RenderShapeImage(benchmark::State& state, ShapeParams p) {
    render_shape_loop(state, render_shape_image, p);
}
BENCHMARK_CAPTURE(BM_RenderShapeImage, face_160x34, bench_shape(160, 34, 8))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderShapeImage, panel_588x67, bench_shape(588, 67, 18))->Unit(benchmark::kMicrosecond);

void BM_RenderShapeOpaque(benchmark::State& state, ShapeParams p) {
    render_shape_loop(state, render_shape_opaque, p);
}
BENCHMARK_CAPTURE(BM_RenderShapeOpaque, face_160x34, bench_shape(160, 34, 8))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderShapeOpaque, panel_588x67, bench_shape(588, 67, 18))->Unit(benchmark::kMicrosecond);

// Blending a cached image over fetched window pixels, as every smoothed shape
// of every redraw does: the header panel's 636 x 115 pixels, row by row, and
// the same pixel by pixel for comparison.
struct BlendInput {
    ShapeImage image = render_shape_image(bench_shape(588, 67, 18));
    std::vector<uint32_t> ground = std::vector<uint32_t>(image.pixels.size(), 0x002E3440u);
    std::vector<uint32_t> out = std::vector<uint32_t>(image.pixels.size());
};

void BM_BlendShapeRows(benchmark::State& state) {
    BlendInput in;
    const auto width = static_cast<size_t>(in.image.width);
    for (auto _ : state) {
        for (size_t row = 0; row < static_cast<size_t>(in.image.height); ++row) {
            blend_shape_row(in.image.pixels.data() + row * width,
                            reinterpret_cast<const unsigned char*>(in.ground.data() + row * width),
                            in.out.data() + row * width, in.image.width);
        }
        benchmark::DoNotOptimize(in.out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.out.size()));
}
BENCHMARK(BM_BlendShapeRows)->Unit(benchmark::kMicrosecond);

void BM_BlendShapePixels(benchmark::State& state) {
    BlendInput in;
    for (auto _ : state) {
        for (size_t i = 0; i < in.out.size(); ++i) in.out[i] = blend_shape_pixel(in.image.pixels[i], in.ground[i]);
        benchmark::DoNotOptimize(in.out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.out.size()));
}
BENCHMARK(BM_BlendShapePixels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

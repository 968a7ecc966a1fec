// Smoothed shapes kept on the server: the same pixels as a shape composed
// over the window, no read-back while nothing under a shape changed, and a
// bounded cache.
#include "toolkit/composed_shapes.h"

#include <X11/Xutil.h>
#include <dlfcn.h>

#include <vector>

#include "tests/support/xvfb.h"
#include "toolkit/paint_log.h"
#include "toolkit/shapes.h"

namespace {

int& get_image_calls() {
    static int calls = 0;  // main thread only
    return calls;
}

}  // namespace

// Counts every read-back the toolkit makes.
extern "C" XImage* XGetImage(Display* display, Drawable drawable, int x, int y, unsigned width, unsigned height,
                             unsigned long planes, int format) {
    using Real = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetImage"));
    ++get_image_calls();
    return real(display, drawable, x, y, width, height, planes, format);
}

namespace {

using Pixels = std::vector<unsigned long>;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;
constexpr unsigned long BACKGROUND = 0x202428;

// What lies under the shapes, and the shapes themselves.
struct Scene {
    unsigned long under = 0x3366aa;   // a block under both shapes
    unsigned long far_off = 0xaa3300;  // a line that touches neither
    ShapeColors first{{250, 250, 250}, {120, 130, 140}, {10, 10, 10}};
    bool line_under_first = false;  // a drawing only the server knows the pixels of
};

class ComposedShapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = shared_xvfb().open();
        ASSERT_NE(display_, nullptr);
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, WIDTH, HEIGHT, 0, 0, BACKGROUND);
        XMapWindow(display_, window_);
        buffer_ = XCreatePixmap(display_, window_, WIDTH, HEIGHT, static_cast<unsigned>(DefaultDepth(display_, screen)));
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSync(display_, False);
    }

    void TearDown() override {
        forget_composed_shapes(display_);
        stop_paint_log();
        XFreeGC(display_, gc_);
        XFreePixmap(display_, buffer_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // The scene painted whole into `drawable`, logged when it is the buffer.
    void paint(Drawable drawable, const Scene& scene) {
        XSetForeground(display_, gc_, BACKGROUND);
        XFillRectangle(display_, drawable, gc_, 0, 0, WIDTH, HEIGHT);
        if (drawable == buffer_) start_paint_log(display_, buffer_, WIDTH, HEIGHT, DefaultDepth(display_, 0), BACKGROUND);
        XSetForeground(display_, gc_, scene.under);
        fill_rectangle(display_, drawable, gc_, 40, 60, 200, 40);
        XSetForeground(display_, gc_, scene.far_off);
        draw_line(display_, drawable, gc_, 300, 5, 310, 195);
        if (scene.line_under_first) draw_line(display_, drawable, gc_, 40, 40, 50, 70);
        // Two overlapping shapes: the second blends over the first's shadow.
        ASSERT_TRUE(draw_smooth_rounded_rect(display_, drawable, gc_, 30, 30, 150, 80, 8, scene.first, 1.0));
        ASSERT_TRUE(draw_smooth_rounded_rect(display_, drawable, gc_, 120, 50, 260, 120, 18,
                                             {{40, 200, 90}, {10, 60, 30}, {250, 250, 0}}, 0.5));
        XSync(display_, False);
    }

    Pixels grab(Drawable drawable) {
        XImage* image = XGetImage(display_, drawable, 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
        Pixels pixels;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
        XDestroyImage(image);
        return pixels;
    }

    // Read-backs of one buffer paint.
    int reads_painting(const Scene& scene) {
        const int before = get_image_calls();
        paint(buffer_, scene);
        return get_image_calls() - before;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    Pixmap buffer_ = 0;
    GC gc_ = nullptr;
};

// Each step paints the buffer again after the one before; the pixels always
// equal the same scene composed over the window, only the shapes whose
// underlay changed are composed again, and the buffer is read back only
// where the underlay holds more than the clear, solid fills and shapes
// composed in the same paint.
TEST_F(ComposedShapesTest, SamePixelsAsOverTheWindowReadingBackOnlyWhatChanged) {
    struct Step {
        const char* label;
        Scene scene;
        size_t composed;
        int reads;
    };
    Scene under_changed;
    under_changed.under = 0x884422;
    Scene far_changed = under_changed;
    far_changed.far_off = 0x00ff00;
    Scene first_changed = far_changed;
    first_changed.first.top = {200, 0, 0};  // the second shape lies over the first: both compose again
    Scene line_under = first_changed;
    line_under.line_under_first = true;  // the first reads back; the second knows the first's pixels
    const Step steps[] = {
        {"first paint", Scene{}, 2, 0},
        {"same again", Scene{}, 0, 0},
        {"the block under both changed", under_changed, 2, 0},
        {"a line far from both changed", far_changed, 0, 0},
        {"the first shape changed", first_changed, 2, 0},
        {"back to the first scene", Scene{}, 0, 0},
        {"a line under the first shape", line_under, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const size_t kept_before = composed_shape_count();
        EXPECT_EQ(reads_painting(step.scene), step.reads);
        EXPECT_EQ(composed_shape_count() - kept_before, step.composed);
        paint(window_, step.scene);
        EXPECT_EQ(grab(buffer_), grab(window_));
    }
    EXPECT_EQ(composed_shape_count(), 8u);
}

// A kept shape copied into the buffer is logged, so a later shape over it
// sees it in its underlay.
TEST_F(ComposedShapesTest, KeptShapesAreLoggedLikeAnyDrawing) {
    paint(buffer_, Scene{});
    paint(buffer_, Scene{});
    const PaintLog* log = logged(display_, buffer_);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->records.size(), 4u);  // block, line, two shapes
    const PaintBounds first_area = log->records[2].bounds;
    EXPECT_LT(first_area.x0, 30);  // the shape's margin and shadow, clipped to the buffer
    EXPECT_EQ(first_area.y0, 30 - 24);
    EXPECT_NE(underlay_signature(*log, first_area), underlay_signature(*log, PaintBounds{0, 0, 5, 5}));
}

TEST_F(ComposedShapesTest, CacheIsEmptiedWholePastItsLimit) {
    const unsigned depth = static_cast<unsigned>(DefaultDepth(display_, 0));
    for (size_t i = 0; i <= MAX_COMPOSED_SHAPES; ++i) {
        ComposedKey key;
        key.params.width = static_cast<int32_t>(i);
        key.area = {0, 0, 2, 2};
        keep_composed_shape(display_, key, XCreatePixmap(display_, window_, 2, 2, depth));
    }
    EXPECT_EQ(composed_shape_count(), 1u);
    ComposedKey last;
    last.params.width = static_cast<int32_t>(MAX_COMPOSED_SHAPES);
    last.area = {0, 0, 2, 2};
    EXPECT_NE(find_composed_shape(display_, last), 0u);
    forget_composed_shapes(display_);
    EXPECT_EQ(composed_shape_count(), 0u);
    EXPECT_EQ(find_composed_shape(display_, last), 0u);
    XSync(display_, False);
}

// The pixels the log works out for an area are the ones the server drew,
// for every drawing it claims to know; for any other it claims nothing.
TEST_F(ComposedShapesTest, KnownUnderlayIsWhatTheServerDrew) {
    struct Case {
        const char* label;
        void (*draw)(Display*, Drawable, GC);
        bool known;
    };
    const Case cases[] = {
        {"overlapping fills", [](Display* d, Drawable b, GC gc) {
             XSetForeground(d, gc, 0x112233); fill_rectangle(d, b, gc, 10, 10, 100, 60);
             XSetForeground(d, gc, 0x445566); fill_rectangle(d, b, gc, 50, 40, 200, 100);
             XSetForeground(d, gc, 0x778899); fill_rectangle(d, b, gc, -20, 150, 40, 80);
             XSetForeground(d, gc, 0xabcdef); fill_rectangle(d, b, gc, 60, 60, 0, 30);
         }, true},
        {"outlines of line width 0 and 1", [](Display* d, Drawable b, GC gc) {
             XSetForeground(d, gc, 0x3366aa); fill_rectangle(d, b, gc, 20, 20, 250, 150);
             XGCValues values{};
             for (int width : {0, 1}) {
                 values.line_width = width;
                 XChangeGC(d, gc, GCLineWidth, &values);
                 XSetForeground(d, gc, width ? 0xffeedd : 0x00ff00);
                 draw_rectangle(d, b, gc, 20 + width * 7, 20 + width * 5, 249 - width * 20, 149 - width * 11);
                 draw_rectangle(d, b, gc, -5 + width * 3, 100, 40, 200);
                 draw_rectangle(d, b, gc, 200 + width, 30, 1, 1);
             }
         }, true},
        {"a line", [](Display* d, Drawable b, GC gc) {
             XSetForeground(d, gc, 0xff0000); draw_line(d, b, gc, 0, 0, 319, 199);
         }, false},
        {"an outline of line width 2", [](Display* d, Drawable b, GC gc) {
             XGCValues values{};
             values.line_width = 2;
             XChangeGC(d, gc, GCLineWidth, &values);
             draw_rectangle(d, b, gc, 30, 30, 100, 100);
         }, false},
    };
    const PaintBounds areas[] = {{0, 0, WIDTH, HEIGHT}, {15, 15, 120, 90}, {190, 25, 215, 40}, {0, 95, 40, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XGCValues reset{};
        XChangeGC(display_, gc_, GCLineWidth, &reset);
        XSetForeground(display_, gc_, BACKGROUND);
        XFillRectangle(display_, buffer_, gc_, 0, 0, WIDTH, HEIGHT);
        start_paint_log(display_, buffer_, WIDTH, HEIGHT, DefaultDepth(display_, 0), BACKGROUND);
        c.draw(display_, buffer_, gc_);
        const Pixels drawn = grab(buffer_);
        std::vector<uint32_t> whole;
        EXPECT_EQ(known_underlay(*logged(display_, buffer_), areas[0], whole), c.known);
        if (!c.known) continue;
        for (const PaintBounds& area : areas) {
            SCOPED_TRACE(testing::Message() << area.x0 << "," << area.y0 << " " << area.x1 << "," << area.y1);
            std::vector<uint32_t> known;
            ASSERT_TRUE(known_underlay(*logged(display_, buffer_), area, known));
            Pixels expected;
            for (int y = area.y0; y < area.y1; ++y)
                for (int x = area.x0; x < area.x1; ++x) expected.push_back(drawn[static_cast<size_t>(y * WIDTH + x)]);
            EXPECT_EQ(Pixels(known.begin(), known.end()), expected);
        }
    }
    stop_paint_log();
}

}  // namespace

// The back buffer: every redraw paints into it and shows it with one copy;
// it answers Expose and is what a capture reads.
#include "toolkit/presentation.h"

#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "tests/support/xvfb.h"
#include "toolkit/paint_log.h"
#include "toolkit/settings.h"

namespace {

// Calls of XGetWindowAttributes so far (main thread only).
int& attribute_queries() {
    static int calls = 0;
    return calls;
}

}  // namespace

// Every attributes query of this program passes here: each one is a wait
// for the server.
extern "C" Status XGetWindowAttributes(Display* display, Window window, XWindowAttributes* attributes) {
    using Real = Status (*)(Display*, Window, XWindowAttributes*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetWindowAttributes"));
    ++attribute_queries();
    return real(display, window, attributes);
}

namespace {

using Pixels = std::vector<unsigned long>;

constexpr unsigned long GARBAGE = 0xff00ff;

TEST(ExposeCopyRect, FollowsTheModeAndClipsInDirtyMode) {
    struct Case {
        const char* name;
        RenderMode mode;
        FrameRect exposed;
        std::optional<FrameRect> copied;
    };
    const FrameRect whole{0, 0, 100, 80};
    const std::vector<Case> cases = {
        {"dirty, overlapping the top-left corner", RenderMode::dirty, {-10, -10, 30, 30}, FrameRect{0, 0, 20, 20}},
        {"dirty, inside", RenderMode::dirty, {10, 20, 5, 6}, FrameRect{10, 20, 5, 6}},
        {"dirty, past the bottom-right corner", RenderMode::dirty, {90, 70, 50, 50}, FrameRect{90, 70, 10, 10}},
        {"dirty, wholly outside", RenderMode::dirty, {500, 500, 10, 10}, std::nullopt},
        {"dirty, touching the right edge only", RenderMode::dirty, {100, 0, 10, 10}, std::nullopt},
        {"dirty, zero width", RenderMode::dirty, {10, 10, 0, 30}, whole},
        {"dirty, negative height", RenderMode::dirty, {10, 10, 30, -1}, whole},
        {"dirty, near the coordinate limit", RenderMode::dirty, {2147483000, 0, 2000, 10}, std::nullopt},
        {"retained, small rectangle", RenderMode::retained, {10, 10, 5, 5}, whole},
        {"retained, outside", RenderMode::retained, {500, 500, 10, 10}, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expose_copy_rect(c.mode, c.exposed, whole.width, whole.height), c.copied);
    }
}

// One window on the test server, its frame emptied before and after.
class BackBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = shared_xvfb().open();
        ASSERT_NE(display_, nullptr);
        reset_retained_frame(display_);
        gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
    }

    void TearDown() override {
        reset_retained_frame(display_);
        reset_toolkit_settings();
        XFreeGC(display_, gc_);
        for (Window window : windows_) XDestroyWindow(display_, window);
        XCloseDisplay(display_);
    }

    Window make_window(int width, int height) {
        const int screen = DefaultScreen(display_);
        Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 10, 10,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                            BlackPixel(display_, screen), WhitePixel(display_, screen));
        windows_.push_back(window);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    // Four coloured quarters, different for each seed.
    void paint_pattern(Window window, int width, int height, unsigned long seed) {
        const unsigned long colors[4] = {0xff0000 ^ seed, 0x00ff00 ^ seed, 0x0000ff ^ seed, 0x404040 ^ seed};
        for (int i = 0; i < 4; ++i) {
            XSetForeground(display_, gc_, colors[i]);
            XFillRectangle(display_, window, gc_, (i % 2) * width / 2, (i / 2) * height / 2,
                           static_cast<unsigned>(width / 2), static_cast<unsigned>(height / 2));
        }
        XSync(display_, False);
    }

    void fill(Window window, int width, int height, unsigned long color) {
        XSetForeground(display_, gc_, color);
        XFillRectangle(display_, window, gc_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

    Pixels grab(Drawable drawable, int width, int height) {
        XSync(display_, False);
        XImage* image = XGetImage(display_, drawable, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        Pixels pixels;
        if (!image) return pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
        XDestroyImage(image);
        return pixels;
    }

    // One whole redraw as the window does it: the pattern into the buffer, then shown.
    Drawable redraw(Window window, int width, int height, unsigned long seed = 0) {
        const Drawable buffer = begin_redraw(display_, window, BACKGROUND);
        if (buffer == 0) return 0;
        paint_pattern(buffer, width, height, seed);
        present_redraw(display_, window);
        XSync(display_, False);
        return buffer;
    }

    // A window with its first frame presented, as after start-up.
    Window window_with_frame(RenderMode mode, int width, int height) {
        set_render_mode(mode);
        Window window = make_window(width, height);
        redraw(window, width, height);
        return window;
    }

    // What paint_pattern paints, pixel by pixel.
    static Pixels pattern(int width, int height, unsigned long seed) {
        const unsigned long colors[4] = {0xff0000 ^ seed, 0x00ff00 ^ seed, 0x0000ff ^ seed, 0x404040 ^ seed};
        Pixels pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int quarter = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
                pixels.push_back(colors[quarter] & 0xffffff);
            }
        return pixels;
    }

    static constexpr unsigned long BACKGROUND = 0x102030;
    Display* display_ = nullptr;
    GC gc_ = nullptr;
    std::vector<Window> windows_;
};

// A redraw paints into a pixmap of the window's size, cleared to the
// background and with a fresh paint log, and the window changes only when
// the buffer is shown, with one copy.
TEST_F(BackBufferTest, RedrawPaintsOffScreenAndShowsItWithOneCopy) {
    for (RenderMode mode : {RenderMode::retained, RenderMode::dirty}) {
        SCOPED_TRACE(static_cast<int>(mode));
        reset_retained_frame(display_);
        set_render_mode(mode);
        Window window = make_window(60, 40);
        fill(window, 60, 40, GARBAGE);
        const Drawable buffer = begin_redraw(display_, window, BACKGROUND);
        ASSERT_NE(buffer, 0u);
        EXPECT_NE(buffer, window);
        EXPECT_EQ(buffer, retained_frame().pixmap);
        EXPECT_EQ(grab(buffer, 60, 40), Pixels(60 * 40, BACKGROUND));
        const PaintLog* log = logged(display_, buffer);
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(log->records.empty());
        EXPECT_EQ(log->width, 60);
        EXPECT_EQ(log->height, 40);
        EXPECT_FALSE(retained_frame_snapshot().whole);  // not finished yet

        paint_pattern(buffer, 60, 40, 0);
        EXPECT_EQ(grab(window, 60, 40), Pixels(60 * 40, GARBAGE));
        present_redraw(display_, window);
        const Pixels painted = pattern(60, 40, 0);
        EXPECT_EQ(grab(window, 60, 40), painted);
        EXPECT_TRUE(retained_frame().valid);

        // The first Expose is answered from the buffer: no second paint.
        fill(window, 60, 40, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, 0, 0));
        EXPECT_EQ(grab(window, 60, 40), painted);
    }
}

// Immediate mode paints nothing before the first Expose, whose own redraw
// paints the whole window, and repaints on every Expose after it.
TEST_F(BackBufferTest, ImmediateModeRepaintsOnEveryExpose) {
    set_render_mode(RenderMode::immediate);
    Window window = make_window(60, 40);
    EXPECT_EQ(begin_redraw(display_, window, BACKGROUND), 0u);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));
    EXPECT_TRUE(retained_frame().exposed);
    ASSERT_NE(redraw(window, 60, 40), 0u);
    EXPECT_EQ(grab(window, 60, 40), pattern(60, 40, 0));
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 0, 0));
    EXPECT_FALSE(handle_expose(display_, window, 5, 5, 10, 10));
}

TEST_F(BackBufferTest, DirtyModeRestoresOnlyTheClippedRectangle) {
    Window window = window_with_frame(RenderMode::dirty, 60, 40);
    const Pixels painted = grab(window, 60, 40);
    fill(window, 60, 40, GARBAGE);

    EXPECT_TRUE(handle_expose(display_, window, -10, -10, 30, 30));
    const Pixels restored = grab(window, 60, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const size_t i = static_cast<size_t>(y * 60 + x);
            const unsigned long expected = (x < 20 && y < 20) ? painted[i] : GARBAGE;
            ASSERT_EQ(restored[i], expected) << "at " << x << "," << y;
        }
    }

    EXPECT_TRUE(handle_expose(display_, window, 500, 500, 10, 10));  // nothing left to copy
    EXPECT_EQ(grab(window, 60, 40), restored);

    EXPECT_TRUE(handle_expose(display_, window, 30, 30, 0, 5));  // empty: the whole frame
    EXPECT_EQ(grab(window, 60, 40), painted);
}

TEST_F(BackBufferTest, RetainedModeCopiesTheWholeFrameWhateverTheRectangle) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    const Pixels painted = grab(window, 60, 40);
    for (FrameRect rect : {FrameRect{1, 1, 2, 2}, FrameRect{500, 500, 10, 10}}) {
        fill(window, 60, 40, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, rect.x, rect.y, rect.width, rect.height));
        EXPECT_EQ(grab(window, 60, 40), painted);
    }
}

TEST_F(BackBufferTest, RedrawOfTheSameSizeKeepsTheBuffer) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    const Pixmap first = retained_frame().pixmap;
    EXPECT_EQ(redraw(window, 60, 40, 0x123456), first);
    EXPECT_EQ(grab(first, 60, 40), pattern(60, 40, 0x123456));
    EXPECT_EQ(grab(window, 60, 40), pattern(60, 40, 0x123456));
}

// The buffer follows the window's size: an Expose after a resize asks for
// a redraw, which paints into a buffer of the new size.
TEST_F(BackBufferTest, ResizedWindowGetsABufferOfItsSize) {
    // From 60 x 40; each dimension alone must count, in both checks.
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {"wider and taller", 90, 70},
        {"narrower", 30, 40},
        {"height only", 60, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_retained_frame(display_);
        Window window = window_with_frame(RenderMode::retained, 60, 40);
        XResizeWindow(display_, window, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
        XSync(display_, False);
        EXPECT_FALSE(handle_expose(display_, window, 0, 0, c.width, c.height));

        const Drawable buffer = begin_redraw(display_, window, BACKGROUND);
        ASSERT_NE(buffer, 0u);
        EXPECT_EQ(retained_frame().width, c.width);
        EXPECT_EQ(retained_frame().height, c.height);
        EXPECT_FALSE(retained_frame_snapshot().whole);  // the old picture is withdrawn at once
        EXPECT_EQ(logged(display_, buffer)->width, c.width);
        paint_pattern(buffer, c.width, c.height, 0x0f0f0f);
        present_redraw(display_, window);
        const Pixels painted = pattern(c.width, c.height, 0x0f0f0f);
        EXPECT_EQ(grab(window, c.width, c.height), painted);

        fill(window, c.width, c.height, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, c.width, c.height));
        EXPECT_EQ(grab(window, c.width, c.height), painted);
    }
}

// Covered, partly off the screen or unmapped, the window's buffer holds the
// whole picture: the capture's snapshot stays whole, and an Expose shows it.
TEST_F(BackBufferTest, HiddenPartsAreInTheBufferAllTheSame) {
    struct Step {
        const char* label;
        int x, y;      // where the window stands (on a 1280x1024 screen)
        bool covered;  // another window over part of it
        bool mapped;
    };
    const Step steps[] = {
        {"partly covered", 10, 10, true, true},
        {"partly off the screen", 1250, 1000, false, true},
        {"unmapped", 10, 10, false, false},
    };
    const int screen = DefaultScreen(display_);
    Window cover = XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 30, 100, 100, 0, 0, GARBAGE);
    windows_.push_back(cover);
    set_render_mode(RenderMode::retained);
    Window window = make_window(60, 40);
    unsigned long seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        XMoveWindow(display_, window, step.x, step.y);
        if (step.covered) XMapRaised(display_, cover);
        if (!step.mapped) XUnmapWindow(display_, window);
        XSync(display_, False);
        const Drawable buffer = redraw(window, 60, 40, ++seed);
        ASSERT_NE(buffer, 0u);
        EXPECT_EQ(grab(buffer, 60, 40), pattern(60, 40, seed));
        const FrameSnapshot snapshot = retained_frame_snapshot();
        EXPECT_TRUE(snapshot.whole);
        EXPECT_EQ(snapshot.window, window);
        EXPECT_EQ(snapshot.pixmap, buffer);
        EXPECT_EQ(snapshot.width, 60);
        EXPECT_EQ(snapshot.height, 40);

        XUnmapWindow(display_, cover);
        XMoveWindow(display_, window, 10, 10);
        XMapWindow(display_, window);
        XSync(display_, False);
        fill(window, 60, 40, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, 0, 0));
        EXPECT_EQ(grab(window, 60, 40), pattern(60, 40, seed));
    }
}

TEST_F(BackBufferTest, ExposeOfAnotherOrVanishedWindowAsksForARedraw) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    Window other = make_window(60, 40);
    EXPECT_FALSE(handle_expose(display_, other, 0, 0, 60, 40));

    // Redrawing another window makes it the one the buffer is shown in.
    redraw(other, 60, 40, 0x333333);
    EXPECT_EQ(retained_frame().source_window, other);
    EXPECT_TRUE(retained_frame().valid);
    EXPECT_EQ(grab(other, 60, 40), pattern(60, 40, 0x333333));
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));

    // A destroyed window is a failed attribute read, not a dead program.
    XDestroyWindow(display_, other);
    windows_.erase(std::find(windows_.begin(), windows_.end(), other));
    XSync(display_, False);
    EXPECT_FALSE(handle_expose(display_, other, 0, 0, 60, 40));
    EXPECT_EQ(begin_redraw(display_, other, BACKGROUND), 0u);
}

// No snapshot before the first redraw is shown, none after a reset.
TEST_F(BackBufferTest, SnapshotFollowsTheShownRedraws) {
    set_render_mode(RenderMode::retained);
    Window window = make_window(60, 40);
    EXPECT_FALSE(retained_frame_snapshot().whole);
    EXPECT_EQ(retained_frame_snapshot().pixmap, 0u);
    redraw(window, 60, 40);
    EXPECT_TRUE(retained_frame_snapshot().whole);
    reset_retained_frame(display_);
    EXPECT_EQ(retained_frame_snapshot().pixmap, 0u);
    EXPECT_FALSE(retained_frame_snapshot().whole);
    EXPECT_EQ(paint_log().drawable, 0u);
}

// A window whose size the event loop told is redrawn and exposed without
// asking the server; a new size told (as by ConfigureNotify) is followed by
// the Expose and the redraw; a window not told is asked.
TEST_F(BackBufferTest, ToldSizeSparesTheAttributesQuery) {
    struct Case {
        const char* name;
        bool told;
        int queries;  // by one redraw and one Expose
    };
    const Case cases[] = {{"told", true, 0}, {"not told", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_retained_frame(display_);
        set_render_mode(RenderMode::retained);
        Window window = make_window(60, 40);
        if (c.told) note_window_size(window, 60, 40);
        attribute_queries() = 0;
        ASSERT_NE(redraw(window, 60, 40, 0x010101), 0u);
        fill(window, 60, 40, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, 60, 40));
        EXPECT_EQ(attribute_queries(), c.queries);
        EXPECT_EQ(grab(window, 60, 40), pattern(60, 40, 0x010101));
        if (!c.told) continue;

        XResizeWindow(display_, window, 90, 70);
        XSync(display_, False);
        note_window_size(window, 90, 70);
        EXPECT_FALSE(handle_expose(display_, window, 0, 0, 90, 70));  // the frame is of the old size
        ASSERT_NE(redraw(window, 90, 70, 0x020202), 0u);
        EXPECT_EQ(retained_frame().width, 90);
        EXPECT_EQ(retained_frame().height, 70);
        EXPECT_EQ(grab(window, 90, 70), pattern(90, 70, 0x020202));
        EXPECT_EQ(attribute_queries(), 0);
    }
}

}  // namespace

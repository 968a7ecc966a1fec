// The retained frame: when it is taken, replaced and used to answer Expose.
#include "toolkit/presentation.h"

#include <X11/Xutil.h>

#include <vector>

#include "toolkit/settings.h"
#include "tests/support/xvfb.h"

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
class RetainedFrameTest : public ::testing::Test {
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

    // A window with its first frame taken, as after start-up.
    Window window_with_frame(RenderMode mode, int width, int height) {
        set_render_mode(mode);
        Window window = make_window(width, height);
        paint_pattern(window, width, height, 0);
        refresh_retained_frame(display_, window);
        return window;
    }

    Display* display_ = nullptr;
    GC gc_ = nullptr;
    std::vector<Window> windows_;
};

// Immediate mode asks the server nothing, keeps no frame, and paints nothing
// before the first Expose, whose own redraw paints the whole window.
TEST_F(RetainedFrameTest, ImmediateModeNeverRetains) {
    set_render_mode(RenderMode::immediate);
    Window window = make_window(60, 40);
    EXPECT_FALSE(prepare_redraw(display_, window).paint);
    paint_pattern(window, 60, 40, 0);
    refresh_retained_frame(display_, window);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));
    const RedrawTarget target = prepare_redraw(display_, window);
    EXPECT_TRUE(target.paint);
    EXPECT_FALSE(target.known);
    refresh_retained_frame(display_, window, target);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 0, 0));
    EXPECT_TRUE(retained_frame().exposed);
    EXPECT_EQ(retained_frame().pixmap, 0u);
    EXPECT_FALSE(retained_frame().valid);
}

// The start-up scan's redraw of a viewable window keeps its frame, so the
// first Expose is answered from it instead of painting a second time.
TEST_F(RetainedFrameTest, RedrawOfAViewableWindowTakesTheFrameBeforeAnyExpose) {
    for (RenderMode mode : {RenderMode::retained, RenderMode::dirty}) {
        SCOPED_TRACE(static_cast<int>(mode));
        reset_retained_frame(display_);
        set_render_mode(mode);
        Window window = make_window(60, 40);
        paint_pattern(window, 60, 40, 0);
        const Pixels painted = grab(window, 60, 40);

        const RedrawTarget target = prepare_redraw(display_, window);
        EXPECT_TRUE(target.paint);
        refresh_retained_frame(display_, window, target);
        const RetainedFrame& frame = retained_frame();
        ASSERT_NE(frame.pixmap, 0u);
        EXPECT_TRUE(frame.valid);
        EXPECT_FALSE(frame.exposed);
        EXPECT_EQ(frame.source_window, window);
        EXPECT_EQ(frame.width, 60);
        EXPECT_EQ(frame.height, 40);
        EXPECT_EQ(grab(frame.pixmap, 60, 40), painted);

        XClearWindow(display_, window);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, 0, 0));
        EXPECT_EQ(grab(window, 60, 40), painted);
    }
}

TEST_F(RetainedFrameTest, DirtyModeRestoresOnlyTheClippedRectangle) {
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

TEST_F(RetainedFrameTest, RetainedModeCopiesTheWholeFrameWhateverTheRectangle) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    const Pixels painted = grab(window, 60, 40);
    for (FrameRect rect : {FrameRect{1, 1, 2, 2}, FrameRect{500, 500, 10, 10}}) {
        fill(window, 60, 40, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, rect.x, rect.y, rect.width, rect.height));
        EXPECT_EQ(grab(window, 60, 40), painted);
    }
}

TEST_F(RetainedFrameTest, EveryRedrawRefreshesTheFrame) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    const Pixmap first = retained_frame().pixmap;
    paint_pattern(window, 60, 40, 0x123456);
    const Pixels repainted = grab(window, 60, 40);
    refresh_retained_frame(display_, window);
    EXPECT_EQ(retained_frame().pixmap, first);  // same size: the pixmap is kept
    EXPECT_EQ(grab(first, 60, 40), repainted);
}

TEST_F(RetainedFrameTest, ResizedWindowGetsANewFrameOfItsSize) {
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
        EXPECT_FALSE(retained_frame().valid);

        paint_pattern(window, c.width, c.height, 0x0f0f0f);
        const Pixels painted = grab(window, c.width, c.height);
        refresh_retained_frame(display_, window);
        EXPECT_TRUE(retained_frame().valid);
        EXPECT_EQ(retained_frame().width, c.width);
        EXPECT_EQ(retained_frame().height, c.height);

        fill(window, c.width, c.height, GARBAGE);
        EXPECT_TRUE(handle_expose(display_, window, 0, 0, c.width, c.height));
        EXPECT_EQ(grab(window, c.width, c.height), painted);
    }
}

// Painting a window that is not viewable shows nothing and leaves nothing:
// the redraw is skipped and the frame, untouched, goes stale, so that the
// Expose of the next map repaints instead of showing what the widgets no
// longer hold.
TEST_F(RetainedFrameTest, UnmappedWindowIsNotPaintedAndItsFrameGoesStale) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    const Pixmap pixmap = retained_frame().pixmap;
    const Pixels framed = grab(pixmap, 60, 40);
    XUnmapWindow(display_, window);
    XSync(display_, False);
    EXPECT_FALSE(prepare_redraw(display_, window).paint);
    refresh_retained_frame(display_, window);
    EXPECT_EQ(retained_frame().pixmap, pixmap);
    EXPECT_FALSE(retained_frame().valid);
    EXPECT_EQ(grab(pixmap, 60, 40), framed);
    XMapWindow(display_, window);
    XSync(display_, False);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));
}

TEST_F(RetainedFrameTest, ExposeOfAnotherOrVanishedWindowAsksForARedraw) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    Window other = make_window(60, 40);
    EXPECT_FALSE(handle_expose(display_, other, 0, 0, 60, 40));

    // Redrawing another window of the same size makes it the frame's source.
    paint_pattern(other, 60, 40, 0x333333);
    const Pixels other_pixels = grab(other, 60, 40);
    refresh_retained_frame(display_, other);
    EXPECT_EQ(retained_frame().source_window, other);
    EXPECT_TRUE(retained_frame().valid);
    EXPECT_EQ(grab(retained_frame().pixmap, 60, 40), other_pixels);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));

    // A destroyed source window is a failed attribute read, not a dead program.
    XDestroyWindow(display_, other);
    windows_.erase(windows_.end() - 1);
    XSync(display_, False);
    EXPECT_FALSE(handle_expose(display_, other, 0, 0, 60, 40));
    refresh_retained_frame(display_, other);
    EXPECT_EQ(retained_frame().source_window, other);
}

// Hands the server's reports on copies (GraphicsExpose, NoExpose) to the frame,
// as the event loop does.
void deliver_copy_reports(Display* display) {
    XSync(display, False);
    XEvent event;
    auto is_report = [](Display*, XEvent* e, XPointer) -> Bool {
        return e->type == GraphicsExpose || e->type == NoExpose;
    };
    while (XCheckIfEvent(display, &event, is_report, nullptr)) handle_copy_report(event);
}

// The snapshot a capture reads is whole only once the last copy into the
// frame was reported whole: not while the report is due, not when parts of
// the window were covered or off the screen, not across a size change.
TEST_F(RetainedFrameTest, SnapshotIsWholeOnlyAfterAWholeCopy) {
    Window window = window_with_frame(RenderMode::retained, 60, 40);
    FrameSnapshot snapshot = retained_frame_snapshot();
    EXPECT_EQ(snapshot.window, window);
    EXPECT_EQ(snapshot.pixmap, retained_frame().pixmap);
    EXPECT_EQ(snapshot.width, 60);
    EXPECT_EQ(snapshot.height, 40);
    EXPECT_FALSE(snapshot.whole);  // the copy's report is still due

    struct Step {
        const char* label;
        int x, y;              // where the window stands (on a 1280x1024 screen)
        bool covered;          // another window over part of it
        bool whole;
    };
    const Step steps[] = {
        {"uncovered", 10, 10, false, true},
        {"partly covered", 10, 10, true, false},
        {"uncovered again", 10, 10, false, true},
        {"partly off the screen", 1250, 1000, false, false},
        {"back on the screen", 10, 10, false, true},
    };
    const int screen = DefaultScreen(display_);
    Window cover = XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 30, 100, 100, 0, 0,
                                       GARBAGE);
    windows_.push_back(cover);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        XMoveWindow(display_, window, step.x, step.y);
        if (step.covered) XMapRaised(display_, cover);
        else XUnmapWindow(display_, cover);
        XSync(display_, False);
        refresh_retained_frame(display_, window);
        EXPECT_FALSE(retained_frame_snapshot().whole);
        deliver_copy_reports(display_);
        EXPECT_EQ(retained_frame_snapshot().whole, step.whole);
        // A frame with holes is not shown where the window was covered.
        EXPECT_EQ(handle_expose(display_, window, 0, 0, 0, 0), step.whole);
    }

    // Reports on other drawables' copies change nothing.
    XMapRaised(display_, cover);
    XSync(display_, False);
    refresh_retained_frame(display_, window);
    deliver_copy_reports(display_);
    const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen));
    Pixmap other = XCreatePixmap(display_, window, 10, 10, depth);
    XCopyArea(display_, other, other, DefaultGC(display_, screen), 0, 0, 5, 5, 5, 5);
    deliver_copy_reports(display_);
    EXPECT_FALSE(retained_frame_snapshot().whole);
    XFreePixmap(display_, other);
    XUnmapWindow(display_, cover);

    // A size change withdraws the frame until a copy of the new size is whole.
    XResizeWindow(display_, window, 90, 70);
    XSync(display_, False);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 90, 70));
    EXPECT_FALSE(retained_frame_snapshot().whole);
    refresh_retained_frame(display_, window);
    deliver_copy_reports(display_);
    snapshot = retained_frame_snapshot();
    EXPECT_TRUE(snapshot.whole);
    EXPECT_EQ(snapshot.pixmap, retained_frame().pixmap);
    EXPECT_EQ(snapshot.width, 90);
    EXPECT_EQ(snapshot.height, 70);

    reset_retained_frame(display_);
    EXPECT_EQ(retained_frame_snapshot().pixmap, 0u);
    EXPECT_FALSE(retained_frame_snapshot().whole);
}

TEST_F(RetainedFrameTest, ImmediateModeHasNoSnapshot) {
    set_render_mode(RenderMode::immediate);
    Window window = make_window(60, 40);
    EXPECT_FALSE(handle_expose(display_, window, 0, 0, 60, 40));
    refresh_retained_frame(display_, window);
    deliver_copy_reports(display_);
    EXPECT_EQ(retained_frame_snapshot().pixmap, 0u);
    EXPECT_FALSE(retained_frame_snapshot().whole);
}

}  // namespace

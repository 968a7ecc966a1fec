// Window capture on private Xvfbs: the pixels that come back at each depth,
// the retained frame standing for a covered or off-screen window, the retries
// while the window reads back black, and X errors that must not end the program.
#include "frame/screenshot.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "tests/frame/png_decode.h"
#include "tests/frame/visual_precision.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

// Counts the capture's XGetImage calls and can blank the first few images,
// as a window the server has not painted yet would read back.
struct GetImageSpy {
    int calls = 0;
    int blank_first = 0;
};

GetImageSpy& get_image_spy() {  // main thread only
    static GetImageSpy spy;
    return spy;
}

}  // namespace

// Takes the place of Xlib's XGetImage for this test program.
extern "C" XImage* XGetImage(Display* display, Drawable drawable, int x, int y, unsigned int width,
                             unsigned int height, unsigned long plane_mask, int format) {
    using Real = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetImage"));
    GetImageSpy& spy = get_image_spy();
    XImage* image = real(display, drawable, x, y, width, height, plane_mask, format);
    if (image && spy.calls < spy.blank_first)
        std::memset(image->data, 0, static_cast<size_t>(image->bytes_per_line) * image->height);
    ++spy.calls;
    return image;
}

namespace {

int g_untrapped_errors = 0;
int count_untrapped(Display*, XErrorEvent*) {
    ++g_untrapped_errors;
    return 0;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One client of the shared server with a mapped window of a background colour.
class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        get_image_spy() = {};
        g_untrapped_errors = 0;
        ASSERT_NE(connection.get(), nullptr);
        previous_handler = XSetErrorHandler(count_untrapped);
    }
    void TearDown() override {
        XSetErrorHandler(previous_handler);
        EXPECT_EQ(g_untrapped_errors, 0);
    }

    Window mapped_window(int x, int y, int width, int height, unsigned long background) {
        Display* d = connection.get();
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, width, height, 0, 0, background);
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }
    void fill(Drawable w, unsigned long pixel, int x, int y, int width, int height) {
        Display* d = connection.get();
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, w, gc, x, y, width, height);
        XFreeGC(d, gc);
        XSync(d, False);
    }

    DisplayConnection connection{shared_xvfb().open()};
    XErrorHandler previous_handler = nullptr;
    TempDir dir;
};

TEST_F(ScreenshotTest, KnownColoursComeBack) {
    Window w = mapped_window(10, 10, 30, 20, 0x336699);
    fill(w, 0xFF0000, 0, 0, 10, 5);
    fill(w, 0x00FF80, 29, 19, 1, 1);
    std::string path = dir.file("shots/window.png");
    std::string error;
    ASSERT_TRUE(capture_window_png(connection.get(), w, path, error)) << error;
    EXPECT_EQ(get_image_spy().calls, 1);

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels = decode_png(path, width, height);
    ASSERT_EQ(width, 30u);
    ASSERT_EQ(height, 20u);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            uint32_t rgb = (x < 10 && y < 5) ? 0xFF0000 : (x == 29 && y == 19) ? 0x00FF80 : 0x336699;
            for (int shift : {16, 8, 0}) expected.push_back(static_cast<uint8_t>(rgb >> shift));
        }
    }
    EXPECT_EQ(pixels, expected);
}

TEST_F(ScreenshotTest, BlackWindowTriedThreeTimes) {
    Window w = mapped_window(0, 0, 40, 30, 0x000000);
    std::string path = dir.file("black.png");
    std::string error;
    double start = now_seconds();
    EXPECT_FALSE(capture_window_png(connection.get(), w, path, error));
    EXPECT_GE(now_seconds() - start, 0.9);  // three pauses of 300 ms
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_EQ(get_image_spy().calls, 3);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(ScreenshotTest, RetriesUntilTheWindowShowsContent) {
    struct Case {
        int blank_first;
        int expected_calls;
        bool written;
    };
    const Case cases[] = {{1, 2, true}, {2, 3, true}, {3, 3, false}};
    Window w = mapped_window(0, 0, 20, 20, 0x808080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blank_first);
        get_image_spy() = {0, c.blank_first};
        std::string path = dir.file("retry.png");
        unlink(path.c_str());
        std::string error;
        EXPECT_EQ(capture_window_png(connection.get(), w, path, error), c.written) << error;
        EXPECT_EQ(get_image_spy().calls, c.expected_calls);
        EXPECT_EQ(file_exists(path), c.written);
    }
}

// Each channel's lowest bit, alone on a black window, counts as content.
TEST_F(ScreenshotTest, OneNonBlackPixelIsEnough) {
    for (unsigned long pixel : {0x010000ul, 0x000100ul, 0x000001ul}) {
        SCOPED_TRACE(pixel);
        Window w = mapped_window(0, 0, 25, 25, 0x000000);
        fill(w, pixel, 12, 7, 1, 1);
        get_image_spy() = {};
        std::string path = dir.file("dot.png");
        std::string error;
        ASSERT_TRUE(capture_window_png(connection.get(), w, path, error)) << error;
        EXPECT_EQ(get_image_spy().calls, 1);
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> pixels = decode_png(path, width, height);
        ASSERT_EQ(pixels.size(), 25u * 25u * 3u);
        size_t at = (7 * 25 + 12) * 3;
        EXPECT_EQ(pixels[at] << 16 | pixels[at + 1] << 8 | pixels[at + 2], static_cast<int>(pixel));
        XDestroyWindow(connection.get(), w);
    }
}

TEST_F(ScreenshotTest, CapturesTheCurrentSize) {
    Window w = mapped_window(5, 5, 50, 30, 0xFFFFFF);
    XResizeWindow(connection.get(), w, 70, 20);
    XSync(connection.get(), False);
    std::string path = dir.file("resized.png");
    std::string error;
    ASSERT_TRUE(capture_window_png(connection.get(), w, path, error)) << error;
    uint32_t width = 0, height = 0;
    decode_png(path, width, height);
    EXPECT_EQ(width, 70u);
    EXPECT_EQ(height, 20u);
}

// Windows whose pixels cannot be read: a failed capture, no error reaching
// any other handler, and the program goes on. The window is not even read:
// in the program the main thread waits in XNextEvent meanwhile, and Xlib can
// hand it the error reply, ending the capturing thread with a fatal I/O error.
TEST_F(ScreenshotTest, UnreadableWindowGivesXGetImageFailed) {
    Display* d = connection.get();
    struct Case {
        const char* label;
        Window window;
    };
    const Case cases[] = {
        {"partly off the screen", mapped_window(1200, 1000, 300, 200, 0xFFFFFF)},
        {"not mapped", XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 30, 30, 0, 0, 0xFFFFFF)},
        {"no such window", 0x7ffff0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file("never.png");
        std::string error;
        get_image_spy() = {};
        EXPECT_FALSE(capture_window_png(d, c.window, path, error));
        EXPECT_EQ(error, "XGetImage failed");
        EXPECT_EQ(get_image_spy().calls, 0);
        EXPECT_FALSE(file_exists(path));
    }
    // The connection still works.
    Window w = mapped_window(0, 0, 10, 10, 0xFFFFFF);
    std::string error;
    EXPECT_TRUE(capture_window_png(d, w, dir.file("after.png"), error)) << error;
}

TEST_F(ScreenshotTest, WriterMessagePassesThrough) {
    Window w = mapped_window(0, 0, 10, 10, 0xFFFFFF);
    ASSERT_TRUE(write_file(dir.file("plain"), "x"));
    std::string path = dir.file("plain/shot.png");
    std::string error;
    EXPECT_FALSE(capture_window_png(connection.get(), w, path, error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
}

TEST(PixelFormat, ChannelsScaleToEightBits) {
    struct Case {
        unsigned long pixel, mask;
        int expected;
    };
    const Case cases[] = {
        {0xab0000, 0xff0000, 0xab},      // 8 bits pass through
        {0xf800, 0xf800, 255},           // 5 bits, full
        {0x0800, 0xf800, 8},             // 5 bits, one step: 255 / 31 rounded
        {0x0010, 0x001f, 132},           // 16 of 31
        {0x07e0, 0x07e0, 255},           // 6 bits, full
        {0x0020, 0x07e0, 4},             // one step of 63
        {0xffff0000, 0x3ff00000, 255},   // 10 bits, other bits ignored
        {0x00100000, 0x3ff00000, 0},     // 1 of 1023 rounds to 0
        {0x12345678, 0, 0},              // no such channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " & " << c.mask);
        EXPECT_EQ(channel_value(c.pixel, c.mask), c.expected);
    }
}

// Colours allocated as the program allocates them come back through the
// visual (masks at depth 24 and 16, the colormap at depth 8), within the
// visual's precision.
TEST_F(ScreenshotTest, ColoursComeBackAtEveryDepth) {
    const uint32_t colours[] = {0xff0000, 0x00ff80, 0x336699, 0x282a36, 0xf8f8f2, 0x808080};
    struct Screen {
        int depth;
        int visual_class;  // -1: the server's own (TrueColor, or PseudoColor at 8)
    };
    const Screen screens[] = {{24, -1}, {16, -1}, {8, -1}, {24, DirectColor}};
    for (const Screen& screen_kind : screens) {
        const int depth = screen_kind.depth;
        SCOPED_TRACE(testing::Message() << depth << (screen_kind.visual_class == DirectColor ? " DirectColor" : ""));
        Xvfb direct;  // a server of its own for a visual class the shared ones lack
        std::string start_error;
        if (screen_kind.visual_class >= 0) {
            ASSERT_TRUE(direct.start({.depth = depth, .visual_class = screen_kind.visual_class}, start_error))
                << start_error;
        }
        DisplayConnection server{screen_kind.visual_class >= 0 ? direct.open() : shared_xvfb(depth).open()};
        ASSERT_NE(server.get(), nullptr);
        Display* d = server.get();
        const int screen = DefaultScreen(d);
        const Visual* visual = DefaultVisual(d, screen);
        if (screen_kind.visual_class >= 0) {
            ASSERT_EQ(visual->c_class, screen_kind.visual_class);
        }
        const int width = 10 * static_cast<int>(std::size(colours));
        Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, 10, 0, 0, 0);
        XMapWindow(d, w);
        GC gc = XCreateGC(d, w, 0, nullptr);
        for (size_t i = 0; i < std::size(colours); ++i) {
            XColor colour {};
            colour.red = static_cast<unsigned short>((colours[i] >> 16 & 0xff) * 257);
            colour.green = static_cast<unsigned short>((colours[i] >> 8 & 0xff) * 257);
            colour.blue = static_cast<unsigned short>((colours[i] & 0xff) * 257);
            colour.flags = DoRed | DoGreen | DoBlue;
            ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, screen), &colour));
            XSetForeground(d, gc, colour.pixel);
            XFillRectangle(d, w, gc, static_cast<int>(i) * 10, 0, 10, 10);
        }
        XFreeGC(d, gc);
        std::string path = dir.file("depth-" + std::to_string(depth) + ".png");
        std::string error;
        ASSERT_TRUE(capture_window_png(d, w, path, error)) << error;
        uint32_t png_width = 0, png_height = 0;
        std::vector<uint8_t> pixels = decode_png(path, png_width, png_height);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * 10 * 3);
        for (size_t i = 0; i < std::size(colours); ++i) {
            const uint8_t* rgb = &pixels[(5 * static_cast<size_t>(width) + i * 10 + 5) * 3];
            EXPECT_TRUE(near_colour(rgb, colours[i], visual)) << std::hex << colours[i] << " came back as "
                                                              << int{rgb[0]} << " " << int{rgb[1]} << " " << int{rgb[2]};
        }
        XDestroyWindow(d, w);
    }
}

// What the capture's frame source hands out; main thread only.
FrameSnapshot& test_frame() {
    static FrameSnapshot frame;
    return frame;
}
FrameSnapshot test_frame_source() { return test_frame(); }

constexpr unsigned long WINDOW_COLOUR = 0x336699;
constexpr unsigned long FRAME_COLOUR = 0x00aa00;

// Every pixel of the capture at `path` is `rgb`.
bool all_pixels_are(const std::string& path, unsigned long rgb) {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels = decode_png(path, width, height);
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const unsigned long pixel = static_cast<unsigned long>(pixels[i]) << 16 | pixels[i + 1] << 8 | pixels[i + 2];
        if (pixel != rgb) return false;
    }
    return !pixels.empty();
}

// The frame stands for the window only when whole, of the window's size and
// taken from that window; otherwise the window itself is read.
TEST_F(ScreenshotTest, WholeFrameStandsForTheWindow) {
    Display* d = connection.get();
    Window w = mapped_window(10, 10, 40, 30, WINDOW_COLOUR);
    Window other = mapped_window(60, 10, 40, 30, WINDOW_COLOUR);
    Pixmap p = XCreatePixmap(d, w, 40, 30, static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
    fill(p, FRAME_COLOUR, 0, 0, 40, 30);
    struct Case {
        const char* label;
        FrameSnapshot frame;
        unsigned long expected;
    };
    const Case cases[] = {
        {"whole frame", {w, p, 40, 30, true}, FRAME_COLOUR},
        {"frame with holes", {w, p, 40, 30, false}, WINDOW_COLOUR},
        {"frame of another size", {w, p, 40, 20, true}, WINDOW_COLOUR},
        {"frame of another window", {other, p, 40, 30, true}, WINDOW_COLOUR},
        {"no frame", {}, WINDOW_COLOUR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_frame() = c.frame;
        std::string path = dir.file("framed.png");
        std::string error;
        ASSERT_TRUE(capture_window_png(d, w, path, error, test_frame_source)) << error;
        EXPECT_TRUE(all_pixels_are(path, c.expected));
    }
    XFreePixmap(d, p);
}

// A window partly off the screen cannot be read, but its whole frame can.
TEST_F(ScreenshotTest, WindowOffTheScreenIsReadFromAWholeFrameOnly) {
    Display* d = connection.get();
    Window w = mapped_window(1250, 1000, 60, 40, WINDOW_COLOUR);
    Pixmap p = XCreatePixmap(d, w, 60, 40, static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
    fill(p, FRAME_COLOUR, 0, 0, 60, 40);
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        test_frame() = {w, p, 60, 40, whole};
        get_image_spy() = {};
        std::string path = dir.file(whole ? "whole.png" : "holes.png");
        std::string error;
        EXPECT_EQ(capture_window_png(d, w, path, error, test_frame_source), whole) << error;
        EXPECT_EQ(get_image_spy().calls, whole ? 1 : 0);
        if (whole) EXPECT_TRUE(all_pixels_are(path, FRAME_COLOUR));
        else EXPECT_EQ(error, "XGetImage failed");
    }
    XFreePixmap(d, p);
}

}  // namespace

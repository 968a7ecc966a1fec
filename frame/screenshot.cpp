#include "frame/screenshot.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>

#include "frame/png_writer.h"
#include "frame/x_error_trap.h"

namespace {

// A window the server has not painted yet reads back black; give it time.
constexpr int CAPTURE_ATTEMPTS = 3;
constexpr useconds_t SETTLE_PAUSE_MICROSECONDS = 300000;

// XGetImage answers BadMatch unless the window is viewable and wholly on
// the screen. That error is not waited for: while the main thread sits in
// XNextEvent, Xlib can hand the error reply to that thread, and this one's
// XGetImage then ends the program with a fatal I/O error.
bool wholly_on_screen(Display* display, Window window, const XWindowAttributes& attributes) {
    if (attributes.map_state != IsViewable || !attributes.screen) return false;
    int root_x = 0, root_y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child)) return false;
    return root_x >= 0 && root_y >= 0 && root_x + attributes.width <= WidthOfScreen(attributes.screen) &&
           root_y + attributes.height <= HeightOfScreen(attributes.screen);
}

}  // namespace

std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long value = XGetPixel(image, x, y);
            *out++ = static_cast<uint8_t>(value >> 16);
            *out++ = static_cast<uint8_t>(value >> 8);
            *out++ = static_cast<uint8_t>(value);
        }
    }
    return pixels;
}

bool is_solid_black(const std::vector<uint8_t>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; });
}

bool capture_window_png(Display* display, Window window, const std::string& path, std::string& error_out) {
    // A window partly off the screen, or gone, makes the requests fail with an
    // X error; without the trap Xlib's default handler would end the program.
    XErrorTrap trap(display);
    XWindowAttributes attributes {};
    int width = 0, height = 0;
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    std::vector<uint8_t> pixels;
    for (int attempt = 1;; ++attempt) {
        XSync(display, False);
        usleep(SETTLE_PAUSE_MICROSECONDS);
        XImage* image = nullptr;
        if (wholly_on_screen(display, window, attributes))
            image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
        if (!image) {
            error_out = "XGetImage failed";
            return false;
        }
        pixels = image_to_rgb(image, width, height);
        XDestroyImage(image);
        if (!is_solid_black(pixels) || attempt == CAPTURE_ATTEMPTS) break;
    }
    if (is_solid_black(pixels)) {
        error_out = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, pixels, error_out);
}

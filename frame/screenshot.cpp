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
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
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

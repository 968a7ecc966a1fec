#include "frame/screenshot.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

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

// The frame stands for the window only when it holds a finished picture of
// this window at its present size.
bool frame_usable(const FrameSnapshot& frame, Window window, int width, int height) {
    return frame.whole && frame.pixmap != 0 && frame.window == window && width > 0 &&
           frame.width == width && frame.height == height;
}

// One reading of the pixels, from the frame or the window; none when
// neither can be read without an X error.
XImage* read_pixels(Display* display, Window window, const XWindowAttributes& attributes,
                    FrameSource frame_source) {
    const FrameSnapshot frame = frame_source ? frame_source() : FrameSnapshot{};
    Drawable source = 0;
    if (frame_usable(frame, window, attributes.width, attributes.height)) source = frame.pixmap;
    else if (wholly_on_screen(display, window, attributes)) source = window;
    if (source == 0) return nullptr;
    return XGetImage(display, source, 0, 0, static_cast<unsigned>(attributes.width),
                     static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
}

// A channel's position and largest value, worked out once per capture.
struct ChannelScale {
    unsigned long mask = 0;
    int shift = 0;
    uint64_t largest = 0;
};

ChannelScale channel_scale(unsigned long mask) {
    if (mask == 0) return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, (mask >> shift)};
}

uint8_t scaled(unsigned long pixel, const ChannelScale& channel) {
    if (channel.largest == 0) return 0;
    const uint64_t value = (pixel & channel.mask) >> channel.shift;
    return static_cast<uint8_t>((value * 255 + channel.largest / 2) / channel.largest);
}

// DirectColor: the value a channel's bits stand for is that channel's
// colormap entry, so each entry index is asked for once, in all three
// channels at a time.
std::array<std::vector<uint8_t>, 3> direct_color_maps(Display* display, Colormap colormap, const PixelFormat& format) {
    const std::array<ChannelScale, 3> channels = {channel_scale(format.red_mask), channel_scale(format.green_mask),
                                                  channel_scale(format.blue_mask)};
    uint64_t entries = 0;
    for (const ChannelScale& channel : channels) entries = std::max(entries, channel.largest + 1);
    std::vector<XColor> colors(static_cast<size_t>(entries));
    for (uint64_t i = 0; i < entries; ++i) {
        unsigned long pixel = 0;
        for (const ChannelScale& channel : channels)
            pixel |= (static_cast<unsigned long>(std::min(i, channel.largest)) << channel.shift) & channel.mask;
        colors[static_cast<size_t>(i)].pixel = pixel;
    }
    if (!colors.empty()) XQueryColors(display, colormap, colors.data(), static_cast<int>(colors.size()));
    std::array<std::vector<uint8_t>, 3> maps;
    for (size_t c = 0; c < 3; ++c) {
        for (uint64_t i = 0; i <= channels[c].largest && channels[c].mask != 0; ++i) {
            const XColor& color = colors[static_cast<size_t>(i)];
            const unsigned short value = c == 0 ? color.red : c == 1 ? color.green : color.blue;
            maps[c].push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    return maps;
}

uint8_t mapped(unsigned long pixel, const ChannelScale& channel, const std::vector<uint8_t>& map) {
    if (map.empty()) return scaled(pixel, channel);
    const uint64_t index = (pixel & channel.mask) >> channel.shift;
    return index < map.size() ? map[index] : 0;
}

}  // namespace

uint8_t channel_value(unsigned long pixel, unsigned long mask) {
    return scaled(pixel, channel_scale(mask));
}

PixelFormat pixel_format(Display* display, const XWindowAttributes& attributes) {
    PixelFormat format;
    const Visual* visual = attributes.visual;
    if (!visual) return format;
    const Colormap colormap = attributes.colormap != 0 ? attributes.colormap
                                                       : DefaultColormapOfScreen(attributes.screen);
    if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
        format.red_mask = visual->red_mask;
        format.green_mask = visual->green_mask;
        format.blue_mask = visual->blue_mask;
        if (visual->c_class == DirectColor) format.channel_maps = direct_color_maps(display, colormap, format);
        return format;
    }
    // PseudoColor, StaticColor, GrayScale, StaticGray: pixels index the colormap.
    const int cells = std::max(visual->map_entries, 0);
    std::vector<XColor> colors(static_cast<size_t>(cells));
    for (int i = 0; i < cells; ++i) colors[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
    if (cells > 0) XQueryColors(display, colormap, colors.data(), cells);
    format.palette.reserve(colors.size() * 3);
    for (const XColor& color : colors) {
        format.palette.push_back(static_cast<uint8_t>(color.red >> 8));
        format.palette.push_back(static_cast<uint8_t>(color.green >> 8));
        format.palette.push_back(static_cast<uint8_t>(color.blue >> 8));
    }
    return format;
}

std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height, const PixelFormat& format) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    const ChannelScale red = channel_scale(format.red_mask);
    const ChannelScale green = channel_scale(format.green_mask);
    const ChannelScale blue = channel_scale(format.blue_mask);
    const size_t cells = format.palette.size() / 3;
    uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned long value = XGetPixel(image, x, y);
            if (!format.palette.empty()) {
                if (value < cells) std::copy_n(&format.palette[value * 3], 3, out);
                continue;
            }
            out[0] = mapped(value, red, format.channel_maps[0]);
            out[1] = mapped(value, green, format.channel_maps[1]);
            out[2] = mapped(value, blue, format.channel_maps[2]);
        }
    }
    return pixels;
}

bool is_solid_black(const std::vector<uint8_t>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; });
}

bool capture_window_png(Display* display, Window window, const std::string& path, std::string& error_out,
                        FrameSource frame_source) {
    // A window partly off the screen, or gone, makes the requests fail with an
    // X error; without the trap Xlib's default handler would end the program.
    XErrorTrap trap(display);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes)) attributes = XWindowAttributes{};
    const int width = attributes.width;
    const int height = attributes.height;
    const PixelFormat format = pixel_format(display, attributes);
    std::vector<uint8_t> pixels;
    for (int attempt = 1;; ++attempt) {
        XSync(display, False);
        usleep(SETTLE_PAUSE_MICROSECONDS);
        XImage* image = read_pixels(display, window, attributes, frame_source);
        if (!image) {
            error_out = "XGetImage failed";
            return false;
        }
        pixels = image_to_rgb(image, width, height, format);
        XDestroyImage(image);
        if (!is_solid_black(pixels) || attempt == CAPTURE_ATTEMPTS) break;
    }
    if (is_solid_black(pixels)) {
        error_out = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, pixels, error_out);
}

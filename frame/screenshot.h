#pragma once
// Captures a window's pixels into a PNG file.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The application's off-screen picture of a window (what it last showed
// there), as a capture reads it.
struct FrameSnapshot {
    Window window = 0;  // the window it is shown in; 0 when there is none
    Pixmap pixmap = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool whole = false;  // it holds a finished picture
};

// Hands out a consistent snapshot. Called on the capturing thread while it
// holds the display lock, so it must not call Xlib.
using FrameSource = FrameSnapshot (*)();

// Reads the window back (XSync and a 300 ms pause before each of at most
// three attempts, retrying while the capture is solid black) and writes it
// with write_png. The pixels come from `frame_source`'s pixmap when that is
// whole and of the window's size (so covered and off-screen parts are as the
// program drew them), else from the window, which must then be viewable and
// wholly on the screen. False with "XGetImage failed", "screenshot is solid
// black after retries" or the writer's message. X errors of the capture are
// trapped. Called with the display locked.
bool capture_window_png(Display* display, Window window, const std::string& path, std::string& error_out,
                        FrameSource frame_source = nullptr);

// How a visual's pixel values become colours.
struct PixelFormat {
    // TrueColor and DirectColor: the channels' bits.
    unsigned long red_mask = 0xff0000;
    unsigned long green_mask = 0x00ff00;
    unsigned long blue_mask = 0x0000ff;
    // DirectColor: each channel's bits index that channel's own colormap
    // entries, red, green, blue (empty: the bits are the value, TrueColor).
    std::array<std::vector<uint8_t>, 3> channel_maps;
    // Other classes: red, green, blue of every colormap cell (empty: masks).
    std::vector<uint8_t> palette;
};

// The format of a window's visual: its masks, or its colormap's cells read
// with XQueryColors.
PixelFormat pixel_format(Display* display, const XWindowAttributes& attributes);

// The bits of `mask` in `pixel`, scaled to 0..255 and rounded; 0 for an empty mask.
uint8_t channel_value(unsigned long pixel, unsigned long mask);

// The image's pixels as red, green, blue bytes; a pixel beyond the palette is black.
std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height, const PixelFormat& format);

// True when every byte is 0.
bool is_solid_black(const std::vector<uint8_t>& pixels);

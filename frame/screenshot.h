#pragma once
// Captures a window's pixels into a PNG file.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// Reads the window back (XSync and a 300 ms pause before each of at most
// three attempts, retrying while the capture is solid black) and writes it
// with write_png. False with "XGetImage failed", "screenshot is solid black
// after retries" or the writer's message; a window not viewable or not
// wholly on the screen fails without being read. X errors of the capture
// are trapped. Called with the display locked.
bool capture_window_png(Display* display, Window window, const std::string& path, std::string& error_out);

// The image's pixels as red, green, blue bytes, taking bits 16-23, 8-15 and
// 0-7 of each pixel value (the usual 24-bit TrueColor layout).
std::vector<uint8_t> image_to_rgb(XImage* image, int width, int height);

// True when every byte is 0.
bool is_solid_black(const std::vector<uint8_t>& pixels);

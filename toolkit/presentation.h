#pragma once
// Frame presentation: every redraw paints into one off-screen pixmap of the
// window's size, the back buffer, and shows it with one copy. The buffer is
// also the retained frame: whole by construction, it answers Expose in the
// retained modes and is what a screenshot reads.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "frame/screenshot.h"
#include "toolkit/settings.h"

// The back buffer of the window; one per process, main thread only.
struct RetainedFrame {
    Pixmap pixmap = 0;  // 0 when none
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    Window source_window = 0;  // the window it is shown in
    bool valid = false;        // pixmap holds a finished redraw of source_window
    bool exposed = false;      // an Expose was handled; never cleared
    // The window's size as the event loop knows it (from its creation and
    // ConfigureNotify), so that a redraw or an Expose need not ask the
    // server; 0 when not told, and the server is asked.
    Window sized_window = 0;
    int32_t window_width = 0;
    int32_t window_height = 0;
};
RetainedFrame& retained_frame();

// The window's present size, from its creation or its last ConfigureNotify.
void note_window_size(Window window, int32_t width, int32_t height);

// Before the widgets are painted: the back buffer at the window's present
// size (replaced when the size changed), filled with `background` and with
// a fresh paint log; 0 when nothing is to be painted: the window's
// attributes cannot be read, or, in immediate mode, no Expose came yet
// (the first one repaints the whole window anyway).
Drawable begin_redraw(Display* display, Window window, unsigned long background);

// After the widgets are painted into the buffer: one copy shows it in the
// window, and the frame is marked finished. Covered or off-screen parts of
// the window simply do not show; the buffer holds them all the same.
void present_redraw(Display* display, Window window);

// True when the exposed area was restored from the frame; false when the
// caller must redraw the whole window.
bool handle_expose(Display* display, Window window, int32_t x, int32_t y, int32_t width,
                   int32_t height);

// The frame as a capture on another thread may read it (the FrameSource of
// the screenshot): whole once a redraw was presented. Republished under a
// lock of its own after every change; the main thread never calls Xlib
// while holding it.
FrameSnapshot retained_frame_snapshot();

// A rectangle as origin and size.
struct FrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// What an Expose of `exposed` copies from a frame of frame_width x
// frame_height: the clipped rectangle in dirty mode, the whole frame in
// retained mode or for an empty rectangle; nullopt when nothing is left.
std::optional<FrameRect> expose_copy_rect(RenderMode mode, FrameRect exposed, int32_t frame_width,
                                          int32_t frame_height);

// Frees the buffer and the shapes kept for it, and empties the frame
// (tests, and a display about to close).
void reset_retained_frame(Display* display);

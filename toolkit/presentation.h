#pragma once
// Frame presentation: the retained copy of the window and the answer to Expose.
// A whole-window redraw paints the widgets, then calls refresh_retained_frame.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "frame/screenshot.h"
#include "toolkit/settings.h"

// The off-screen copy of the last redraw; one per process, main thread only.
struct RetainedFrame {
    Pixmap pixmap = 0;  // 0 when none
    int32_t width = 0;
    int32_t height = 0;
    Window source_window = 0;  // the window the frame was taken from
    bool valid = false;        // pixmap holds the last redraw of source_window
    bool exposed = false;      // an Expose was handled; never cleared
    int32_t copies_pending = 0;    // copies into the pixmap not yet reported on
    bool last_copy_whole = false;  // the last report was NoExpose, not GraphicsExpose
};
RetainedFrame& retained_frame();

// After the widgets are painted: copy the window into the frame, unless the
// mode is immediate, no Expose was handled yet or the window is not viewable.
// A frame of another size is replaced.
void refresh_retained_frame(Display* display, Window window);

// True when the exposed area was restored from the frame; false when the
// caller must redraw the whole window.
bool handle_expose(Display* display, Window window, int32_t x, int32_t y, int32_t width,
                   int32_t height);

// The report on a copy into the frame (GraphicsExpose: parts of the window
// were covered or off the screen; NoExpose: whole). Reports on other
// drawables are ignored.
void handle_copy_report(const XEvent& event);

// The frame as a capture on another thread may read it (the FrameSource of
// the screenshot): whole only when valid and its last copy was reported
// whole. Republished under a lock of its own after every change; the main
// thread never calls Xlib while holding it.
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

// Frees the pixmap and empties the frame (tests only).
void reset_retained_frame(Display* display);

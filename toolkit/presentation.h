#pragma once
// Frame presentation: the retained copy of the window and the answer to Expose.
// A whole-window redraw asks prepare_redraw whether painting would show,
// paints the widgets, then calls refresh_retained_frame.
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

// What a redraw learned of its window before painting: one query, in the
// retained modes only.
struct RedrawTarget {
    bool paint = true;   // false: the window is not viewable, nothing would show
    bool known = false;  // the attributes below were read
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

// Before the widgets are painted. A window that is not viewable is not
// painted, and its frame is marked stale so that the next Expose repaints.
// A redraw of a viewable window keeps its frame even before the first
// Expose: the drawing is on the screen, so the copy taken from it is right.
// In immediate mode nothing is asked, and nothing is painted before the
// first Expose, which repaints the whole window anyway.
RedrawTarget prepare_redraw(Display* display, Window window);

// After the widgets are painted: copy the window into the frame, unless the
// mode is immediate or the window was not viewable. A frame of another size
// is replaced.
void refresh_retained_frame(Display* display, Window window, const RedrawTarget& target);

// prepare_redraw and refresh_retained_frame in one, for a window painted
// before the call.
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

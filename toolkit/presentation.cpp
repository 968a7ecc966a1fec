#include "toolkit/presentation.h"

#include <algorithm>
#include <mutex>

#include "frame/x_error_trap.h"
#include "toolkit/composed_shapes.h"
#include "toolkit/paint_log.h"

namespace {

// XGetWindowAttributes that reports a vanished window as a failure instead
// of letting Xlib's default handler end the program.
bool window_attributes(Display* display, Window window, XWindowAttributes& attributes) {
    XErrorTrap trap(display);
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    return ok != 0 && !trap.caught();
}

// The window's size and depth: as the event loop last told it, else asked.
// A told window has the screen's depth (it is created on the root window).
bool window_size(Display* display, Window window, XWindowAttributes& attributes) {
    const RetainedFrame& frame = retained_frame();
    if (window != 0 && window == frame.sized_window) {
        attributes.width = frame.window_width;
        attributes.height = frame.window_height;
        attributes.depth = DefaultDepth(display, DefaultScreen(display));
        return true;
    }
    return window_attributes(display, window, attributes);
}

// The widgets' own GC. Copies from a pixmap cannot meet a hidden part, so
// they ask for no GraphicsExpose or NoExpose report (Xlib sends the change once).
GC frame_gc(Display* display) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetGraphicsExposures(display, gc, False);
    return gc;
}

// The snapshot a capture reads; see retained_frame_snapshot().
struct PublishedFrame {
    std::mutex lock;
    FrameSnapshot snapshot;
};

PublishedFrame& published_frame() {
    static PublishedFrame published;  // written by the main thread, read by the sampler
    return published;
}

void publish(const RetainedFrame& frame) {
    const FrameSnapshot snapshot{frame.source_window, frame.pixmap, frame.width, frame.height, frame.valid};
    PublishedFrame& published = published_frame();
    std::lock_guard<std::mutex> guard(published.lock);
    published.snapshot = snapshot;
}

// A buffer of the window's size and depth; the old one goes with the
// shapes composed over it only when the size changed.
void fit_buffer(Display* display, Window window, const XWindowAttributes& attributes, RetainedFrame& frame) {
    if (frame.pixmap != 0 && frame.width == attributes.width && frame.height == attributes.height &&
        frame.depth == attributes.depth) {
        return;
    }
    frame.valid = false;
    publish(frame);  // no capture may read the pixmap once it is being freed
    stop_paint_log();
    if (frame.pixmap != 0) XFreePixmap(display, frame.pixmap);
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(std::max(attributes.width, 1)),
                                 static_cast<unsigned>(std::max(attributes.height, 1)),
                                 static_cast<unsigned>(attributes.depth));
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.depth = attributes.depth;
}

}  // namespace

RetainedFrame& retained_frame() {
    static RetainedFrame frame;  // main thread only
    return frame;
}

void note_window_size(Window window, int32_t width, int32_t height) {
    RetainedFrame& frame = retained_frame();
    frame.sized_window = window;
    frame.window_width = width;
    frame.window_height = height;
}

Drawable begin_redraw(Display* display, Window window, unsigned long background) {
    RetainedFrame& frame = retained_frame();
    // In immediate mode every Expose repaints the whole window, and a mapped
    // window always gets one: what is painted before the first would be
    // painted again at once.
    if (resolve_render_mode() == RenderMode::immediate && !frame.exposed) return 0;
    XWindowAttributes attributes{};
    if (!window_size(display, window, attributes) || attributes.width <= 0 || attributes.height <= 0) {
        return 0;
    }
    if (window != frame.source_window) {
        frame.valid = false;
        frame.source_window = window;
        publish(frame);
    }
    fit_buffer(display, window, attributes, frame);
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, background);
    XFillRectangle(display, frame.pixmap, gc, 0, 0, static_cast<unsigned>(frame.width),
                   static_cast<unsigned>(frame.height));
    start_paint_log(display, frame.pixmap, frame.width, frame.height, frame.depth, background);
    return frame.pixmap;
}

void present_redraw(Display* display, Window window) {
    RetainedFrame& frame = retained_frame();
    if (frame.pixmap == 0 || window != frame.source_window) return;
    XCopyArea(display, frame.pixmap, window, frame_gc(display), 0, 0, static_cast<unsigned>(frame.width),
              static_cast<unsigned>(frame.height), 0, 0);
    XFlush(display);
    forget_known_images();
    frame.valid = true;
    publish(frame);
}

std::optional<FrameRect> expose_copy_rect(RenderMode mode, FrameRect exposed, int32_t frame_width,
                                          int32_t frame_height) {
    const FrameRect whole{0, 0, frame_width, frame_height};
    if (mode != RenderMode::dirty || exposed.width <= 0 || exposed.height <= 0) return whole;
    // 64-bit sums: an Expose near the coordinate limits must not wrap.
    const int64_t left = std::max<int64_t>(exposed.x, 0);
    const int64_t top = std::max<int64_t>(exposed.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{exposed.x} + exposed.width, frame_width);
    const int64_t bottom = std::min<int64_t>(int64_t{exposed.y} + exposed.height, frame_height);
    if (left >= right || top >= bottom) return std::nullopt;
    return FrameRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

bool handle_expose(Display* display, Window window, int32_t x, int32_t y, int32_t width,
                   int32_t height) {
    RetainedFrame& frame = retained_frame();
    frame.exposed = true;
    const RenderMode mode = resolve_render_mode();
    if (mode == RenderMode::immediate) return false;
    XWindowAttributes attributes{};
    if (!frame.valid || frame.pixmap == 0 || window != frame.source_window ||
        !window_size(display, window, attributes)) {
        return false;
    }
    // A stale frame is never shown across a size change: the redraw this
    // asks for makes a buffer of the new size.
    if (attributes.width != frame.width || attributes.height != frame.height) return false;
    const std::optional<FrameRect> copy = expose_copy_rect(mode, {x, y, width, height}, frame.width,
                                                           frame.height);
    if (copy) {
        XCopyArea(display, frame.pixmap, window, frame_gc(display), copy->x, copy->y,
                  static_cast<unsigned int>(copy->width), static_cast<unsigned int>(copy->height),
                  copy->x, copy->y);
    }
    XFlush(display);
    return true;
}

FrameSnapshot retained_frame_snapshot() {
    PublishedFrame& published = published_frame();
    std::lock_guard<std::mutex> guard(published.lock);
    return published.snapshot;
}

void reset_retained_frame(Display* display) {
    RetainedFrame& frame = retained_frame();
    frame.valid = false;
    publish(frame);
    stop_paint_log();
    if (display) forget_composed_shapes(display);
    if (frame.pixmap != 0 && display) XFreePixmap(display, frame.pixmap);
    frame = RetainedFrame{};
    publish(frame);
}

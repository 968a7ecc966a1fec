#include "toolkit/presentation.h"

#include <X11/Xproto.h>

#include <algorithm>
#include <mutex>

#include "frame/x_error_trap.h"

namespace {

// XGetWindowAttributes that reports a vanished window as a failure instead
// of letting Xlib's default handler end the program.
bool window_attributes(Display* display, Window window, XWindowAttributes& attributes) {
    XErrorTrap trap(display);
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    return ok != 0 && !trap.caught();
}

GC frame_gc(Display* display) {
    return DefaultGC(display, DefaultScreen(display));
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
    const FrameSnapshot snapshot{frame.source_window, frame.pixmap, frame.width, frame.height,
                                 frame.valid && frame.copies_pending == 0 && frame.last_copy_whole};
    PublishedFrame& published = published_frame();
    std::lock_guard<std::mutex> guard(published.lock);
    published.snapshot = snapshot;
}

// The copy is published as pending before it is sent: a capture that
// follows it in the request stream never takes the pixmap for whole.
void copy_window_into_frame(Display* display, Window window, RetainedFrame& frame) {
    frame.valid = true;
    ++frame.copies_pending;
    publish(frame);
    XCopyArea(display, window, frame.pixmap, frame_gc(display), 0, 0,
              static_cast<unsigned int>(frame.width), static_cast<unsigned int>(frame.height), 0, 0);
}

void replace_pixmap(Display* display, Window window, const RedrawTarget& target, RetainedFrame& frame) {
    frame.valid = false;
    publish(frame);  // no capture may read the pixmap once it is being freed
    if (frame.pixmap != 0) XFreePixmap(display, frame.pixmap);
    frame.pixmap = XCreatePixmap(display, window, static_cast<unsigned int>(target.width),
                                 static_cast<unsigned int>(target.height),
                                 static_cast<unsigned int>(target.depth));
    frame.width = target.width;
    frame.height = target.height;
    frame.copies_pending = 0;
    frame.last_copy_whole = false;
}

}  // namespace

RetainedFrame& retained_frame() {
    static RetainedFrame frame;  // main thread only
    return frame;
}

RedrawTarget prepare_redraw(Display* display, Window window) {
    RedrawTarget target;
    if (resolve_render_mode() == RenderMode::immediate) {
        // Every Expose repaints the whole window here, and a mapped window
        // always gets one: what is painted before the first would be
        // painted again at once.
        target.paint = retained_frame().exposed;
        return target;
    }
    XWindowAttributes attributes{};
    if (!window_attributes(display, window, attributes)) return target;
    target.known = true;
    target.width = attributes.width;
    target.height = attributes.height;
    target.depth = attributes.depth;
    if (attributes.map_state != IsViewable) {
        target.paint = false;
        RetainedFrame& frame = retained_frame();
        if (window == frame.source_window) {
            frame.valid = false;
            publish(frame);
        }
    }
    return target;
}

void refresh_retained_frame(Display* display, Window window, const RedrawTarget& target) {
    RetainedFrame& frame = retained_frame();
    if (!target.known || !target.paint) return;
    if (window != frame.source_window) {
        frame.valid = false;
        frame.source_window = window;
        publish(frame);
    }
    if (frame.pixmap == 0 || frame.width != target.width || frame.height != target.height) {
        replace_pixmap(display, window, target, frame);
    }
    copy_window_into_frame(display, window, frame);
}

void refresh_retained_frame(Display* display, Window window) {
    refresh_retained_frame(display, window, prepare_redraw(display, window));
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
        !window_attributes(display, window, attributes)) {
        return false;
    }
    if (attributes.width != frame.width || attributes.height != frame.height) {
        frame.valid = false;  // a stale frame is never shown across a size change
        publish(frame);
        return false;
    }
    // A frame copied from a window partly covered or off the screen has
    // holes where those parts were; showing it would paint garbage there.
    // (A copy not yet reported on is taken as whole: the map's Expose comes
    // before the report on the start-up copy, and a window just mapped is.)
    if (frame.copies_pending == 0 && !frame.last_copy_whole) return false;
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

void handle_copy_report(const XEvent& event) {
    RetainedFrame& frame = retained_frame();
    const bool holes = event.type == GraphicsExpose;
    if (!holes && event.type != NoExpose) return;
    const Drawable drawable = holes ? event.xgraphicsexpose.drawable : event.xnoexpose.drawable;
    const int major_code = holes ? event.xgraphicsexpose.major_code : event.xnoexpose.major_code;
    if (frame.pixmap == 0 || drawable != frame.pixmap || major_code != X_CopyArea) return;
    // A GraphicsExpose series ends with count 0; a NoExpose stands alone.
    if (holes) frame.last_copy_whole = false;
    if (holes && event.xgraphicsexpose.count > 0) return;
    if (!holes) frame.last_copy_whole = true;
    if (frame.copies_pending > 0) --frame.copies_pending;
    publish(frame);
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
    if (frame.pixmap != 0 && display) XFreePixmap(display, frame.pixmap);
    frame = RetainedFrame{};
    publish(frame);
}

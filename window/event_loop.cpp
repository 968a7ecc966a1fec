#include "window/event_loop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/sampler.h"
#include "frame/themes.h"
#include "log/kernel_log_scan.h"
#include "toolkit/presentation.h"
#include "toolkit/styles.h"
#include "window/example_data.h"
#include "window/main_window.h"
#include "window/sleeps_view_history.h"

namespace {

// The view button's and the "v" key's action: the other view, and in the
// sleeps view the history of every boot once a scan has made it due.
void switch_window_view() {
    switch_view();
    if (main_window_state().view == WindowView::sleeps) want_sleep_history();
}

constexpr const char* WINDOW_NAME = "dozetrack - corvidkit";
constexpr int32_t DEFAULT_WIDTH = 960;
constexpr int32_t DEFAULT_HEIGHT = 390;
constexpr int32_t WINDOW_ORIGIN = 20;
constexpr unsigned int BORDER_WIDTH = 1;
constexpr long EVENT_MASK = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
// Before a scan has run this long, its own redraw answers an Expose; a longer
// scan paints the window as it stands.
constexpr double SCAN_EXPOSE_SECONDS = 0.1;

// The theme's window colour through the same allocation as every widget
// colour, so that the background and a fill of the same slot are one pixel.
unsigned long background_pixel(Display* display, int32_t screen) {
    const ThemeColor* slot = theme_slot(selected_theme(), ThemeSlot::window_bg);
    if (!slot) return WhitePixel(display, screen);
    return alloc_color(display, screen, slot->red, slot->green, slot->blue);
}

struct WindowGeometry {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

WindowGeometry window_geometry(Display* display, int32_t screen, const CommonOptions& options) {
    if (options.fullscreen) {
        // With its 1-pixel border the window covers the screen exactly.
        return {0, 0, DisplayWidth(display, screen) - 2, DisplayHeight(display, screen) - 2};
    }
    return {WINDOW_ORIGIN, WINDOW_ORIGIN, options.width ? options.width : DEFAULT_WIDTH,
            options.height ? options.height : DEFAULT_HEIGHT};
}

Window create_window(Display* display, int32_t screen, const WindowGeometry& geometry) {
    const unsigned long background = background_pixel(display, screen);
    main_window_state().background_pixel = background;
    return XCreateSimpleWindow(display, RootWindow(display, screen), geometry.x, geometry.y,
                               static_cast<unsigned int>(geometry.width),
                               static_cast<unsigned int>(geometry.height), BORDER_WIDTH,
                               BlackPixel(display, screen), background);
}

// Errors about the main window once another client has destroyed it, or
// about the frame's pixmap made on it: the requests already on their way
// fail harmlessly, and its DestroyNotify ends the program. Everything else
// goes to the handler that was there before.
XErrorHandler& previous_error_handler() {
    static XErrorHandler handler = nullptr;  // set once on the main thread
    return handler;
}

int on_x_error(Display* display, XErrorEvent* error) {
    const bool vanished = error->error_code == BadWindow || error->error_code == BadDrawable ||
                          error->error_code == BadPixmap;
    const XID resource = error->resourceid;
    if (vanished && (resource == main_window_state().main_window || resource == retained_frame().pixmap))
        return 0;
    return previous_error_handler() ? previous_error_handler()(display, error) : 0;
}

// What the loop does after one event.
enum class EventOutcome { nothing, redraw, close };

EventOutcome redraw_if(bool taken) {
    return taken ? EventOutcome::redraw : EventOutcome::nothing;
}

// The widgets that take input, in the order they are offered it; the first
// that takes an event ends the offer. A new widget is one entry here.
struct InputTarget {
    bool (*key)(MainWindow&, KeySym) = nullptr;
    bool (*press)(MainWindow&, const XButtonEvent&) = nullptr;
    bool (*release)(MainWindow&, const XButtonEvent&) = nullptr;
};

constexpr InputTarget INPUT_TARGETS[] = {
    {
        .key = [](MainWindow& s, KeySym key) { return handle_key(s.refresh_button, key); },
        .press = [](MainWindow& s, const XButtonEvent& e) { return press(s.refresh_button, e.x, e.y, e.button); },
        .release = [](MainWindow& s, const XButtonEvent& e) { return release(s.refresh_button, e.x, e.y, e.button); },
    },
    {
        .key = [](MainWindow& s, KeySym key) { return handle_key(s.example_button, key); },
        .press = [](MainWindow& s, const XButtonEvent& e) { return press(s.example_button, e.x, e.y, e.button); },
        .release = [](MainWindow& s, const XButtonEvent& e) { return release(s.example_button, e.x, e.y, e.button); },
    },
    {
        .key = [](MainWindow& s, KeySym key) { return handle_key(s.view_button, key); },
        .press = [](MainWindow& s, const XButtonEvent& e) { return press(s.view_button, e.x, e.y, e.button); },
        .release = [](MainWindow& s, const XButtonEvent& e) { return release(s.view_button, e.x, e.y, e.button); },
    },
    {
        // "v" switches the view without a click.
        .key = [](MainWindow&, KeySym key) { return key == XK_v && (switch_window_view(), true); },
    },
    {
        // The view's table: arrows after a click, scroll keys and the wheel at once.
        .key = [](MainWindow& s, KeySym key) {
            ListView& table = shown_table(s);
            return move_selection(table, key) || handle_scroll_key(table, key);
        },
        .press = [](MainWindow& s, const XButtonEvent& e) { return handle_press(shown_table(s), e.x, e.y, e.button); },
    },
};

using ButtonInput = bool (*InputTarget::*)(MainWindow&, const XButtonEvent&);

bool offer(MainWindow& state, ButtonInput kind, const XButtonEvent& event) {
    for (const InputTarget& target : INPUT_TARGETS) {
        if (target.*kind && (target.*kind)(state, event)) return true;
    }
    return false;
}

EventOutcome on_key(MainWindow& state, XEvent& event) {
    char text[32];
    KeySym keysym = NoSymbol;
    XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
    for (const InputTarget& target : INPUT_TARGETS) {
        if (target.key && target.key(state, keysym)) return EventOutcome::redraw;
    }
    return EventOutcome::nothing;
}

EventOutcome on_press(MainWindow& state, XEvent& event) {
    return redraw_if(offer(state, &InputTarget::press, event.xbutton));
}

EventOutcome on_release(MainWindow& state, XEvent& event) {
    return redraw_if(offer(state, &InputTarget::release, event.xbutton));
}

EventOutcome on_expose(MainWindow& state, XEvent& event) {
    const XExposeEvent& expose = event.xexpose;
    return redraw_if(!handle_expose(state.display, expose.window, expose.x, expose.y, expose.width,
                                    expose.height));
}

// A new size (the user or the window manager resized the window) moves the
// widgets; a move alone, or a size within the default, changes nothing.
EventOutcome on_configure(MainWindow& state, XEvent& event) {
    const XConfigureEvent& configure = event.xconfigure;
    if (configure.window != state.main_window) return EventOutcome::nothing;
    note_window_size(configure.window, configure.width, configure.height);
    return redraw_if(resize_main_window(configure.width, configure.height));
}

// The window manager's delete request; the message type is not compared.
EventOutcome on_client_message(MainWindow& state, XEvent& event) {
    const bool delete_request = static_cast<Atom>(event.xclient.data.l[0]) == state.delete_window_atom;
    return delete_request ? EventOutcome::close : EventOutcome::nothing;
}

// Another client (or a window manager that does not ask) destroyed the window.
EventOutcome on_destroy(MainWindow& state, XEvent& event) {
    return event.xdestroywindow.window == state.main_window ? EventOutcome::close : EventOutcome::nothing;
}

// One handler per event type, and whether it runs while a scan waits for its
// command. Input waits out a scan: a click there would start a second scan
// inside the first.
struct EventHandler {
    EventOutcome (*handle)(MainWindow&, XEvent&) = nullptr;
    bool during_scan = false;
};

constexpr std::array<EventHandler, LASTEvent> EVENT_HANDLERS = [] {
    std::array<EventHandler, LASTEvent> table{};
    table[KeyPress] = {on_key, false};
    table[ButtonPress] = {on_press, false};
    table[ButtonRelease] = {on_release, false};
    table[Expose] = {on_expose, true};
    table[ConfigureNotify] = {on_configure, true};
    table[ClientMessage] = {on_client_message, true};
    table[DestroyNotify] = {on_destroy, true};
    return table;
}();

// The one way in for events, whether the window waits for input or a scan
// waits for its command. Returns false when the window is to close. While a
// scan runs, a redraw waits for the scan's own (or for serve's, once the
// scan has run long enough).
bool dispatch(MainWindow& state, XEvent& event) {
    if (event.type < 0 || event.type >= LASTEvent) return true;
    const EventHandler& handler = EVENT_HANDLERS[static_cast<size_t>(event.type)];
    if (!handler.handle || (state.scanning && !handler.during_scan)) return true;
    const EventOutcome outcome = handler.handle(state, event);
    if (outcome == EventOutcome::close) return false;
    if (outcome == EventOutcome::redraw) {
        if (state.scanning) {
            state.redraw_waiting = true;
        } else {
            redraw_all();
        }
    }
    return true;
}

// Called by a scan while it waits for its command: what has arrived goes
// through the one dispatch; a waiting redraw is done once the scan has run
// long enough that its own redraw would come late. Returns false when the
// window is to close.
bool serve_window_during_scan(double seconds) {
    MainWindow& state = main_window_state();
    while (XPending(state.display) > 0) {
        XEvent event{};
        XNextEvent(state.display, &event);
        if (!dispatch(state, event)) return false;
    }
    if (state.redraw_waiting && seconds >= SCAN_EXPOSE_SECONDS) redraw_all();
    return true;
}

// A scan with the window in its scanning state, so that dispatch holds input
// back; then, in the sleeps view, the history of every boot.
void scan_serving_window() {
    MainWindow& state = main_window_state();
    state.scanning = true;
    start_charge_history();  // asks upowerd meanwhile; the loop takes its answer
    stop_sleep_history();    // what it would show is older than this scan
    scan_kernel_log();
    state.scanning = false;
    if (state.view == WindowView::sleeps) want_sleep_history();
}

// What XSetWMProtocols does, with both atoms interned in one wait instead of two.
void set_delete_protocol(Display* display, MainWindow& state) {
    char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW")};
    Atom atoms[2] = {};
    XInternAtoms(display, names, 2, False, atoms);
    state.delete_window_atom = atoms[1];
    XChangeProperty(display, state.main_window, atoms[0], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state.delete_window_atom), 1);
}

// Start-up up to the first scan: window, background start, name, input,
// protocols, map, composition, button actions.
void start_main_window(Display* display, int32_t screen, const SampleSource& samples) {
    MainWindow& state = main_window_state();
    state.display = display;
    state.screen = screen;
    const WindowGeometry geometry = window_geometry(display, screen, common_options());
    state.width = geometry.width;
    state.height = geometry.height;
    state.main_window = create_window(display, screen, geometry);
    note_window_size(state.main_window, geometry.width, geometry.height);
    previous_error_handler() = XSetErrorHandler(on_x_error);
    // The sampler hooks in here, before the window is mapped. A capture
    // waits for the first scan and reads covered parts from the frame.
    expect_first_scan();
    set_frame_source(retained_frame_snapshot);
    start_background(display, state.main_window, samples.app_name, samples.field_names, samples.read);
    XStoreName(display, state.main_window, WINDOW_NAME);
    XSelectInput(display, state.main_window, EVENT_MASK);
    set_delete_protocol(display, state);
    XMapWindow(display, state.main_window);
    // Xlib reads its locale tables (some 100 kB of text) on the first font
    // load; reading them now, with the map already sent, lets the server map
    // the window meanwhile instead of waiting for us.
    XFlush(display);
    XSupportsLocale();
    compose_main_window();
    state.refresh_button.on_click = [] { scan_serving_window(); };
    state.example_button.on_click = [] {
        forget_sleep_history();
        show_example_data();
    };
    state.view_button.on_click = [] { switch_window_view(); };
    set_scan_window_service({ConnectionNumber(display), serve_window_during_scan});
    set_scan_progress_report(show_scan_progress);
    scan_serving_window();
    // The scan's redraw has been flushed; a window that opens on its sleeps
    // is done when their history has come too.
    if (sleep_history_fd() < 0) mark_first_scan_done();
}

// The window's fonts go back before the connection closes, so that nothing
// the program loaded is left behind at exit; nothing draws afterwards.
void free_window_fonts(MainWindow& state) {
    std::set<XFontStruct*> fonts;
    for (const Style& style : state.context.styles) {
        if (style.font) fonts.insert(style.font);
    }
    FontCache& cache = font_cache();
    for (auto entry = cache.begin(); entry != cache.end();) {
        if (entry->first.first != state.display) {
            ++entry;
            continue;
        }
        fonts.insert(entry->second);
        entry = cache.erase(entry);
    }
    for (XFontStruct* font : fonts) XFreeFont(state.display, font);
}

// The next X event; while the battery history or the sleeps of every boot
// are being read, waits for any of them and takes a read that comes first.
void next_event(MainWindow& state, XEvent& event) {
    for (;;) {
        const int battery_fd = charge_history_fd(), sleeps_fd = sleep_history_fd();
        if ((battery_fd < 0 && sleeps_fd < 0) || XPending(state.display) > 0) break;
        pollfd fds[] = {{ConnectionNumber(state.display), POLLIN, 0}, {battery_fd, POLLIN, 0}, {sleeps_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0 && take_charge_history()) redraw_all();
        if (fds[2].revents != 0) {
            if (take_sleep_history()) redraw_all();
            mark_first_scan_done();
        }
    }
    XNextEvent(state.display, &event);
}

}  // namespace

int run_main_window(Display* display, int32_t screen, const SampleSource& samples) {
    start_main_window(display, screen, samples);
    MainWindow& state = main_window_state();
    while (!state.close_requested) {
        XEvent event{};
        next_event(state, event);
        if (!dispatch(state, event)) break;
    }
    stop_sleep_history();
    stop_background_display_use();  // a capture in progress ends before the display goes
    free_window_fonts(state);
    XCloseDisplay(display);
    state.display = nullptr;
    state.context.styles.clear();
    return 0;
}

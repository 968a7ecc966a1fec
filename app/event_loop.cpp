#include "app/event_loop.h"

#include <X11/Xutil.h>

#include <set>
#include <string>
#include <vector>

#include "app/app_identity.h"
#include "app/example_data.h"
#include "app/kernel_log_scan.h"
#include "app/log_command.h"
#include "app/main_window.h"
#include "app/system_stats.h"
#include "frame/options.h"
#include "frame/sampler.h"
#include "frame/themes.h"
#include "toolkit/presentation.h"
#include "toolkit/styles.h"

namespace {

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

Window create_window(Display* display, int32_t screen) {
    const unsigned long background = background_pixel(display, screen);
    main_window_state().background_pixel = background;
    const WindowGeometry geometry = window_geometry(display, screen, common_options());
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

EventOutcome on_key(MainWindow& state, XKeyEvent& event) {
    char text[32];
    KeySym keysym = NoSymbol;
    XLookupString(&event, text, sizeof text - 1, &keysym, nullptr);
    return redraw_if(handle_key(state.refresh_button, keysym) ||
                     handle_key(state.example_button, keysym) ||
                     move_selection(state.event_list, keysym));
}

EventOutcome on_press(MainWindow& state, const XButtonEvent& event) {
    return redraw_if(press(state.refresh_button, event.x, event.y, event.button) ||
                     press(state.example_button, event.x, event.y, event.button) ||
                     handle_press(state.event_list, event.x, event.y, event.button));
}

EventOutcome on_release(MainWindow& state, const XButtonEvent& event) {
    return redraw_if(release(state.refresh_button, event.x, event.y, event.button) ||
                     release(state.example_button, event.x, event.y, event.button));
}

EventOutcome on_expose(MainWindow& state, const XExposeEvent& event) {
    return redraw_if(!handle_expose(state.display, event.window, event.x, event.y, event.width,
                                    event.height));
}

// The window manager's delete request; the message type is not compared.
EventOutcome on_client_message(const MainWindow& state, const XClientMessageEvent& event) {
    const bool delete_request = static_cast<Atom>(event.data.l[0]) == state.delete_window_atom;
    return delete_request ? EventOutcome::close : EventOutcome::nothing;
}

// Another client (or a window manager that does not ask) destroyed the window.
EventOutcome on_destroy(const MainWindow& state, const XDestroyWindowEvent& event) {
    return event.window == state.main_window ? EventOutcome::close : EventOutcome::nothing;
}

EventOutcome handle_event(MainWindow& state, XEvent& event) {
    switch (event.type) {
    case KeyPress: return on_key(state, event.xkey);
    case ButtonPress: return on_press(state, event.xbutton);
    case ButtonRelease: return on_release(state, event.xbutton);
    case Expose: return on_expose(state, event.xexpose);
    case ClientMessage: return on_client_message(state, event.xclient);
    case DestroyNotify: return on_destroy(state, event.xdestroywindow);
    default: return EventOutcome::nothing;
    }
}

// While a scan waits for its command: a close ends the scan, an Expose is
// answered (early in the scan it is left to the scan's own redraw, unless
// the frame restores it), other input is dropped. Returns false when the
// window is to close.
bool serve_window_during_scan(double seconds) {
    MainWindow& state = main_window_state();
    while (XPending(state.display) > 0) {
        XEvent event{};
        XNextEvent(state.display, &event);
        EventOutcome outcome = EventOutcome::nothing;
        if (event.type == Expose) outcome = on_expose(state, event.xexpose);
        if (event.type == ClientMessage) outcome = on_client_message(state, event.xclient);
        if (event.type == DestroyNotify) outcome = on_destroy(state, event.xdestroywindow);
        if (outcome == EventOutcome::close) return false;
        if (outcome == EventOutcome::redraw) state.expose_waiting = true;
    }
    if (state.expose_waiting && seconds >= SCAN_EXPOSE_SECONDS) redraw_all();
    return true;
}

// Start-up up to the first scan: window, background start, name, input,
// protocols, map, composition, button actions.
void start_main_window(Display* display, int32_t screen) {
    MainWindow& state = main_window_state();
    state.display = display;
    state.screen = screen;
    state.main_window = create_window(display, screen);
    previous_error_handler() = XSetErrorHandler(on_x_error);
    // The sampler and stop signals hook in here, before the window is mapped.
    // A capture waits for the first scan and reads covered parts from the
    // frame; the sampler's way out stops a log command still running.
    expect_first_scan();
    set_frame_source(retained_frame_snapshot);
    set_before_exit(stop_running_log_commands);
    start_background(display, state.main_window, APP_NAME, sample_field_names(),
                     sample_statistics);
    XStoreName(display, state.main_window, WINDOW_NAME);
    XSelectInput(display, state.main_window, EVENT_MASK);
    state.delete_window_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, state.main_window, &state.delete_window_atom, 1);
    XMapWindow(display, state.main_window);
    // Xlib reads its locale tables (some 100 kB of text) on the first font
    // load; reading them now, with the map already sent, lets the server map
    // the window meanwhile instead of waiting for us.
    XFlush(display);
    XSupportsLocale();
    compose_main_window();
    state.refresh_button.on_click = [] { scan_kernel_log(); };
    state.example_button.on_click = [] { show_example_data(); };
    set_scan_window_service({ConnectionNumber(display), serve_window_during_scan});
    scan_kernel_log();
    mark_first_scan_done();  // the scan's redraw has been flushed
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

}  // namespace

int run_main_window(Display* display, int32_t screen) {
    start_main_window(display, screen);
    MainWindow& state = main_window_state();
    while (!state.close_requested) {
        XEvent event{};
        XNextEvent(display, &event);
        const EventOutcome outcome = handle_event(state, event);
        if (outcome == EventOutcome::redraw) redraw_all();
        if (outcome == EventOutcome::close) break;
    }
    stop_background_display_use();  // a capture in progress ends before the display goes
    free_window_fonts(state);
    XCloseDisplay(display);
    state.display = nullptr;
    state.context.styles.clear();
    return 0;
}

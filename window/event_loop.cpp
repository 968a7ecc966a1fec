#include "window/event_loop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/sampler.h"
#include "frame/themes.h"
#include "log/kernel_log_scan.h"
#include "toolkit/presentation.h"
#include "toolkit/styles.h"
#include "window/clipboard.h"
#include "window/example_data.h"
#include "window/main_window.h"
#include "window/sleeps_view_history.h"

namespace {

// The window that runs, for the callbacks that take no argument of ours:
// the X error handler and the scan's window service and progress report.
// Set by run_main_window for its whole run; main thread only.
MainWindow* running_window = nullptr;

// The view button's and the "v" key's action: the other view, and in the
// sleeps view the history of every boot once a scan has made it due.
void switch_view_reading_history(MainWindow& state) {
    switch_view(state);
    if (state.view == WindowView::sleeps) want_sleep_history(state);
}

constexpr const char* WINDOW_NAME = "dozetrack - corvidkit";
// WM_CLASS: the instance and the class, the program's name as the desktop entry has it.
constexpr const char* WINDOW_CLASS_NAME = "dozetrack";
constexpr const char* WINDOW_CLASS = "Dozetrack";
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
    // A size below the minimum would cut the buttons; a window manager would refuse it too.
    return {WINDOW_ORIGIN, WINDOW_ORIGIN, std::max(options.width ? options.width : DEFAULT_WIDTH, MIN_WINDOW_WIDTH),
            std::max(options.height ? options.height : DEFAULT_HEIGHT, MIN_WINDOW_HEIGHT)};
}

Window create_window(MainWindow& state, const WindowGeometry& geometry) {
    Display* display = state.display;
    state.background_pixel = background_pixel(display, state.screen);
    return XCreateSimpleWindow(display, RootWindow(display, state.screen), geometry.x, geometry.y,
                               static_cast<unsigned int>(geometry.width),
                               static_cast<unsigned int>(geometry.height), BORDER_WIDTH,
                               BlackPixel(display, state.screen), state.background_pixel);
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
    const Window main_window = running_window ? running_window->main_window : 0;
    if (vanished && (resource == main_window || resource == retained_frame().pixmap)) return 0;
    return previous_error_handler() ? previous_error_handler()(display, error) : 0;
}

// What the loop does once an event's dispatch has returned. Input never
// acts itself: it returns one of these, and the loop runs it.
enum class WindowAction { nothing, redraw, scan, example_data, switch_view, copy, details, close };

WindowAction redraw_if(bool taken) {
    return taken ? WindowAction::redraw : WindowAction::nothing;
}

// A button's input: its own action once activated, a redraw when only its
// look changed.
WindowAction button_action(InputResult result, WindowAction activated) {
    if (result == InputResult::activated) return activated;
    return redraw_if(result == InputResult::taken);
}

// The widgets that take input, in the order they are offered it; the first
// that takes an event ends the offer. A new widget is one entry here.
struct InputTarget {
    WindowAction (*key)(MainWindow&, KeySym) = nullptr;
    WindowAction (*press)(MainWindow&, const XButtonEvent&) = nullptr;
    WindowAction (*release)(MainWindow&, const XButtonEvent&) = nullptr;
};

// A pressed button takes the focus from whatever had it.
template <Button MainWindow::*button, WindowAction action>
constexpr InputTarget button_target() {
    return {
        .key = [](MainWindow& s, KeySym key) { return button_action(handle_key(s.*button, key), action); },
        .press = [](MainWindow& s, const XButtonEvent& e) {
            if (!press(s.*button, e.x, e.y, e.button)) return WindowAction::nothing;
            focus_on(s, &(s.*button).widget);
            return WindowAction::redraw;
        },
        .release = [](MainWindow& s, const XButtonEvent& e) {
            return button_action(release(s.*button, e.x, e.y, e.button), action);
        },
    };
}

constexpr InputTarget INPUT_TARGETS[] = {
    button_target<&MainWindow::refresh_button, WindowAction::scan>(),
    button_target<&MainWindow::example_button, WindowAction::example_data>(),
    button_target<&MainWindow::view_button, WindowAction::switch_view>(),
    {
        // The view's table: arrows after a click, scroll keys and the wheel
        // at once; Return on a focused sleeps table opens the selected
        // sleep; the details scroll with the arrows too.
        .key = [](MainWindow& s, KeySym key) {
            ListView& table = shown_table(s);
            const bool enter = key == XK_Return || key == XK_KP_Enter;
            if (enter && &table == &s.sleep_list && table.widget.focused) return WindowAction::details;
            if (&table == &s.details_list && (key == XK_Up || key == XK_Down)) {
                return redraw_if(scroll_to(table, int64_t{table.first_visible} + (key == XK_Up ? -1 : 1)));
            }
            return redraw_if(move_selection(table, key) || handle_scroll_key(table, key));
        },
        .press = [](MainWindow& s, const XButtonEvent& e) {
            ListView& table = shown_table(s);
            if (&table == &s.details_list && e.button == Button1) return WindowAction::nothing;
            const int32_t before = table.selected_index;
            if (!handle_press(table, e.x, e.y, e.button)) return WindowAction::nothing;
            if (!table.widget.focused) return WindowAction::redraw;  // the wheel
            focus_on(s, &table.widget);
            // A second click on the same sleep, soon enough: its details.
            const bool again = &table == &s.sleep_list && e.button == Button1 && table.selected_index == before &&
                               s.last_click_row == before && e.time - s.last_click_time <= DOUBLE_CLICK_MS;
            s.last_click_row = again ? -1 : table.selected_index;
            s.last_click_time = e.time;
            return again ? WindowAction::details : WindowAction::redraw;
        },
    },
};

using ButtonInput = WindowAction (*InputTarget::*)(MainWindow&, const XButtonEvent&);

WindowAction offer(MainWindow& state, ButtonInput kind, const XButtonEvent& event) {
    for (const InputTarget& target : INPUT_TARGETS) {
        if (!(target.*kind)) continue;
        const WindowAction action = (target.*kind)(state, event);
        if (action != WindowAction::nothing) return action;
    }
    return WindowAction::nothing;
}

// The window's own keys, whatever has the focus. `control`: only with
// Ctrl held; `any`: with or without it.
enum class Control { without, with, any };
struct Shortcut {
    KeySym key;
    Control control;
    WindowAction action;
};
constexpr Shortcut SHORTCUTS[] = {
    {XK_q, Control::any, WindowAction::close},      {XK_w, Control::with, WindowAction::close},
    {XK_F5, Control::any, WindowAction::scan},      {XK_r, Control::with, WindowAction::scan},
    {XK_v, Control::without, WindowAction::switch_view}, {XK_c, Control::with, WindowAction::copy},
};

WindowAction shortcut_action(KeySym keysym, unsigned int modifiers) {
    const bool control = (modifiers & ControlMask) != 0;
    for (const Shortcut& shortcut : SHORTCUTS) {
        if (shortcut.key != keysym) continue;
        if (shortcut.control == Control::any || (shortcut.control == Control::with) == control) return shortcut.action;
    }
    return WindowAction::nothing;
}

WindowAction on_key(MainWindow& state, XEvent& event) {
    char text[32];
    KeySym keysym = NoSymbol;
    XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
    state.last_input_time = event.xkey.time;
    // Letters compare in lower case, so that Shift or Caps Lock do not matter.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    const WindowAction shortcut = shortcut_action(keysym, event.xkey.state);
    if (shortcut != WindowAction::nothing) return shortcut;
    if (keysym == XK_Escape && state.details_shown && state.view == WindowView::sleeps) {
        close_sleep_details(state);
        return WindowAction::redraw;
    }
    if (keysym == XK_Tab || keysym == XK_ISO_Left_Tab) {
        const bool back = keysym == XK_ISO_Left_Tab || (event.xkey.state & ShiftMask) != 0;
        move_focus(state, back ? -1 : 1);
        return WindowAction::redraw;
    }
    for (const InputTarget& target : INPUT_TARGETS) {
        if (!target.key) continue;
        const WindowAction action = target.key(state, keysym);
        if (action != WindowAction::nothing) return action;
    }
    return WindowAction::nothing;
}

WindowAction on_press(MainWindow& state, XEvent& event) {
    state.last_input_time = event.xbutton.time;
    return offer(state, &InputTarget::press, event.xbutton);
}

WindowAction on_release(MainWindow& state, XEvent& event) {
    return offer(state, &InputTarget::release, event.xbutton);
}

WindowAction on_expose(MainWindow& state, XEvent& event) {
    const XExposeEvent& expose = event.xexpose;
    return redraw_if(!handle_expose(state.display, expose.window, expose.x, expose.y, expose.width,
                                    expose.height));
}

// A new size (the user or the window manager resized the window) moves the
// widgets; a move alone, or a size within the default, changes nothing.
WindowAction on_configure(MainWindow& state, XEvent& event) {
    const XConfigureEvent& configure = event.xconfigure;
    if (configure.window != state.main_window) return WindowAction::nothing;
    note_window_size(configure.window, configure.width, configure.height);
    return redraw_if(resize_main_window(state, configure.width, configure.height));
}

// The window manager's delete request; the message type is not compared.
WindowAction on_client_message(MainWindow& state, XEvent& event) {
    const bool delete_request = static_cast<Atom>(event.xclient.data.l[0]) == state.delete_window_atom;
    return delete_request ? WindowAction::close : WindowAction::nothing;
}

// Another client asks for the text of a selection the window owns.
WindowAction on_selection_request(MainWindow& state, XEvent& event) {
    answer_selection_request(state, event.xselectionrequest);
    return WindowAction::nothing;
}

WindowAction on_selection_clear(MainWindow& state, XEvent& event) {
    lose_selection(state, event.xselectionclear.selection);
    return WindowAction::nothing;
}

// Another client (or a window manager that does not ask) destroyed the window.
WindowAction on_destroy(MainWindow& state, XEvent& event) {
    return event.xdestroywindow.window == state.main_window ? WindowAction::close : WindowAction::nothing;
}

// One handler per event type, and whether it runs while a scan waits for its
// command. Input waits out a scan: a click there would start a second scan
// inside the first.
struct EventHandler {
    WindowAction (*handle)(MainWindow&, XEvent&) = nullptr;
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
    table[SelectionRequest] = {on_selection_request, true};
    table[SelectionClear] = {on_selection_clear, true};
    return table;
}();

// The one way in for events, whether the window waits for input or a scan
// waits for its command: the action the event asks for, which the caller
// runs. It never draws.
WindowAction dispatch(MainWindow& state, XEvent& event) {
    if (event.type < 0 || event.type >= LASTEvent) return WindowAction::nothing;
    const EventHandler& handler = EVENT_HANDLERS[static_cast<size_t>(event.type)];
    if (!handler.handle || (state.scanning && !handler.during_scan)) return WindowAction::nothing;
    return handler.handle(state, event);
}

// Called by a scan while it waits for its command: what has arrived goes
// through the one dispatch; a redraw it asks for waits until the scan has
// run long enough that its own result would come late. Only a close or a
// redraw can come from events served here. Returns false when the window
// is to close.
bool serve_window_during_scan(double seconds) {
    MainWindow& state = *running_window;
    while (XPending(state.display) > 0) {
        XEvent event{};
        XNextEvent(state.display, &event);
        const WindowAction action = dispatch(state, event);
        if (action == WindowAction::close) return false;
        if (action == WindowAction::redraw) state.redraw_waiting = true;
    }
    if (state.redraw_waiting && seconds >= SCAN_EXPOSE_SECONDS) redraw_all(state);
    return true;
}

void report_scan_progress(const ScanProgress& progress) {
    show_scan_progress(*running_window, progress);
}

// A scan with the window in its scanning state, so that dispatch holds input
// back; then, in the sleeps view, the history of every boot.
void scan_serving_window(MainWindow& state) {
    state.scanning = true;
    start_charge_history(state);  // asks upowerd meanwhile; the loop takes its answer
    stop_sleep_history(state);    // what it would show is older than this scan
    scan_kernel_log(state);
    state.scanning = false;
    if (state.view == WindowView::sleeps) want_sleep_history(state);
}

// Runs what an event asked for, then redraws once; false when the window
// is to close. The one place outside a scan that redraws.
bool run_action(MainWindow& state, WindowAction action) {
    switch (action) {
    case WindowAction::nothing: return true;
    case WindowAction::close: return false;
    case WindowAction::redraw: break;
    case WindowAction::scan: scan_serving_window(state); break;
    case WindowAction::example_data:
        forget_sleep_history(state);
        show_example_data(state);
        break;
    case WindowAction::switch_view: switch_view_reading_history(state); break;
    case WindowAction::copy: copy_selected_sleep(state, state.last_input_time); return true;
    case WindowAction::details:
        if (!open_sleep_details(state)) return true;
        break;
    }
    if (state.close_requested) return false;
    redraw_all(state);
    return true;
}

// The program's icon at three sizes, as _NET_WM_ICON holds it.
constexpr uint32_t WINDOW_ICON[] = {
#include "window/window_icon.inc"
};

// What the window manager and the desktop read: the delete protocol (what
// XSetWMProtocols does), the class that matches the desktop entry, the
// name in UTF-8, the icon, the process and its host, and the minimum size.
// Every atom is interned in one wait.
void set_window_properties(MainWindow& state) {
    Display* display = state.display;
    const Window window = state.main_window;
    enum { PROTOCOLS, DELETE_WINDOW, NET_WM_NAME, UTF8_STRING, NET_WM_ICON, NET_WM_PID, CLIPBOARD, TARGETS, TEXT,
           ATOM_COUNT };
    char* names[ATOM_COUNT] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                               const_cast<char*>("_NET_WM_NAME"), const_cast<char*>("UTF8_STRING"),
                               const_cast<char*>("_NET_WM_ICON"), const_cast<char*>("_NET_WM_PID"),
                               const_cast<char*>("CLIPBOARD"),    const_cast<char*>("TARGETS"),
                               const_cast<char*>("TEXT")};
    Atom atoms[ATOM_COUNT] = {};
    XInternAtoms(display, names, ATOM_COUNT, False, atoms);
    state.delete_window_atom = atoms[DELETE_WINDOW];
    state.selection_atoms = {.clipboard = atoms[CLIPBOARD], .targets = atoms[TARGETS],
                             .utf8_string = atoms[UTF8_STRING], .text = atoms[TEXT]};
    XChangeProperty(display, window, atoms[PROTOCOLS], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state.delete_window_atom), 1);
    XClassHint class_hint{const_cast<char*>(WINDOW_CLASS_NAME), const_cast<char*>(WINDOW_CLASS)};
    XSetClassHint(display, window, &class_hint);
    XChangeProperty(display, window, atoms[NET_WM_NAME], atoms[UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(WINDOW_NAME), static_cast<int>(std::strlen(WINDOW_NAME)));
    // Xlib takes 32-bit properties as longs, whatever their width.
    const std::vector<long> icon(std::begin(WINDOW_ICON), std::end(WINDOW_ICON));
    XChangeProperty(display, window, atoms[NET_WM_ICON], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    const long pid = getpid();
    XChangeProperty(display, window, atoms[NET_WM_PID], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* hosts[] = {host};
        XTextProperty machine{};
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
    XSizeHints hints{};
    hints.flags = PMinSize;
    hints.min_width = MIN_WINDOW_WIDTH;
    hints.min_height = MIN_WINDOW_HEIGHT;
    XSetWMNormalHints(display, window, &hints);
}

// Start-up up to the first scan: window, background start, name, input,
// protocols, map, composition, button actions.
void start_main_window(MainWindow& state, const SampleSource& samples) {
    Display* display = state.display;
    const WindowGeometry geometry = window_geometry(display, state.screen, common_options());
    state.width = geometry.width;
    state.height = geometry.height;
    state.main_window = create_window(state, geometry);
    note_window_size(state.main_window, geometry.width, geometry.height);
    previous_error_handler() = XSetErrorHandler(on_x_error);
    // The sampler hooks in here, before the window is mapped. A capture
    // waits for the first scan and reads covered parts from the frame.
    expect_first_scan();
    set_frame_source(retained_frame_snapshot);
    start_background(display, state.main_window, samples.app_name, samples.field_names, samples.read);
    XStoreName(display, state.main_window, WINDOW_NAME);
    XSelectInput(display, state.main_window, EVENT_MASK);
    set_window_properties(state);
    XMapWindow(display, state.main_window);
    // Xlib reads its locale tables (some 100 kB of text) on the first font
    // load; reading them now, with the map already sent, lets the server map
    // the window meanwhile instead of waiting for us.
    XFlush(display);
    XSupportsLocale();
    compose_main_window(state);
    set_scan_window_service({ConnectionNumber(display), serve_window_during_scan});
    set_scan_progress_report(report_scan_progress);
    scan_serving_window(state);
    if (!state.close_requested) redraw_all(state);
    // The scan's redraw has been flushed; a window that opens on its sleeps
    // is done when their history has come too.
    if (sleep_history_fd(state) < 0) mark_first_scan_done();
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
        const int battery_fd = charge_history_fd(state), sleeps_fd = sleep_history_fd(state);
        if ((battery_fd < 0 && sleeps_fd < 0) || XPending(state.display) > 0) break;
        pollfd fds[] = {{ConnectionNumber(state.display), POLLIN, 0}, {battery_fd, POLLIN, 0}, {sleeps_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0 && take_charge_history(state)) redraw_all(state);
        if (fds[2].revents != 0) {
            if (take_sleep_history(state)) redraw_all(state);
            mark_first_scan_done();
        }
    }
    XNextEvent(state.display, &event);
}

}  // namespace

int run_main_window(Display* display, int32_t screen, WindowView first_view, const SampleSource& samples) {
    MainWindow state;
    state.display = display;
    state.screen = screen;
    state.view = first_view;
    running_window = &state;
    start_main_window(state, samples);
    while (!state.close_requested) {
        XEvent event{};
        next_event(state, event);
        if (!run_action(state, dispatch(state, event))) break;
    }
    stop_sleep_history(state);
    stop_background_display_use();  // a capture in progress ends before the display goes
    free_window_fonts(state);
    XCloseDisplay(display);
    set_scan_window_service({});
    set_scan_progress_report(nullptr);
    running_window = nullptr;
    return 0;
}

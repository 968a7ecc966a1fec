#pragma once
// The one window of dozetrack: its drawing context, six widgets and the two
// operations that put a scan's result into it.
#include <X11/Xlib.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel_log_parser.h"
#include "toolkit/styles.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

// --- Process-wide window state -------------------------------------------

// Everything the window holds; created by run_main_window and
// compose_main_window, never destroyed while the program runs.
struct MainWindow {
    Display* display = nullptr;
    int32_t screen = 0;
    Window main_window = 0;
    Atom delete_window_atom = 0;  // "WM_DELETE_WINDOW", for the event loop
    unsigned long background_pixel = 0;  // the window's; every redraw starts from it
    DrawContext context;          // every widget points at it
    Label title_label;
    Label status_label;
    ListView event_list;
    Button refresh_button;
    Button example_button;
    Label summary_label;
    bool close_requested = false;  // the window was closed while a scan ran
    bool expose_waiting = false;   // an Expose that the next whole redraw answers
};

// The one instance; main thread only.
MainWindow& main_window_state();

// --- Composition -----------------------------------------------------------

// On the state's display, screen and window: fills the context, registers
// "default" and "dark", and builds the six widgets at their fixed places with
// the theme's colours and the table's four columns (replacing any before).
void compose_main_window();

// --- Scan results ----------------------------------------------------------

// Most rows the table shows; the counts in the messages include the rest.
inline constexpr size_t EVENT_TABLE_LIMIT = 100;

// Replaces every row with the first EVENT_TABLE_LIMIT events, numbered from
// `first_position` (their place in the whole log); selection and scroll go
// back to 0. Does not redraw.
void fill_event_table(ListView& list, const std::vector<KernelLogEvent>& events,
                      size_t first_position = 1);
void fill_event_table(const std::vector<KernelLogEvent>& events);

// "MESSAGE  --  last scan HH:MM:SS", cut to 511 bytes.
std::string status_line_text(std::string_view message, const std::tm& local_time);

// The status label reads the message and the local time of day. Does not redraw.
void set_status_line(std::string_view message);

// --- Drawing ---------------------------------------------------------------

// Paints the six widgets into the back buffer, cleared to the window's
// background, and shows it in the window with one copy.
void redraw_all();

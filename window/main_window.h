#pragma once
// The one window of dozetrack: its drawing context, its widgets and the
// operations that put a scan's result into them. run_main_window owns the
// one MainWindow; everything here takes it by reference.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "battery/battery_history.h"
#include "log/kernel_log_scan.h"
#include "sleeps/sleep_history.h"
#include "toolkit/styles.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/list_view.h"
#include "widgets/week_chart.h"
#include "window/clipboard.h"
#include "window/sleep_details.h"
#include "window/window_layout.h"

// --- The window's state ----------------------------------------------------

// What the table shows; each view is one entry of the window's view table
// (its list and which end holds its newest rows).
enum class WindowView : int32_t { markers = 0, sleeps = 1 };

// What a view's status line and summary read after the last scan.
struct ViewTexts {
    std::string status;   // with its time suffix
    std::string summary;
};

// Everything the window holds; owned by run_main_window (main thread only)
// and filled by compose_main_window.
struct MainWindow {
    Display* display = nullptr;
    int32_t screen = 0;
    Window main_window = 0;
    Atom delete_window_atom = 0;  // "WM_DELETE_WINDOW", for the event loop
    SelectionAtoms selection_atoms;  // for Ctrl+C's CLIPBOARD and PRIMARY
    std::string selection_text;      // what the window hands out; empty: owns no selection
    Time selection_time = 0;         // when it took them
    int32_t selections_owned = 0;    // of CLIPBOARD and PRIMARY, how many are still ours
    Time last_input_time = 0;        // of the last key or button, for taking a selection
    unsigned long background_pixel = 0;  // the window's; every redraw starts from it
    DrawContext context;          // the styles every paint uses
    Label title_label;
    Label status_label;
    ListView marker_list;
    Button refresh_button;
    Button example_button;
    Button view_button;   // switches the table between marker lines and sleeps
    Label summary_label;
    ListView sleep_list;  // the sleeps view's table, newest first
    WeekChart week_chart; // the sleeps view's last seven days, above its table
    ListView details_list;  // a sleep's details, in the sleeps view's place while shown
    bool details_shown = false;
    SleepDetails details;   // of the sleep the details show
    std::vector<SleepRecord> scan_sleeps;  // the last scan's own, whose lines can be read again
    std::string scan_source;               // the log it read
    Time last_click_time = 0;              // of the last click on a sleep, for a double click
    int32_t last_click_row = -1;
    std::vector<SleepRecord> sleeps;          // the last scan's, for when the history comes
    std::vector<ChargePoint> charge_history;  // upowerd's; empty until it answers
    std::unique_ptr<BatteryFetch> battery_fetch;  // a fetch still running, else null
    std::unique_ptr<SleepHistoryFetch> history_fetch;  // a read of every boot still running, else null
    bool history_shown = false;  // the sleeps view shows every boot's sleeps, not the scan's
    bool history_due = false;    // no history was read since the last scan
    std::string sleeps_source;   // the log the sleeps view answers for; empty: example data
    WindowView view = WindowView::markers;
    std::array<ViewTexts, 2> view_texts;  // per view, from the last scan
    int32_t width = 0;    // the window's size as last configured; 0: the default
    int32_t height = 0;
    WindowLayout layout;  // where the widgets stand now
    bool scanning = false;         // a scan waits for its command; input is dropped
    bool close_requested = false;  // the window was closed while a scan ran
    bool redraw_waiting = false;   // an Expose or a new size that the next whole redraw answers
};

// --- Composition -----------------------------------------------------------

// On the state's display and screen: fills the context, registers "default"
// and "dark", and builds the widgets at their places with the theme's
// colours and the tables' columns (replacing any before).
// The places are window_layout's for the state's width and height.
void compose_main_window(MainWindow& state);

// The list of the current view.
ListView& shown_table(MainWindow& state);

// Shows `view`: its table, status line, summary and the button's caption.
// Does not redraw.
void show_view(MainWindow& state, WindowView view);

// The other view; the view button's action and the "v" key's.
void switch_view(MainWindow& state);

// --- A sleep's details ---------------------------------------------------------

// The sleeps table's selected sleep (its newest when none is selected):
// its fields, and where its lines lie in the last scan's log when it is
// one of that scan's sleeps.
struct SelectedSleep {
    bool found = false;    // the table holds a sleep
    bool in_scan = false;  // ... of the last scan: its lines can be read again
    uint64_t line = 0;
    uint64_t next_line = 0;  // the next attempt's first line; 0: none
    SleepDetails details;    // fields, and the note when no lines can be read
};
SelectedSleep selected_sleep(const MainWindow& state);

// Opens the details of the sleeps table's selected sleep (its newest when
// none is selected) in the table's place: its fields, then its own log
// lines, read again from the log the last scan read (the window is served
// meanwhile; a close then leaves close_requested set). False when the
// table holds no sleep. Does not redraw.
bool open_sleep_details(MainWindow& state);

// Back to the sleeps table, with the focus on it. Does not redraw.
void close_sleep_details(MainWindow& state);

// Two clicks on the same sleep within this many milliseconds open it.
inline constexpr Time DOUBLE_CLICK_MS = 400;

// --- Focus -------------------------------------------------------------------

// The focus belongs to one widget at a time: `widget` (one of the buttons
// or a table) gets it and every other loses it; nullptr: none has it.
void focus_on(MainWindow& state, const Widget* widget);

// Tab order: Refresh, Show example data, the view button, the shown table.
// Moves the focus one step forward (`step` 1) or back (-1); from no focus,
// forward starts at the first and back at the last.
void move_focus(MainWindow& state, int step);

// After the window took a new size: moves and sizes the widgets to
// window_layout's places; true when anything moved. Does not redraw.
bool resize_main_window(MainWindow& state, int32_t width, int32_t height);

// --- Scan results ----------------------------------------------------------

// Most rows the table shows; the counts in the messages include the rest.
inline constexpr size_t MARKER_TABLE_LIMIT = 100;

// Replaces every row with the first MARKER_TABLE_LIMIT events, numbered from
// `first_position` (their place in the whole log); the selection goes back
// to 0 and the view to the list's newest rows. Does not redraw.
void fill_marker_table(ListView& list, const std::vector<KernelLogEvent>& events,
                      size_t first_position = 1);

// "MESSAGE  --  last scan HH:MM:SS", cut to 511 bytes.
std::string status_line_text(std::string_view message, const std::tm& local_time);

// Replaces the sleeps view's rows with the sleeps, newest first, each with
// its charge (`charges` in the sleeps' order; a missing one reads "-"); the
// view goes to the top. Does not redraw.
void fill_sleep_table(ListView& list, const std::vector<SleepRecord>& sleeps,
                      const std::vector<SleepCharge>& charges = {});

// Keeps the sleeps and shows them in the sleeps table and the week chart,
// with the charge history the window has. Does not redraw.
void show_sleeps(MainWindow& state, const std::vector<SleepRecord>& sleeps);

// --- Battery history -----------------------------------------------------------

// Asks upowerd for the history on a thread of its own, unless a fetch is
// already running. Main thread only.
void start_charge_history(MainWindow& state);

// The running fetch's descriptor, readable once it is done; -1 when none runs.
int charge_history_fd(const MainWindow& state);

// Takes the finished fetch's history into the battery column and the chart;
// true when the window must be redrawn. No bus, upowerd or battery: false,
// nothing changes and nothing is printed. Main thread only.
bool take_charge_history(MainWindow& state);

// A view's status line (before its time suffix) and summary; the current
// view shows its own. Does not redraw.
void set_view_text(MainWindow& state, WindowView view, const ScanReport& report);

// The sleeps view's status line and summary for a scan (or a history) of
// `source` whose sleeps the window now shows: the answer in words
// (window/sleeps_answer.h), or the scan's own texts when it failed or was
// cut short. Remembers the source, so that the battery's history can
// answer again. Does not redraw.
void answer_in_sleeps_view(MainWindow& state, const KernelLogScan& scan);

// Both views'. Does not redraw.
void set_view_texts(MainWindow& state, const ScanReport& markers, const ScanReport& sleeps);

// Shows a scan's result: the newest MARKER_TABLE_LIMIT events in the marker
// table, the sleeps in the sleeps table (unless it shows every boot's),
// the views' status lines and summaries; prints the scan's line and
// flushes standard output. A history of every boot is due again. Does not
// redraw.
void show_scan(MainWindow& state, const KernelLogScan& scan);

// "scanning kernel log... N lines read" on the status line while a long
// scan runs (the scan's progress report); the redraw waits for the loop
// that serves the window during the scan.
void show_scan_progress(MainWindow& state, const ScanProgress& progress);

// Reads the log and shows it. A scan cut short by a close changes nothing
// and leaves the close to the event loop. Does not redraw.
void scan_kernel_log(MainWindow& state);

// --- Drawing ---------------------------------------------------------------

// Paints the widgets into the back buffer, cleared to the window's
// background, with one Painter for the frame, and shows it in the window
// with one copy. Only the event loop calls it.
void redraw_all(MainWindow& state);

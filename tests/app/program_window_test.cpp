// The running program's window: geometry, name, protocols, background,
// exposure in the three render modes, growth, and life under a window manager.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/app/program_driver.h"
#include "toolkit/colors.h"
#include "widgets/list_view.h"
#include "widgets/week_plan.h"
#include "window/window_layout.h"

namespace {

constexpr unsigned long GARBAGE = 0xff00ff;

std::string quiet_log(const TempDir& dir) {
    write_script(dir.file("journalctl"), "#!/bin/sh\necho '[  5.000000] PM: suspend entry (deep)'\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

unsigned long theme_background(const char* name) {
    const ThemeColor& color = find_theme(name)->colors[static_cast<int>(ThemeSlot::window_bg)];
    return (static_cast<unsigned long>(color.red) << 16) | (static_cast<unsigned long>(color.green) << 8) |
           color.blue;
}

// One program on the test server, closed through its delete protocol.
struct RunningProgram {
    TempDir dir;
    ChildProcess child;
    DisplayConnection display{shared_xvfb().open()};
    Window window = 0;

    bool start(std::vector<std::string> args = {}, EnvChanges env = {}) {
        if (!start_dozetrack(child, shared_xvfb(), quiet_log(dir), std::move(args), std::move(env))) return false;
        window = wait_for_drawn_window(display.get());
        return window != 0;
    }
    ~RunningProgram() {
        if (window && child.running()) {
            send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
            EXPECT_EQ(child.wait(10.0), 0);
        }
    }
};

TEST(ProgramWindow, GeometryNameProtocolAndEventMask) {
    struct Case {
        std::vector<std::string> args;
        int x, y, width, height;
    };
    const std::vector<Case> cases = {
        {{}, 20, 20, 960, 390},
        {{"--geometry", "500x300"}, 20, 20, 500, 300},
        {{"--geometry", "400x250"}, 20, 20, 460, 260},  // no smaller than the minimum
        {{"--fullscreen"}, 0, 0, 1278, 1022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        RunningProgram program;
        ASSERT_TRUE(program.start(c.args));
        Display* display = program.display.get();
        Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        ASSERT_TRUE(XGetGeometry(display, program.window, &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(static_cast<int>(width), c.width);
        EXPECT_EQ(static_cast<int>(height), c.height);
        EXPECT_EQ(border, 1u);

        Atom* protocols = nullptr;
        int count = 0;
        ASSERT_TRUE(XGetWMProtocols(display, program.window, &protocols, &count));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(protocols[0], XInternAtom(display, "WM_DELETE_WINDOW", False));
        XFree(protocols);

        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, program.window, &attributes));
        EXPECT_EQ(attributes.all_event_masks, 0x2804DL);
    }
}

TEST(ProgramWindow, BackgroundIsWhiteOrTheThemesWindowColour) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        EnvChanges env;
        unsigned long pixel;
    };
    const std::vector<Case> cases = {
        {"no theme", {}, {}, 0xffffff},
        {"--theme github-dark", {"--theme", "github-dark"}, {}, theme_background("github-dark")},
        {"TESSERA_THEME=solarized-light", {}, {{"TESSERA_THEME", "solarized-light"}},
         theme_background("solarized-light")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--geometry");
        args.push_back("1200x600");
        RunningProgram program;
        ASSERT_TRUE(program.start(args, c.env));
        EXPECT_EQ(pixel_at(program.display.get(), program.window, 1190, 590), c.pixel);
        EXPECT_EQ(pixel_at(program.display.get(), program.window, 800, 520), c.pixel);  // beside the buttons
    }
}

// The window's background and every widget colour go through one
// allocation, so a theme slot is one pixel on a 16-bit screen as well.
TEST(ProgramWindow, BackgroundIsTheWidgetPixelOfItsSlotAtDepth16) {
    Xvfb server;
    std::string error;
    ASSERT_TRUE(server.start(XvfbConfig{.depth = 16}, error)) << error;
    DisplayConnection display(server.open());
    ASSERT_NE(display.get(), nullptr);
    for (const char* theme : {"nord", "dracula", "solarized-light"}) {
        SCOPED_TRACE(theme);
        TempDir dir;
        ChildProcess program;
        ASSERT_TRUE(start_dozetrack(program, server, quiet_log(dir), {"--theme", theme}));
        const Window window = wait_for_drawn_window(display.get());
        ASSERT_NE(window, 0u);
        const ThemeColor& slot = find_theme(theme)->colors[static_cast<int>(ThemeSlot::window_bg)];
        const uint32_t widget_pixel =
            alloc_color(display.get(), DefaultScreen(display.get()), slot.red, slot.green, slot.blue);
        EXPECT_EQ(pixel_at(display.get(), window, 950, 385), widget_pixel);
        send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(program.wait(10.0), 0);
    }
}

void paint_garbage(Display* display, Window window, int width, int height) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, GARBAGE);
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XSync(display, False);
}

// A second client uncovers the window with XClearArea; the pixels come back
// the same in every mode, and only dirty mode restores just the exposed part.
TEST(ProgramWindow, ExposureIsAnsweredInEveryRenderMode) {
    struct Case {
        const char* mode;
        bool restores_only_exposed;
    };
    for (const Case& c : std::vector<Case>{{"immediate", false}, {"dirty", true}, {"retained", false}}) {
        SCOPED_TRACE(c.mode);
        RunningProgram program;
        ASSERT_TRUE(program.start({}, {{"TESSERA_RENDER_MODE", c.mode}}));
        Display* display = program.display.get();
        int width = 0, height = 0;
        const Pixels drawn = grab_window(display, program.window, &width, &height);

        XClearArea(display, program.window, 0, 0, 0, 0, True);
        XSync(display, False);
        EXPECT_TRUE(wait_until([&] { return grab_window(display, program.window) == drawn; }));

        paint_garbage(display, program.window, width, height);
        XClearArea(display, program.window, 0, 0, 100, 100, True);
        XSync(display, False);
        const Pixels corner = crop(drawn, width, 0, 0, 100, 100);
        ASSERT_TRUE(wait_until([&] { return crop(grab_window(display, program.window), width, 0, 0, 100, 100) == corner; }));
        usleep(300000);  // whatever else the program would paint is there now
        const Pixels after = grab_window(display, program.window);
        if (c.restores_only_exposed) {
            EXPECT_EQ(crop(after, width, 100, 0, width - 100, height), Pixels(static_cast<size_t>((width - 100) * height), GARBAGE));
        } else {
            EXPECT_EQ(after, drawn);
        }
    }
}

TEST(ProgramWindow, GrownWindowIsRestoredFromAFrameOfItsNewSize) {
    for (const char* mode : {"retained", "dirty"}) {
        SCOPED_TRACE(mode);
        RunningProgram program;
        ASSERT_TRUE(program.start({}, {{"TESSERA_RENDER_MODE", mode}}));
        Display* display = program.display.get();
        XResizeWindow(display, program.window, 1100, 460);
        XSync(display, False);
        int width = 0;
        Pixels grown;
        ASSERT_TRUE(wait_until([&] {
            Pixels now = grab_window(display, program.window, &width);
            // The refresh button, moved down by the 70 pixels the table grew.
            const bool settled = width == 1100 && now == grown && pixel_at(display, program.window, 30, 383) != 0xffffff;
            grown = std::move(now);
            if (!settled) usleep(80000);
            return settled;
        }));

        paint_garbage(display, program.window, 1100, 460);
        XClearArea(display, program.window, 0, 0, 0, 0, True);
        XSync(display, False);
        EXPECT_TRUE(wait_until([&] { return grab_window(display, program.window) == grown; }));
    }
}

Window parent_of(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

// True once a window manager reparents a probe window: only then does it
// answer map requests (its supporting-window property comes earlier).
bool window_manager_manages(Display* display) {
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    const bool managed = wait_until([&] { return parent_of(display, probe) != DefaultRootWindow(display); }, 10.0);
    XDestroyWindow(display, probe);
    XSync(display, False);
    return managed;
}

// A private Xvfb of its own, with a connection and, when asked, openbox
// managing its windows.
struct ManagedServer {
    Xvfb server;
    std::unique_ptr<DisplayConnection> display;
    TempDir home;
    ChildProcess openbox;

    bool start(bool with_openbox, std::string& error) {
        if (!server.start(XvfbConfig{}, error)) return false;
        display = std::make_unique<DisplayConnection>(server.open());
        if (!display->get()) return error = "no connection", false;
        if (!with_openbox) return true;
        const bool managed =
            openbox.start({"openbox"}, {{"DISPLAY", server.display_name()}, {"HOME", home.path()}}) &&
            window_manager_manages(display->get());
        if (!managed) error = "openbox: " + openbox.err();
        return managed;
    }
};

size_t distinct_colours(const Pixels& pixels) {
    return std::set<unsigned long>(pixels.begin(), pixels.end()).size();
}

TEST(ProgramWindowManager, ThemedWindowDrawsAndClosesThroughOpenbox) {
    ManagedServer managed;
    std::string error;
    ASSERT_TRUE(managed.start(true, error)) << error;
    const Xvfb& server = managed.server;
    DisplayConnection& display = *managed.display;

    TempDir dir;
    ChildProcess program;
    ASSERT_TRUE(start_dozetrack(program, server, quiet_log(dir), {"--theme", "dracula"}));
    Window window = wait_for_drawn_window(display.get());
    ASSERT_NE(window, 0u);
    EXPECT_NE(parent_of(display.get(), window), DefaultRootWindow(display.get()));  // managed
    EXPECT_EQ(program.out(), scanned_line("journalctl", 1));
    const Pixels drawn = grab_window(display.get(), window);
    EXPECT_GT(distinct_colours(drawn), 8u);  // text, faces, smoothing and shadows, not a blank window
    EXPECT_EQ(pixel_at(display.get(), window, 950, 385), theme_background("dracula"));

    RunResult close = run_program({"wmctrl", "-c", WINDOW_TITLE}, {{"DISPLAY", server.display_name()}});
    EXPECT_EQ(close.status, 0) << close.err;
    EXPECT_EQ(program.wait(10.0), 0);
    EXPECT_EQ(program.err(), "");
}

// The window's pixels once they stop changing at the given width.
Pixels settled_at_width(Display* display, Window window, int want_width) {
    Pixels last;
    int width = 0;
    wait_until([&] {
        Pixels now = grab_window(display, window, &width);
        const bool settled = width == want_width && !now.empty() && now == last;
        last = std::move(now);
        if (!settled) usleep(80000);
        return settled;
    });
    return width == want_width ? last : Pixels{};
}

size_t differing(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
    return count;
}

// Start-up paints once (answering the first Expose from the frame the
// start-up scan's redraw took, or, when the window was not yet viewable, by
// the Expose's own redraw); the pixels are those of any later whole redraw,
// here forced by a change of size and back.
TEST(ProgramWindow, StartUpShowsWhatALaterRedrawShows) {
    struct Case {
        const char* mode;
        const char* theme;  // empty: none
    };
    const Case cases[] = {{"immediate", ""}, {"dirty", ""}, {"retained", ""},
                          {"immediate", "nord"}, {"dirty", "nord"}, {"retained", "nord"}};
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "no window manager");
        ManagedServer private_server;
        std::string error;
        ASSERT_TRUE(private_server.start(managed, error)) << error;
        const Xvfb& server = private_server.server;
        DisplayConnection& display = *private_server.display;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " " + c.theme);
            TempDir dir;
            ChildProcess program;
            std::vector<std::string> args;
            if (*c.theme) args = {"--theme", c.theme};
            ASSERT_TRUE(start_dozetrack(program, server, quiet_log(dir), args, {{"TESSERA_RENDER_MODE", c.mode}}));
            ASSERT_TRUE(program.wait_for_output(scanned_line("journalctl", 1), 10));
            const Window window = wait_for_drawn_window(display.get());
            ASSERT_NE(window, 0u);
            const Pixels start_up = settled_at_width(display.get(), window, 960);
            XResizeWindow(display.get(), window, 961, 390);
            XSync(display.get(), False);
            ASSERT_FALSE(settled_at_width(display.get(), window, 961).empty());
            XResizeWindow(display.get(), window, 960, 390);
            XSync(display.get(), False);
            const Pixels redrawn = settled_at_width(display.get(), window, 960);
            ASSERT_FALSE(start_up.empty());
            EXPECT_EQ(differing(start_up, redrawn), 0u);
            send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
            EXPECT_EQ(program.wait(10.0), 0);
        }
    }
}

// --- The table fills the window and opens on its newest rows ---------------

// A journal of `count` suspend markers, so the table holds more rows than
// fit, printed after `delay` (a shell sleep argument) when one is given.
std::string long_log(const TempDir& dir, int count, const std::string& delay = "") {
    const std::string wait = delay.empty() ? "" : "sleep " + delay + "\n";
    write_script(dir.file("journalctl"), "#!/bin/sh\n" + wait + "i=0\nwhile [ $i -lt " + std::to_string(count) +
                                             " ]; do echo \"[  $i.000000] PM: suspend entry (deep)\"; "
                                             "i=$((i + 1)); done\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

constexpr int LONG_LOG_EVENTS = 72;
constexpr unsigned long PLAIN_GRID = 0xd7d7d7;    // the list's grid colour without a theme
constexpr unsigned long PLAIN_BORDER = 0x3c3c3c;  // the style's border: outline and thumb
constexpr int HEADER_HEIGHT = 20;
constexpr int ROW_HEIGHT = 18;

// What the window shows of its table, read from its pixels (no theme): the
// rows drawn (a separator in the grid colour under each), and the rows of
// the scroll bar's thumb. `table` is where the table is expected.
struct TableSight {
    int rows = 0;
    int thumb_top = -1;  // -1: no thumb
    int thumb_bottom = -1;
    bool outline_at_bottom = false;
};

TableSight look_at_table(const Pixels& pixels, int width, const WidgetRect& table) {
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; };
    TableSight sight;
    const int bottom = table.y + table.height;
    for (int y = table.y + HEADER_HEIGHT; y < bottom - 1; ++y) sight.rows += at(table.x + 700, y) == PLAIN_GRID;
    const int bar_x = table.x + table.width - 2 - SCROLL_BAR_WIDTH / 2;
    for (int y = table.y + HEADER_HEIGHT; y < bottom - 1; ++y) {
        if (at(bar_x, y) != PLAIN_BORDER) continue;
        if (sight.thumb_top < 0) sight.thumb_top = y;
        sight.thumb_bottom = y;
    }
    sight.outline_at_bottom = at(table.x + 700, bottom - 1) == PLAIN_BORDER && at(table.x + 700, bottom) == 0xffffff;
    return sight;
}

// Where the thumb of a table of `visible` rows from `table_top` lies when
// its first row is `first`.
ScrollThumb thumb_for(int table_top, int visible, int first) {
    return scroll_thumb(table_top + HEADER_HEIGHT + 2, visible * ROW_HEIGHT, first, visible, LONG_LOG_EVENTS);
}

// Checks a settled window of `width` x `height` against the layout the
// table fills: as many rows as fit, the newest in view, the widgets below moved.
void expect_table_fills(Display* display, Window window, int width, int height, int visible_rows) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    int grabbed_width = 0, grabbed_height = 0;
    const Pixels pixels = grab_window(display, window, &grabbed_width, &grabbed_height);
    ASSERT_EQ(grabbed_width, width);
    ASSERT_EQ(grabbed_height, height);
    const WindowLayout layout = window_layout(width, height);
    const TableSight sight = look_at_table(pixels, width, layout.table);
    EXPECT_TRUE(sight.outline_at_bottom);
    EXPECT_EQ(sight.rows, visible_rows);
    const ScrollThumb thumb = thumb_for(layout.table.y, visible_rows, LONG_LOG_EVENTS - visible_rows);
    EXPECT_EQ(sight.thumb_top, thumb.top);
    EXPECT_EQ(sight.thumb_bottom, layout.table.y + HEADER_HEIGHT + 2 + visible_rows * ROW_HEIGHT - 1);  // the end
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; };
    EXPECT_NE(at(100, layout.refresh.y + 17), 0xffffffu);  // the refresh button's face
    EXPECT_EQ(at(100, layout.refresh.y - 4), 0xffffffu);   // the gap above it
    size_t summary_ink = 0;
    for (int x = 20; x < 400; ++x)
        for (int y = layout.summary.y; y < layout.summary.y + layout.summary.height; ++y) summary_ink += at(x, y) != 0xffffff;
    EXPECT_GT(summary_ink, 0u);  // the summary's text, moved down with the table
}

TEST(ProgramTable, FillsTheWindowAtThreeSizesAndOpensOnTheNewestRows) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
        int visible_rows;  // (table height - 24) / 18
    };
    const Case cases[] = {
        {{}, 960, 390, 8},
        {{"--geometry", "1200x700"}, 1200, 700, 26},  // a table of 492
        {{"--fullscreen"}, 1278, 1022, 43},           // a table of 814
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        TempDir dir;
        ChildProcess child;
        ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), long_log(dir, LONG_LOG_EVENTS), c.args));
        DisplayConnection display(shared_xvfb().open());
        ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", LONG_LOG_EVENTS), 10));
        const Window window = wait_for_drawn_window(display.get());
        ASSERT_NE(window, 0u);
        expect_table_fills(display.get(), window, c.width, c.height, c.visible_rows);
        send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(10.0), 0);
    }
}

// The wheel over the table and the page keys scroll it without a click; the
// thumb shows where the view stands.
TEST(ProgramTable, WheelAndPageKeysScrollWithoutAClick) {
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), long_log(dir, LONG_LOG_EVENTS)));
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", LONG_LOG_EVENTS), 10));
    const Window window = wait_for_drawn_window(display);
    ASSERT_NE(window, 0u);
    const WidgetRect table = window_layout(960, 390).table;
    move_pointer(display, window, {500, 200});  // over the table; focus follows the pointer
    struct Step {
        const char* name;
        KeySym key;           // NoSymbol: a wheel step
        unsigned int button;  // 4 up, 5 down
        int first;            // the view's first row afterwards
    };
    const Step steps[] = {
        {"Home", XK_Home, 0, 0},
        {"wheel down", NoSymbol, 5, WHEEL_ROWS},
        {"Page Down", XK_Page_Down, 0, WHEEL_ROWS + 8},
        {"End", XK_End, 0, 64},
        {"wheel up", NoSymbol, 4, 64 - WHEEL_ROWS},
        {"Page Up", XK_Page_Up, 0, 64 - WHEEL_ROWS - 8},
        {"keypad End", XK_KP_End, 0, 64},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.key == NoSymbol) {
            press_button(display, step.button);
            release_button(display, step.button);
        } else {
            type_key(display, step.key);
        }
        const int expected_top = thumb_for(table.y, 8, step.first).top;
        int seen_top = -1;
        EXPECT_TRUE(wait_until([&] {
            int width = 0;
            const Pixels pixels = grab_window(display, window, &width);
            if (pixels.empty()) return false;
            seen_top = look_at_table(pixels, width, table).thumb_top;
            return seen_top == expected_top;
        }, 5.0)) << "thumb at " << seen_top << ", expected " << expected_top;
    }
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
}

// The user resizes the window through the window manager: the table follows
// the new size, and back at the default the window is as it started.
TEST(ProgramWindowManager, TableFollowsAResizeUnderOpenbox) {
    ManagedServer managed;
    std::string error;
    ASSERT_TRUE(managed.start(true, error)) << error;
    Display* display = managed.display->get();
    TempDir dir;
    ChildProcess program;
    ASSERT_TRUE(start_dozetrack(program, managed.server, long_log(dir, LONG_LOG_EVENTS)));
    ASSERT_TRUE(program.wait_for_output(scanned_line("journalctl", LONG_LOG_EVENTS), 10));
    const Window window = wait_for_drawn_window(display);
    ASSERT_NE(window, 0u);
    ASSERT_NE(parent_of(display, window), DefaultRootWindow(display));  // managed
    const Pixels start_up = settled_at_width(display, window, 960);
    expect_table_fills(display, window, 960, 390, 8);

    XResizeWindow(display, window, 1100, 640);  // openbox applies the request
    XSync(display, False);
    ASSERT_FALSE(settled_at_width(display, window, 1100).empty());
    expect_table_fills(display, window, 1100, 640, 22);  // a table of 432

    XResizeWindow(display, window, 960, 390);
    XSync(display, False);
    EXPECT_EQ(differing(settled_at_width(display, window, 960), start_up), 0u);
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(program.wait(10.0), 0);
}

// Events take one way in, scanning or not: while a slow journal is read, a
// new size is followed at once and a click on Refresh waits out the scan
// (no second scan starts); afterwards the table fills the new size.
TEST(ProgramDuringScan, NewSizeIsFollowedAndInputWaits) {
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), long_log(dir, LONG_LOG_EVENTS, "3")));
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    Window window = 0;
    ASSERT_TRUE(wait_until([&] {
        window = find_named_window(display, DefaultRootWindow(display), WINDOW_TITLE);
        return window != 0 && viewable(display, window);
    }));
    XResizeWindow(display, window, 1200, 700);
    XSync(display, False);
    const WindowLayout grown = window_layout(1200, 700);
    EXPECT_TRUE(wait_until([&] { return pixel_at(display, window, 100, grown.refresh.y + 17) != 0xffffff; }, 1.5))
        << "the buttons did not move during the scan";
    click(display, window, {100, grown.refresh.y + 17});
    EXPECT_EQ(child.out(), "");  // still the first scan
    ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", LONG_LOG_EVENTS), 10));
    usleep(500000);  // a second scan, had the click started one, would have printed by now
    EXPECT_EQ(child.out(), scanned_line("journalctl", LONG_LOG_EVENTS));
    ASSERT_FALSE(settled_at_width(display, window, 1200).empty());
    expect_table_fills(display, window, 1200, 700, 26);
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
}

// A property of the window as a list of 32-bit items (Xlib hands them as longs).
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, type, &actual,
                           &format, &count, &after, &data) == Success && data && format == 32) {
        const long* longs = reinterpret_cast<const long*>(data);
        items.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return items;
}

// What a task bar and a window manager read: the class matching the desktop
// entry, the UTF-8 name, the process, the icon at three sizes, the minimum size.
TEST(ProgramWindow, TellsTheDesktopItsClassNameIconPidAndMinimumSize) {
    RunningProgram program;
    ASSERT_TRUE(program.start());
    Display* display = program.display.get();
    const Window window = program.window;
    XClassHint class_hint{};
    ASSERT_TRUE(XGetClassHint(display, window, &class_hint));
    EXPECT_STREQ(class_hint.res_name, "dozetrack");
    EXPECT_STREQ(class_hint.res_class, "Dozetrack");
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);

    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* name = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                                 XInternAtom(display, "UTF8_STRING", False), &actual, &format, &count, &after, &name),
              Success);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), count), WINDOW_TITLE);
    XFree(name);

    EXPECT_EQ(long_property(display, window, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{program.child.pid()});
    XTextProperty machine{};
    EXPECT_TRUE(XGetWMClientMachine(display, window, &machine));
    if (machine.value) XFree(machine.value);

    // Width, height, then ARGB rows, for 16, 32 and 48 pixels.
    const std::vector<long> icon = long_property(display, window, "_NET_WM_ICON", XA_CARDINAL);
    size_t at = 0;
    for (long size : {16L, 32L, 48L}) {
        SCOPED_TRACE(size);
        ASSERT_LE(at + 2, icon.size());
        EXPECT_EQ(icon[at], size);
        EXPECT_EQ(icon[at + 1], size);
        const auto pixel = [&](long x, long y) { return static_cast<uint32_t>(icon[at + 2 + y * size + x]); };
        EXPECT_EQ(pixel(0, 0) >> 24, 0u);            // the tile's rounded corner: clear
        EXPECT_EQ(pixel(size / 2, size / 8) >> 24, 0xffu);  // the night-blue tile above the moon: opaque
        EXPECT_LT(pixel(size / 2, size / 8) & 0xff0000, 0x600000u);
        at += 2 + static_cast<size_t>(size * size);
    }
    EXPECT_EQ(at, icon.size());

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, MIN_WINDOW_WIDTH);
    EXPECT_EQ(hints.min_height, MIN_WINDOW_HEIGHT);
}

// At the minimum (asked for 400x300), the default size and full screen, in
// both views, the three buttons, the status line and the summary are inside
// the window and drawn: each button's face at both ends, ink on both text
// lines; in the sleeps view the table's frame is whole, and the chart is
// drawn where the layout shows it (not at the minimum: it goes first).
TEST(ProgramWindow, ButtonsStatusAndSummaryStayWholeAtEverySize) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
    };
    const Case cases[] = {
        {{"--geometry", "400x300"}, 460, 300},
        {{}, 960, 390},
        {{"--fullscreen"}, 1278, 1022},
        {{"--view", "sleeps", "--geometry", "400x300"}, 460, 300},
        {{"--view", "sleeps"}, 960, 390},
        {{"--view", "sleeps", "--fullscreen"}, 1278, 1022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        RunningProgram program;
        ASSERT_TRUE(program.start(c.args));
        int width = 0, height = 0;
        const Pixels pixels = grab_window(program.display.get(), program.window, &width, &height);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; };
        const WindowLayout layout = window_layout(width, height);
        for (const WidgetRect& button : {layout.refresh, layout.example, layout.view}) {
            EXPECT_LE(button.x + button.width, width - 20);
            EXPECT_EQ(at(button.x + 8, button.y + 17), 0xe1e1e1u);
            EXPECT_EQ(at(button.x + button.width - 8, button.y + 17), 0xe1e1e1u);
        }
        for (const WidgetRect& line : {layout.status, layout.summary}) {
            size_t ink = 0;
            for (int y = line.y; y < line.y + line.height; ++y)
                for (int x = line.x; x < line.x + line.width; ++x) ink += at(x, y) != 0xffffff;
            EXPECT_GT(ink, 0u);
            EXPECT_LE(line.y + line.height, height);
        }
        if (c.args.empty() || c.args[0] != "--view") continue;
        const WidgetRect& table = layout.sleep_table;
        EXPECT_LE(table.y + table.height, layout.refresh.y);
        EXPECT_NE(at(table.x, table.y + table.height - 1), 0xffffffu);  // the frame's corners
        EXPECT_NE(at(table.x + table.width - 1, table.y), 0xffffffu);
        EXPECT_EQ(layout.week_shown, c.height >= 390);
        if (layout.week_shown) {
            EXPECT_EQ(at(layout.week.x + WEEK_LABEL_WIDTH, layout.week.y + 30), 0xd7d7d7u);  // its 0 h line
            EXPECT_LE(layout.week.y + layout.week.height, table.y);
        }
    }
}

// Under a window manager a resize below the minimum stops at it.
TEST(ProgramWindowManager, ResizeStopsAtTheMinimumSize) {
    ManagedServer managed;
    std::string error;
    ASSERT_TRUE(managed.start(true, error)) << error;
    Display* display = managed.display->get();
    TempDir dir;
    ChildProcess program;
    ASSERT_TRUE(start_dozetrack(program, managed.server, quiet_log(dir)));
    const Window window = wait_for_drawn_window(display);
    ASSERT_NE(window, 0u);
    XResizeWindow(display, window, 300, 200);
    XSync(display, False);
    int width = 0, height = 0;
    EXPECT_TRUE(wait_until([&] {
        grab_window(display, window, &width, &height);
        return width == MIN_WINDOW_WIDTH && height == MIN_WINDOW_HEIGHT;
    })) << width << "x" << height;
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(program.wait(10.0), 0);
}

}  // namespace

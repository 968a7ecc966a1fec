// The running program's window: geometry, name, protocols, background,
// exposure in the three render modes, growth, and life under a window manager.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/themes.h"
#include "toolkit/colors.h"
#include "tests/app/program_driver.h"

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
        {{"--geometry", "400x300"}, 20, 20, 400, 300},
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
        EXPECT_EQ(pixel_at(program.display.get(), program.window, 1000, 200), c.pixel);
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
            const bool settled = width == 1100 && now == grown && pixel_at(display, program.window, 30, 300) != 0xffffff;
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

}  // namespace

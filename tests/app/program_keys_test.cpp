// The running program's keys and focus: one focused widget at a time,
// Return on the focused button only, Tab, and the window's own keys.
#include <string>
#include <vector>

#include "frame/themes.h"
#include "tests/app/program_driver.h"
#include "toolkit/contrast.h"

namespace {

// The three buttons' faces, in window pixels of the default window.
constexpr int BUTTON_TOP = 296, BUTTON_HEIGHT = 34;
constexpr int EXAMPLE_LEFT = 208, VIEW_LEFT = 416, BUTTON_WIDTH = 180;

// A key typed with Ctrl held.
void type_control_key(Display* display, KeySym keysym) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    type_key(display, keysym);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

void type_shift_tab(Display* display) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    type_key(display, XK_Tab);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
}

// One program with a counting journal; the pointer rests over the window
// (no window manager: the focus follows it).
class ProgramKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_dozetrack(child_, shared_xvfb(), counting_journal(dir_)));
        ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 1), 10.0)) << child_.err();
        window_ = wait_for_drawn_window(display());
        ASSERT_NE(window_, 0u);
        move_pointer(display(), window_, EMPTY_POINT);
    }

    void TearDown() override {
        if (!child_.running()) return;
        send_client_message(display(), window_, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child_.wait(10.0), 0);
    }

    Display* display() { return display_.get(); }

    Pixels face(int left) {
        int width = 0;
        const Pixels all = grab_window(display(), window_, &width);
        return all.empty() ? all : crop(all, width, left, BUTTON_TOP, BUTTON_WIDTH, BUTTON_HEIGHT);
    }

    // Clicks "Show example data" and waits for its listing: every event sent
    // before it has then been handled.
    void sync_by_example(size_t listings_before) {
        click(display(), window_, EXAMPLE_POINT);
        ASSERT_TRUE(wait_until([&] { return count_of(child_.out(), EXAMPLE_LISTING) > listings_before; }))
            << child_.out();
        move_pointer(display(), window_, EMPTY_POINT);
    }

    TempDir dir_;
    ChildProcess child_;
    DisplayConnection display_{shared_xvfb().open()};
    Window window_ = 0;
};

// Click "Show example data", then "Show sleeps", then Return: the view
// button has the focus, so the view switches back and no example loads.
TEST_F(ProgramKeys, ReturnPressesTheLastClickedButtonOnly) {
    const Pixels idle_example = face(EXAMPLE_LEFT);
    sync_by_example(0);
    click(display(), window_, VIEW_POINT);
    move_pointer(display(), window_, EMPTY_POINT);
    // Only the view button wears the focus frame now.
    ASSERT_TRUE(wait_until([&] { return face(EXAMPLE_LEFT) == idle_example; }));
    EXPECT_NE(face(VIEW_LEFT), face(EXAMPLE_LEFT));
    int width = 0;
    const Pixels sleeps_view = grab_window(display(), window_, &width);
    type_key(display(), XK_Return);
    ASSERT_TRUE(wait_until([&] { return grab_window(display(), window_) != sleeps_view; }));
    sync_by_example(1);
    EXPECT_EQ(count_of(child_.out(), EXAMPLE_LISTING), 2u);
    EXPECT_EQ(count_of(child_.out(), "dozetrack: scanned"), 1u);
}

// Tab walks Refresh, Show example data, the view button, the table and
// around; Shift+Tab walks back. Return presses what the walk reached.
TEST_F(ProgramKeys, TabMovesTheFocusAndReturnPressesIt) {
    type_key(display(), XK_Return);  // no focus yet: nothing
    type_key(display(), XK_Tab);     // Refresh
    type_key(display(), XK_Return);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 2), 10.0));
    for (int i = 0; i < 4; ++i) type_key(display(), XK_Tab);  // around to Refresh again
    type_key(display(), XK_Tab);                             // Show example data
    type_key(display(), XK_space);
    ASSERT_TRUE(wait_until([&] { return count_of(child_.out(), EXAMPLE_LISTING) == 1; })) << child_.out();
    type_shift_tab(display());  // back to Refresh
    type_key(display(), XK_Return);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 3), 10.0));
    type_shift_tab(display());  // the table: Return presses no button
    type_key(display(), XK_Return);
    sync_by_example(1);
    EXPECT_EQ(count_of(child_.out(), "dozetrack: scanned"), 3u);
}

TEST_F(ProgramKeys, RefreshAndViewKeys) {
    type_key(display(), XK_F5);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 2), 10.0));
    type_control_key(display(), XK_r);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 3), 10.0));
    type_key(display(), XK_r);  // without Ctrl: nothing
    // The scan's line comes before its redraw: the picture once it stands still.
    Pixels markers = grab_window(display(), window_);
    ASSERT_TRUE(wait_until([&] {
        usleep(300 * 1000);
        const Pixels now = grab_window(display(), window_);
        const bool still = now == markers;
        markers = now;
        return still;
    }));
    type_key(display(), XK_v);
    ASSERT_TRUE(wait_until([&] { return grab_window(display(), window_) != markers; }));
    type_key(display(), XK_v);
    ASSERT_TRUE(wait_until([&] { return grab_window(display(), window_) == markers; }));
    sync_by_example(0);
    EXPECT_EQ(count_of(child_.out(), "dozetrack: scanned"), 3u);
}

TEST(ProgramKeysClose, QAndCtrlQAndCtrlWCloseWithZero) {
    struct Case {
        const char* name;
        KeySym key;
        bool control;
    };
    const Case cases[] = {{"q", XK_q, false}, {"Ctrl+Q", XK_q, true}, {"Ctrl+W", XK_w, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChildProcess child;
        DisplayConnection connection(shared_xvfb().open());
        Display* display = connection.get();
        ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), counting_journal(dir)));
        const Window window = wait_for_drawn_window(display);
        ASSERT_NE(window, 0u);
        move_pointer(display, window, EMPTY_POINT);
        if (c.control) {
            type_control_key(display, c.key);
        } else {
            type_key(display, c.key);
        }
        EXPECT_EQ(child.wait(10.0), 0);
        EXPECT_EQ(child.err(), "");
    }
}

// "w" alone closes nothing.
TEST_F(ProgramKeys, WWithoutCtrlKeepsTheWindow) {
    type_key(display(), XK_w);
    sync_by_example(0);
    EXPECT_TRUE(child_.running());
}

// The band of a clicked row stands out from the rows in every theme (the
// solarized themes' stated selection is their rows' colour); before any
// click the table keeps the theme's own look.
TEST(ProgramSelectionBand, ClickedRowStandsOutInEveryTheme) {
    constexpr int BAND_X = 23, ROW0_Y = 86 + 20 + 2 + 9, ROW1_Y = ROW0_Y + 18;
    for (const ThemeEntry& theme : THEMES) {
        SCOPED_TRACE(theme.name);
        TempDir dir;
        ChildProcess child;
        DisplayConnection connection(shared_xvfb().open());
        Display* display = connection.get();
        // Two scans' worth of markers: rows 0 and 1 in view.
        ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), counting_journal(dir), {"--theme", theme.name}));
        ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", 1), 10.0));
        const Window window = wait_for_drawn_window(display);
        ASSERT_NE(window, 0u);
        const auto rgb = [](unsigned long pixel) {
            return Rgb{static_cast<int32_t>(pixel >> 16 & 0xff), static_cast<int32_t>(pixel >> 8 & 0xff),
                       static_cast<int32_t>(pixel & 0xff)};
        };
        const ThemeColor& stated = theme.colors[static_cast<int>(ThemeSlot::selection)];
        const ThemeColor& surface = theme.colors[static_cast<int>(ThemeSlot::surface)];
        const Rgb rows{surface.red, surface.green, surface.blue};
        EXPECT_EQ(rgb(pixel_at(display, window, BAND_X, ROW0_Y)), (Rgb{stated.red, stated.green, stated.blue}));
        click(display, window, {300, ROW0_Y});
        EXPECT_TRUE(wait_until([&] {
            return contrast_ratio(rgb(pixel_at(display, window, BAND_X, ROW0_Y)), rows) >= BAND_CONTRAST;
        })) << std::hex << pixel_at(display, window, BAND_X, ROW0_Y);
        EXPECT_EQ(rgb(pixel_at(display, window, BAND_X, ROW1_Y)), rows);  // no row shows a band but the selected
        send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(10.0), 0);
    }
}

// What a second client gets for `selection` as `target`; "" on refusal.
std::string read_selection(Display* display, Atom selection, Atom target) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "DOZETRACK_TEST_PASTE", False);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event{};
    const bool answered = wait_until([&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &event); }, 5.0);
    std::string text;
    if (answered && event.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success && data) {
            // Xlib hands 32-bit items as longs.
            const size_t item = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            text.assign(reinterpret_cast<char*>(data), count * item);
            XFree(data);
        }
    }
    XDestroyWindow(display, window);
    return text;
}

// The sleeps view of a journal script printing `lines` (shell words,
// quoted by the caller), with an empty dmesg; the pointer off the buttons.
// 0 when the program did not start or show a window.
Window start_sleeps_view(const TempDir& dir, const std::string& lines, ChildProcess& child, Display* display) {
    write_script(dir.file("journalctl"), "#!/bin/sh\nprintf '%s\\n' " + lines + "\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    if (!start_dozetrack(child, shared_xvfb(), dir.path() + ":/usr/bin:/bin", {"--view", "sleeps"}, {{"TZ", "UTC0"}}))
        return 0;
    const Window window = wait_for_drawn_window(display);
    if (window != 0) move_pointer(display, window, EMPTY_POINT);
    return window;
}

// Ctrl+C puts the selected sleep on CLIPBOARD and PRIMARY; a second client
// reads both back, as UTF8_STRING and STRING; once another program takes
// CLIPBOARD the window still answers for PRIMARY.
TEST(ProgramClipboard, CtrlCCopiesTheSelectedSleepForOtherClients) {
    TempDir dir;
    ChildProcess child;
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    const Window window = start_sleeps_view(
        dir,
        "'Mar 01 23:00:00 host kernel: PM: suspend entry (deep)' "
        "'Mar 02 06:30:00 host kernel: PM: suspend exit' "
        "'Mar 02 08:00:00 host kernel: PM: suspend entry (s2idle)' "
        "'Mar 02 08:00:05 host kernel: Freezing of tasks failed after 20.005 seconds (1 tasks refusing to freeze, wq_busy=0):' "
        "'Mar 02 08:00:05 host kernel: task:zulip           state:D stack:0     pid:4242  ppid:1      flags:0x00004006' "
        "'Mar 02 08:00:06 host kernel: PM: suspend exit'",
        child, display);
    ASSERT_NE(window, 0u);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    EXPECT_EQ(read_selection(display, clipboard, utf8), "");  // nothing copied yet
    type_control_key(display, XK_c);
    ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(display, clipboard) == window; }));
    const std::string copied = read_selection(display, clipboard, utf8);
    EXPECT_EQ(copied.rfind("When: ", 0), 0u) << copied;
    EXPECT_NE(copied.find("\nState: s2idle\n"), std::string::npos) << copied;
    EXPECT_NE(copied.find("\nResult: failed: task zulip would not freeze\n"), std::string::npos) << copied;
    EXPECT_NE(copied.find("\nLog line: 3\n"), std::string::npos) << copied;
    EXPECT_EQ(read_selection(display, XA_PRIMARY, XA_STRING), copied);
    EXPECT_EQ(read_selection(display, clipboard, XInternAtom(display, "TARGETS", False)).size(), 4 * sizeof(long));
    EXPECT_EQ(read_selection(display, clipboard, XA_WINDOW), "");  // a target it does not offer

    // Another program takes CLIPBOARD; PRIMARY stays the window's.
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, other, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(read_selection(display, XA_PRIMARY, utf8), copied);
    XDestroyWindow(display, other);
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
    EXPECT_EQ(child.err(), "");
}

// A task may name itself anything (prctl): the copy hands its name on
// escaped as the terminal table prints it, in UTF-8 as UTF8_STRING and in
// ISO 8859-1 as STRING.
TEST(ProgramClipboard, CopiedLogTextCarriesNoControlSequences) {
    TempDir dir;
    ChildProcess child;
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    const Window window = start_sleeps_view(
        dir,
        "'Mar 02 08:00:00 host kernel: PM: suspend entry (s2idle)' "
        "'Mar 02 08:00:05 host kernel: Freezing of tasks failed after 20.005 seconds (1 tasks refusing to freeze, wq_busy=0):' "
        "'Mar 02 08:00:05 host kernel: task:caf\xc3\xa9\x1b]0;x\x07 state:D stack:0     pid:4242  ppid:1      flags:0x00004006' "
        "'Mar 02 08:00:06 host kernel: PM: suspend exit'",
        child, display);
    ASSERT_NE(window, 0u);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    type_control_key(display, XK_c);
    ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(display, clipboard) == window; }));
    const std::string copied = read_selection(display, clipboard, XInternAtom(display, "UTF8_STRING", False));
    EXPECT_NE(copied.find("task caf\xc3\xa9\\x1b]0;x\\x07 would not freeze\n"), std::string::npos) << copied;
    EXPECT_EQ(copied.find('\x1b'), std::string::npos) << copied;
    const std::string latin1 = read_selection(display, clipboard, XA_STRING);
    EXPECT_NE(latin1.find("task caf\xe9\\x1b]0;x\\x07 would not freeze\n"), std::string::npos) << latin1;
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
}

// A sleep's details, in the real program: Return on the clicked table
// opens the newest sleep, Escape goes back to the very same picture, a
// double click opens it again, and "Back to sleeps" returns too. What the
// window shows is read back through Ctrl+C by a second client, which also
// keeps every step in order.
TEST(ProgramDetails, ReturnDoubleClickEscapeAndBack) {
    TempDir dir;
    write_script(dir.file("journalctl"),
                 "#!/bin/sh\nprintf '%s\\n' 'Mar 01 23:00:00 host kernel: PM: suspend entry (deep)' "
                 "'Mar 02 06:30:00 host kernel: PM: suspend exit' "
                 "'Mar 02 08:00:00 host kernel: PM: suspend entry (s2idle)' "
                 "'Mar 02 08:00:05 host kernel: Freezing of tasks failed after 20.005 seconds (1 tasks refusing to freeze, wq_busy=0):' "
                 "'Mar 02 08:00:05 host kernel: task:zulip           state:D stack:0     pid:4242  ppid:1      flags:0x00004006' "
                 "'Mar 02 08:00:06 host kernel: PM: suspend exit' "
                 "'Mar 02 08:00:07 host kernel: wlan0: associated'\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    ChildProcess child;
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), dir.path() + ":/usr/bin:/bin", {"--view", "sleeps"},
                                {{"TZ", "UTC0"}}));
    const Window window = wait_for_drawn_window(display);
    ASSERT_NE(window, 0u);
    move_pointer(display, window, EMPTY_POINT);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // Copies until the window hands out text that does (or does not) hold
    // the log lines: every event before is handled then. (Keys that come
    // while the log is read again are dropped, as during a scan.)
    const auto copied = [&](bool with_lines) {
        std::string text;
        const bool seen = wait_until([&] {
            type_control_key(display, XK_c);
            text = read_selection(display, clipboard, utf8);
            return !text.empty() && (text.find("\nLog lines:") != std::string::npos) == with_lines;
        });
        EXPECT_TRUE(seen) << text;
        return text;
    };
    constexpr WindowPoint NEWEST_ROW{100, 214};  // the sleeps table's first row under the chart

    click(display, window, NEWEST_ROW);
    move_pointer(display, window, EMPTY_POINT);
    EXPECT_NE(copied(false).find("\nResult: failed: task zulip would not freeze\n"), std::string::npos);
    const Pixels table = grab_window(display, window);

    type_key(display, XK_Return);
    const std::string details = copied(true);
    // The attempt's own lines with their numbers: not the wlan line after its wake.
    EXPECT_NE(details.find("\nLog line: 3\nLog: journalctl\nLog lines:\n"
                           "  3  Mar 02 08:00:00 host kernel: PM: suspend entry (s2idle)\n"
                           "  4  Mar 02 08:00:05 host kernel: Freezing of tasks failed after 20.005 seconds"),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("\n  6  Mar 02 08:00:06 host kernel: PM: suspend exit\n"), std::string::npos) << details;
    EXPECT_EQ(details.find("wlan0"), std::string::npos) << details;
    const Pixels shown = grab_window(display, window);
    EXPECT_NE(shown, table);

    type_key(display, XK_Escape);
    copied(false);
    EXPECT_EQ(grab_window(display, window), table);

    click(display, window, NEWEST_ROW);
    click(display, window, NEWEST_ROW);
    move_pointer(display, window, EMPTY_POINT);
    EXPECT_EQ(copied(true), details);
    EXPECT_EQ(grab_window(display, window), shown);

    click(display, window, VIEW_POINT);  // "Back to sleeps"
    move_pointer(display, window, EMPTY_POINT);
    copied(false);
    EXPECT_NE(grab_window(display, window), shown);
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
    EXPECT_EQ(child.err(), "");
}

// The window closed while a sleep's lines are read again: the read of a
// journal that hangs stops, and the program ends at once with 0.
TEST(ProgramDetails, CloseWhileTheLinesAreReadEndsTheProgram) {
    TempDir dir;
    const std::string lines = "printf '%s\\n' 'Mar 02 08:00:00 host kernel: PM: suspend entry (s2idle)' "
                              "'Mar 02 08:00:06 host kernel: PM: suspend exit'";
    // The scan and the history print the log; the details' read hangs.
    write_script(dir.file("journalctl"), "#!/bin/sh\ncase \" $* \" in *\" -b \"*) " + lines + " ;; *)\n"
                                         "if [ -e '" + dir.file("scanned") + "' ]; then touch '" + dir.file("reading") +
                                         "'; exec sleep 30; fi\n"
                                         "touch '" + dir.file("scanned") + "'; " + lines + " ;; esac\n");
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    ChildProcess child;
    DisplayConnection connection(shared_xvfb().open());
    Display* display = connection.get();
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), dir.path() + ":/usr/bin:/bin", {"--view", "sleeps"},
                                {{"TZ", "UTC0"}, {"XDG_CACHE_HOME", dir.file("cache")}}));
    const Window window = wait_for_drawn_window(display);
    ASSERT_NE(window, 0u);
    click(display, window, {100, 214});
    type_key(display, XK_Return);
    XSync(display, False);
    ASSERT_TRUE(wait_until([&] { return access(dir.file("reading").c_str(), F_OK) == 0; }, 5.0));
    const double start = monotonic_seconds();
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10.0), 0);
    EXPECT_LT(monotonic_seconds() - start, 5.0);
    EXPECT_EQ(child.err(), "");
}

}  // namespace

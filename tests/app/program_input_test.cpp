// The running program: its scan lines, the buttons, keys and the close request.
#include <string>
#include <vector>

#include "tests/app/program_driver.h"

namespace {

// One program on the test server with a counting journal, closed at the end.
class ProgramInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_dozetrack(child_, shared_xvfb(), counting_journal(dir_)));
        ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 1), 10.0)) << child_.err();
        window_ = wait_for_drawn_window(display_.get());
        ASSERT_NE(window_, 0u);
    }

    void TearDown() override {
        if (!child_.running()) return;
        send_client_message(display_.get(), window_, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child_.wait(10.0), 0);
    }

    // Clicks "Show example data" and waits for its listing: every event sent
    // before it has then been handled.
    void click_example_and_wait(size_t listings_before) {
        click(display_.get(), window_, EXAMPLE_POINT);
        ASSERT_TRUE(wait_until([&] { return count_of(child_.out(), EXAMPLE_LISTING) > listings_before; }))
            << child_.out();
    }

    TempDir dir_;
    ChildProcess child_;
    DisplayConnection display_{shared_xvfb().open()};
    Window window_ = 0;
};

TEST_F(ProgramInput, ExampleDataTwiceThenRefreshRescans) {
    const std::string first = scanned_line("journalctl", 1);
    click_example_and_wait(0);
    click_example_and_wait(1);
    EXPECT_EQ(child_.out(), first + EXAMPLE_LISTING + EXAMPLE_LISTING);
    click(display_.get(), window_, REFRESH_POINT);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 2), 10.0));
    EXPECT_EQ(child_.out(), first + EXAMPLE_LISTING + EXAMPLE_LISTING + scanned_line("journalctl", 2));
}

TEST_F(ProgramInput, SpaceAndReturnRescanOnlyAfterRefreshWasClicked) {
    Display* display = display_.get();
    move_pointer(display, window_, EMPTY_POINT);
    type_key(display, XK_space);
    type_key(display, XK_Return);
    click_example_and_wait(0);
    EXPECT_EQ(count_of(child_.out(), "dozetrack: scanned"), 1u);

    // Refresh has the focus now, and only it.
    click(display, window_, REFRESH_POINT);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 2), 10.0));
    type_key(display, XK_space);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 3), 10.0));
    type_key(display, XK_Return);
    ASSERT_TRUE(child_.wait_for_output(scanned_line("journalctl", 4), 10.0));
    EXPECT_EQ(count_of(child_.out(), EXAMPLE_LISTING), 1u);
}

TEST_F(ProgramInput, OtherButtonsAndReleasesOutsideDoNotActivate) {
    Display* display = display_.get();
    int width = 0;
    const Pixels idle = grab_window(display, window_, &width);
    const Pixels idle_face = crop(idle, width, 20, 296, 161, 35);

    auto face = [&] { return crop(grab_window(display, window_), width, 20, 296, 161, 35); };

    click(display, window_, REFRESH_POINT, 3);

    // Held down inside, the face changes; released outside, it is redrawn
    // unpressed (though focused) without activating.
    move_pointer(display, window_, REFRESH_POINT);
    press_button(display, 1);
    ASSERT_TRUE(wait_until([&] { return face() != idle_face; }));
    const Pixels pressed_face = face();
    move_pointer(display, window_, EMPTY_POINT);
    release_button(display, 1);
    ASSERT_TRUE(wait_until([&] { return face() != pressed_face; }));
    const Pixels released_face = face();

    click_example_and_wait(0);
    EXPECT_EQ(child_.out(), scanned_line("journalctl", 1) + EXAMPLE_LISTING);

    click(display, window_, REFRESH_POINT);  // still works normally
    EXPECT_TRUE(child_.wait_for_output(scanned_line("journalctl", 2), 10.0));
    EXPECT_TRUE(wait_until([&] { return face() == released_face; }));  // focused, not pressed
}

TEST_F(ProgramInput, OtherClientMessagesChangeNothing) {
    send_client_message(display_.get(), window_, "WM_PROTOCOLS", "WM_TAKE_FOCUS");
    send_client_message(display_.get(), window_, "DOZETRACK_TEST_MESSAGE", "DOZETRACK_TEST_WORD");
    click_example_and_wait(0);
    EXPECT_TRUE(child_.running());
    EXPECT_EQ(child_.out(), scanned_line("journalctl", 1) + EXAMPLE_LISTING);
}

TEST(ProgramClose, DeleteWindowWordEndsWithZeroWhateverTheMessageType) {
    for (const char* type : {"WM_PROTOCOLS", "DOZETRACK_NOT_PROTOCOLS"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        ChildProcess child;
        DisplayConnection display(shared_xvfb().open());
        ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), counting_journal(dir)));
        Window window = wait_for_drawn_window(display.get());
        ASSERT_NE(window, 0u);
        send_client_message(display.get(), window, type, "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(10.0), 0);
        EXPECT_EQ(child.err(), "");
    }
}

// Every scan outcome the running program can meet, by its standard output.
TEST(ProgramScan, EachOutcomePrintsItsLine) {
    struct Case {
        const char* name;
        const char* journalctl;  // nullptr: no such command
        const char* dmesg;
        bool system_path;        // /usr/bin and /bin after the fakes
        std::string line;
    };
    const char* dmesg_marker = "echo '[  123.456789] PM: suspend entry (deep)'\n";
    const char* hundred_fifty =
        "i=0\nwhile [ $i -lt 150 ]; do echo \"[  $i.5] PM: suspend exit\"; i=$((i + 1)); done\n";
    const std::vector<Case> cases = {
        {"journal with markers",
         "echo 'Mar 01 10:00:00 host kernel: PM: suspend entry (deep)'\n"
         "echo 'Mar 01 10:05:00 host kernel: PM: suspend exit'\n",
         dmesg_marker, true, scanned_line("journalctl", 2)},
        {"journal missing, dmesg with a marker", nullptr, dmesg_marker, false, scanned_line("dmesg", 1)},
        {"journal lines without markers", "echo 'Mar 01 10:00:00 host kernel: hello'\n", dmesg_marker, true,
         scanned_line("journalctl", 0)},
        {"both empty", "", "", true, scanned_line("dmesg", 0)},
        {"150 events", "", hundred_fifty, true, scanned_line("dmesg", 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.journalctl) write_script(dir.file("journalctl"), std::string("#!/bin/sh\n") + c.journalctl);
        write_script(dir.file("dmesg"), std::string("#!/bin/sh\n") + c.dmesg);
        const std::string path = c.system_path ? dir.path() + ":/usr/bin:/bin" : dir.path();
        ChildProcess child;
        DisplayConnection display(shared_xvfb().open());
        ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), path));
        ASSERT_TRUE(child.wait_for_output("\n", 10.0));
        Window window = wait_for_drawn_window(display.get());
        ASSERT_NE(window, 0u);
        EXPECT_EQ(child.out(), c.line);
        send_client_message(display.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(10.0), 0);
    }
}

}  // namespace

// The built program against a hostile environment: log commands that hang or
// never end, a window destroyed by another client, standard output closed or
// a pipe nobody reads. Each must end as a close does, leaving nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/app/program_driver.h"

namespace {

// A fake journal that records its process id, then runs `body` in its place.
std::string journal_path(const TempDir& dir, const std::string& body) {
    write_script(dir.file("journalctl"), "#!/bin/sh\necho $$ > '" + dir.file("journal.pid") + "'\n" + body);
    write_script(dir.file("dmesg"), "#!/bin/sh\n");
    return dir.path() + ":/usr/bin:/bin";
}

pid_t recorded_pid(const TempDir& dir) {
    std::string text;
    wait_until([&] { return !(text = read_file(dir.file("journal.pid"))).empty(); }, 10);
    return static_cast<pid_t>(std::atol(text.c_str()));
}

// Pixels other than the window's white background in the title and status rows.
size_t drawn_pixels(Display* display, Window window) {
    int width = 0;
    const Pixels pixels = grab_window(display, window, &width);
    if (pixels.empty()) return 0;
    size_t drawn = 0;
    for (unsigned long pixel : crop(pixels, width, 20, 12, 400, 60)) drawn += pixel != 0xffffff;
    return drawn;
}

// Pixels unlike the list's white background in the table below its header,
// inside its frame: text or grid lines of rows.
size_t table_row_pixels(Display* display, Window window) {
    int width = 0;
    const Pixels pixels = grab_window(display, window, &width);
    if (pixels.empty()) return SIZE_MAX;
    size_t drawn = 0;
    for (unsigned long pixel : crop(pixels, width, 26, 86 + 24, 900, 150)) drawn += pixel != 0xffffff;
    return drawn;
}

Window wait_for_window(Display* display) {
    Window window = 0;
    wait_until([&] {
        window = find_named_window(display, DefaultRootWindow(display), WINDOW_TITLE);
        return window != 0 && viewable(display, window);
    });
    return window;
}

// ThreadSanitizer holds a normal exit for a second (atexit_sleep_ms) to
// gather its reports.
#if defined(__SANITIZE_THREAD__)
constexpr double SANITIZER_EXIT_HOLD_SECONDS = 1.0;
#else
constexpr double SANITIZER_EXIT_HOLD_SECONDS = 0.0;
#endif

std::string shutdown_rows_of(const std::string& csv) {
    const std::string rows = read_file(csv);
    return std::to_string(count_of(rows, ",shutdown,"));
}

// A scan of a command that never answers, or never stops answering: the
// window is painted as it stands, and a close (or a destroyed window) ends
// the program at once, command and all. Until the scan ends the table holds
// no row.
TEST(ProgramDuringScan, WindowIsLiveAndAnyCloseEndsProgramAndCommand) {
    struct Case {
        const char* what;
        const char* journal;
        bool destroy;  // another client destroys the window instead of asking
    };
    const Case cases[] = {
        {"hanging journal, delete request", "exec sleep 1000\n", false},
        {"hanging journal, window destroyed", "exec sleep 1000\n", true},
        {"endless journal, delete request", "exec yes 'Dec 21 10:00:00 host kernel: PM: suspend entry'\n", false},
        {"journal that started a child of its own", "sleep 1000\n", false},
    };
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    ASSERT_NE(c.get(), nullptr);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        const std::string csv = dir.file("samples.csv");
        ChildProcess child;
        ASSERT_TRUE(start_dozetrack(child, server, journal_path(dir, test.journal), {"--logging", csv}));
        const pid_t journal = recorded_pid(dir);
        ASSERT_GT(journal, 0);
        const Window window = wait_for_window(c.get());
        ASSERT_NE(window, 0u);
        // The journal never ends, so any wait shows a paint during the scan;
        // a short one failed under ThreadSanitizer on a loaded machine.
        EXPECT_TRUE(wait_until([&] { return drawn_pixels(c.get(), window) > 100; }))
            << "the window was not painted during the scan";
        EXPECT_EQ(table_row_pixels(c.get(), window), 0u) << "the table shows rows before the scan ended";
        EXPECT_TRUE(child.running());
        EXPECT_EQ(child.out(), "");  // the scan has not ended
        const double asked = monotonic_seconds();
        if (test.destroy) {
            XDestroyWindow(c.get(), window);
            XSync(c.get(), False);
        } else {
            send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        }
        EXPECT_EQ(child.wait(5), 0) << child.err();
        EXPECT_LT(monotonic_seconds() - asked, 1.0 + SANITIZER_EXIT_HOLD_SECONDS);
        EXPECT_TRUE(wait_until([&] { return process_gone(journal); }, 1.0)) << "the log command outlived us";
        EXPECT_EQ(shutdown_rows_of(csv), "1");
    }
}

// The output of a command ends at the pipe's end or with the shell, and what
// the shell left behind does not outlive the scan: a job in the background,
// a shell that closed its output and runs on, a child that holds the pipe
// open. One that left the group (setsid) cannot be stopped, but the scan
// still ends. Each scan shows its log and Refresh works again.
TEST(ProgramScan, OutputEndsTheScanAndWhatTheShellLeftIsStopped) {
    struct Case {
        const char* what;
        const char* after_log;  // the journal's last lines; $LEFT names the file for a leftover's pid
        bool stoppable;
    };
    const Case cases[] = {
        {"a job in the background", "sleep 1005 >/dev/null &\necho $! > \"$LEFT\"\n", true},
        {"output closed, shell runs on", "echo $$ > \"$LEFT\"\nexec >&-\nexec sleep 1004\n", true},
        {"a child holding the pipe", "sleep 1006 &\necho $! > \"$LEFT\"\n", true},
        {"a child that left the group", "setsid sh -c 'echo $$ > \"$LEFT\"; exec sleep 1007' &\n"
                                        "while [ ! -s \"$LEFT\" ]; do sleep 0.01; done\n", false},
    };
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        const std::string left = dir.file("left.pid");
        ChildProcess child;
        ASSERT_TRUE(start_dozetrack(child, server,
                                    journal_path(dir, "export LEFT='" + left + "'\necho '[  1.0] PM: suspend entry'\n" +
                                                          test.after_log),
                                    {}));
        EXPECT_TRUE(child.wait_for_output(scanned_line("journalctl", 1), 5)) << child.out();
        std::string text;
        ASSERT_TRUE(wait_until([&] { return !(text = read_file(left)).empty(); }, 5));
        const pid_t leftover = static_cast<pid_t>(std::atol(text.c_str()));
        ASSERT_GT(leftover, 0);
        if (test.stoppable) {
            EXPECT_TRUE(wait_until([&] { return process_gone(leftover); }, 1.0)) << "it outlived the scan";
        }
        kill(leftover, SIGKILL);
        const Window window = wait_for_drawn_window(c.get());
        ASSERT_NE(window, 0u);
        std::remove(left.c_str());
        click(c.get(), window, REFRESH_POINT);
        EXPECT_TRUE(wait_until([&] { return count_of(child.out(), scanned_line("journalctl", 1)) == 2; }, 5))
            << child.out();
        if (wait_until([&] { return !(text = read_file(left)).empty(); }, 5)) kill(std::atol(text.c_str()), SIGKILL);
        send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
        EXPECT_EQ(child.wait(5), 0) << child.err();
    }
}

// No descriptor to spare beyond the X connection: the scan says why no log
// could be read, and the built-in example is still shown.
TEST(ProgramScan, WithoutADescriptorToSpareTheReasonIsShownAndTheExampleWorks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' run time needs descriptors of its own";
#endif
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "ulimit -n 4; exec \"$0\"", dozetrack_binary()},
                            {{"DISPLAY", server.display_name()},
                             {"PATH", journal_path(dir, "echo '[  1.0] PM: suspend entry'\n")}}));
    const std::string unavailable =
        "dozetrack: cannot read kernel log (journalctl and dmesg both unavailable): "
        "cannot make a pipe: Too many open files\n";
    EXPECT_TRUE(child.wait_for_output(unavailable, 10)) << child.out() << child.err();
    const Window window = wait_for_drawn_window(c.get());
    ASSERT_NE(window, 0u);
    click(c.get(), window, EXAMPLE_POINT);
    EXPECT_TRUE(child.wait_for_output(EXAMPLE_LISTING, 5)) << child.out();
    send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(5), 0) << child.err();
}

// Memory stays bounded however long the log: only the table's rows are kept.
TEST(ProgramDuringScan, EndlessJournalHoldsSteadyMemory) {
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, server,
                                journal_path(dir, "exec yes 'Dec 21 10:00:00 host kernel: PM: suspend entry'\n")));
    const Window window = wait_for_window(c.get());
    ASSERT_NE(window, 0u);
    usleep(500000);
    const long early = resident_kb(child.pid());
    usleep(2500000);  // some hundreds of megabytes of marker lines
    const long late = resident_kb(child.pid());
    ASSERT_TRUE(child.running());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (AddressSanitizer holds freed memory back in quarantine, so there it grows.)
    EXPECT_LT(late - early, 2048) << early << " kB, then " << late << " kB";
#endif
    send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(5), 0);
}

// The window destroyed by another client after the scan: the program ends
// as a close does.
TEST(ProgramWindow, DestroyedWindowEndsTheProgramWithItsShutdownRow) {
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    TempDir dir;
    const std::string csv = dir.file("samples.csv");
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, server, journal_path(dir, "echo '[  1.0] PM: suspend entry'\n"),
                                {"--logging", csv}));
    ASSERT_TRUE(child.wait_for_output(scanned_line("journalctl", 1), 10));
    const Window window = wait_for_drawn_window(c.get());
    ASSERT_NE(window, 0u);
    XDestroyWindow(c.get(), window);
    XSync(c.get(), False);
    EXPECT_EQ(child.wait(5), 0) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(shutdown_rows_of(csv), "1");
}

// Standard descriptors closed by the caller, or standard output a pipe with
// no reader: the scan line is lost, everything else goes on.
TEST(ProgramOutput, ClosedOrBrokenStandardOutputDoesNotStopTheProgram) {
    struct Case {
        const char* what;
        const char* redirect;  // appended to the program's command line
    };
    const Case cases[] = {
        {"standard output closed", " >&-"},
        {"standard error closed", " 2>&-"},
        {"all three closed", " <&- >&- 2>&-"},
        {"a pipe nobody reads", " | true"},
    };
    Xvfb& server = shared_xvfb();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir dir;
        const std::string shot = dir.file("shot.png");
        const std::string csv = dir.file("samples.csv");
        const std::string command = "\"$0\" --screenshot '" + shot + "' --logging '" + csv + "'" +
                                    test.redirect + "; echo status=$? > '" + dir.file("status") + "'";
        const std::string bash = "set -o pipefail; " + command;
        RunResult run = run_program({"/bin/bash", "-c", bash, dozetrack_binary()},
                                    {{"DISPLAY", server.display_name()},
                                     {"PATH", journal_path(dir, "echo '[  1.0] PM: suspend entry'\n")}},
                                    30);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.file("status")), "status=0\n");
        struct stat info {};
        EXPECT_EQ(stat(shot.c_str(), &info), 0);
        EXPECT_GT(info.st_size, 1000);
        EXPECT_EQ(shutdown_rows_of(csv), "1");
    }
}

// Standard output a FIFO whose reader never reads: once the pipe is full the
// lines are lost, and the window still answers and closes at once.
TEST(ProgramOutput, StandardOutputNobodyReadsNeverHoldsTheWindowUp) {
    Xvfb& server = shared_xvfb();
    DisplayConnection c(server.open());
    TempDir dir;
    const std::string fifo = dir.file("stdout");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // held, never read
    ASSERT_GE(reader, 0);
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "exec \"$0\" > \"$1\"", dozetrack_binary(), fifo},
                            {{"DISPLAY", server.display_name()},
                             {"PATH", journal_path(dir, "echo '[  1.0] PM: suspend entry'\n")}}));
    const Window window = wait_for_drawn_window(c.get());
    ASSERT_NE(window, 0u);
    click(c.get(), window, EXAMPLE_POINT);
    // Some 400 bytes a listing: 400 of them are twice what the pipe holds.
    for (int i = 0; i < 400; ++i) type_key(c.get(), XK_Return);
    int held = 0;
    EXPECT_TRUE(wait_until([&] { return ioctl(reader, FIONREAD, &held) == 0 && held >= 50000; }, 20))
        << held << " bytes in the pipe";
    send_client_message(c.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(5), 0) << "the window did not close with standard output full";
    close(reader);
}

}  // namespace

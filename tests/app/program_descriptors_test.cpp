// The descriptors a log command inherits from the program: only standard
// input, output and error, whatever the program has open (the sample log,
// the X connection, the wake pipe).
#include <map>
#include <sstream>
#include <string>

#include "tests/app/program_driver.h"

namespace {

// A journal whose n-th run writes the listing of its shell's descriptors to
// fds-n (from a subshell, so that the redirection is not the shell's own)
// and prints nothing; dmesg prints nothing.
std::string listing_journal(const TempDir& dir) {
    const std::string counter = dir.file("runs");
    write_file(counter, "0\n");
    const std::string listing = dir.file("listing");
    write_script(dir.file("journalctl"), "read n < '" + counter + "'\nn=$((n + 1))\necho $n > '" + counter +
                                             "'\n(ls -l /proc/$$/fd) > '" + listing + "'\nmv '" + listing + "' '" +
                                             dir.path() + "/fds-'$n\n");
    write_script(dir.file("dmesg"), "");
    return dir.path() + ":/usr/bin:/bin";
}

// Descriptor number to what it refers to, from `ls -l /proc/PID/fd`.
std::map<int, std::string> descriptors(const std::string& listing) {
    std::map<int, std::string> open;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const size_t number = line.rfind(' ', arrow - 1) + 1;
        open[std::stoi(line.substr(number, arrow - number))] = line.substr(arrow + 4);
    }
    return open;
}

// The first scan's journal command starts before the window and the log;
// Refresh starts one while both are open. Neither may inherit anything but
// 0, 1 and 2 (and the shell's own descriptor on its script).
TEST(ProgramDescriptors, LogCommandsInheritOnlyTheStandardDescriptors) {
    TempDir dir;
    const std::string path = listing_journal(dir);
    DisplayConnection viewer{shared_xvfb().open()};
    ASSERT_NE(viewer.get(), nullptr);
    ChildProcess child;
    ASSERT_TRUE(start_dozetrack(child, shared_xvfb(), path, {"--logging", dir.file("run.csv")}));
    ASSERT_TRUE(child.wait_for_output("dozetrack: scanned", 10.0));
    Window window = wait_for_drawn_window(viewer.get());
    ASSERT_NE(window, 0u);
    click(viewer.get(), window, REFRESH_POINT);
    ASSERT_TRUE(wait_until([&] { return file_exists(dir.file("fds-2")); }));

    const std::string script = dir.file("journalctl");
    for (const char* scan : {"fds-1", "fds-2"}) {
        SCOPED_TRACE(scan);
        const std::string listing = read_file(dir.file(scan));
        const std::map<int, std::string> open = descriptors(listing);
        EXPECT_EQ(open.count(0) + open.count(1) + open.count(2), 3u) << listing;
        for (const auto& [fd, target] : open) {
            if (fd <= 2) continue;
            EXPECT_EQ(target, script) << "descriptor " << fd << " is inherited:\n" << listing;
        }
    }
    send_client_message(viewer.get(), window, "WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_EQ(child.wait(10), 0);
}

}  // namespace

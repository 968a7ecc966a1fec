// The sample log's edges in the real program on a private Xvfb: a torn last
// line, two instances on one new file, FIFOs and devices, and a header that
// cannot be printed as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/program_driver.h"
#include "tests/frame/log_lines.h"

namespace {

// Runs of the program with empty kernel-log commands.
class SampleLogProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_script(dir.file("journalctl"), ""));
        ASSERT_TRUE(write_script(dir.file("dmesg"), ""));
        ASSERT_NE(viewer.get(), nullptr);
    }

    bool start(ChildProcess& child, const std::string& log) {
        return start_dozetrack(child, shared_xvfb(), path(), {"--logging", log, "--interval", "3600"});
    }
    RunResult run(const std::string& log) {
        return run_program({dozetrack_binary(), "--logging", log},
                           {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", path()}}, 10.0);
    }
    std::string path() const { return dir.path() + ":/usr/bin:/bin"; }

    TempDir dir;
    DisplayConnection viewer{shared_xvfb().open()};
};

int count_lines(const std::vector<std::string>& lines, bool (*is_kind)(const std::string&)) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), is_kind));
}

// A header written without its line feed, or a row torn by a crash: the
// program's first row starts on a line of its own.
TEST_F(SampleLogProgramTest, TornLastLineIsEndedBeforeTheFirstRow) {
    struct Case {
        const char* label;
        std::string existing;
        std::string kept;
    };
    const std::string torn_row = "2026-12-22T07:49:23Z,dozetrack,sample,12";
    const Case cases[] = {
        {"header without a line feed", HEADER, HEADER + "\n"},
        {"torn row", HEADER + "\n" + torn_row, HEADER + "\n" + torn_row + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string log = dir.file("torn.csv");
        ASSERT_TRUE(write_file(log, c.existing));
        ChildProcess child;
        ASSERT_TRUE(start(child, log));
        ASSERT_TRUE(wait_until([&] { return read_file(log).size() > c.kept.size(); }));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        child.send_signal(SIGTERM);
        EXPECT_EQ(child.wait(10), 0);
        std::string text = read_file(log);
        ASSERT_EQ(text.substr(0, c.kept.size()), c.kept) << text;
        std::vector<std::string> rows = lines_of(text.substr(c.kept.size()));
        ASSERT_EQ(rows.size(), 2u) << text;
        EXPECT_TRUE(is_sample_row(rows[0])) << rows[0];
        EXPECT_TRUE(is_shutdown_row(rows[1])) << rows[1];
    }
}

// A header that was lost, because the disk was full when it was due (here a
// file size limit of 0, lifted while the program runs) or because logrotate's
// copytruncate emptied the file: the next row puts it back first, so the
// file stays the program's own and the next start appends to it.
// A disk with room for a short row but not for the header and a row: the
// header and the row it precedes go in together or not at all. Written
// apart, the header was refused and the closing row (42 bytes) fitted the
// 48 left, so the file held a row without its header.
TEST_F(SampleLogProgramTest, AHeaderThatDoesNotFitTakesItsRowWithIt) {
    const std::string log = dir.file("tight.csv");
    ChildProcess child;
    ASSERT_TRUE(child.start({"/usr/bin/prlimit", "--fsize=48:unlimited", "/bin/bash", "-c",
                             "trap '' XFSZ; exec \"$0\" --logging \"$1\" --interval 3600", dozetrack_binary(), log},
                            {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", path()}}));
    ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait(10), 0) << child.err();
    const std::string text = read_file(log);
    EXPECT_TRUE(text.empty() || text.rfind("timestamp,app,event,", 0) == 0) << text;
}

TEST_F(SampleLogProgramTest, LostHeaderIsWrittenAgainBeforeTheNextRow) {
    enum class Loss { full_disk_at_start, copytruncate };
    struct Case {
        const char* label;
        Loss loss;
    };
    const Case cases[] = {{"no room for the header at start", Loss::full_disk_at_start},
                          {"file emptied under the program", Loss::copytruncate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = dir.file("lost.csv");
        std::remove(log.c_str());
        const std::string limit = c.loss == Loss::full_disk_at_start ? "0" : "unlimited";
        ChildProcess child;
        ASSERT_TRUE(child.start({"/bin/bash", "-c", "trap '' XFSZ; ulimit -S -f " + limit +
                                                        "; exec \"$0\" --logging \"$1\" --interval 0.2",
                                 dozetrack_binary(), log},
                                {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", path()}}));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        if (c.loss == Loss::full_disk_at_start) {
            EXPECT_EQ(read_file(log), "");
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ASSERT_EQ(prlimit(child.pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << std::strerror(errno);
        } else {
            ASSERT_TRUE(wait_until([&] { return count_lines(lines_of(read_file(log)), is_sample_row) >= 2; }));
            ASSERT_EQ(truncate(log.c_str(), 0), 0);
        }
        ASSERT_TRUE(wait_until([&] { return count_lines(lines_of(read_file(log)), is_sample_row) >= 2; }));
        child.send_signal(SIGTERM);
        EXPECT_EQ(child.wait(10), 0) << child.err();
        const std::string text = read_file(log);
        const LogShape shape = shape_of(text);
        EXPECT_TRUE(shape.well_formed) << text;
        EXPECT_EQ(shape.shutdowns, 1) << text;
        ChildProcess next;  // the next start appends to the program's own file
        ASSERT_TRUE(start(next, log));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        next.send_signal(SIGTERM);
        EXPECT_EQ(next.wait(10), 0);
        EXPECT_EQ(next.err(), "");
    }
}

// Instances started at the same moment on one new file (each waits in a
// shell for a file to appear, then becomes the program): one header between
// them, and each one's rows on lines of their own.
TEST_F(SampleLogProgramTest, InstancesStartedTogetherWriteOneHeader) {
    const int instances = 4;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        std::string log = dir.file("shared-" + std::to_string(trial) + ".csv");
        std::string go = dir.file("go-" + std::to_string(trial));
        std::vector<ChildProcess> children(instances);
        for (ChildProcess& child : children) {
            const char* wait_then_run = "while [ ! -e \"$1\" ]; do :; done; shift; exec \"$@\"";
            ASSERT_TRUE(child.start({"/bin/sh", "-c", wait_then_run, "sh", go, dozetrack_binary(), "--logging", log,
                                     "--interval", "3600"},
                                    {{"DISPLAY", shared_xvfb().display_name()}, {"PATH", path()}}));
        }
        usleep(200000);  // every shell is waiting
        ASSERT_TRUE(write_file(go, ""));
        ASSERT_TRUE(
            wait_until([&] { return count_lines(lines_of(read_file(log)), is_sample_row) >= instances; }));
        for (ChildProcess& child : children) child.send_signal(SIGTERM);
        for (ChildProcess& child : children) EXPECT_EQ(child.wait(10), 0);
        std::vector<std::string> lines = lines_of(read_file(log));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], HEADER);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), HEADER), 1) << read_file(log);
        EXPECT_EQ(count_lines(lines, is_sample_row), instances);
        EXPECT_EQ(count_lines(lines, is_shutdown_row), instances);
        EXPECT_EQ(lines.size(), 1u + 2 * instances);
        if (HasFailure()) break;
    }
}

// Everything that can be read from `fd` within `seconds`, until `done` holds.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, double seconds) {
    std::string text;
    const double deadline = monotonic_seconds() + seconds;
    while (!done(text) && monotonic_seconds() < deadline) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) continue;
        char buffer[512];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// A FIFO is never read for its header: without a reader the program is
// refused at once instead of blocking before its window; with one, the
// reader gets the header and every row.
TEST_F(SampleLogProgramTest, FifoNeverBlocks) {
    std::string fifo = dir.file("rows.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const double started = monotonic_seconds();
    RunResult refused = run(fifo);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "error: cannot open logging file " + fifo + ": " + std::strerror(ENXIO) + "\n");
    EXPECT_LT(monotonic_seconds() - started, 5.0);

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildProcess child;
    ASSERT_TRUE(start(child, fifo));
    std::string text = read_until(reader, [](const std::string& t) { return lines_of(t).size() >= 2; }, 10.0);
    ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait(10), 0);
    auto closed = [](const std::string& t) { return t.find(",shutdown,") != std::string::npos; };
    text += read_until(reader, closed, 5.0);
    close(reader);
    LogShape shape = shape_of(text);
    EXPECT_TRUE(shape.well_formed) << text;
    EXPECT_EQ(shape.samples, 1);
    EXPECT_EQ(shape.shutdowns, 1);
}

// Devices take the rows without a header check: /dev/null swallows them,
// /dev/full refuses them, and the program runs and ends as usual.
TEST_F(SampleLogProgramTest, DevicesAreWrittenWithoutTheHeaderCheck) {
    for (const char* device : {"/dev/null", "/dev/full"}) {
        SCOPED_TRACE(device);
        ChildProcess child;
        ASSERT_TRUE(start(child, device));
        ASSERT_NE(wait_for_drawn_window(viewer.get()), 0u);
        child.send_signal(SIGTERM);
        EXPECT_EQ(child.wait(10), 0);
        EXPECT_EQ(child.err(), "");
    }
}

// A block device is refused before it is opened: appending to it would
// write over the disk's first bytes. The node made here names no driver, so
// nothing could be written even where the refusal is missing.
TEST_F(SampleLogProgramTest, BlockDeviceIsRefused) {
    const std::string device = dir.file("disk");
    if (mknod(device.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0)
        GTEST_SKIP() << "cannot make a block device node: " << std::strerror(errno);
    for (const std::string& log : {device, dir.file("link-to-disk")}) {
        SCOPED_TRACE(log);
        if (log != device) {
            ASSERT_EQ(symlink(device.c_str(), log.c_str()), 0);
        }
        RunResult result = run(log);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "error: cannot open logging file " + log + ": Operation not supported\n");
    }
}

// A first line with bytes a terminal cannot show is quoted with them
// escaped, so that the message does not end at a NUL.
TEST_F(SampleLogProgramTest, UnprintableHeaderIsShownEscaped) {
    std::string log = dir.file("binary.csv");
    const std::string existing = std::string("timestamp\0app", 13) + "\x01\xfe" + "event\n";
    ASSERT_TRUE(write_file(log, existing));
    RunResult result = run(log);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: logging file " + log +
                              " exists with different header 'timestamp\\0app\\x01\\xfeevent', expected '" + HEADER +
                              "'; refusing to append/truncate\n");
    EXPECT_EQ(read_file(log), existing);
}

}  // namespace

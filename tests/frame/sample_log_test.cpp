// The CSV sample log: opening with the header check, row shapes, the single
// closing row, directory creation, and a disk that refuses writes.
#include "frame/sample_log.h"
#include "frame/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/frame/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> FIELDS = {"uptime_seconds", "process_count"};

// The part of a row after its timestamp and comma; checks the timestamp.
std::string after_timestamp(const std::string& row) {
    EXPECT_GE(row.size(), 21u) << row;
    if (row.size() < 21) return row;
    EXPECT_TRUE(is_timestamp(row.substr(0, 20))) << row;
    EXPECT_EQ(row[20], ',') << row;
    return row.substr(21);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The log is process-wide: every test leaves it closed.
class SampleLogTest : public ::testing::Test {
protected:
    void TearDown() override { close_with_shutdown_row(); }

    bool open(const std::string& path, std::string& error) {
        return open_log(path, "dozetrack", FIELDS, error);
    }
    void sample(const std::vector<std::string>& values) {
        std::lock_guard<std::mutex> guard(log_lock());
        write_row(values, "sample");
    }

    TempDir dir;
};

TEST_F(SampleLogTest, NewFileInMissingDirectoriesStartsWithHeader) {
    std::string path = dir.file("a/b/log.csv");
    std::string error;
    ASSERT_TRUE(open(path, error)) << error;
    EXPECT_TRUE(is_directory(dir.file("a/b")));
    EXPECT_EQ(read_file(path), HEADER + "\n");  // flushed at once
    EXPECT_NE(fcntl(fileno(sample_log().file), F_GETFD) & FD_CLOEXEC, 0);  // log commands must not inherit it

    sample({"512", "97"});
    close_with_shutdown_row();
    std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], HEADER);
    EXPECT_EQ(after_timestamp(lines[1]), "dozetrack,sample,512,97");
    EXPECT_EQ(after_timestamp(lines[2]), "dozetrack,shutdown,,");
    EXPECT_EQ(read_file(path).find('\r'), std::string::npos);
}

TEST_F(SampleLogTest, ExistingFileAcceptedWhenItsFirstLineIsTheHeader) {
    struct Case {
        const char* label;
        std::string existing;
        std::string header_part;  // what must precede the new rows
    };
    const std::string old_row = "2024-05-01T12:00:05Z,dozetrack,sample,1,2\n";
    const std::string torn_row = "2026-12-22T07:49:23Z,dozetrack,sample,12";
    const Case cases[] = {
        {"same header", HEADER + "\n" + old_row, HEADER + "\n" + old_row},
        {"header with CRLF", HEADER + "\r\n" + old_row, HEADER + "\r\n" + old_row},
        {"header with several CRs", HEADER + "\r\r\n", HEADER + "\r\r\n"},
        {"empty file", "", HEADER + "\n"},
        // A last line without its line feed (a header written by hand, a row
        // torn by a crash) gets one before the first new row.
        {"header without a line feed", HEADER, HEADER + "\n"},
        {"header with a CR only", HEADER + "\r", HEADER + "\r\n"},
        {"torn row", HEADER + "\n" + torn_row, HEADER + "\n" + torn_row + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file("log.csv");
        ASSERT_TRUE(write_file(path, c.existing));
        std::string error;
        ASSERT_TRUE(open(path, error)) << error;
        sample({"7", "8"});
        close_with_shutdown_row();
        std::string text = read_file(path);
        ASSERT_EQ(text.substr(0, c.header_part.size()), c.header_part) << text;
        std::vector<std::string> rows = lines_of(text.substr(c.header_part.size()));
        ASSERT_EQ(rows.size(), 2u) << text;
        EXPECT_EQ(after_timestamp(rows[0]), "dozetrack,sample,7,8");
        EXPECT_EQ(after_timestamp(rows[1]), "dozetrack,shutdown,,");
    }
}

// Files that are not regular are written to without reading them first:
// reading would block (a FIFO) or take data (a terminal). One that cannot
// be opened for writing at once is refused instead of waited for.
TEST_F(SampleLogTest, SpecialFilesNeverBlock) {
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(open(fifo, error));
    EXPECT_EQ(error, "cannot open logging file " + fifo + ": " + std::strerror(ENXIO));
    EXPECT_EQ(sample_log().file, nullptr);

    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(open(fifo, error)) << error;
    sample({"1", "2"});
    close_with_shutdown_row();
    char buffer[512] = {};
    ssize_t got = read(reader, buffer, sizeof buffer - 1);
    close(reader);
    ASSERT_GT(got, 0);
    std::vector<std::string> lines = lines_of(std::string(buffer, static_cast<size_t>(got)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], HEADER);
    EXPECT_EQ(after_timestamp(lines[1]), "dozetrack,sample,1,2");
    EXPECT_EQ(after_timestamp(lines[2]), "dozetrack,shutdown,,");

    for (const char* device : {"/dev/null", "/dev/full"}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(open(device, error)) << error;
        sample({"1", "2"});
        close_with_shutdown_row();
        EXPECT_TRUE(sample_log().closed);
    }
}

// Processes opening one new file at the same moment write one header
// between them, and every row of each lands on its own line.
TEST_F(SampleLogTest, WritersStartingTogetherWriteOneHeader) {
    const int writers = 8;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        std::string path = dir.file("shared-" + std::to_string(trial) + ".csv");
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < writers; ++i) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(gate[1]);
                char byte = 0;
                ssize_t released = read(gate[0], &byte, 1);  // 0 once the gate closes
                std::string error;
                if (released != 0 || !open(path, error)) _exit(1);
                sample({"1", "2"});
                close_with_shutdown_row();
                _exit(0);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::vector<std::string> lines = lines_of(read_file(path));
        ASSERT_EQ(lines.size(), 1u + 2 * writers);
        EXPECT_EQ(lines[0], HEADER);
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], HEADER) << i;
        if (HasFailure()) break;
    }
}

TEST_F(SampleLogTest, OtherHeaderRefusedAndFileUntouched) {
    struct Case {
        const char* label;
        std::string existing;
        std::string seen;  // the line as quoted in the message
    };
    const std::string long_line = HEADER + std::string(5000, 'x');
    const Case cases[] = {
        {"other names", "timestamp,app,event,load,count\n1,2\n", "timestamp,app,event,load,count"},
        {"other order", "timestamp,app,event,process_count,uptime_seconds\n",
         "timestamp,app,event,process_count,uptime_seconds"},
        {"extra blank", HEADER + " \n", HEADER + " "},
        {"blank first line", "\n" + HEADER + "\n", ""},
        // Bytes a terminal cannot show are escaped, so that the message does
        // not stop at a NUL.
        {"NUL inside the line", HEADER + std::string(1, '\0') + "x\n", HEADER + "\\0x"},
        {"control and high bytes", "\x01\t\x7f\xff\\n\n", "\\x01\\x09\\x7f\\xff\\n"},
        {"line over 4095 bytes", long_line + "\n", long_line.substr(0, 4095)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file("log.csv");
        ASSERT_TRUE(write_file(path, c.existing));
        std::string error;
        EXPECT_FALSE(open(path, error));
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" + c.seen +
                             "', expected '" + HEADER + "'; refusing to append/truncate");
        EXPECT_EQ(read_file(path), c.existing);
        EXPECT_EQ(sample_log().file, nullptr);
        EXPECT_TRUE(sample_log().closed);
    }
}

// Only 4095 bytes of the first line are seen: a longer line must not pass
// because its beginning happens to equal a long expected header.
TEST_F(SampleLogTest, HeaderAtTheReadLimit) {
    std::string prefix = "timestamp,app,event,";
    std::vector<std::string> fields = {std::string(4095 - prefix.size(), 'f')};
    std::string header = log_header(fields);
    ASSERT_EQ(header.size(), 4095u);
    struct Case {
        const char* label;
        std::string existing;
        bool accepted;
    };
    const Case cases[] = {
        {"exactly the header", header + "\n", true},
        {"the header then CRs", header + "\r\r\n", true},
        {"the header continued", header + "more\n", false},
        {"the header, CR, more", header + "\rmore\n", false},
        {"the header at the end of the file", header, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file("long.csv");
        ASSERT_TRUE(write_file(path, c.existing));
        std::string error;
        EXPECT_EQ(open_log(path, "dozetrack", fields, error), c.accepted) << error;
        close_with_shutdown_row();
        if (!c.accepted) EXPECT_EQ(read_file(path), c.existing);
        else EXPECT_EQ(lines_of(read_file(path)).size(), 2u);
    }
}

TEST_F(SampleLogTest, PathThatCannotBeOpenedForAppending) {
    ASSERT_TRUE(write_file(dir.file("plain"), "x"));
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    struct Case {
        std::string path;
        int error_number;
    };
    const Case cases[] = {
        {dir.file("plain/log.csv"), ENOTDIR},
        {dir.file("folder"), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(open(c.path, error));
        EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + std::strerror(c.error_number));
        EXPECT_EQ(sample_log().file, nullptr);
        EXPECT_TRUE(sample_log().closed);
    }
    EXPECT_EQ(read_file(dir.file("plain")), "x");
}

TEST_F(SampleLogTest, RowsHaveOneColumnPerFieldUnquoted) {
    struct Case {
        std::vector<std::string> values;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "dozetrack,sample,,"},
        {{"1"}, "dozetrack,sample,1,"},
        {{"1", "2", "3"}, "dozetrack,sample,1,2"},
        {{"a,b", "c"}, "dozetrack,sample,a,b,c"},
        {{"", "2"}, "dozetrack,sample,,2"},
    };
    std::string path = dir.file("rows.csv");
    std::string error;
    ASSERT_TRUE(open(path, error)) << error;
    for (const Case& c : cases) sample(c.values);
    std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 1 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after_timestamp(lines[i + 1]), cases[i].expected);
    }
}

TEST_F(SampleLogTest, ClosingRowWrittenOnceAndNothingAfterIt) {
    std::string path = dir.file("once.csv");
    std::string error;
    ASSERT_TRUE(open(path, error)) << error;
    close_with_shutdown_row();
    close_with_shutdown_row();
    sample({"1", "2"});
    EXPECT_EQ(sample_log().file, nullptr);
    EXPECT_TRUE(sample_log().closed);
    std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(after_timestamp(lines[1]), "dozetrack,shutdown,,");
}

// The closing row has one writer, the one that takes the lock: a log still
// open at its destruction is closed without a row.
TEST_F(SampleLogTest, DestructorClosesWithoutARow) {
    std::string path = dir.file("open.csv");
    {
        SampleLog log;
        log.file = std::fopen(path.c_str(), "a");
        ASSERT_NE(log.file, nullptr);
        log.app_name = "app";
        log.field_names = {"one"};
        log.closed = false;
    }
    EXPECT_EQ(read_file(path), "");
}

TEST_F(SampleLogTest, FullDeviceIgnoredAndLogStillClosesOnce) {
    SampleLog& log = sample_log();
    log.file = std::fopen("/dev/full", "a");
    ASSERT_NE(log.file, nullptr);
    log.app_name = "dozetrack";
    log.field_names = FIELDS;
    log.closed = false;
    for (int i = 0; i < 3; ++i) sample({"1", "2"});
    close_with_shutdown_row();
    EXPECT_EQ(log.file, nullptr);
    EXPECT_TRUE(log.closed);
}

// A disk that takes only part of a row: the fragment is removed again, so
// later rows keep their own lines and nothing else is lost.
TEST_F(SampleLogTest, PartlyWrittenRowDoesNotSpoilLaterRows) {
    std::string path = dir.file("full.csv");
    std::string error;
    ASSERT_TRUE(open(path, error)) << error;
    sample({"1", "2"});
    size_t size_before = read_file(path).size();

    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = size_before + 10;  // room for half a row
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    sample({"3", "4"});
    sample({"5", "6"});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(read_file(path).size(), size_before);
    sample({"7", "8"});
    close_with_shutdown_row();
    std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(after_timestamp(lines[1]), "dozetrack,sample,1,2");
    EXPECT_EQ(after_timestamp(lines[2]), "dozetrack,sample,7,8");
    EXPECT_EQ(after_timestamp(lines[3]), "dozetrack,shutdown,,");
}

// Relative paths are made from the working directory.
class MakeParentDirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(saved_cwd), 0); }

    TempDir dir;
    char saved_cwd[4096] = {};
};

TEST_F(MakeParentDirsTest, CreatesEveryMissingDirectoryOfThePath) {
    struct Case {
        std::string path;
        std::vector<std::string> made;  // relative to the temporary directory
    };
    const Case cases[] = {
        {"a/b/c.csv", {"a", "a/b"}},
        {"./logs/x.csv", {"logs"}},
        {dir.path() + "/abs/path/x.csv", {"abs", "abs/path"}},
        {"a/b/c.csv", {"a", "a/b"}},  // existing directories are fine
        {"deep//twice/x", {"deep", "deep/twice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        make_parent_dirs(c.path);
        for (const std::string& made : c.made) EXPECT_TRUE(is_directory(dir.file(made))) << made;
        EXPECT_FALSE(file_exists(c.path));
    }
}

TEST_F(MakeParentDirsTest, NothingToMakeWithoutADirectoryPart) {
    for (const char* path : {"name.csv", "/x", "", "."}) {
        SCOPED_TRACE(path);
        make_parent_dirs(path);
    }
    // Nothing appeared in the working directory.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
}

}  // namespace

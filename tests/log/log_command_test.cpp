// A log command's standard error: kept (its first bytes, however much it
// writes, without ever blocking it), discarded or inherited.
#include "log/log_command.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Reads the command's output to its end and waits for it; its exit status.
int run_to_end(LogCommand& command, std::string& output) {
    char buffer[4096];
    for (ssize_t got; (got = read(command.output, buffer, sizeof buffer)) != 0;) {
        if (got > 0) output.append(buffer, static_cast<size_t>(got));
    }
    int status = -1;
    while (!try_finish_log_command(command, status)) usleep(1000);
    return status;
}

TEST(LogCommand, StandardErrorIsKeptUpToItsBoundWithoutBlockingTheCommand) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string errors;
    };
    const Case cases[] = {
        {"a message",
         {"sh", "-c", "echo out; echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2; exit 1"},
         "dmesg: read kernel buffer failed: Operation not permitted\n"},
        {"nothing", {"echo", "out"}, ""},
        // 8 MiB on standard error would fill any pipe; the command must still
        // end, and what it wrote first is kept: tr's writes past the bound
        // fail, and its complaint about them fits.
        {"a flood", {"sh", "-c", "echo first >&2; head -c 8388608 /dev/zero | tr '\\0' x >&2; echo out"},
         "first\ntr: write error: Operation not permitted\ntr: write error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCommand command;
        std::string error;
        ASSERT_TRUE(start_log_command(command, c.arguments, CommandLocale::inherited, error, CommandErrors::kept)) << error;
        std::string output;
        run_to_end(command, output);
        EXPECT_EQ(output, "out\n");
        const std::string kept = log_command_errors(command);
        EXPECT_LE(kept.size(), COMMAND_ERRORS_KEPT);
        EXPECT_EQ(kept.substr(0, 200), c.errors);
    }
}

TEST(LogCommand, ErrorsAreDiscardedUnlessKept) {
    for (const CommandErrors errors : {CommandErrors::discarded, CommandErrors::kept}) {
        LogCommand command;
        std::string error;
        ASSERT_TRUE(start_log_command(command, {"sh", "-c", "echo said >&2; echo out"}, CommandLocale::inherited, error,
                                      errors));
        std::string output;
        EXPECT_EQ(run_to_end(command, output), 0);
        EXPECT_EQ(output, "out\n");
        EXPECT_EQ(log_command_errors(command), errors == CommandErrors::kept ? "said\n" : "");
        // A new start forgets what the last one said.
        ASSERT_TRUE(start_log_command(command, {"true"}, CommandLocale::inherited, error, errors));
        run_to_end(command, output);
        EXPECT_EQ(log_command_errors(command), "");
    }
}

// A program that is not there, or not runnable, is a command that prints
// nothing, says nothing and exits 127, as a shell's "not found" does.
TEST(LogCommand, AMissingOrUnrunnableProgramExits127) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("not-executable"), "#!/bin/sh\necho out\n"));
    for (const std::string& program : {std::string("dozetrack-no-such-program"), dir.file("not-executable")}) {
        SCOPED_TRACE(program);
        LogCommand command;
        std::string error;
        ASSERT_TRUE(start_log_command(command, {program}, CommandLocale::inherited, error, CommandErrors::kept));
        std::string output;
        EXPECT_EQ(run_to_end(command, output), 127);
        EXPECT_EQ(output, "");
        EXPECT_EQ(log_command_errors(command), "");
    }
}

}  // namespace

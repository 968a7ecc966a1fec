// The sleep hook the package installs (share/system-sleep/dozetrack.in),
// run as systemd runs it: `pre`/`post` and the operation, as root. It
// records through the program it names, and whatever that program does, it
// never delays the sleep past its limit, prints nothing and exits 0.
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "tests/recorder/recorder_support.h"

namespace {

// The hook as installed, calling `binary`.
std::string hook_calling(const TempDir& dir, const std::string& binary) {
    std::string text = read_file(std::string(DOZETRACK_SOURCE_DIR) + "/share/system-sleep/dozetrack.in");
    text = std::regex_replace(text, std::regex("@DZ_HOOK_BINARY@"), binary);
    const std::string path = dir.file("hook");
    write_file(path, text);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(SleepHook, IsTwoLinesThatRecordThroughTheProgram) {
    TempDir dir;
    Sysroot root("intel_lpit_wrap");
    const std::string hook = hook_calling(dir, dozetrack_binary());
    const std::string text = read_file(hook);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    const EnvChanges env = {{"DOZETRACK_SYSROOT", root.path()}, {"SYSTEMD_SLEEP_ACTION", "suspend"}};
    const RunResult pre = run_program({hook, "pre", "suspend"}, env);
    EXPECT_EQ(pre.status, 0);
    root.lay("post");
    const RunResult post = run_program({hook, "post", "suspend"}, env);
    EXPECT_EQ(post.status, 0);
    EXPECT_EQ(pre.out + pre.err + post.out + post.err, "");
    const std::vector<SleepRecording> recordings = root.recordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].wake_irq, 9);
    EXPECT_EQ(recordings[0].step, "suspend");
}

TEST(SleepHook, NeverFailsSpeaksOrWaitsPastItsLimit) {
    struct Case {
        const char* name;
        const char* program;  // a shell script standing in for the program; empty: none there
    };
    const Case cases[] = {
        {"the program fails loudly", "echo broken; echo worse >&2; exit 3"},
        {"the program hangs", "exec sleep 30"},
        {"the program is gone", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string program = dir.file("dozetrack");
        if (*c.program) write_script(program, c.program);
        ChildProcess hook;
        ASSERT_TRUE(hook.start({hook_calling(dir, program), "pre", "suspend"}));
        // The limit is one second; thirty would mean it did not hold.
        EXPECT_EQ(hook.wait(10), 0);
        EXPECT_EQ(hook.out() + hook.err(), "");
    }
}

}  // namespace

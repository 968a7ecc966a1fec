// The real program's entry: what it does before and at the display.
#include <string>

#include "frame/options.h"
#include "tests/support/child_process.h"

namespace {

std::string usage() {
    return build_usage("dozetrack", "app options: --list (the sleeps as a table, no window; fitted to a terminal), --list --wide (one line per sleep), --list --json (as JSON), "
                       "--list --summary (one row per machine: sleeps, failed, not deepest, last, median drain), "
                       "--view markers|sleeps (the window's first view), "
                       "--log PATH|- (a saved text log; - reads standard input), "
                       "--file PATH (a journal file; repeatable), --directory DIR (a journal directory), "
                       "--record pre|post OPERATION (note the sleep's facts; the sleep hook calls it), "
                       "--record status|on|off (the recorder's state; turn the hook on or off), "
                       "--record watch (record through logind's sleep lock, for a user without the hook)\n"
                       "with --log, --file or --directory nothing of this machine is read and no cache is written\n"
                       "window keys: Tab and Shift+Tab move the focus, Return or space presses the\n"
                       "  focused button, v switches the view, F5 or Ctrl+R refreshes, Ctrl+C copies\n"
                       "  the selected sleep, q, Ctrl+Q or Ctrl+W closes; Return on the sleeps table\n"
                       "  (or a double click) opens a sleep's details, Escape closes them",
                       {"uptime_seconds", "process_count"});
}

TEST(ProgramEntry, AnswersWithoutAnXServer) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage(), ""},
        {{"--version"}, 0, "dozetrack 1.0.0\n", ""},
        {{"--theme"}, 0, "Available themes (--theme <name> or TESSERA_THEME=<name>):\n", ""},
        {{"--bogus"}, 2, "", "error: unknown option --bogus\nusage: dozetrack"},
        {{"--interval", "0"}, 2, "", "error: invalid --interval '0' (must be a number > 0)\n"},
        {{"--theme", "nope"}, 2, "", "error: unknown theme 'nope'\nAvailable themes"},
        {{"--view", "naps"}, 2, "", "error: invalid --view 'naps' (want markers|sleeps)\nusage: dozetrack"},
        {{"--view"}, 2, "", "error: --view needs markers|sleeps\nusage: dozetrack"},
        // Both names of the marker view are taken; only the display is missing then.
        {{"--view", "markers"}, 1, "", "dozetrack: cannot open display\n"},
        {{"--view=events"}, 1, "", "dozetrack: cannot open display\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {dozetrack_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(argv, {{"DISPLAY", std::nullopt}});
        EXPECT_EQ(r.status, c.status);
        if (c.args[0] == "--theme") {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    }
}

TEST(ProgramEntry, UnknownThemeFromEnvironmentExitsTwo) {
    RunResult r = run_program({dozetrack_binary()}, {{"TESSERA_THEME", "nope"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("error: unknown theme 'nope'\n", 0), 0u);
}

TEST(ProgramEntry, NoDisplayIsStatusOne) {
    for (const std::optional<std::string>& display : {std::optional<std::string>{}, std::optional<std::string>{":4711"}}) {
        SCOPED_TRACE(display.value_or("unset"));
        RunResult r = run_program({dozetrack_binary()}, {{"DISPLAY", display}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "dozetrack: cannot open display\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

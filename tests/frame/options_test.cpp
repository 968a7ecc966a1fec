// The common option block: argument scan rules, usage text, theme fallback.
#include "frame/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frame/themes.h"

namespace {

const std::vector<std::string> FIELDS = {"uptime_seconds", "process_count"};
const char* const DESCRIPTION = "app options: none (GUI app; common options above)";

AppIdentity dozetrack_app() { return AppIdentity{"dozetrack", "1.0.0", DESCRIPTION, {}, FIELDS}; }

// A memory stream that hands back what was written to it.
class CapturedStream {
public:
    CapturedStream() : file_(open_memstream(&data_, &size_)) {}
    ~CapturedStream() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_ ? data_ : "", size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// TESSERA_THEME for the duration of one case.
class ThemeEnv {
public:
    explicit ThemeEnv(const std::optional<std::string>& value) {
        if (value) setenv("TESSERA_THEME", value->c_str(), 1);
        else unsetenv("TESSERA_THEME");
    }
    ~ThemeEnv() { unsetenv("TESSERA_THEME"); }
};

struct ParseOutcome {
    int verdict = -1;
    std::string out;
    std::string err;
    CommonOptions options;
};

ParseOutcome parse(const std::vector<std::string>& args, const AppIdentity& app = dozetrack_app(),
                   const std::optional<std::string>& env_theme = std::nullopt) {
    ThemeEnv env(env_theme);
    select_theme(nullptr);
    std::vector<const char*> argv = {"dozetrack"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    CapturedStream out, err;
    ParseOutcome outcome;
    outcome.verdict = parse_common_options(static_cast<int>(argv.size()), argv.data(), app, outcome.options,
                                           OptionStreams{out.file(), err.file()});
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

std::string usage() { return build_usage("dozetrack", DESCRIPTION, FIELDS); }

std::string theme_list() {
    CapturedStream s;
    list_themes(s.file());
    return s.text();
}

std::string option_error(const std::string& message) { return "error: " + message + "\n" + usage(); }

TEST(OptionUsage, TextIsExact) {
    const std::string expected =
        "usage: dozetrack [common options] [app options]\n"
        "app options: none (GUI app; common options above)\n"
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; TESSERA_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         TESSERA_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n"
        "  --logging FILE.csv     CSV log (append; header timestamp,app,event,uptime_seconds,process_count)\n"
        "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    EXPECT_EQ(usage(), expected);
}

TEST(OptionUsage, AppWithoutSampleFieldsAndDescription) {
    std::string text = build_usage("tool", "", {});
    EXPECT_EQ(text.rfind("usage: tool [common options] [app options]\ncommon options:\n", 0), 0u);
    const std::string tail =
        "  --prerender            retained + warm caches on first frame\n"
        "  --logging/--interval   not supported by this app: one-shot file/content\n"
        "operation, no sampled state (see README)\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(OptionScan, Defaults) {
    ParseOutcome r = parse({});
    EXPECT_EQ(r.verdict, OPTIONS_CONTINUE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.options.theme, nullptr);
    EXPECT_EQ(selected_theme(), nullptr);
    EXPECT_EQ(r.options.width, 0);
    EXPECT_EQ(r.options.height, 0);
    EXPECT_FALSE(r.options.fullscreen);
    EXPECT_EQ(r.options.verbosity, 0);
    EXPECT_EQ(r.options.interval_seconds, 5.0);
    EXPECT_TRUE(r.options.screenshot_path.empty());
    EXPECT_TRUE(r.options.logging_path.empty());
    EXPECT_TRUE(r.options.render_mode_name.empty());
    EXPECT_FALSE(r.options.prerender);
    EXPECT_TRUE(r.options.app_args.empty());
}

// Every rule that ends the scan: verdict and both streams byte for byte.
TEST(OptionScan, DecisiveArguments) {
    struct Case {
        std::vector<std::string> args;
        int verdict;
        std::string out;
        std::string err;
    };
    const std::string list = theme_list();
    const std::vector<Case> cases = {
        {{"--help"}, 1, usage(), ""},
        {{"-h"}, 1, usage(), ""},
        {{"--help", "--bogus"}, 1, usage(), ""},
        {{"--bogus", "--help"}, 2, "", option_error("unknown option --bogus")},
        {{"--version"}, 1, "dozetrack 1.0.0\n", ""},
        {{"--version", "--help"}, 1, "dozetrack 1.0.0\n", ""},
        {{"--theme"}, 1, list, ""},
        {{"--theme", "--fullscreen", "--bogus"}, 1, list, ""},
        {{"--theme", "-nord"}, 2, "", "error: unknown theme '-nord'\n" + list},
        {{"--theme="}, 2, "", "error: unknown theme ''\n" + list},
        {{"--theme", "Nord"}, 2, "", "error: unknown theme 'Nord'\n" + list},
        {{"--geometry"}, 2, "", option_error("--geometry needs WxH")},
        {{"--geometry", "--fullscreen"}, 2, "",
         option_error("invalid --geometry '--fullscreen' (want WxH, 200x150..7680x4320)")},
        {{"--screenshot"}, 2, "", option_error("--screenshot needs a file")},
        {{"--screenshot="}, 2, "", option_error("--screenshot needs a file")},
        {{"--logging"}, 2, "", option_error("--logging needs a file")},
        {{"--logging="}, 2, "", option_error("--logging needs a file")},
        {{"--interval"}, 2, "", option_error("--interval needs seconds")},
        {{"--interval="}, 2, "", option_error("invalid --interval '' (must be a number > 0)")},
        {{"--render-mode"}, 2, "", option_error("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode="}, 2, "", option_error("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode", "Retained"}, 2, "",
         option_error("invalid --render-mode 'Retained' (want immediate|dirty|retained)")},
        {{"--"}, 2, "", option_error("unknown option --")},
        {{"--geometryX"}, 2, "", option_error("unknown option --geometryX")},
        {{"--Verbose"}, 2, "", option_error("unknown option --Verbose")},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        ParseOutcome r = parse(c.args);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(OptionScan, GeometryAcceptanceAndRejection) {
    struct Case {
        std::string value;
        bool valid;
        int32_t width;
        int32_t height;
    };
    const std::vector<Case> cases = {
        {"200x150", true, 200, 150},
        {"7680x4320", true, 7680, 4320},
        {"800x600", true, 800, 600},
        {" 800x 600", true, 800, 600},
        {"+800x+600", true, 800, 600},
        {"199x150", false, 0, 0},
        {"200x149", false, 0, 0},
        {"7681x600", false, 0, 0},
        {"800x4321", false, 0, 0},
        {"800x600x", false, 0, 0},
        {"800X600", false, 0, 0},
        {"800x600 ", false, 0, 0},
        {"800", false, 0, 0},
        {"", false, 0, 0},
        {"x600", false, 0, 0},
        {"-800x600", false, 0, 0},
        {"99999999999999999999x600", false, 0, 0},
        {"800x-99999999999999999999", false, 0, 0},
        {"4294967496x600", false, 0, 0},  // wraps to 200 if overflow were not caught
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        for (bool joined : {false, true}) {
            ParseOutcome r = joined ? parse({"--geometry=" + c.value}) : parse({"--geometry", c.value});
            if (c.valid) {
                EXPECT_EQ(r.verdict, OPTIONS_CONTINUE);
                EXPECT_EQ(r.options.width, c.width);
                EXPECT_EQ(r.options.height, c.height);
            } else {
                EXPECT_EQ(r.verdict, OPTIONS_EXIT_ERROR);
                EXPECT_EQ(r.err, option_error("invalid --geometry '" + c.value +
                                              "' (want WxH, 200x150..7680x4320)"));
            }
        }
    }
}

TEST(OptionScan, IntervalAcceptanceAndRejection) {
    struct Case {
        std::string value;
        bool valid;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"0.5", true, 0.5}, {"1e1", true, 10.0}, {" 2", true, 2.0}, {"3600", true, 3600.0},
        {"0", false, 0}, {"-1", false, 0}, {"abc", false, 0}, {"5s", false, 0},
        {"inf", false, 0}, {"nan", false, 0}, {"1e999", false, 0}, {"2 ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        ParseOutcome r = parse({"--interval", c.value});
        if (c.valid) {
            EXPECT_EQ(r.verdict, OPTIONS_CONTINUE);
            EXPECT_DOUBLE_EQ(r.options.interval_seconds, c.seconds);
        } else {
            EXPECT_EQ(r.verdict, OPTIONS_EXIT_ERROR);
            EXPECT_EQ(r.err, option_error("invalid --interval '" + c.value + "' (must be a number > 0)"));
        }
    }
}

TEST(OptionScan, ValuesLandInTheRecord) {
    ParseOutcome r = parse({"--fullscreen", "--screenshot", "--shot.png", "--verbose", "--quiet",
                            "--logging=a/b.csv", "--interval=0.25", "--render-mode", "prerender",
                            "--prerender", "word", "-x", ""});
    ASSERT_EQ(r.verdict, OPTIONS_CONTINUE) << r.err;
    EXPECT_TRUE(r.options.fullscreen);
    EXPECT_EQ(r.options.screenshot_path, "--shot.png");  // the next argument is taken whatever it is
    EXPECT_EQ(r.options.verbosity, -1);                   // the later of --verbose/--quiet wins
    EXPECT_EQ(r.options.logging_path, "a/b.csv");
    EXPECT_DOUBLE_EQ(r.options.interval_seconds, 0.25);
    EXPECT_EQ(r.options.render_mode_name, "prerender");
    EXPECT_TRUE(r.options.prerender);
    EXPECT_EQ(r.options.app_args, (std::vector<std::string>{"word", "-x", ""}));
}

TEST(OptionScan, ValueAfterFirstEqualsSign) {
    ParseOutcome r = parse({"--screenshot=a=b.png"});
    ASSERT_EQ(r.verdict, OPTIONS_CONTINUE);
    EXPECT_EQ(r.options.screenshot_path, "a=b.png");
}

TEST(OptionScan, LogicPassesEverythingThrough) {
    ParseOutcome r = parse({"--fullscreen", "--logic", "--bogus", "--help", "--geometry"});
    EXPECT_EQ(r.verdict, OPTIONS_CONTINUE);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.options.fullscreen);
    EXPECT_EQ(r.options.app_args, (std::vector<std::string>{"--logic", "--bogus", "--help", "--geometry"}));
}

TEST(OptionScan, AppOptionNames) {
    AppIdentity app{"tool", "2.0", "", {"--depth", "--mode="}, FIELDS};
    ParseOutcome r = parse({"--depth", "--mode=fast", "--mode="}, app);
    EXPECT_EQ(r.verdict, OPTIONS_CONTINUE) << r.err;
    EXPECT_EQ(r.options.app_args, (std::vector<std::string>{"--depth", "--mode=fast", "--mode="}));

    for (const std::string arg : {"--depth=3", "--mode", "--depthx"}) {
        SCOPED_TRACE(arg);
        ParseOutcome bad = parse({arg}, app);
        EXPECT_EQ(bad.verdict, OPTIONS_EXIT_ERROR);
        EXPECT_EQ(bad.err, "error: unknown option " + arg + "\n" + build_usage("tool", "", FIELDS));
    }
}

TEST(OptionScan, AppWithoutSampleFieldsRejectsLogging) {
    AppIdentity app{"tool", "2.0", "", {}, {}};
    const std::string tool_usage = build_usage("tool", "", {});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--logging"}, "--logging not supported by this app"},
        {{"--logging", "x.csv"}, "--logging not supported by this app"},
        {{"--logging=x.csv"}, "--logging not supported by this app"},
        {{"--interval"}, "--interval not supported by this app (logging is N/A, see README)"},
        {{"--interval=abc"}, "--interval not supported by this app (logging is N/A, see README)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ParseOutcome r = parse(c.args, app);
        EXPECT_EQ(r.verdict, OPTIONS_EXIT_ERROR);
        EXPECT_EQ(r.err, "error: " + c.message + "\n" + tool_usage);
    }
}

TEST(OptionTheme, CommandLineAndEnvironment) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        int verdict;
        const char* selected;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {{"--theme", "nord"}, std::nullopt, 0, "nord"},
        {{"--theme=dracula"}, std::nullopt, 0, "dracula"},
        {{"--theme", "nord", "--theme=monokai"}, std::nullopt, 0, "monokai"},
        {{}, std::string("gruvbox-dark"), 0, "gruvbox-dark"},
        {{}, std::string(""), 0, nullptr},
        {{"--theme", "nord"}, std::string("no-such-theme"), 0, "nord"},  // command line wins, env unread
        {{}, std::string("no-such-theme"), 2, nullptr},
        {{}, std::string("Nord"), 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? "env=" + *c.env : "no env");
        ParseOutcome r = parse(c.args, dozetrack_app(), c.env);
        EXPECT_EQ(r.verdict, c.verdict);
        if (c.selected) {
            ASSERT_NE(selected_theme(), nullptr);
            EXPECT_STREQ(selected_theme()->name, c.selected);
            EXPECT_EQ(r.options.theme, selected_theme());
        } else {
            EXPECT_EQ(r.options.theme, nullptr);
        }
        if (c.verdict == 2) {
            EXPECT_EQ(r.err, "error: unknown theme '" + *c.env + "'\n" + theme_list());
        }
    }
    select_theme(nullptr);
}

// Argument vectors a fuzzer would try: no crash, a verdict, nothing undefined.
TEST(OptionScan, HostileArgumentsGiveAVerdict) {
    const std::string long_value(100000, '9');
    const std::vector<std::vector<std::string>> cases = {
        {"", "", ""},
        {"--geometry", long_value + "x" + long_value},
        {"--interval", long_value},
        {"--interval", "1e-400"},
        {"--screenshot", std::string("\xff\xfe\x80", 3)},
        {"--theme", std::string("\xc3\x28", 2)},
        {std::string("--\xff")},
        {"--geometry=", "--interval="},
    };
    for (const auto& args : cases) {
        ParseOutcome r = parse(args);
        EXPECT_TRUE(r.verdict == 0 || r.verdict == 1 || r.verdict == 2);
    }
}

}  // namespace

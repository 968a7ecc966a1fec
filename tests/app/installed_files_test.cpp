// The files installed beside the program against the program itself: the
// manual page's options against --help, the release notes against --version.
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Option spelling ("--theme", "--theme=", "-h") -> whether it takes a value.
using OptionList = std::map<std::string, bool>;

std::string source_file(const std::string& relative) {
    return read_file(std::string(DOZETRACK_SOURCE_DIR) + "/" + relative);
}

std::string run_dozetrack(const std::string& argument) {
    RunResult r = run_program({dozetrack_binary(), argument});
    EXPECT_EQ(r.status, 0) << argument;
    return r.out;
}

// "--geometry WxH", "--theme=<name>", "--fullscreen": one entry.
void add_option(OptionList& options, const std::string& entry) {
    static const std::regex form(R"(\s*(--?[a-z][a-z-]*=?)\s*(\S*).*)");
    std::smatch m;
    if (std::regex_match(entry, m, form)) options[m[1]] = m[2].length() > 0;
}

// The application's own line, "app options: --list (what), --list --json
// (what), --view markers|sleeps (what)": every "--name", with a value when a
// word that is no option follows it.
void add_app_options(OptionList& options, const std::string& line) {
    const std::string bare = std::regex_replace(line.substr(13), std::regex(R"(\([^)]*\)|,)"), " ");
    std::istringstream words(bare);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].rfind("--", 0) != 0) continue;
        options[tokens[i]] = i + 1 < tokens.size() && tokens[i + 1].rfind("--", 0) != 0;
    }
}

// Help lines of the form "  --name VALUE   text"; "--a / --b" lists two.
OptionList help_options(const std::string& help) {
    OptionList options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("app options: ", 0) == 0) add_app_options(options, line);
        if (line.rfind("  -", 0) != 0) continue;
        std::string names = line.substr(0, line.find("  ", 2));
        for (size_t start = 0, slash; start != std::string::npos; start = slash) {
            slash = names.find(" / ", start);
            add_option(options, names.substr(start, slash - start));
            if (slash != std::string::npos) slash += 3;
        }
    }
    return options;
}

// The tag line after each .TP of the OPTIONS section, with the roff escapes,
// font changes and quotes taken out: "--theme name, --theme=name".
OptionList manual_options(const std::string& page) {
    OptionList options;
    std::istringstream lines(page);
    std::string line;
    bool in_options = false;
    bool tag_next = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        if (!in_options) continue;
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        if (!tag_next) continue;
        tag_next = false;
        std::string tag = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ |\\f[BIRP]|")"), "");
        tag = std::regex_replace(tag, std::regex(R"(\\-)"), "-");
        std::istringstream entries(tag);
        std::string entry;
        while (std::getline(entries, entry, ',')) add_option(options, entry);
    }
    return options;
}

TEST(ManualPage, ListsExactlyTheOptionsOfTheHelp) {
    const OptionList help = help_options(run_dozetrack("--help"));
    const OptionList manual = manual_options(source_file("share/man/man1/dozetrack.1"));
    ASSERT_TRUE(help.count("--help") && help.count("--interval")) << "the help was not read";
    ASSERT_TRUE(manual.count("--help") && manual.count("--interval")) << "the page was not read";

    for (const auto& [name, takes_value] : help) {
        SCOPED_TRACE(name);
        if (!manual.count(name)) {
            ADD_FAILURE() << "in --help but not in the manual page";
            continue;
        }
        EXPECT_EQ(manual.at(name), takes_value) << "the two disagree on whether it takes a value";
    }
    // Short spellings the help leaves out; the page may list them, as they
    // do exactly what the long one does.
    const std::map<std::string, std::string> aliases = {{"-h", "--help"}};
    for (const auto& [name, takes_value] : manual) {
        SCOPED_TRACE(name);
        if (help.count(name)) continue;
        if (!aliases.count(name)) {
            ADD_FAILURE() << "in the manual page but not in --help";
            continue;
        }
        EXPECT_EQ(run_dozetrack(name), run_dozetrack(aliases.at(name)));
    }
}

TEST(ReleaseNotes, NewestEntryIsTheProgramsVersion) {
    const std::string version_line = run_dozetrack("--version");
    std::smatch version;
    ASSERT_TRUE(std::regex_match(version_line, version, std::regex("dozetrack (\\S+)\n"))) << version_line;

    struct Case {
        std::string file;
        std::regex newest;  // the first match is the newest entry
    };
    const std::vector<Case> cases = {
        {"share/metainfo/dozetrack.metainfo.xml", std::regex(R"re(<release version="([^"]+)")re")},
        {"share/doc/dozetrack/changelog", std::regex(R"(^dozetrack \(([^)]+)\))")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = source_file(c.file);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, c.newest)) << "no release entry";
        EXPECT_EQ(m[1], version[1]);
    }
}

}  // namespace

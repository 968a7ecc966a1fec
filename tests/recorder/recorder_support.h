#pragma once
// A fixture tree for the recorder (tests/data/sysroots/) copied into a
// temporary directory, and the real program run on it as the sleep hook
// runs it.
#include <filesystem>
#include <string>
#include <vector>

#include "recorder/record_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

inline const std::string SYSROOTS = std::string(DOZETRACK_SOURCE_DIR) + "/tests/data/sysroots/";

class Sysroot {
public:
    // Starts from `name`/pre.
    explicit Sysroot(const std::string& name) : name_(name) { lay("pre"); }

    // Lays `name`/`part` over the tree: "post" is what a sleep changed.
    void lay(const std::string& part) {
        std::filesystem::copy(SYSROOTS + name_ + "/" + part, dir_.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // The program with the tree as its root and a home of its own.
    RunResult run(const std::vector<std::string>& args, EnvChanges env = {}) const {
        std::vector<std::string> argv = {dozetrack_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        env.emplace("DOZETRACK_SYSROOT", dir_.path());
        env.emplace("HOME", dir_.file("home"));
        env.emplace("XDG_STATE_HOME", std::nullopt);
        env.emplace("SYSTEMD_SLEEP_ACTION", std::nullopt);
        env.emplace("TZ", "UTC0");
        return run_program(argv, env);
    }

    std::string records_dir() const { return dir_.path() + "/var/lib/dozetrack"; }
    std::string records_path() const { return records_dir() + "/" + RECORDS_FILE; }
    std::string path() const { return dir_.path(); }

    // The intact recordings in the records file; `skipped` counts the rest.
    std::vector<SleepRecording> recordings(size_t* skipped = nullptr) const {
        size_t ignored = 0;
        return recordings_in(read_file(records_path()), skipped ? *skipped : ignored);
    }

    // One sleep: `pre`, the tree's post laid over, `post`.
    void sleep_once(const std::string& operation = "suspend") {
        EXPECT_EQ(run({"--record", "pre", operation}).status, 0);
        lay("post");
        const RunResult post = run({"--record", "post", operation});
        EXPECT_EQ(post.status, 0) << post.err;
    }

private:
    std::string name_;
    TempDir dir_;
};

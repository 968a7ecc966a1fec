#pragma once
// `dozetrack --record pre|post OPERATION`, `--record status`, `--record
// off|on`: the recorder as the sleep hook and a person call it. No display,
// no bus, no network.
#include <cstdio>
#include <string>
#include <vector>

// The hook's places: systemd's and elogind's sleep-hook directories.
inline constexpr const char* HOOK_PATHS[] = {
    "/usr/lib/systemd/system-sleep/dozetrack",
    "/lib/systemd/system-sleep/dozetrack",
    "/etc/systemd/system-sleep/dozetrack",
    "/usr/lib/elogind/system-sleep/dozetrack",
    "/etc/elogind/system-sleep/dozetrack",
};

// `args` are the words after "--record"; the exit status. Failures are
// told on `err` (the hook sends them nowhere).
int run_record_command(const std::vector<std::string>& args, FILE* out, FILE* err);

// The words `--record` takes, for the usage and its check.
bool is_record_action(const std::string& word);

// One step, `pre` or `post`, of `operation` (taken as given) with systemd's
// `step` name or none: what --record pre|post does after its checks.
int record_sleep_step(const std::string& action, const std::string& operation, const std::string& step, FILE* err);

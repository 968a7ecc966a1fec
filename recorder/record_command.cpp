#include "recorder/record_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "log/sleep_text.h"
#include "recorder/record_store.h"
#include "recorder/sleep_readings.h"

namespace {

// Operation names as systemd passes them; anything else is refused, so a
// mistyped call by hand writes nothing.
bool known_operation(const std::string& operation) {
    for (const char* name : {"suspend", "hibernate", "hybrid-sleep", "suspend-then-hibernate"}) {
        if (operation == name) return true;
    }
    return false;
}

std::string sleep_action() {
    const char* action = std::getenv("SYSTEMD_SLEEP_ACTION");
    return action ? action : "";
}

int fail(FILE* err, const std::string& message) {
    std::fprintf(err, "dozetrack: record: %s\n", message.c_str());
    return 1;
}

// The same `pre` twice (two hooks run at once): moments apart, with no
// sleep between them (the clocks' difference has not moved).
bool same_step(const PendingStep& pending, const SleepReadings& now, const std::string& operation,
               const std::string& step) {
    constexpr int64_t MOMENTS_NS = 5'000'000'000;
    constexpr int64_t NO_SLEEP_NS = 1'000'000;  // the two clocks are read apart by less
    const int64_t slept = (now.boottime_ns - now.monotonic_ns) -
                          (pending.readings.boottime_ns - pending.readings.monotonic_ns);
    return pending.readings.boot_id == now.boot_id && pending.operation == operation && pending.step == step &&
           slept < NO_SLEEP_NS && now.monotonic_ns - pending.readings.monotonic_ns < MOMENTS_NS;
}

int record_pre(RecordsDirectory& dir, const SleepReadings& readings, const std::string& operation,
               const std::string& step, FILE* err) {
    std::string error;
    if (const std::optional<PendingStep> pending = read_pending(dir)) {
        if (same_step(*pending, readings, operation, step)) return 0;
        // A `pre` that no `post` followed: a crash, or a sleep that never came back.
        if (!append_recording(dir, attempt_of(pending->readings, pending->operation, pending->step), error))
            return fail(err, error);
    }
    if (!write_pending(dir, {.readings = readings, .operation = operation, .step = step}, error))
        return fail(err, error);
    return 0;
}

int record_post(RecordsDirectory& dir, const SleepReadings& readings, FILE* err) {
    const std::optional<PendingStep> pending = read_pending(dir);
    if (!pending) return 0;  // a second hook's `post`, or no `pre` at all: nothing to compare
    std::string error;
    const SleepRecording recording =
        pending->readings.boot_id == readings.boot_id
            ? recording_between(pending->readings, readings, pending->operation, pending->step)
            : attempt_of(pending->readings, pending->operation, pending->step);
    if (!append_recording(dir, recording, error)) return fail(err, error);
    remove_pending(dir);
    return 0;
}

}  // namespace

int record_sleep_step(const std::string& action, const std::string& operation, const std::string& step, FILE* err) {
    const std::string root = recorder_root();
    const std::string directory = own_records_directory(root, geteuid() == 0);
    struct stat status{};
    if (!directory.empty() && lstat((directory + "/" + OFF_FILE).c_str(), &status) == 0) return 0;
    RecordsDirectory dir;
    std::string error;
    if (!open_records_directory(directory, dir, error)) return fail(err, error);
    const SleepReadings readings = read_sleep_readings(root);
    return action == "pre" ? record_pre(dir, readings, operation, step, err) : record_post(dir, readings, err);
}

namespace {

int record_step(const std::string& action, const std::string& operation, FILE* err) {
    if (!known_operation(operation))
        return fail(err, "unknown operation '" + operation +
                             "' (want suspend, hibernate, hybrid-sleep or suspend-then-hibernate)");
    return record_sleep_step(action, operation, sleep_action(), err);
}

int switch_recorder(bool off, FILE* out, FILE* err) {
    const std::string directory = own_records_directory(recorder_root(), geteuid() == 0);
    RecordsDirectory dir;
    std::string error;
    if (!open_records_directory(directory, dir, error) || !set_recorder_off(dir, off, error)) return fail(err, error);
    std::fprintf(out, "dozetrack: the sleep recorder is %s (%s/%s %s)\n", off ? "off" : "on", directory.c_str(),
                 OFF_FILE, off ? "written" : "removed");
    return 0;
}

std::string percent_text(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
    return text;
}

// "2026-12-31 10:00:00, suspend (s2idle), asleep 30m 00s, HW sleep 97%, wake IRQ 9 acpi"
std::string recording_line(const SleepRecording& recording) {
    std::string line = local_time_text(static_cast<double>(recording.pre_realtime_ns) / 1e9);
    line += ", " + recording.operation;
    if (!recording.step.empty() && recording.step != recording.operation) line += " (" + recording.step + ")";
    if (!recording.mem_sleep.empty()) line += " " + recording.mem_sleep;
    if (!recording.woke) return line + ", no wake recorded";
    std::optional<double> asleep;
    if (recording.asleep_ns) asleep = static_cast<double>(*recording.asleep_ns) / 1e9;
    line += ", asleep " + asleep_text(asleep);
    if (const std::optional<double> share = hardware_sleep_share(recording)) line += ", HW sleep " + percent_text(*share);
    if (recording.wake_irq) {
        line += ", wake IRQ " + std::to_string(*recording.wake_irq);
        if (!recording.wake_irq_name.empty()) line += " " + recording.wake_irq_name;
    }
    if (recording.fail_growth && *recording.fail_growth > 0) line += ", failed in the kernel";
    return line;
}

void print_directory(const std::string& label, const std::string& directory, FILE* out) {
    const RecordingsRead read = read_recordings(directory);
    std::fprintf(out, "%s records: %s/%s", label.c_str(), directory.c_str(), RECORDS_FILE);
    if (!read.error.empty()) {
        std::fprintf(out, " (%s)\n", read.error.c_str());
        return;
    }
    if (!read.found) {
        std::fputs(" (none yet)\n", out);
        return;
    }
    std::fprintf(out, ", %zu sleep(s)", read.recordings.size());
    if (read.skipped) std::fprintf(out, ", %zu damaged line(s) skipped", read.skipped);
    std::fputs("\n", out);
    if (!read.recordings.empty()) std::fprintf(out, "  last: %s\n", recording_line(read.recordings.back()).c_str());
}

int record_status(FILE* out) {
    const std::string root = recorder_root();
    std::string hook;
    for (const char* path : HOOK_PATHS) {
        if (access((root + path).c_str(), X_OK) == 0) {
            hook = root + path;
            break;
        }
    }
    const std::string system = system_records_directory(root);
    struct stat status{};
    const bool off = lstat((system + "/" + OFF_FILE).c_str(), &status) == 0;
    if (hook.empty()) std::fputs("hook: not installed\n", out);
    else std::fprintf(out, "hook: %s, %s\n", hook.c_str(), off ? "off (dozetrack --record on turns it on)" : "on");
    print_directory("system", system, out);
    const std::string user = user_records_directory();
    if (!user.empty() && user != system && geteuid() != 0) print_directory("user", user, out);
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

bool is_record_action(const std::string& word) {
    return word == "pre" || word == "post" || word == "status" || word == "on" || word == "off";
}

int run_record_command(const std::vector<std::string>& args, FILE* out, FILE* err) {
    if (args.empty() || !is_record_action(args[0])) return fail(err, "--record needs pre|post OPERATION, status, on, off or watch");
    const std::string& action = args[0];
    if (action == "pre" || action == "post") {
        if (args.size() != 2) return fail(err, "--record " + action + " needs one OPERATION");
        return record_step(action, args[1], err);
    }
    if (args.size() != 1) return fail(err, "--record " + action + " takes nothing after it");
    if (action == "status") return record_status(out);
    return switch_recorder(action == "off", out, err);
}

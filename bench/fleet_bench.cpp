// A fleet's journals read in one pass: a directory of one journal file per
// machine, as systemd-journal-remote gathers them, read by the real program
// (`--list --summary --directory DIR`, and `--list --json`), its time and
// peak memory, beside `journalctl -k -b all -D DIR -g 'PM: suspend'` on the
// same files. Run with few and with many sleeps per machine: the program
// keeps the newest 1,000 sleeps of each machine, so its memory follows the
// machines and the sleeps kept, not the length of their logs.
// Usage: fleet_bench [MACHINES] [SLEEPS_PER_MACHINE...]
//   defaults 1000 machines, 300 and 1500 sleeps each, in two boots.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr long long EPOCH_SECONDS = 1700000000;

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Machine `machine`'s journal: `sleeps` sleeps of a minute, an hour apart,
// each a begin and an exit line, the second half in a second boot; every
// 50th sleep fails.
bool write_machine(const std::string& dir, long machine, long sleeps) {
    const std::string file = dir + "/remote-host" + std::to_string(machine) + ".journal";
    const std::string command = "/lib/systemd/systemd-journal-remote --output=" + file +
                                " - 2>/dev/null && fallocate --dig-holes " + file;
    FILE* remote = popen(command.c_str(), "w");
    if (!remote) return false;
    for (long i = 0; i < sleeps; ++i) {
        const long boot = i < sleeps / 2 ? 1 : 2;
        const long long at = EPOCH_SECONDS + i * 3600;
        const char* messages[] = {"PM: suspend entry (deep)",
                                  i % 50 == 49 ? "PM: Some devices failed to suspend, or early wake event detected"
                                               : "PM: suspend exit",
                                  "PM: suspend exit"};
        const int count = i % 50 == 49 ? 3 : 2;
        for (int m = 0; m < count; ++m) {
            std::fprintf(remote,
                         "__REALTIME_TIMESTAMP=%lld\n__MONOTONIC_TIMESTAMP=%lld\n_BOOT_ID=%031lx%ld\n"
                         "_MACHINE_ID=%032lx\n_HOSTNAME=host%ld\n_TRANSPORT=kernel\nMESSAGE=%s\n\n",
                         (at + (m == 0 ? 0 : 60)) * 1000000LL, (i * 3600 + m * 60 + 1) * 1000000LL, machine + 1,
                         boot, machine + 1, machine, messages[m]);
        }
    }
    return pclose(remote) == 0;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs argv with its output into /dev/null; its time and peak memory.
Run run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run result;
    const double start = now_seconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = now_seconds() - start;
    result.peak_kib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The median time of `runs` runs, with the largest peak.
Run measure(int runs, const std::vector<std::string>& args) {
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) all.push_back(run(args));
    std::vector<double> times;
    Run figure = all.front();
    for (const Run& r : all) {
        times.push_back(r.seconds);
        figure.peak_kib = std::max(figure.peak_kib, r.peak_kib);
        if (r.status != 0) figure.status = r.status;
    }
    std::sort(times.begin(), times.end());
    figure.seconds = times[times.size() / 2];
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const long machines = argc > 1 ? std::atol(argv[1]) : 1000;
    std::vector<long> per_machine;
    for (int i = 2; i < argc; ++i) per_machine.push_back(std::atol(argv[i]));
    if (per_machine.empty()) per_machine = {300, 1500};
    setenv("TZ", "UTC0", 1);
    std::printf("%-9s %-8s %-44s %9s %10s\n", "machines", "sleeps", "read", "median s", "peak MiB");
    for (const long sleeps : per_machine) {
        char dir_template[] = "/tmp/dozetrack-fleet-bench.XXXXXX";
        const char* dir_made = mkdtemp(dir_template);
        if (!dir_made) return 2;
        const std::string dir = dir_made;
        const double start = now_seconds();
        for (long m = 0; m < machines; ++m) {
            if (!write_machine(dir, m, sleeps)) return std::fprintf(stderr, "journal-remote failed\n"), 1;
        }
        std::fprintf(stderr, "%ld machines of %ld sleeps written in %.1f s\n", machines, sleeps,
                     now_seconds() - start);
        const Run summary = measure(3, {DOZETRACK_BINARY, "--list", "--summary", "--directory", dir});
        const Run json = measure(3, {DOZETRACK_BINARY, "--list", "--json", "--directory", dir});
        const Run grep = measure(1, {"/bin/sh", "-c",
                                     "exec /usr/bin/journalctl -k -b all --no-pager -g 'PM: suspend' -D \"$0\"",
                                     dir});
        const auto row = [&](const char* what, const Run& r) {
            std::printf("%-9ld %-8ld %-44s %9.3f %10.1f%s\n", machines, sleeps, what, r.seconds,
                        static_cast<double>(r.peak_kib) / 1024.0, r.status == 0 ? "" : "  (failed)");
        };
        row("dozetrack --list --summary --directory", summary);
        row("dozetrack --list --json --directory", json);
        row("journalctl -k -b all -D -g 'PM: suspend'", grep);
        std::system(("rm -rf " + dir).c_str());
    }
    return 0;
}

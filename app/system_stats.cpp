#include "app/system_stats.h"

#include <cstdio>
#include <dirent.h>

namespace {

// The first number of the uptime file; 0.0 when it is missing or not a number.
double read_uptime(const std::string& path) {
    double uptime = 0.0;
    // Close-on-exec: the main thread may start a log command meanwhile.
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return uptime;
    if (std::fscanf(file, "%lf", &uptime) != 1) uptime = 0.0;
    std::fclose(file);
    return uptime;
}

// Entries whose name starts with a digit: one per process.
long count_processes(const std::string& proc_root) {
    DIR* directory = opendir(proc_root.c_str());
    if (!directory) return 0;
    long count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    }
    closedir(directory);
    return count;
}

}  // namespace

std::vector<std::string> sample_statistics_from(const std::string& proc_root) {
    char uptime[64];
    std::snprintf(uptime, sizeof uptime, "%.0f", read_uptime(proc_root + "/uptime"));
    return {uptime, std::to_string(count_processes(proc_root))};
}

std::vector<std::string> sample_statistics() { return sample_statistics_from("/proc"); }

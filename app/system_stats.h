#pragma once
// This application's sample values: uptime and process count from /proc.
#include <string>
#include <vector>

// {"uptime_seconds", "process_count"} values read from /proc; "0" for a
// source that cannot be read. Stateless; runs on the sampler thread.
std::vector<std::string> sample_statistics();

// The same read from another directory laid out like /proc (for tests).
std::vector<std::string> sample_statistics_from(const std::string& proc_root);

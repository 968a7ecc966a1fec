#pragma once
// The sleeps on the terminal: `--list` prints an aligned table, `--list
// --json` one JSON document; newest first.
#include <string>
#include <string_view>

#include "app/kernel_log_scan.h"

// The table: a header line, then one line per sleep.
std::string sleep_table(const KernelLogScan& scan);

// {"source": ..., "sleeps": [...]}, followed by a line feed.
std::string sleep_json(const KernelLogScan& scan);

// `text` as a JSON string, quotes included: escaped, and bytes that are not
// UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

// Reads the log and prints it as `--list` asks; the exit status (1 when no
// log could be read, with the failure on standard error).
int list_sleeps(bool as_json);

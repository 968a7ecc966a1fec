// Argument vectors for the common option parser: the input is split at NUL
// bytes into arguments. Any vector must give a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/themes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "w");
    static const AppIdentity app{"dozetrack", "1.0.0", "app options: none", {"--depth", "--mode="},
                                 {"uptime_seconds", "process_count"}};
    unsetenv("TESSERA_THEME");
    std::vector<std::string> args = {"dozetrack"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    CommonOptions options;
    select_theme(nullptr);
    int verdict = parse_common_options(static_cast<int>(argv.size()), argv.data(), app, options,
                                       OptionStreams{sink, sink});
    if (verdict < 0 || verdict > 2) std::abort();
    if (verdict == 0 && (options.interval_seconds <= 0 ||
                         (options.width != 0 && (options.width < 200 || options.width > 7680))))
        std::abort();
    return 0;
}

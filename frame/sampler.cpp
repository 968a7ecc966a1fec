#include "frame/sampler.h"

#include "frame/options.h"

// Placeholder until the sampler lands: nothing runs without --logging/--screenshot.
void start_background(Display*, Window, const std::string&, const std::vector<std::string>&,
                      SampleProvider) {
    const CommonOptions& options = common_options();
    if (options.logging_path.empty() && options.screenshot_path.empty()) return;
}

#include "toolkit/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(int32_t channel) {
    const double value = (channel & 0xff) / 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

int32_t mix(int32_t from, int32_t to, int step) {
    return static_cast<int32_t>(std::lround(from + (to - from) * step / 20.0));
}

}  // namespace

double relative_luminance(Rgb color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb visible_against(Rgb color, Rgb ground, Rgb toward, double ratio) {
    for (int step = 0; step <= 20; ++step) {
        const Rgb mixed{mix(color.red, toward.red, step), mix(color.green, toward.green, step),
                        mix(color.blue, toward.blue, step)};
        if (contrast_ratio(mixed, ground) >= ratio) return mixed;
    }
    return toward;
}

Rgb more_contrast(Rgb ground, Rgb first, Rgb second) {
    return contrast_ratio(first, ground) >= contrast_ratio(second, ground) ? first : second;
}

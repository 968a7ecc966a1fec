#include "window/sleep_columns.h"

#include <algorithm>
#include <numeric>

std::vector<int32_t> share_sleep_columns(const std::vector<int32_t>& widest, const std::vector<int32_t>& titles,
                                         int32_t inner) {
    const size_t count = widest.size();
    std::vector<int32_t> widths(count, 0);
    if (count == 0) return widths;
    if (count == 1) {
        widths[0] = std::max(inner, 0);
        return widths;
    }
    widths[0] = widest[0] + SLEEP_CELL_PADDING;
    const size_t last = count - 1;
    int32_t want = 0, least = 0;
    for (size_t i = 1; i < last; ++i) {
        want += widest[i] + SLEEP_CELL_PADDING;
        least += std::min(widest[i], i < titles.size() ? titles[i] : 0) + SLEEP_CELL_PADDING;
    }
    const int32_t result_want = std::min(widest[last] + SLEEP_CELL_PADDING, SLEEP_RESULT_LEAST);
    const int32_t room = std::max(inner - widths[0] - result_want, 0);
    for (size_t i = 1; i < last; ++i) {
        const int32_t full = widest[i] + SLEEP_CELL_PADDING;
        const int32_t title = std::min(widest[i], i < titles.size() ? titles[i] : 0) + SLEEP_CELL_PADDING;
        if (want <= room) {
            widths[i] = full;
        } else if (least <= room) {
            // Each gives up the same share of what it has above its title.
            widths[i] = title + static_cast<int32_t>(int64_t{full - title} * (room - least) / std::max(want - least, 1));
        } else {
            widths[i] = 0;  // slivers narrower than their titles say nothing: the result takes their room
        }
    }
    widths[last] = std::max(inner - std::accumulate(widths.begin(), widths.end() - 1, 0), 0);
    return widths;
}

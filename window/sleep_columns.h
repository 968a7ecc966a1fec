#pragma once
// How the sleeps table shares its width: the "When" column is as wide as
// its widest date range, the middle columns as wide as their cells while
// there is room (down to their titles; with less room than all their
// titles they are left out), and the result takes the rest. Pure: widths
// in, widths out.
#include <cstdint>
#include <vector>

// Each column's widest text (title or cell) in pixels, When first and the
// result last; `inner`: the table's width inside its frame. A column is 14
// pixels wider than its text (the cell's margins and a gap).
std::vector<int32_t> share_sleep_columns(const std::vector<int32_t>& widest, const std::vector<int32_t>& titles,
                                         int32_t inner);

inline constexpr int32_t SLEEP_CELL_PADDING = 14;
// The result keeps at least this much while the middle columns can give it up.
inline constexpr int32_t SLEEP_RESULT_LEAST = 160;

// The width table and its lookup.
#include "system/width.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "system/utf8.hpp"

namespace sys {

namespace {

// Runs of equal width in code point order, the first starting at U+0000.
constexpr std::uint32_t WIDTH_RUNS[] = {
#include "system/width_table.inc"
};

static_assert(WIDTH_RUNS[0] >> 2 == 0, "the runs start at U+0000");

}  // namespace

int CellWidth(char32_t codePoint) {
    if (codePoint > LAST_CODE_POINT) return -1;
    // The last run that starts at or before the code point: every entry of a run starting there
    // is below (codePoint << 2 | 3) + 1.
    const std::uint32_t key = static_cast<std::uint32_t>(codePoint) << 2 | 3u;
    const auto* run = std::upper_bound(std::begin(WIDTH_RUNS), std::end(WIDTH_RUNS), key);
    return static_cast<int>(*(run - 1) & 3u) - 1;
}

}  // namespace sys

// The width table and its lookup.
#include "system/width.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "system/utf8.hpp"

namespace sys {

namespace {

// WIDTH_RUNS, runs of equal width in code point order, the first starting at U+0000;
// IGNORABLE_RUNS, the default ignorables; AMBIGUOUS_RUNS, the East Asian ambiguous widths.
#include "system/width_table.inc"

static_assert(WIDTH_RUNS[0] >> 2 == 0, "the runs start at U+0000");

template <std::size_t N>
bool InRuns(const char32_t (&runs)[N][2], char32_t c) {
    const auto* run =
        std::upper_bound(std::begin(runs), std::end(runs), c,
                         [](char32_t value, const char32_t(&r)[2]) { return value < r[0]; });
    return run != std::begin(runs) && c <= (*(run - 1))[1];
}

}  // namespace

int NameWidth(char32_t codePoint, bool ambiguousWide) {
    const int width = CellWidth(codePoint);
    // What a terminal draws as nothing, or in a width of its own (the Hangul fillers): a soft
    // hyphen, a direction mark or a tag could make a name read as another.
    if (width < 0 || InRuns(IGNORABLE_RUNS, codePoint)) return -1;
    if (width == 1 && ambiguousWide && InRuns(AMBIGUOUS_RUNS, codePoint)) return 2;
    return width;
}

int CellWidth(char32_t codePoint) {
    if (codePoint > LAST_CODE_POINT) return -1;
    // The last run that starts at or before the code point: every entry of a run starting there
    // is below (codePoint << 2 | 3) + 1.
    const std::uint32_t key = static_cast<std::uint32_t>(codePoint) << 2 | 3u;
    const auto* run = std::upper_bound(std::begin(WIDTH_RUNS), std::end(WIDTH_RUNS), key);
    return static_cast<int>(*(run - 1) & 3u) - 1;
}

}  // namespace sys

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

// The format characters among the code points that take no cell: the default ignorables that are
// not combining marks, from Unicode's DerivedCoreProperties, as inclusive ranges.
constexpr char32_t FORMAT_RUNS[][2] = {
    {0x034F, 0x034F},   {0x061C, 0x061C},   {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool IsFormatCharacter(char32_t c) {
    return std::any_of(std::begin(FORMAT_RUNS), std::end(FORMAT_RUNS),
                       [c](const char32_t(&run)[2]) { return c >= run[0] && c <= run[1]; });
}

}  // namespace

int NameWidth(char32_t codePoint) {
    const int width = CellWidth(codePoint);
    if (width < 0 || (width == 0 && IsFormatCharacter(codePoint))) return -1;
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

// The in-memory screen and the video services over it.
#include "system/vio.hpp"

#include <algorithm>

namespace sys {

ScreenState Screen;

void ResetScreen() {
    Screen.Cells.fill(Cell{' ', DEFAULT_ATTRIBUTE});
}

USHORT VioScrollUp(USHORT topRow, USHORT leftColumn, USHORT bottomRow, USHORT rightColumn,
                   USHORT lines, const std::uint8_t* cell, USHORT handle) {
    (void)handle;
    const unsigned bottom = std::min<unsigned>(bottomRow, SCREEN_ROWS - 1);
    const unsigned right = std::min<unsigned>(rightColumn, SCREEN_COLS - 1);
    if (topRow > bottom || leftColumn > right) return NO_ERROR;
    const unsigned height = bottom - topRow + 1;
    const unsigned shift = std::min<unsigned>(lines, height);
    const Cell blank{cell[0], cell[1]};
    for (unsigned r = topRow; r <= bottom; ++r) {
        for (unsigned c = leftColumn; c <= right; ++c) {
            const unsigned from = r + shift;
            ScreenCell(static_cast<USHORT>(r), static_cast<USHORT>(c)) =
                from <= bottom ? ScreenCell(static_cast<USHORT>(from), static_cast<USHORT>(c))
                               : blank;
        }
    }
    return NO_ERROR;
}

namespace {

USHORT WriteCells(const char* text, USHORT length, USHORT row, USHORT column,
                  const std::uint8_t* attribute) {
    if (row >= SCREEN_ROWS || column >= SCREEN_COLS) return NO_ERROR;
    std::size_t at = static_cast<std::size_t>(row) * SCREEN_COLS + column;
    for (USHORT i = 0; i < length && at < Screen.Cells.size(); ++i, ++at) {
        Screen.Cells[at].Char = static_cast<std::uint8_t>(text[i]);
        if (attribute != nullptr) Screen.Cells[at].Attribute = *attribute;
    }
    return NO_ERROR;
}

}  // namespace

USHORT VioWrtCharStr(const char* text, USHORT length, USHORT row, USHORT column, USHORT handle) {
    (void)handle;
    return WriteCells(text, length, row, column, nullptr);
}

USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row, USHORT column,
                        const std::uint8_t* attribute, USHORT handle) {
    (void)handle;
    return WriteCells(text, length, row, column, attribute);
}

}  // namespace sys

// The in-memory screen and the video services over it.
#include "system/vio.hpp"

#include <algorithm>

#include "system/width.hpp"

namespace sys {

ScreenState Screen;

namespace {

// The byte of a text cell, and what stands in for text that cannot be shown.
constexpr std::uint8_t NO_TEXT = '?';

bool LastColumn(std::size_t at) {
    return at % SCREEN_COLS == SCREEN_COLS - 1;
}

void Blank(Cell& cell) {
    cell.Char = ' ';
    cell.CodePoint = 0;
}

// Before the cell at is written: if it is half of a two-cell character, the other half becomes a
// blank, so no half is ever left without the other.
void BreakPair(std::size_t at) {
    Cell& cell = Screen.Cells[at];
    if (cell.CodePoint == RIGHT_HALF) {
        if (at % SCREEN_COLS != 0) Blank(Screen.Cells[at - 1]);
    } else if (cell.CodePoint != 0 && !LastColumn(at) &&
               Screen.Cells[at + 1].CodePoint == RIGHT_HALF) {
        Blank(Screen.Cells[at + 1]);
    }
}

// After cells moved within a row: blanks a right half whose character is gone, and turns a
// two-cell character whose right half is gone into '?'.
void MendRow(unsigned row) {
    for (unsigned c = 0; c < SCREEN_COLS; ++c) {
        Cell& cell = ScreenCell(static_cast<USHORT>(row), static_cast<USHORT>(c));
        if (cell.CodePoint == RIGHT_HALF) {
            const Cell* left = c > 0 ? &cell - 1 : nullptr;
            if (left == nullptr || left->CodePoint == 0 || left->CodePoint == RIGHT_HALF ||
                CellWidth(left->CodePoint) != 2) {
                Blank(cell);
            }
        } else if (cell.CodePoint != 0 && CellWidth(cell.CodePoint) == 2 &&
                   (c + 1 == SCREEN_COLS || (&cell + 1)->CodePoint != RIGHT_HALF)) {
            cell.Char = NO_TEXT;
            cell.CodePoint = 0;
        }
    }
}

}  // namespace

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
    // A rectangle narrower than the screen may have cut two-cell characters at its edges.
    if (leftColumn > 0 || right < SCREEN_COLS - 1) {
        for (unsigned r = topRow; r <= bottom; ++r)
            MendRow(r);
    }
    return NO_ERROR;
}

namespace {

USHORT WriteCells(const char* text, USHORT length, USHORT row, USHORT column,
                  const std::uint8_t* attribute) {
    if (row >= SCREEN_ROWS || column >= SCREEN_COLS) return NO_ERROR;
    const std::size_t first = CellIndex(row, column);
    const std::size_t end = std::min(first + length, Screen.Cells.size());
    if (first == end) return NO_ERROR;
    // Only a pair across either end of the run can lose a half: one inside is written over whole.
    BreakPair(first);
    BreakPair(end - 1);
    for (std::size_t at = first; at < end; ++at) {
        Cell& cell = Screen.Cells[at];
        cell.Char = static_cast<std::uint8_t>(text[at - first]);
        cell.CodePoint = 0;
        if (attribute != nullptr) cell.Attribute = *attribute;
    }
    return NO_ERROR;
}

}  // namespace

USHORT VioWrtText(const char32_t* text, USHORT length, USHORT row, USHORT column, USHORT handle) {
    (void)handle;
    if (row >= SCREEN_ROWS || column >= SCREEN_COLS) return NO_ERROR;
    std::size_t at = CellIndex(row, column);
    for (USHORT i = 0; i < length && at < Screen.Cells.size(); ++i, ++at) {
        const char32_t c = text[i];
        Cell& cell = Screen.Cells[at];
        if (cell.CodePoint != 0) BreakPair(at);
        if (c >= 0x20 && c <= 0x7E) {
            cell.Char = static_cast<std::uint8_t>(c);
            cell.CodePoint = 0;
            continue;
        }
        const int width = c >= 0xA0 ? CellWidth(c) : -1;
        const bool pair =
            width == 2 && i + 1 < length && text[i + 1] == RIGHT_HALF && !LastColumn(at);
        cell.Char = NO_TEXT;
        cell.CodePoint = width == 1 || pair ? c : 0;
        if (pair) {
            ++i;
            ++at;
            Cell& half = Screen.Cells[at];
            // A character starting here may reach into the next cell.
            if (half.CodePoint != 0 && half.CodePoint != RIGHT_HALF) BreakPair(at);
            half.Char = ' ';
            half.Attribute = cell.Attribute;  // a terminal draws a character in one colour
            half.CodePoint = RIGHT_HALF;
        }
    }
    return NO_ERROR;
}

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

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
    cell.Kind = BYTE_CELL;
}

// Before the cell at is written: if it is half of a two-cell character, the other half becomes a
// blank, so no half is ever left without the other.
void BreakPair(std::size_t at) {
    const Cell& cell = Screen.Cells[at];
    if (cell.Kind == HALF_CELL) {
        if (at % SCREEN_COLS != 0) Blank(Screen.Cells[at - 1]);
    } else if (cell.Kind == TEXT_CELL && !LastColumn(at) &&
               Screen.Cells[at + 1].Kind == HALF_CELL) {
        Blank(Screen.Cells[at + 1]);
    }
}

// After cells moved within a row: blanks a right half whose character is gone, and turns a
// two-cell character whose right half is gone into '?'.
void RepairPairs(unsigned row) {
    for (unsigned c = 0; c < SCREEN_COLS; ++c) {
        const std::size_t at = CellIndex(static_cast<int>(row), static_cast<int>(c));
        Cell& cell = Screen.Cells[at];
        if (cell.Kind == HALF_CELL) {
            if (c == 0 || Screen.Cells[at - 1].Kind != TEXT_CELL ||
                CellWidth(Screen.Text[at - 1]) != 2) {
                Blank(cell);
            }
        } else if (cell.Kind == TEXT_CELL && CellWidth(Screen.Text[at]) == 2 &&
                   (c + 1 == SCREEN_COLS || Screen.Cells[at + 1].Kind != HALF_CELL)) {
            cell.Char = NO_TEXT;
            cell.Kind = BYTE_CELL;
        }
    }
}

}  // namespace

void ResetScreen() {
    Screen.Cells.fill(Cell{' ', DEFAULT_ATTRIBUTE});
    Screen.Text.fill(0);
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
            const std::size_t to = CellIndex(static_cast<int>(r), static_cast<int>(c));
            if (from <= bottom) {
                const std::size_t source = CellIndex(static_cast<int>(from), static_cast<int>(c));
                Screen.Cells[to] = Screen.Cells[source];
                Screen.Text[to] = Screen.Text[source];
            } else {
                Screen.Cells[to] = blank;
            }
        }
    }
    // A rectangle narrower than the screen may have cut two-cell characters at its edges.
    if (leftColumn > 0 || right < SCREEN_COLS - 1) {
        for (unsigned r = topRow; r <= bottom; ++r)
            RepairPairs(r);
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
        cell.Kind = BYTE_CELL;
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
        BreakPair(at);
        if (c >= 0x20 && c <= 0x7E) {
            cell.Char = static_cast<std::uint8_t>(c);
            cell.Kind = BYTE_CELL;
            continue;
        }
        const int width = c >= 0xA0 ? CellWidth(c) : -1;
        // A character of one cell may come as a pair too: laid out for a terminal that draws it
        // over two (an ambiguous width on a CJK terminal).
        const bool pair =
            width >= 1 && i + 1 < length && text[i + 1] == RIGHT_HALF && !LastColumn(at);
        cell.Char = NO_TEXT;
        cell.Kind = width == 1 || pair ? TEXT_CELL : BYTE_CELL;
        Screen.Text[at] = c;
        if (pair) {
            ++i;
            ++at;
            Cell& half = Screen.Cells[at];
            // A character starting here may reach into the next cell.
            if (half.Kind == TEXT_CELL) BreakPair(at);
            half.Char = ' ';
            half.Attribute = cell.Attribute;  // a terminal draws a character in one colour
            half.Kind = HALF_CELL;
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

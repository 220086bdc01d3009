// The program's text screen: 80 x 25 cells of a character byte and a PC colour attribute, and the
// video services that write it. Nothing here touches the terminal; the renderer shows the cells.
#pragma once

#include <array>
#include <cstdint>

#include "system/dos.hpp"

namespace sys {

constexpr USHORT SCREEN_ROWS = 25;
constexpr USHORT SCREEN_COLS = 80;
constexpr std::size_t SCREEN_CELLS = std::size_t{SCREEN_ROWS} * SCREEN_COLS;
constexpr std::uint8_t DEFAULT_ATTRIBUTE = 0x07;  // grey on black, as a PC screen starts

struct Cell {
    std::uint8_t Char;       // the byte shown; every value 0x00-0xFF is a glyph
    std::uint8_t Attribute;  // low nibble foreground, high nibble background, PC colour order
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct ScreenState {
    std::array<Cell, SCREEN_CELLS> Cells;  // row-major; what the program has written
};

extern ScreenState Screen;

// Puts the screen back to blank grey-on-black cells.
void ResetScreen();

constexpr std::size_t CellIndex(int row, int column) {
    return static_cast<std::size_t>(row) * SCREEN_COLS + static_cast<std::size_t>(column);
}

inline Cell& ScreenCell(USHORT row, USHORT column) {
    return Screen.Cells[CellIndex(row, column)];
}

// Scrolls the rectangle up by lines, filling the freed rows with cell (character, attribute).
// Rows and columns past the screen are clamped, so 0xFFFF means "to the edge"; lines at least the
// rectangle's height blank it whole.
USHORT VioScrollUp(USHORT topRow, USHORT leftColumn, USHORT bottomRow, USHORT rightColumn,
                   USHORT lines, const std::uint8_t* cell, USHORT handle);

// Writes length characters from (row, column) on, keeping each cell's attribute; the text wraps to
// column 0 of the next row and whatever is left at the end of the screen is dropped.
USHORT VioWrtCharStr(const char* text, USHORT length, USHORT row, USHORT column, USHORT handle);

// As VioWrtCharStr, but every cell written takes *attribute.
USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row, USHORT column,
                        const std::uint8_t* attribute, USHORT handle);

}  // namespace sys

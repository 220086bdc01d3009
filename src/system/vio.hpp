// The program's text screen: 80 x 25 cells of a character byte and a PC colour attribute, and the
// video services that write it. Nothing here touches the terminal; the renderer shows the cells.
//
// A cell may hold a character of text instead of a byte: the header's file name is text, where
// everything else on the screen is bytes shown as their glyphs. The character itself is kept
// beside the cells (Screen.Text), so the cells stay four bytes: a frame compares every one of
// them, and they stay in the fastest cache. A character two cells wide takes its cell and the
// next one in the same row, a HALF_CELL. The services keep such pairs whole: writing over either
// half blanks the other, as a terminal does.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "system/dos.hpp"

namespace sys {

constexpr USHORT SCREEN_ROWS = 25;
constexpr USHORT SCREEN_COLS = 80;
constexpr std::size_t SCREEN_CELLS = std::size_t{SCREEN_ROWS} * SCREEN_COLS;
constexpr std::uint8_t DEFAULT_ATTRIBUTE = 0x07;  // grey on black, as a PC screen starts

// What a cell holds (Cell.Kind).
constexpr std::uint16_t BYTE_CELL = 0;  // Char, shown as its glyph
constexpr std::uint16_t TEXT_CELL = 1;  // the character Screen.Text holds for it; Char is '?'
constexpr std::uint16_t HALF_CELL = 2;  // the right half of the two-cell character before it;
                                        // Char is a blank

// In the text VioWrtText writes: the entry behind a two-cell character, for its right half. Past
// every code point.
constexpr char32_t RIGHT_HALF = 0x110000;

struct Cell {
    std::uint8_t Char;               // the byte shown; every value 0x00-0xFF is a glyph
    std::uint8_t Attribute;          // low nibble foreground, high nibble background, PC order
    std::uint16_t Kind = BYTE_CELL;  // what the cell holds
    friend bool operator==(const Cell& a, const Cell& b) {
        // One comparison a cell: a frame compares every cell with the terminal's copy.
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
};
static_assert(std::has_unique_object_representations_v<Cell>, "a cell has no padding");

struct ScreenState {
    std::array<Cell, SCREEN_CELLS> Cells;  // row-major; what the program has written
    // For each TEXT_CELL its character: printable, from U+00A0 on, one cell wide or, with a
    // HALF_CELL behind it, two. Meaningless for the other cells.
    std::array<char32_t, SCREEN_CELLS> Text;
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

// Writes length characters of text from (row, column) on, keeping each cell's attribute, with
// VioWrtCharStr's wrap and end. A code point 0x20-0x7E is stored as its byte; one from U+00A0 on
// as text when it is printable and takes one cell, or two with a RIGHT_HALF entry right behind it
// in the same row (the right half then takes the first cell's attribute; a character of one cell
// followed by one takes two, as a terminal that draws it wide shows it). Anything else (controls,
// zero-width and combining characters, a two-cell one without its half, a RIGHT_HALF on its own)
// is stored as '?'.
USHORT VioWrtText(const char32_t* text, USHORT length, USHORT row, USHORT column, USHORT handle);

// As VioWrtCharStr, but every cell written takes *attribute.
USHORT VioWrtCharStrAtt(const char* text, USHORT length, USHORT row, USHORT column,
                        const std::uint8_t* attribute, USHORT handle);

}  // namespace sys

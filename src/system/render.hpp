// The renderer: turns the in-memory screen into the bytes that bring a real terminal to show it.
// It keeps the terminal's known state (the front grid, cursor and colour) and writes only what
// changed. It does no I/O: the caller sends Terminal.Out in one write.
//
// Apart from glyphs it emits only: CUP, CUF, SGR "0;F;B" and "0", CR, LF, DECAWM (?7) and
// synchronized output (?2026); tty.cpp adds DECKPNM (ESC >) to the entry bytes, and the bell. A
// cell's byte never reaches the terminal as itself unless it is printable ASCII; everything else
// becomes a code page 437 glyph in UTF-8, or '.'.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/vio.hpp"

namespace sys {

constexpr std::uint8_t OUTSIDE_ATTRIBUTE = 0x1F;  // cells of a larger terminal past the screen

struct TerminalState {
    USHORT Rows;       // the terminal's size as last measured
    USHORT Cols;       // (columns)
    bool Utf8;         // glyphs as UTF-8 code page 437; otherwise ASCII and '.'
    bool FrontValid;   // Front is what the terminal shows; false forces a full repaint
    bool ScrollFirst;  // before the next full repaint, push the terminal's lines into
                       // its scrollback rather than painting over them
    bool NoticeShown;  // the too-small notice is on the terminal
    std::array<Cell, SCREEN_CELLS> Front;  // the terminal's copy of Screen.Cells
    int CursorRow;                         // where the terminal's cursor is; -1 unknown
    int CursorCol;                         // presumed column; -1 unknown
    bool ColumnExact;  // false after a non-ASCII glyph, which may draw two cells wide
    int Attribute;     // the SGR in force, as a PC attribute; -1 unknown
    std::string Out;   // bytes encoded and not yet written
};

extern TerminalState Terminal;

// Forgets everything known about the terminal: the next frame is a full repaint, after pushing
// the terminal's lines into its scrollback.
void ResetTerminal(USHORT rows, USHORT cols, bool utf8);

// Appends value in decimal.
void AppendDecimal(std::string& out, std::uint64_t value);

// The bytes that show a cell's byte: its glyph, never a control.
std::string_view GlyphOf(std::uint8_t byte, bool utf8);

// Appends the SGR sequence for a PC attribute: "ESC[0;F;Bm".
void AppendSgr(std::string& out, std::uint8_t attribute);

// The one-line notice shown instead of a page on a terminal smaller than the screen.
std::string SizeNotice(USHORT rows, USHORT cols);

// Appends to Terminal.Out the frame that brings the terminal from Front to Screen.Cells, wrapped
// in synchronized output, the cursor left at its resting cell. Appends nothing when nothing
// changed.
void EncodeFrame();

// Appends the bytes that hand the terminal back: colours reset, autowrap on, the cursor on the
// first row below the page (or a line feed past it on a terminal with no row to spare).
void EncodeExit();

// Appends the bytes that take the terminal on entry (autowrap off).
void EncodeEntry();

}  // namespace sys

// The renderer: turns the in-memory screen into the bytes that bring a real terminal to show it.
// It keeps the terminal's known state (the front grid, cursor and colour) and writes only what
// changed. It does no I/O: the caller sends Terminal.Out in one write. Its memory does not grow
// with the terminal: it paints the 80 x 25 page and erases what lies around it, and Terminal.Out
// is reserved once, at start, for the largest frame.
//
// Apart from glyphs it emits only: CUP, CUF, CHA, SGR "0;F;B" and "0", EL and ED (to the end of the
// line and of the screen, "ESC[K" and "ESC[J", which erase in the colours in force), CR, LF,
// DECAWM (?7) and synchronized output (?2026), and in the first full repaint one cursor position
// report (CSI 6 n) to measure ambiguous widths; tty.cpp adds DECKPNM (ESC >) to the entry bytes,
// and the bell. A cell's byte never reaches the terminal as itself unless it is printable ASCII;
// everything else becomes a code page 437 glyph in UTF-8, or '.'. A text cell's character goes out
// in UTF-8 (a two-cell one drawn once for both its cells), or without UTF-8 as the cell's byte; it
// is never a control.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/utf8.hpp"
#include "system/vio.hpp"

namespace sys {

constexpr std::uint8_t OUTSIDE_ATTRIBUTE = 0x1F;  // cells of a larger terminal past the screen

// Where the question of the ambiguous width is asked: the report names the row (CSI 2 ; col R),
// and no key's sequence starts with a 2 there (modified F1 to F4 send CSI 1 ; m P to S).
constexpr int AMBIGUOUS_PROBE_ROW = 1;
// The probe's character (a box-drawing line, ambiguous like the glyphs it stands for) and the
// question.
constexpr std::string_view AMBIGUOUS_PROBE = "\xE2\x94\x82\x1b[6n";

// The longest size notice, and the most bytes the exit takes.
constexpr std::size_t NOTICE_MAX = 64;
constexpr std::size_t EXIT_BYTES_MAX = 512;

// The most bytes one encoding appends before the caller writes them: a full repaint after a
// scroll into the scrollback (a line feed for each of up to 65535 rows), or the page's every cell
// changed (a move, a colour and a glyph each), then the exit bytes.
constexpr std::size_t CUP_MAX = sizeof "\x1b[65535;65535H" - 1;
constexpr std::size_t SGR_MAX = sizeof "\x1b[0;97;107m" - 1;
constexpr std::size_t GLYPH_MAX = UTF8_MAX;  // a text cell's character; code page 437 takes 3
constexpr std::size_t OUTPUT_CAPACITY =
    CUP_MAX + 65535 + SCREEN_CELLS * (CUP_MAX + SGR_MAX + GLYPH_MAX) +
    SCREEN_ROWS * (CUP_MAX + SGR_MAX + 8) + 1024 + EXIT_BYTES_MAX;

struct TerminalState {
    USHORT Rows;         // the terminal's size as last measured
    USHORT Cols;         // (columns)
    bool Utf8;           // glyphs as UTF-8 code page 437; otherwise ASCII and '.'
    bool AmbiguousWide;  // the terminal draws East Asian ambiguous-width characters two cells
                         // wide: those glyphs show as '.', as where there is no UTF-8
    bool FrontValid;     // Front is what the terminal shows; false forces a full repaint
    bool ScrollFirst;    // before the next full repaint, push the terminal's lines into
                         // its scrollback rather than painting over them
    bool NoticeShown;    // the too-small notice is on the terminal
    bool AskWidth;       // the next full repaint first asks how an ambiguous character is drawn
    std::array<Cell, SCREEN_CELLS> Front;          // the terminal's copy of Screen.Cells
    std::array<char32_t, SCREEN_CELLS> FrontText;  // and of Screen.Text, for its TEXT_CELLs
    int CursorRow;                                 // where the terminal's cursor is; -1 unknown
    int CursorCol;                                 // presumed column; -1 unknown
    bool ColumnExact;  // false after a non-ASCII glyph, which may draw two cells wide
    bool AfterText;    // a text cell was the last written: the terminal may have drawn it in
                       // another width than the table, so the next cell needs an absolute move
    bool GlyphsMoved;  // a glyph of more than a byte was written on the cursor's row since its
                       // last absolute move: the terminal may have drawn it in another width, so
                       // the row's tail needs an absolute move
    int Attribute;     // the SGR in force, as a PC attribute; -1 unknown
    std::string Out;   // bytes encoded and not yet written
};

extern TerminalState Terminal;

// Forgets everything known about the terminal: the next frame is a full repaint, after pushing
// the terminal's lines into its scrollback.
void ResetTerminal(USHORT rows, USHORT cols, bool utf8);

// Appends value in decimal.
void AppendDecimal(std::string& out, std::uint64_t value);

// The bytes that show a cell's byte: its glyph, never a control. Where ambiguousWide, the glyphs
// of East Asian ambiguous width, which such a terminal draws two cells wide, show as '.'.
std::string_view GlyphOf(std::uint8_t byte, bool utf8, bool ambiguousWide = false);

// Appends the SGR sequence for a PC attribute: "ESC[0;F;Bm".
void AppendSgr(std::string& out, std::uint8_t attribute);

// Writes to text (room for NOTICE_MAX) the one-line notice shown instead of a page on a terminal
// smaller than the screen, in the longest of its forms that fits cols, and returns its length.
// Only when even the shortest is too wide is it cut.
std::size_t SizeNotice(USHORT rows, USHORT cols, char* text);

// Appends to Terminal.Out the frame that brings the terminal from Front to Screen.Cells, wrapped
// in synchronized output, the cursor left at its resting cell. Appends nothing when nothing
// changed.
void EncodeFrame();

// Writes to bytes (room for EXIT_BYTES_MAX) the bytes that hand a terminal of rows x cols back,
// and returns their count: the terminal's own colours, every cell that is not the page erased
// in them, autowrap on, the cursor on the first row below the page (or a line feed past it on a
// terminal with no row to spare, and that new row erased). When only the notice was up, the whole
// screen is erased and the cursor left at the top-left. They depend on the size alone, so they can
// be made ahead, for an ending that cannot encode (a fatal signal's handler): no allocation, no
// state.
std::size_t ExitBytes(USHORT rows, USHORT cols, char* bytes);

// Writes to bytes (room for EXIT_BYTES_MAX) the part of the exit bytes that moves and draws
// nothing: the end of a frame, the terminal's own colours, autowrap on; returns their count. For
// a terminal that is no longer ours to draw on, but whose shell should find it as it was.
std::size_t ModeExitBytes(char* bytes);

// Appends ExitBytes for the terminal's size to Terminal.Out and notes where that leaves it.
void EncodeExit();

// The first place at or after at where the encoded bytes may be cut, so that what follows them
// starts afresh: not inside an escape sequence or a UTF-8 character. length when there is none.
std::size_t FrameCutAt(const char* bytes, std::size_t length, std::size_t at);

// Appends the bytes that take the terminal on entry (autowrap off).
void EncodeEntry();

}  // namespace sys

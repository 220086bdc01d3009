// Frame encoding: glyphs, colours and the diff of the screen against the terminal's known state.
#include "system/render.hpp"

#include <algorithm>
#include <iterator>

#include "system/cp437.hpp"
#include "system/decimal.hpp"
#include "system/utf8.hpp"

namespace sys {

// The output buffer is taken once, at start, before the file and long before the terminal: no
// frame needs more, so nothing is allocated while the terminal is in raw mode.
TerminalState Terminal = [] {
    TerminalState t{};
    t.Out.reserve(OUTPUT_CAPACITY);
    return t;
}();

namespace {

struct Glyph {
    char Bytes[3];
    std::uint8_t Length;
};

constexpr Glyph Utf8Glyph(char16_t cp) {
    Glyph g{};
    char bytes[UTF8_MAX] = {};
    g.Length = static_cast<std::uint8_t>(EncodeUtf8(cp, bytes));
    for (std::size_t i = 0; i < sizeof g.Bytes; ++i)
        g.Bytes[i] = bytes[i];
    return g;
}

struct GlyphTables {
    std::array<Glyph, 256> Utf8;
    std::array<Glyph, 256> Ascii;
    std::array<Glyph, 256> Utf8Narrow;  // Utf8 with the ambiguous-width glyphs as '.'
};

constexpr GlyphTables MakeGlyphs() {
    GlyphTables t{};
    for (int b = 0; b < 256; ++b) {
        t.Utf8[static_cast<std::size_t>(b)] = Utf8Glyph(CP437[b]);
        // Without UTF-8 only printable ASCII is safe: 0x80-0x9F are C1 controls on 8-bit
        // terminals, and the rest mean different things in every other code page.
        const char c = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        t.Ascii[static_cast<std::size_t>(b)] = Glyph{{c, 0, 0}, 1};
        t.Utf8Narrow[static_cast<std::size_t>(b)] = IsAmbiguousGlyph(static_cast<unsigned>(b))
                                                        ? Glyph{{'.', 0, 0}, 1}
                                                        : t.Utf8[static_cast<std::size_t>(b)];
    }
    return t;
}

constexpr GlyphTables GLYPHS = MakeGlyphs();

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The size notice's forms, longest first; the first that fits the terminal's width is shown.
// '#' stands for the terminal's size, "COLS x ROWS".
constexpr std::string_view NOTICE_FORMS[] = {
    "TARVOLE needs 80 x 25; the terminal is #. ESC quits.",
    "Needs 80 x 25; the terminal is #. ESC quits.",
    "Needs 80 x 25; it is #. ESC quits.",
    "Needs 80 x 25. ESC quits.",
    "Needs 80 x 25",
    "80 x 25",
};
static_assert(NOTICE_FORMS[0].size() - 1 + sizeof "65535 x 65535" - 1 <= NOTICE_MAX);

// Erases from the cursor to the end of its line, and to the end of the screen, in the colours in
// force (terminals erase with the current background).
constexpr std::string_view ERASE_LINE = "\x1b[K";
constexpr std::string_view ERASE_BELOW = "\x1b[J";
constexpr std::string_view DEFAULT_COLOURS = "\x1b[0m";
constexpr std::string_view SYNCHRONIZED_END = "\x1b[?2026l";
constexpr std::string_view AUTOWRAP_ON = "\x1b[?7h";

unsigned Digits(unsigned n) {
    char digits[DECIMAL_DIGITS_MAX];
    return static_cast<unsigned>(DecimalDigits(n, digits));
}

// True when the cell shows as one byte on the terminal.
bool IsAsciiGlyph(const Cell& cell) {
    return GlyphOf(cell.Char, Terminal.Utf8, Terminal.AmbiguousWide).size() == 1 &&
           (cell.Kind == BYTE_CELL || !Terminal.Utf8);
}

// The terminal's cells that the screen's cell at takes: 2 for the first half of a two-cell
// character, 0 for its right half (drawn with the first), 1 for the rest. Where the terminal
// does not take UTF-8 every cell shows its byte, so every cell takes 1.
int CellsOf(std::size_t at) {
    const Cell& cell = Screen.Cells[at];
    if (cell.Kind == BYTE_CELL || !Terminal.Utf8) return 1;
    if (cell.Kind == HALF_CELL) return at % SCREEN_COLS != 0 && CellsOf(at - 1) == 2 ? 0 : 1;
    return at % SCREEN_COLS != SCREEN_COLS - 1 && Screen.Cells[at + 1].Kind == HALF_CELL ? 2 : 1;
}

// Appends a text cell's character; never a control, whatever the cell holds.
void AppendText(std::string& out, char32_t c) {
    if (c < 0xA0 || c > LAST_CODE_POINT || (c >= 0xD800 && c <= 0xDFFF)) {
        out.push_back('?');
        return;
    }
    char bytes[UTF8_MAX];
    out.append(bytes, EncodeUtf8(c, bytes));
}

// Appends text at p; returns the end.
char* Put(char* p, std::string_view text) {
    for (const char c : text)
        *p++ = c;
    return p;
}

// Appends a cursor move to (row, col), from 0, at p; returns the end.
char* PutCup(char* p, int row, int col) {
    p = Put(p, "\x1b[");
    p += DecimalDigits(static_cast<unsigned>(row + 1), p);
    if (col > 0) {
        *p++ = ';';
        p += DecimalDigits(static_cast<unsigned>(col + 1), p);
    }
    *p++ = 'H';
    return p;
}

void AppendCup(std::string& out, int row, int col) {
    char bytes[2 * DECIMAL_DIGITS_MAX + 4];
    out.append(bytes, static_cast<std::size_t>(PutCup(bytes, row, col) - bytes));
}

void AppendCuf(std::string& out, int n) {
    out += "\x1b[";
    if (n > 1) AppendDecimal(out, static_cast<unsigned>(n));
    out.push_back('C');
}

unsigned CufCost(int n) {
    return n <= 0 ? 0 : n == 1 ? 3 : 3 + Digits(static_cast<unsigned>(n));
}

// CHA: to a column of the cursor's row, wherever the cursor is in it.
void AppendCha(std::string& out, int col) {
    out += "\x1b[";
    if (col > 0) AppendDecimal(out, static_cast<unsigned>(col + 1));
    out.push_back('G');
}

unsigned ChaCost(int col) {
    return col > 0 ? 3 + Digits(static_cast<unsigned>(col + 1)) : 3;
}

// Moves the cursor by the shortest of the moves the whitelist allows.
void MoveTo(int row, int col) {
    TerminalState& t = Terminal;
    if (t.CursorRow == row && t.CursorCol == col && t.ColumnExact) return;
    enum class Way { Cup, Cuf, CrCuf, Cha, CrLfCuf };
    Way way = Way::Cup;
    unsigned best = 3 + Digits(static_cast<unsigned>(row + 1)) +
                    (col > 0 ? 1 + Digits(static_cast<unsigned>(col + 1)) : 0);
    if (t.CursorRow == row) {
        if (t.ColumnExact && t.CursorCol >= 0 && col > t.CursorCol &&
            CufCost(col - t.CursorCol) < best) {
            way = Way::Cuf;
            best = CufCost(col - t.CursorCol);
        }
        if (1 + CufCost(col) < best) {
            way = Way::CrCuf;
            best = 1 + CufCost(col);
        }
        if (ChaCost(col) < best) way = Way::Cha;
    } else if (t.CursorRow >= 0 && row == t.CursorRow + 1 && 2 + CufCost(col) < best) {
        // LF moves down without scrolling here: the target row exists, so the cursor is not on
        // the terminal's last row.
        way = Way::CrLfCuf;
    }
    switch (way) {
        case Way::Cup:
            AppendCup(t.Out, row, col);
            break;
        case Way::Cuf:
            AppendCuf(t.Out, col - t.CursorCol);
            break;
        case Way::CrCuf:
            t.Out.push_back('\r');
            if (col > 0) AppendCuf(t.Out, col);
            break;
        case Way::Cha:
            AppendCha(t.Out, col);
            break;
        case Way::CrLfCuf:
            t.Out += "\r\n";
            if (col > 0) AppendCuf(t.Out, col);
            break;
    }
    t.CursorRow = row;
    t.CursorCol = col;
    t.ColumnExact = true;
    t.AfterText = false;
    t.GlyphsMoved = false;
}

// Writes one byte cell at the cursor, which must already be on it.
void PutCell(const Cell& cell) {
    TerminalState& t = Terminal;
    if (t.Attribute != cell.Attribute) {
        AppendSgr(t.Out, cell.Attribute);
        t.Attribute = cell.Attribute;
    }
    const std::string_view g = GlyphOf(cell.Char, t.Utf8, t.AmbiguousWide);
    t.Out.append(g);
    if (g.size() > 1) {
        t.ColumnExact = false;
        t.GlyphsMoved = true;
    }
    // With autowrap off the cursor sticks in the last column, so its column is then unknown.
    t.CursorCol = t.CursorCol + 1 < t.Cols ? t.CursorCol + 1 : -1;
}

// Writes the text or half cell at at at the cursor: its character, taking cells (what CellsOf says:
// 1, or 2 for a two-cell character, which covers its right half too), where the terminal takes
// UTF-8; else, and for a right half on its own, its byte like any cell. Apart from PutCell, which
// every frame runs for thousands of cells.
void PutTextCell(std::size_t at, int cells) {
    TerminalState& t = Terminal;
    const Cell& cell = Screen.Cells[at];
    if (!t.Utf8 || cell.Kind != TEXT_CELL) {
        PutCell(cell);
        return;
    }
    if (t.Attribute != cell.Attribute) {
        AppendSgr(t.Out, cell.Attribute);
        t.Attribute = cell.Attribute;
    }
    AppendText(t.Out, Screen.Text[at]);
    t.ColumnExact = false;
    t.AfterText = true;
    t.CursorCol = t.CursorCol + cells < t.Cols ? t.CursorCol + cells : -1;
}

// Moves to (row, col) unless the cursor is there: a cell right after the last one written needs
// no move, even behind a wide-drawn glyph, unless that was text. A text cell's width comes from
// the program's table, and a terminal of another Unicode version may draw the character in
// another: an absolute move (CHA, CR and CUF, or CUP) puts the next cell where it belongs
// whatever the terminal did. Glyphs are left out: they are the page's thousands of cells, and
// only a row's tail is placed after them (TailStart).
void GoTo(int row, int col) {
    TerminalState& t = Terminal;
    if (!(t.CursorRow == row && t.CursorCol == col) || t.AfterText) MoveTo(row, col);
}

// The first column of the row's tail: the cells after the last one that shows as more than a
// byte. A glyph past ASCII may be drawn in another width than the table's (the Linux console
// draws U+2640 and U+2642 in no cell, other terminals draw other symbols in two), which moves
// the cells written after it; the tail is placed by an absolute move, so that nothing right of
// the row's last such glyph moves.
int TailStart(int row) {
    int col = SCREEN_COLS;
    while (col > 0 && IsAsciiGlyph(Screen.Cells[CellIndex(row, col - 1)]))
        --col;
    return col;
}

// True when a glyph of more than a byte was written on the row since the cursor was last placed
// absolutely. Text has its own move after each cell (AfterText).
bool RowMayHaveMoved(int row) {
    const TerminalState& t = Terminal;
    return t.CursorRow == row && t.GlyphsMoved;
}

void ScrollIntoScrollback() {
    TerminalState& t = Terminal;
    AppendCup(t.Out, t.Rows - 1, 0);
    t.Out.append(t.Rows, '\n');
    t.CursorRow = t.Rows - 1;
    t.CursorCol = 0;
    t.ColumnExact = true;
    t.GlyphsMoved = false;
}

// On the program's own screen, where the paint that follows covers it: the probe's character at
// the start of a row no key's sequence names, and the question where it left the cursor.
void AskWidth() {
    TerminalState& t = Terminal;
    if (t.Rows > AMBIGUOUS_PROBE_ROW && t.Cols >= 3) {
        MoveTo(AMBIGUOUS_PROBE_ROW, 0);
        t.Out.append(AMBIGUOUS_PROBE);
        t.CursorCol = -1;
        t.ColumnExact = false;
    }
    t.AskWidth = false;
}

// Sets the colours for an erase of the surround, unless they are in force.
void UseSurroundColours() {
    TerminalState& t = Terminal;
    if (t.Attribute != OUTSIDE_ATTRIBUTE) {
        AppendSgr(t.Out, OUTSIDE_ATTRIBUTE);
        t.Attribute = OUTSIDE_ATTRIBUTE;
    }
}

// The page cell by cell; what a larger terminal has around it is erased blue, a line's rest and
// the rows below at a time, so a frame costs the same on any terminal.
void PaintEverything() {
    TerminalState& t = Terminal;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        MoveTo(r, 0);
        int tail = -1;  // found once the row has a glyph of more than a byte
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const std::size_t at = CellIndex(r, c);
            const Cell& cell = Screen.Cells[at];
            if (t.AfterText) [[unlikely]] {
                if (CellsOf(at) > 0) GoTo(r, c);
            }
            if (RowMayHaveMoved(r)) [[unlikely]] {
                if (tail < 0) tail = TailStart(r);
                if (c == tail) MoveTo(r, c);
            }
            if (cell.Kind == BYTE_CELL) [[likely]] {
                PutCell(cell);
            } else if (const int cells = CellsOf(at); cells > 0) {
                PutTextCell(at, cells);
            }
        }
        if (t.Cols > SCREEN_COLS) {
            UseSurroundColours();
            t.Out.append(ERASE_LINE);
        }
    }
    if (t.Rows > SCREEN_ROWS) {
        MoveTo(SCREEN_ROWS, 0);
        UseSurroundColours();
        t.Out.append(ERASE_BELOW);
    }
    t.Front = Screen.Cells;
    t.FrontText = Screen.Text;
    t.FrontValid = true;
}

// The whole terminal erased blue, and the notice in the middle of it.
void PaintNotice() {
    TerminalState& t = Terminal;
    char notice[NOTICE_MAX];
    const std::size_t length = SizeNotice(t.Rows, t.Cols, notice);
    MoveTo(0, 0);
    UseSurroundColours();
    t.Out.append(ERASE_BELOW);
    MoveTo(t.Rows / 2, (t.Cols - static_cast<int>(length)) / 2);
    for (std::size_t k = 0; k < length; ++k)
        PutCell(Cell{static_cast<std::uint8_t>(notice[k]), OUTSIDE_ATTRIBUTE});
    t.NoticeShown = true;
}

// Writes the changed text cell at (row, col); a two-cell character is written whole, from its
// first half, whichever half changed. Returns the last column it wrote.
int PaintTextChange(int row, int col) {
    TerminalState& t = Terminal;
    auto at = CellIndex(row, col);
    int cells = CellsOf(at);
    if (cells == 0) {
        --at;
        --col;
        cells = 2;
    }
    GoTo(row, col);
    PutTextCell(at, cells);
    t.Front[at] = Screen.Cells[at];
    t.FrontText[at] = Screen.Text[at];
    if (cells == 2) t.Front[at + 1] = Screen.Cells[at + 1];
    return col + (cells == 2 ? 1 : 0);
}

// Writes the row's tail whole after an absolute move, changed or not: a glyph written before it
// in another width may have drawn over it. Its cells are one byte each.
void RewriteTail(int row, int tail) {
    TerminalState& t = Terminal;
    MoveTo(row, tail);
    for (int c = tail; c < SCREEN_COLS; ++c) {
        const auto at = CellIndex(row, c);
        PutCell(Screen.Cells[at]);
        t.Front[at] = Screen.Cells[at];
    }
}

// Writes the cells that differ from the front grid, bridging short gaps by rewriting the
// unchanged cells between when that is cheaper than a cursor move. A row where a glyph of more
// than a byte was written gets its tail rewritten.
void PaintChanges() {
    TerminalState& t = Terminal;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        int tail = -1;
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const auto at = CellIndex(r, c);
            const Cell& cell = Screen.Cells[at];
            if (RowMayHaveMoved(r)) [[unlikely]] {
                if (tail < 0) tail = TailStart(r);
                if (c == tail) {
                    RewriteTail(r, tail);
                    break;
                }
            }
            if (cell == t.Front[at] &&
                (cell.Kind != TEXT_CELL || Screen.Text[at] == t.FrontText[at])) {
                continue;
            }
            if (cell.Kind != BYTE_CELL) [[unlikely]] {
                c = PaintTextChange(r, c);
                continue;
            }
            if (t.CursorRow == r && t.ColumnExact && t.CursorCol >= 0 && t.CursorCol < c) {
                const int gap = c - t.CursorCol;
                bool bridge = static_cast<unsigned>(gap) <= CufCost(gap);
                for (int g = t.CursorCol; bridge && g < c; ++g) {
                    const Cell& same = Screen.Cells[CellIndex(r, g)];
                    bridge = same.Attribute == t.Attribute && IsAsciiGlyph(same);
                }
                for (int g = t.CursorCol; bridge && g < c; ++g) {
                    PutCell(Screen.Cells[CellIndex(r, g)]);
                }
            }
            GoTo(r, c);
            PutCell(cell);
            t.Front[at] = cell;
        }
    }
}

}  // namespace

void ResetTerminal(USHORT rows, USHORT cols, bool utf8) {
    TerminalState& t = Terminal;
    t.Rows = rows;
    t.Cols = cols;
    t.Utf8 = utf8;
    t.AmbiguousWide = false;
    t.FrontValid = false;
    t.ScrollFirst = true;
    t.NoticeShown = false;
    t.AskWidth = false;
    t.Front.fill(Cell{0, 0});
    t.FrontText.fill(0);
    t.CursorRow = -1;
    t.CursorCol = -1;
    t.ColumnExact = false;
    t.AfterText = false;
    t.GlyphsMoved = false;
    t.Attribute = -1;
    t.Out.clear();
    t.Out.reserve(OUTPUT_CAPACITY);  // already there but in tests that start afresh
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    char digits[DECIMAL_DIGITS_MAX];
    out.append(digits, DecimalDigits(value, digits));
}

std::string_view GlyphOf(std::uint8_t byte, bool utf8, bool ambiguousWide) {
    const Glyph& g = !utf8           ? GLYPHS.Ascii[byte]
                     : ambiguousWide ? GLYPHS.Utf8Narrow[byte]
                                     : GLYPHS.Utf8[byte];
    return {g.Bytes, g.Length};
}

void AppendSgr(std::string& out, std::uint8_t attribute) {
    const int fg = ANSI_OF_PC[attribute & 7];
    const int bg = ANSI_OF_PC[(attribute >> 4) & 7];
    out += "\x1b[0;";
    AppendDecimal(out, static_cast<unsigned>(((attribute & 0x08) != 0 ? 90 : 30) + fg));
    out.push_back(';');
    AppendDecimal(out, static_cast<unsigned>(((attribute & 0x80) != 0 ? 100 : 40) + bg));
    out.push_back('m');
}

std::size_t SizeNotice(USHORT rows, USHORT cols, char* text) {
    char size[NOTICE_MAX];
    char* end = size + DecimalDigits(cols, size);
    end = Put(end, " x ");
    end += DecimalDigits(rows, end);
    const std::string_view terminal(size, static_cast<std::size_t>(end - size));
    for (const std::string_view form : NOTICE_FORMS) {
        const std::size_t mark = form.find('#');
        const std::size_t length =
            mark == std::string_view::npos ? form.size() : form.size() - 1 + terminal.size();
        if (length > cols && form != NOTICE_FORMS[std::size(NOTICE_FORMS) - 1]) continue;
        char* p = text;
        if (mark == std::string_view::npos) {
            p = Put(p, form);
        } else {
            p = Put(Put(Put(p, form.substr(0, mark)), terminal), form.substr(mark + 1));
        }
        // Only the shortest form is ever cut, on a terminal narrower than it.
        return std::min<std::size_t>(static_cast<std::size_t>(p - text), cols);
    }
    return 0;
}

void EncodeFrame() {
    TerminalState& t = Terminal;
    if (t.Rows == 0 || t.Cols == 0) return;
    const bool fits = t.Rows >= SCREEN_ROWS && t.Cols >= SCREEN_COLS;
    if (!fits && t.NoticeShown) return;
    const std::size_t start = t.Out.size();
    t.Out += "\x1b[?2026h";
    const std::size_t body = t.Out.size();
    if (!t.FrontValid || !fits) {
        if (t.ScrollFirst) ScrollIntoScrollback();
        t.ScrollFirst = false;
        if (t.AskWidth) AskWidth();
        if (fits) {
            PaintEverything();
        } else {
            PaintNotice();
        }
    } else {
        PaintChanges();
    }
    if (t.Out.size() == body) {
        t.Out.resize(start);
        return;
    }
    // The cursor rests on a cell that never holds text: the header's last blank, or the
    // terminal's top-right corner when only the notice is up.
    MoveTo(0, fits ? SCREEN_COLS - 1 : t.Cols - 1);
    t.Out += SYNCHRONIZED_END;
}

std::size_t FrameCutAt(const char* bytes, std::size_t length, std::size_t at) {
    const auto byte = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The sequences written are short, and no byte of one but the first is ESC: only the last
    // ESC close before can be the start of one that at is inside.
    constexpr std::size_t SEQUENCE_MAX = 32;
    for (std::size_t k = at; k > 0 && at - k < SEQUENCE_MAX; --k) {
        if (byte(k - 1) != 0x1B) continue;
        std::size_t end = k + 1;  // past ESC and the byte after it
        if (k < length && byte(k) == '[') {
            while (end < length && (byte(end) < 0x40 || byte(end) > 0x7E))
                ++end;
            ++end;  // the final byte
        }
        if (end > at) return std::min(end, length);
        break;
    }
    while (at < length && (byte(at) & 0xC0) == 0x80)
        ++at;
    return at;
}

void EncodeEntry() {
    Terminal.Out += "\x1b[?7l";
}

std::size_t ExitBytes(USHORT rows, USHORT cols, char* bytes) {
    char* p = Put(bytes, DEFAULT_COLOURS);
    if (rows < SCREEN_ROWS || cols < SCREEN_COLS) {
        // Only the notice was up: nothing of it is worth keeping.
        p = Put(PutCup(p, 0, 0), ERASE_BELOW);
    } else {
        // The page stays; everything around it goes back to the terminal's own colours, so the
        // shell's next lines are not drawn on blue.
        if (cols > SCREEN_COLS) {
            for (int r = 0; r < SCREEN_ROWS; ++r)
                p = Put(PutCup(p, r, SCREEN_COLS), ERASE_LINE);
        }
        if (rows > SCREEN_ROWS) {
            p = Put(PutCup(p, SCREEN_ROWS, 0), ERASE_BELOW);  // the prompt starts there
        } else {
            // No row to spare below the page: a line feed on the last row makes one. It is erased
            // too: an emulator that keeps rows from before a shrink may bring one back blue.
            p = Put(Put(PutCup(p, rows - 1, 0), "\n"), ERASE_LINE);
        }
    }
    p = Put(p, AUTOWRAP_ON);
    return static_cast<std::size_t>(p - bytes);
}

std::size_t ModeExitBytes(char* bytes) {
    char* p = Put(Put(Put(bytes, SYNCHRONIZED_END), DEFAULT_COLOURS), AUTOWRAP_ON);
    return static_cast<std::size_t>(p - bytes);
}

void EncodeExit() {
    TerminalState& t = Terminal;
    char bytes[EXIT_BYTES_MAX];
    t.Out.append(bytes, ExitBytes(t.Rows, t.Cols, bytes));
    const bool fits = t.Rows >= SCREEN_ROWS && t.Cols >= SCREEN_COLS;
    t.Attribute = -1;
    t.CursorRow = !fits ? 0 : t.Rows > SCREEN_ROWS ? SCREEN_ROWS : t.Rows - 1;
    t.CursorCol = 0;
    t.ColumnExact = true;
    t.AfterText = false;
    t.GlyphsMoved = false;
}

}  // namespace sys

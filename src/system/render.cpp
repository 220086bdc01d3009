// Frame encoding: glyphs, colours and the diff of the screen against the terminal's known state.
#include "system/render.hpp"

#include <algorithm>

#include "system/decimal.hpp"

namespace sys {

TerminalState Terminal;

namespace {

// Code page 437 as the PC screen drew it; 0x00 is a blank, 0xFF the no-break space.
constexpr char16_t CP437[257] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    u" !\"#$%&'()*+,-./0123456789:;<=>?"
    u"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

struct Glyph {
    char Bytes[3];
    std::uint8_t Length;
};

constexpr Glyph Utf8Glyph(char16_t cp) {
    Glyph g{};
    if (cp < 0x80) {
        g.Bytes[0] = static_cast<char>(cp);
        g.Length = 1;
    } else if (cp < 0x800) {
        g.Bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        g.Bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        g.Length = 2;
    } else {
        g.Bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        g.Bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        g.Bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        g.Length = 3;
    }
    return g;
}

struct GlyphTables {
    std::array<Glyph, 256> Utf8;
    std::array<Glyph, 256> Ascii;
};

constexpr GlyphTables MakeGlyphs() {
    GlyphTables t{};
    for (int b = 0; b < 256; ++b) {
        t.Utf8[static_cast<std::size_t>(b)] = Utf8Glyph(CP437[b]);
        // Without UTF-8 only printable ASCII is safe: 0x80-0x9F are C1 controls on 8-bit
        // terminals, and the rest mean different things in every other code page.
        const char c = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        t.Ascii[static_cast<std::size_t>(b)] = Glyph{{c, 0, 0}, 1};
    }
    return t;
}

constexpr GlyphTables GLYPHS = MakeGlyphs();
static_assert(CP437[256] == 0, "the code page table has exactly 256 glyphs");

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr Cell OUTSIDE_CELL{' ', OUTSIDE_ATTRIBUTE};

unsigned Digits(unsigned n) {
    char digits[DECIMAL_DIGITS_MAX];
    return static_cast<unsigned>(DecimalDigits(n, digits));
}

bool IsAsciiGlyph(const Cell& cell) {
    return GlyphOf(cell.Char, Terminal.Utf8).size() == 1;
}

void AppendCup(std::string& out, int row, int col) {
    out += "\x1b[";
    AppendDecimal(out, static_cast<unsigned>(row + 1));
    if (col > 0) {
        out.push_back(';');
        AppendDecimal(out, static_cast<unsigned>(col + 1));
    }
    out.push_back('H');
}

void AppendCuf(std::string& out, int n) {
    out += "\x1b[";
    if (n > 1) AppendDecimal(out, static_cast<unsigned>(n));
    out.push_back('C');
}

unsigned CufCost(int n) {
    return n <= 0 ? 0 : n == 1 ? 3 : 3 + Digits(static_cast<unsigned>(n));
}

// Moves the cursor by the shortest of the moves the whitelist allows.
void MoveTo(int row, int col) {
    TerminalState& t = Terminal;
    if (t.CursorRow == row && t.CursorCol == col && t.ColumnExact) return;
    enum class Way { Cup, Cuf, CrCuf, CrLfCuf };
    Way way = Way::Cup;
    unsigned best = 3 + Digits(static_cast<unsigned>(row + 1)) +
                    (col > 0 ? 1 + Digits(static_cast<unsigned>(col + 1)) : 0);
    if (t.CursorRow == row) {
        if (t.ColumnExact && t.CursorCol >= 0 && col > t.CursorCol &&
            CufCost(col - t.CursorCol) < best) {
            way = Way::Cuf;
            best = CufCost(col - t.CursorCol);
        }
        if (1 + CufCost(col) < best) way = Way::CrCuf;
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
        case Way::CrLfCuf:
            t.Out += "\r\n";
            if (col > 0) AppendCuf(t.Out, col);
            break;
    }
    t.CursorRow = row;
    t.CursorCol = col;
    t.ColumnExact = true;
}

// Writes one cell at the cursor, which must already be on it.
void PutCell(const Cell& cell) {
    TerminalState& t = Terminal;
    if (t.Attribute != cell.Attribute) {
        AppendSgr(t.Out, cell.Attribute);
        t.Attribute = cell.Attribute;
    }
    const std::string_view g = GlyphOf(cell.Char, t.Utf8);
    t.Out.append(g);
    if (g.size() > 1) t.ColumnExact = false;
    // With autowrap off the cursor sticks in the last column, so its column is then unknown.
    t.CursorCol = t.CursorCol + 1 < t.Cols ? t.CursorCol + 1 : -1;
}

void PutCellAt(int row, int col, const Cell& cell) {
    TerminalState& t = Terminal;
    // A cell right after the last one written needs no move, even behind a wide-drawn glyph.
    if (!(t.CursorRow == row && t.CursorCol == col)) MoveTo(row, col);
    PutCell(cell);
}

void ScrollIntoScrollback() {
    TerminalState& t = Terminal;
    AppendCup(t.Out, t.Rows - 1, 0);
    t.Out.append(t.Rows, '\n');
    t.CursorRow = t.Rows - 1;
    t.CursorCol = 0;
    t.ColumnExact = true;
}

void PaintEverything() {
    TerminalState& t = Terminal;
    for (int r = 0; r < t.Rows; ++r) {
        MoveTo(r, 0);
        for (int c = 0; c < t.Cols; ++c) {
            const bool inside = r < SCREEN_ROWS && c < SCREEN_COLS;
            PutCell(inside ? Screen.Cells[CellIndex(r, c)] : OUTSIDE_CELL);
        }
    }
    t.Front = Screen.Cells;
    t.FrontValid = true;
}

void PaintNotice() {
    TerminalState& t = Terminal;
    const std::string notice = SizeNotice(t.Rows, t.Cols);
    const int noticeRow = t.Rows / 2;
    const int noticeCol = (t.Cols - static_cast<int>(notice.size())) / 2;
    for (int r = 0; r < t.Rows; ++r) {
        MoveTo(r, 0);
        for (int c = 0; c < t.Cols; ++c) {
            Cell cell = OUTSIDE_CELL;
            const int k = c - noticeCol;
            if (r == noticeRow && k >= 0 && k < static_cast<int>(notice.size())) {
                cell.Char = static_cast<std::uint8_t>(notice[static_cast<std::size_t>(k)]);
            }
            PutCell(cell);
        }
    }
    t.NoticeShown = true;
}

// Writes the cells that differ from the front grid, bridging short gaps by rewriting the
// unchanged cells between when that is cheaper than a cursor move.
void PaintChanges() {
    TerminalState& t = Terminal;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const auto at = CellIndex(r, c);
            const Cell& cell = Screen.Cells[at];
            if (cell == t.Front[at]) continue;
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
            PutCellAt(r, c, cell);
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
    t.FrontValid = false;
    t.ScrollFirst = true;
    t.NoticeShown = false;
    t.Front.fill(Cell{0, 0});
    t.CursorRow = -1;
    t.CursorCol = -1;
    t.ColumnExact = false;
    t.Attribute = -1;
    t.Out.clear();
    t.Out.reserve(1 << 16);
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    char digits[DECIMAL_DIGITS_MAX];
    out.append(digits, DecimalDigits(value, digits));
}

std::string_view GlyphOf(std::uint8_t byte, bool utf8) {
    const Glyph& g = utf8 ? GLYPHS.Utf8[byte] : GLYPHS.Ascii[byte];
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

std::string SizeNotice(USHORT rows, USHORT cols) {
    std::string s = "TARVOLE needs 80 x 25; the terminal is ";
    AppendDecimal(s, cols);
    s += " x ";
    AppendDecimal(s, rows);
    if (s.size() > cols) s.resize(cols);
    return s;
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
    t.Out += "\x1b[?2026l";
}

void EncodeEntry() {
    Terminal.Out += "\x1b[?7l";
}

void EncodeExit() {
    TerminalState& t = Terminal;
    t.Out += "\x1b[0m\x1b[?7h";
    t.Attribute = -1;
    if (t.Rows > SCREEN_ROWS) {
        AppendCup(t.Out, SCREEN_ROWS, 0);
        t.CursorRow = SCREEN_ROWS;
    } else if (t.Rows > 0) {
        // No row to spare below the page: a line feed on the last row makes one.
        AppendCup(t.Out, t.Rows - 1, 0);
        t.Out.push_back('\n');
        t.CursorRow = t.Rows - 1;
    }
    t.CursorCol = 0;
    t.ColumnExact = true;
}

}  // namespace sys

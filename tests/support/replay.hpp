// A tiny terminal for tests: it interprets exactly the controls the program may emit (CUP, CUF,
// CHA, SGR "0;F;B" and "0", EL and ED to the end, CR, LF, BEL, ?7, ?2026, DECKPNM and the Linux
// console's bell settings) and records anything else as a violation, so replaying the output both
// checks the whitelist and shows what a terminal would display. Erases fill with blanks in the
// colours in force, as terminals do (back colour erase). Like a terminal it draws a wide
// character (CJK) over two cells and blanks the other half of one when either half is written
// over; a character that takes no cell of its own (a combining mark) or none at all (a control)
// is a violation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// The right half of a two-cell glyph drawn in the cell before.
constexpr char32_t COVERED = 0;

// The colours after SGR 0: the terminal's own, which no PC attribute names.
constexpr int DEFAULT_COLOURS = 0x100;

struct ReplayCell {
    char32_t Glyph = U' ';  // COVERED for the right half of a two-cell glyph
    int Attribute = -1;     // PC attribute of the SGR in force when it was written or erased
                            // (DEFAULT_COLOURS after SGR 0); -1 never written
};

class Replay {
  public:
    Replay(int rows, int cols);

    // Interprets bytes; may be called with any split of a stream.
    void Feed(std::string_view bytes);

    const ReplayCell& At(int row, int col) const {
        return cells_[static_cast<std::size_t>(row * cols_ + col)];
    }
    // The glyphs of a row as UTF-8, from column from for count columns (the right half of a
    // two-cell glyph adds nothing).
    std::string Text(int row, int from = 0, int count = -1) const;

    int Row() const { return row_; }
    int Col() const { return col_; }
    int Bells() const { return bells_; }
    int PositionQueries() const { return positionQueries_; }  // CSI 6 n, answered by nobody
    int Scrolls() const { return scrolls_; }
    bool Autowrap() const { return autowrap_; }
    bool SyncOpen() const { return sync_; }
    // Between sequences and characters: the bytes so far end none half-way.
    bool Between() const { return pending_.empty(); }
    bool KeypadNumeric() const { return keypadNumeric_; }
    int Attribute() const { return attribute_; }
    const std::vector<std::string>& Violations() const { return violations_; }

    // How many cells the terminal draws a glyph in: the program's own table unless set, as a
    // terminal that disagrees with it (another Unicode version, East Asian ambiguous characters
    // drawn wide) would.
    void DrawWidths(std::function<int(char32_t)> width) { width_ = std::move(width); }

    // From now on a line feed on the last row brings in a row of stale cells rather than an
    // erased one, as an emulator does that keeps rows from before a shrink (Ghostty's engine).
    void ScrollBringsBack(ReplayCell stale) {
        stale_ = stale;
        bringBack_ = true;
    }

  private:
    void Control(std::string_view sequence);
    void Put(char32_t glyph);
    void Erase(int row, int fromCol);  // row from fromCol to its end

    int rows_;
    int cols_;
    std::vector<ReplayCell> cells_;
    int row_ = 0;
    int col_ = 0;
    int attribute_ = -1;
    bool autowrap_ = true;
    bool sync_ = false;
    bool keypadNumeric_ = false;  // ESC > was seen; a real terminal's state before is unknown
    int bells_ = 0;
    int positionQueries_ = 0;
    int scrolls_ = 0;
    bool bringBack_ = false;
    std::function<int(char32_t)> width_;
    ReplayCell stale_;
    std::string pending_;  // an unfinished escape sequence or UTF-8 character
    std::vector<std::string> violations_;
};

// The UTF-8 bytes of one code point.
std::string Utf8(char32_t cp);

// For DrawWidths: a terminal whose widths disagree with the program's table on every character
// past ASCII (narrow ones drawn wide, wide ones narrow), as terminals of other Unicode versions do
// on some.
int DisagreeingWidth(char32_t c);

}  // namespace support

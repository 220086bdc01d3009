// libvterm (the engine of Neovim's terminal) as the judge of what the program draws: bytes fed in
// any split come out as the cells a real terminal shows, each with its characters, width and
// colours, erased cells told apart from written ones, and the cursor, the modes and the bells.
// Test-only: nothing of the program links it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace support {

// A colour as a terminal keeps it: a palette index (0-255), DEFAULT_COLOUR for the terminal's own
// (after SGR 0), or RGB_COLOUR + 0xRRGGBB for a direct colour.
constexpr int DEFAULT_COLOUR = -1;
constexpr int RGB_COLOUR = 0x1000000;

struct EngineCell {
    std::string Chars;  // UTF-8; empty when the cell was erased or never written
    int Width = 1;      // 2 for a two-cell character, 0 for the cell it covers
    int Fg = DEFAULT_COLOUR;
    int Bg = DEFAULT_COLOUR;
    bool Erased() const { return Chars.empty() && Width == 1; }
};

// The palette index that an ANSI colour SGR (30-37, 90-97, 40-47, 100-107) selects.
int PaletteOfSgr(int sgr);

class VtermScreen {
  public:
    VtermScreen(int rows, int cols);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void Feed(std::string_view bytes);
    void Resize(int rows, int cols);  // the window changed size

    EngineCell At(int row, int col) const;
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    int CursorRow() const;
    int CursorCol() const;
    bool CursorVisible() const { return cursorVisible_; }
    // Whether a character written in the last column wraps to the next row. libvterm keeps the
    // mode to itself, so this replays everything fed so far into a second engine and writes there.
    bool Autowrap() const;
    // Whether the keypad sends application sequences (ESC =) rather than digits (ESC >): asks the
    // engine what it would send for the keypad's 0.
    bool KeypadApplication() const;
    int Bells() const { return bells_; }
    int Scrolls() const { return scrolls_; }  // lines pushed up off the top into the scrollback

  private:
    friend struct VtermCallbacks;

    VTerm* vt_;
    VTermScreen* screen_;
    int rows_;
    int cols_;
    int firstRows_;
    int firstCols_;
    bool cursorVisible_ = true;
    int bells_ = 0;
    int scrolls_ = 0;
    // Everything fed, and the resizes between (a size and no bytes), for Autowrap's replay.
    std::vector<std::pair<std::string, std::pair<int, int>>> log_;
};

}  // namespace support

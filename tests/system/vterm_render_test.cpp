// Frames and endings as a real terminal engine shows them: the program's bytes fed to libvterm,
// and every cell it shows compared with the screen (character, width, both colours, erased cells
// included), with the cursor, autowrap, the keypad and the bells.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "support/screens.hpp"
#include "support/vterm_screen.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

using support::PrintTo;

using support::DEFAULT_COLOUR;
using support::EngineCell;
using support::Fake;
using support::FillHostile;
using support::FillPage;
using support::TextFrames;
using support::VtermScreen;

// The palette index of a PC colour (blue 1, green 2, cyan 3, red 4, ...; 8 and up bright): ANSI
// numbers red 1 and blue 4 the other way round.
int PaletteOfPc(int pc) {
    static const int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return ANSI[pc & 7] + (pc & 8);
}

int FgOf(std::uint8_t attribute) {
    return PaletteOfPc(attribute & 0x0F);
}

int BgOf(std::uint8_t attribute) {
    return PaletteOfPc(attribute >> 4);
}

std::string At(int row, int col) {
    return std::to_string(row) + "," + std::to_string(col);
}

// A cell shows glyph in attribute's colours. An erased cell shows a blank in the background it
// was erased with (its foreground shows nowhere); a written one shows its glyph in both colours.
void ExpectCell(const EngineCell& shown, const std::string& glyph, int width, int fg, int bg,
                const std::string& at) {
    ASSERT_EQ(shown.Width, width) << at;
    ASSERT_EQ(shown.Bg, bg) << at << ": background";
    if (shown.Erased()) {
        ASSERT_EQ(glyph, " ") << at << ": erased where a glyph belongs";
        return;
    }
    ASSERT_EQ(shown.Chars, glyph) << at;
    ASSERT_EQ(shown.Fg, fg) << at << ": foreground";
}

// Every cell of the 80 x 25 screen as the engine shows it, from its top left.
void ExpectShowsScreen(const VtermScreen& vt, bool utf8) {
    for (int row = 0; row < sys::SCREEN_ROWS; ++row) {
        for (int col = 0; col < sys::SCREEN_COLS; ++col) {
            const std::size_t i = sys::CellIndex(row, col);
            const sys::Cell& cell = sys::Screen.Cells[i];
            std::string glyph(sys::GlyphOf(cell.Char, utf8));
            int width = 1;
            if (utf8 && cell.Kind == sys::TEXT_CELL) {
                glyph = support::Utf8(sys::Screen.Text[i]);
                const bool pair =
                    col + 1 < sys::SCREEN_COLS && sys::Screen.Cells[i + 1].Kind == sys::HALF_CELL;
                width = pair ? 2 : 1;
            } else if (utf8 && cell.Kind == sys::HALF_CELL) {
                glyph = "";
                width = 0;
            }
            const EngineCell shown = vt.At(row, col);
            if (width == 0) {
                ASSERT_EQ(shown.Width, 0) << At(row, col) << ": not covered by the pair before";
                continue;
            }
            ExpectCell(shown, glyph, width, FgOf(cell.Attribute), BgOf(cell.Attribute),
                       At(row, col));
        }
    }
}

// Every cell of the terminal outside the 80 x 25 screen (all of it when the screen does not fit)
// is a blank with background bg.
void ExpectBlankAround(const VtermScreen& vt, int bg, bool all = false) {
    for (int row = 0; row < vt.Rows(); ++row) {
        for (int col = 0; col < vt.Cols(); ++col) {
            if (!all && row < sys::SCREEN_ROWS && col < sys::SCREEN_COLS) continue;
            const EngineCell shown = vt.At(row, col);
            ASSERT_EQ(shown.Bg, bg) << At(row, col) << ": background";
            ASSERT_EQ(shown.Width, 1) << At(row, col);
            ASSERT_TRUE(shown.Erased() || shown.Chars == " ")
                << At(row, col) << ": " << shown.Chars;
        }
    }
}

// The cursor rests on the header's last cell, with autowrap off while the program runs.
void ExpectRunningModes(const VtermScreen& vt) {
    EXPECT_EQ(vt.CursorRow(), 0);
    EXPECT_EQ(vt.CursorCol(), 79);
    EXPECT_TRUE(vt.CursorVisible());
    EXPECT_FALSE(vt.Autowrap());
    EXPECT_FALSE(vt.KeypadApplication());
}

struct FramePair {
    const char* Label;
    int Rows;
    int Cols;
    int Attributes;  // 0: all 0x1F; else random attributes below this
    int Changes;     // cells changed for the second frame; -1: a new random screen
    bool Utf8;
};

class EngineFrames : public testing::TestWithParam<FramePair> {};

TEST_P(EngineFrames, TheTerminalShowsExactlyTheScreen) {
    const FramePair& p = GetParam();
    support::AttachFake(static_cast<sys::USHORT>(p.Rows), static_cast<sys::USHORT>(p.Cols), p.Utf8);
    VtermScreen vt(p.Rows, p.Cols);
    vt.Feed("\x1b=");  // the keypad as another program left it
    std::mt19937 rng(1234);
    FillHostile(rng, p.Attributes);
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    ExpectShowsScreen(vt, p.Utf8);
    ExpectBlankAround(vt, PaletteOfPc(1));
    if (p.Changes < 0) {
        FillHostile(rng, p.Attributes);
    } else {
        for (int i = 0; i < p.Changes; ++i) {
            sys::Cell& c = sys::Screen.Cells[rng() % sys::Screen.Cells.size()];
            c.Char = static_cast<std::uint8_t>(rng());
        }
    }
    Fake.Output.clear();
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    ExpectShowsScreen(vt, p.Utf8);
    ExpectBlankAround(vt, PaletteOfPc(1));
    ExpectRunningModes(vt);
    EXPECT_EQ(vt.Bells(), 0);
}

const FramePair FRAME_PAIRS[] = {
    {"new screen in one colour", 25, 80, 0, -1, true},
    {"new screen in every colour", 25, 80, 256, -1, true},
    {"a few changes", 25, 80, 256, 5, true},
    {"no change", 25, 80, 16, 0, true},
    {"an ASCII terminal", 25, 80, 256, -1, false},
    {"blue around on a larger terminal", 30, 100, 256, -1, true},
    {"blue around on a much larger terminal", 40, 120, 256, 20, true},
    {"blue below on a taller terminal", 26, 80, 0, -1, true},
    {"blue beside on a wider terminal", 25, 81, 0, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, EngineFrames, testing::ValuesIn(FRAME_PAIRS), support::LabelName());

class EngineTextFrames : public testing::TestWithParam<TextFrames> {};

TEST_P(EngineTextFrames, TheTerminalShowsExactlyTheScreen) {
    support::AttachFake();
    VtermScreen vt(25, 80);
    GetParam().First();
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    ExpectShowsScreen(vt, true);
    Fake.Output.clear();
    GetParam().Second();
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    ExpectShowsScreen(vt, true);
    ExpectRunningModes(vt);
}

INSTANTIATE_TEST_SUITE_P(Pairs, EngineTextFrames, testing::ValuesIn(support::TextFramePairs()),
                         support::LabelName());

struct NoticeCase {
    const char* Label;
    int Rows;
    int Cols;
    const char* Text;
};

class EngineNotice : public testing::TestWithParam<NoticeCase> {};

// Too small a terminal shows only the notice, centred, on blank blue; grown to 80 x 25 it shows
// the page, whole.
TEST_P(EngineNotice, OnBlankBlueUntilTheTerminalGrows) {
    const NoticeCase& c = GetParam();
    support::AttachFake(static_cast<sys::USHORT>(c.Rows), static_cast<sys::USHORT>(c.Cols));
    VtermScreen vt(c.Rows, c.Cols);
    std::mt19937 rng(3);
    FillPage(rng);
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    const std::string notice = c.Text;
    const int length = static_cast<int>(notice.size());
    const int at = (c.Cols - length) / 2;
    const int row = c.Rows / 2;
    for (int r = 0; r < c.Rows; ++r) {
        for (int col = 0; col < c.Cols; ++col) {
            const bool text = r == row && col >= at && col < at + length;
            const std::string glyph =
                text ? notice.substr(static_cast<std::size_t>(col - at), 1) : " ";
            ExpectCell(vt.At(r, col), glyph, 1, FgOf(0x1F), BgOf(0x1F), At(r, col));
        }
    }
    EXPECT_TRUE(vt.CursorVisible());
    EXPECT_FALSE(vt.Autowrap());
    vt.Resize(25, 80);
    Fake.Output.clear();
    sys::TtyResize(25, 80);
    sys::TtyPresent();
    vt.Feed(Fake.Output);
    ExpectShowsScreen(vt, true);
    ExpectRunningModes(vt);
}

const NoticeCase NOTICE_CASES[] = {
    {"one row short", 24, 80, "TARVOLE needs 80 x 25; the terminal is 80 x 24. ESC quits."},
    {"narrow", 24, 49, "Needs 80 x 25; it is 49 x 24. ESC quits."},
    {"tiny", 5, 20, "Needs 80 x 25"},
    {"tall and narrow", 40, 60, "TARVOLE needs 80 x 25; the terminal is 60 x 40. ESC quits."},
};

INSTANTIATE_TEST_SUITE_P(Sizes, EngineNotice, testing::ValuesIn(NOTICE_CASES),
                         support::LabelName());

struct EndCase {
    const char* Label;
    int Rows;
    int Cols;
    int CursorRow;  // where the prompt will start
    int Scrolls;    // line feeds on the last row at exit
};

class EngineEndScreens : public testing::TestWithParam<EndCase> {};

// After the end only the page stays, every other cell is a blank in the terminal's own colours,
// and the terminal is as the shell wants it: autowrap on, the cursor at the start of a free row.
// A crash writes the bytes kept ahead, which must leave the same screen.
TEST_P(EngineEndScreens, OnlyThePageStaysInItsColoursAndAllElseInTheTerminalsOwn) {
    const EndCase& c = GetParam();
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "the exit bytes kept for a crash" : "the exit");
        support::AttachFake(static_cast<sys::USHORT>(c.Rows), static_cast<sys::USHORT>(c.Cols));
        VtermScreen vt(c.Rows, c.Cols);
        vt.Feed("\x1b=");
        std::mt19937 rng(99);
        FillPage(rng);
        sys::TtyPresent();
        vt.Feed(Fake.Output);
        const int before = vt.Scrolls();
        if (crash) {
            vt.Feed(Fake.ExitBytes);
        } else {
            Fake.Output.clear();
            sys::TtyClose();
            vt.Feed(Fake.Output);
        }
        EXPECT_EQ(vt.Scrolls() - before, c.Scrolls) << "rows the page went up";
        const bool fits = c.Rows >= 25 && c.Cols >= 80;
        for (int row = 0; row < c.Rows; ++row) {
            for (int col = 0; col < c.Cols; ++col) {
                const int pageRow = row + c.Scrolls;
                if (fits && pageRow < 25 && col < 80) {
                    const sys::Cell& cell = sys::ScreenCell(static_cast<sys::USHORT>(pageRow),
                                                            static_cast<sys::USHORT>(col));
                    ExpectCell(vt.At(row, col), std::string(sys::GlyphOf(cell.Char, true)), 1,
                               FgOf(cell.Attribute), BgOf(cell.Attribute), At(row, col));
                } else {
                    ExpectCell(vt.At(row, col), " ", 1, DEFAULT_COLOUR, DEFAULT_COLOUR,
                               At(row, col));
                }
            }
        }
        EXPECT_EQ(vt.CursorRow(), c.CursorRow);
        EXPECT_EQ(vt.CursorCol(), 0);
        EXPECT_TRUE(vt.CursorVisible());
        EXPECT_TRUE(vt.Autowrap());
        EXPECT_FALSE(vt.KeypadApplication());
        // What the shell writes next comes in the terminal's own colours.
        vt.Feed("$");
        const EngineCell prompt = vt.At(vt.CursorRow(), 0);
        EXPECT_EQ(prompt.Fg, DEFAULT_COLOUR);
        EXPECT_EQ(prompt.Bg, DEFAULT_COLOUR);
        EXPECT_EQ(vt.Bells(), 0);
    }
}

const EndCase END_CASES[] = {
    {"Exact", 25, 80, 24, 1},         {"OneRowToSpare", 26, 80, 25, 0},
    {"Taller", 30, 80, 25, 0},        {"Wider", 25, 100, 24, 1},
    {"Larger", 30, 100, 25, 0},       {"NoticeShorter", 24, 80, 0, 0},
    {"NoticeNarrower", 40, 60, 0, 0}, {"NoticeTiny", 3, 5, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Sizes, EngineEndScreens, testing::ValuesIn(END_CASES),
                         support::LabelName());

// Each beep rings the terminal's bell once, and draws nothing.
TEST(Engine, EachBeepIsOneBell) {
    for (const bool linuxConsole : {false, true}) {
        support::AttachFake(25, 80, true, linuxConsole);
        VtermScreen vt(25, 80);
        sys::TtyPresent();
        vt.Feed(Fake.Output);
        for (int beeps = 1; beeps <= 3; ++beeps) {
            Fake.Output.clear();
            sys::DosBeep(1000, 200);
            vt.Feed(Fake.Output);
            EXPECT_EQ(vt.Bells(), beeps) << linuxConsole;
        }
        ExpectShowsScreen(vt, true);
        ExpectRunningModes(vt);
    }
}

// Back after a stop, the page is repainted whole where the shell's lines were.
TEST(Engine, ReenteringRepaintsThePageWhole) {
    for (const bool scroll : {true, false}) {
        support::AttachFake(30, 100);
        VtermScreen vt(30, 100);
        std::mt19937 rng(11);
        FillPage(rng);
        sys::TtyPresent();
        vt.Feed(Fake.Output);
        Fake.Output.clear();
        sys::TtyLeave();
        vt.Feed(Fake.Output);
        vt.Feed("$ fg\r\n\x1b=\x1b[0;31;43mshell colours");
        const int scrolls = vt.Scrolls();
        Fake.Output.clear();
        sys::TtyReenter(30, 100, scroll);
        sys::TtyPresent();
        vt.Feed(Fake.Output);
        EXPECT_EQ(vt.Scrolls() - scrolls, scroll ? 30 : 0);
        ExpectShowsScreen(vt, true);
        ExpectBlankAround(vt, PaletteOfPc(1));
        ExpectRunningModes(vt);
    }
}

}  // namespace

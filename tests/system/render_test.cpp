// The renderer: colours, glyphs, the size notice, and frames replayed through a test terminal
// that accepts only the whitelisted controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "support/screens.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "system/width.hpp"
#include "view/viewer.hpp"

namespace {

using support::PrintTo;

using support::Fake;
using support::FillHostile;
using support::FillPage;
using support::Replay;
using support::TextFrames;

std::string Sgr(std::uint8_t attribute) {
    std::string s;
    sys::AppendSgr(s, attribute);
    return s;
}

TEST(Render, AttributesMapToSgrInPcColourOrder) {
    EXPECT_EQ(Sgr(0x1F), "\x1b[0;97;44m");  // bright white on blue
    EXPECT_EQ(Sgr(0x2F), "\x1b[0;97;42m");  // bright white on green
    EXPECT_EQ(Sgr(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(Sgr(0x00), "\x1b[0;30;40m");
    EXPECT_EQ(Sgr(0x4E), "\x1b[0;93;41m");  // yellow on red
    EXPECT_EQ(Sgr(0x36), "\x1b[0;33;46m");  // brown on cyan
    EXPECT_EQ(Sgr(0x51), "\x1b[0;34;45m");  // blue on magenta
    EXPECT_EQ(Sgr(0x80), "\x1b[0;30;100m");
    EXPECT_EQ(Sgr(0xFF), "\x1b[0;97;107m");
}

TEST(Render, All256AttributesComeBackFromTheirSgr) {
    for (int a = 0; a < 256; ++a) {
        Replay r(1, 2);
        r.Feed(Sgr(static_cast<std::uint8_t>(a)));
        EXPECT_EQ(r.Attribute(), a);
        EXPECT_TRUE(r.Violations().empty());
    }
}

TEST(Render, EveryByteHasItsOwnCodePage437Glyph) {
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b) {
        const std::string g(sys::GlyphOf(static_cast<std::uint8_t>(b), true));
        Replay r(1, 2);
        r.Feed(g);
        EXPECT_TRUE(r.Violations().empty()) << b;
        ASSERT_EQ(r.Col(), 1) << "byte " << b << " is one glyph";
        const char32_t cp = r.At(0, 0).Glyph;
        EXPECT_TRUE(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F)) << "byte " << b;
        if (b != 0) seen.insert(g);  // 0x00 shows blank like 0x20
    }
    EXPECT_EQ(seen.size(), 255u);
    EXPECT_EQ(sys::GlyphOf(0x00, true), " ");
    EXPECT_EQ(sys::GlyphOf(0x01, true), "☺");
    EXPECT_EQ(sys::GlyphOf(0x1B, true), "←");
    EXPECT_EQ(sys::GlyphOf(0x41, true), "A");
    EXPECT_EQ(sys::GlyphOf(0x7F, true), "⌂");
    EXPECT_EQ(sys::GlyphOf(0x9B, true), "¢");
    EXPECT_EQ(sys::GlyphOf(0xB0, true), "░");
    EXPECT_EQ(sys::GlyphOf(0xE1, true), "ß");
    EXPECT_EQ(sys::GlyphOf(0xFF, true), "\u00A0");
}

TEST(Render, WithoutUtf8OnlyPrintableAsciiPasses) {
    for (int b = 0; b < 256; ++b) {
        const std::string_view g = sys::GlyphOf(static_cast<std::uint8_t>(b), false);
        ASSERT_EQ(g.size(), 1u);
        if (b >= 0x20 && b <= 0x7E) {
            EXPECT_EQ(g[0], static_cast<char>(b));
        } else {
            EXPECT_EQ(g[0], '.');
        }
    }
}

// What a terminal should show in the screen's cell at: its byte's glyph, or a text cell's
// character where the terminal takes UTF-8 ("" for the right half of a two-cell one).
std::string ExpectedGlyph(std::size_t at, bool utf8) {
    const sys::Cell& cell = sys::Screen.Cells[at];
    if (!utf8 || cell.Kind == sys::BYTE_CELL) return std::string(sys::GlyphOf(cell.Char, utf8));
    if (cell.Kind == sys::HALF_CELL) return "";
    return support::Utf8(sys::Screen.Text[at]);
}

// Checks that the replayed terminal shows the screen, cell by cell.
void ExpectShowsScreen(const Replay& r, bool utf8) {
    for (int row = 0; row < sys::SCREEN_ROWS; ++row) {
        for (int col = 0; col < sys::SCREEN_COLS; ++col) {
            const sys::Cell& cell =
                sys::ScreenCell(static_cast<sys::USHORT>(row), static_cast<sys::USHORT>(col));
            const support::ReplayCell& shown = r.At(row, col);
            const std::string glyph =
                shown.Glyph == support::COVERED ? "" : support::Utf8(shown.Glyph);
            ASSERT_EQ(glyph, ExpectedGlyph(sys::CellIndex(row, col), utf8)) << row << "," << col;
            ASSERT_EQ(shown.Attribute, cell.Attribute) << row << "," << col;
        }
    }
}

// Checks that the replayed terminal shows every byte cell of the screen where it belongs, even
// where it draws text in other widths than the program's table.
void ExpectByteCellsInPlace(const Replay& r) {
    for (int row = 0; row < sys::SCREEN_ROWS; ++row) {
        for (int col = 0; col < sys::SCREEN_COLS; ++col) {
            const std::size_t at = sys::CellIndex(row, col);
            if (sys::Screen.Cells[at].Kind != sys::BYTE_CELL) continue;
            const support::ReplayCell& shown = r.At(row, col);
            const std::string glyph =
                shown.Glyph == support::COVERED ? "" : support::Utf8(shown.Glyph);
            ASSERT_EQ(glyph, ExpectedGlyph(at, true)) << row << "," << col;
            ASSERT_EQ(shown.Attribute, sys::Screen.Cells[at].Attribute) << row << "," << col;
        }
    }
}

struct FramePair {
    const char* Label;
    int Attributes;  // 0: all 0x1F; else random attributes below this
    int Changes;     // cells changed for the second frame; -1: a new random screen
    bool Utf8;
};

class FrameReplay : public testing::TestWithParam<FramePair> {};

TEST_P(FrameReplay, TheTerminalShowsExactlyTheScreen) {
    const FramePair& p = GetParam();
    support::AttachFake(25, 80, p.Utf8);
    std::mt19937 rng(1234);
    Replay r(25, 80);
    FillHostile(rng, p.Attributes);
    sys::TtyPresent();
    r.Feed(Fake.Output);
    ExpectShowsScreen(r, p.Utf8);
    if (p.Changes < 0) {
        FillHostile(rng, p.Attributes);
    } else {
        for (int i = 0; i < p.Changes; ++i) {
            sys::Cell& c = sys::Screen.Cells[rng() % sys::Screen.Cells.size()];
            c.Char = static_cast<std::uint8_t>(rng());
        }
    }
    Fake.Output.clear();
    Fake.WriteCalls = 0;
    sys::TtyPresent();
    EXPECT_LE(Fake.WriteCalls, 1) << "a frame is one write";
    r.Feed(Fake.Output);
    ExpectShowsScreen(r, p.Utf8);
    EXPECT_TRUE(r.Violations().empty()) << r.Violations().front();
    EXPECT_FALSE(r.SyncOpen());
    EXPECT_FALSE(r.Autowrap());
    EXPECT_EQ(r.Row(), 0);
    EXPECT_EQ(r.Col(), 79);
}

const FramePair FRAME_PAIRS[] = {
    {"new_screen_one_colour", 0, -1, true}, {"new_screen_many_colours", 256, -1, true},
    {"few_changes", 256, 5, true},          {"no_change", 16, 0, true},
    {"ascii_terminal", 256, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, FrameReplay, testing::ValuesIn(FRAME_PAIRS),
                         [](const testing::TestParamInfo<FramePair>& p) {
                             return std::string(p.param.Label);
                         });

class TextFrameReplay : public testing::TestWithParam<TextFrames> {};

TEST_P(TextFrameReplay, TheTerminalShowsExactlyTheScreen) {
    for (const bool utf8 : {true, false}) {
        support::AttachFake(25, 80, utf8);
        Replay r(25, 80);
        GetParam().First();
        sys::TtyPresent();
        r.Feed(Fake.Output);
        ExpectShowsScreen(r, utf8);
        Fake.Output.clear();
        GetParam().Second();
        sys::TtyPresent();
        r.Feed(Fake.Output);
        ExpectShowsScreen(r, utf8);
        EXPECT_TRUE(r.Violations().empty()) << r.Violations().front();
        EXPECT_EQ(r.Row(), 0);
        EXPECT_EQ(r.Col(), 79);
    }
}

TEST_P(TextFrameReplay, ATerminalThatDrawsTextInOtherWidthsKeepsEveryOtherCellInPlace) {
    support::AttachFake(25, 80, true);
    Replay r(25, 80);
    r.DrawWidths(support::DisagreeingWidth);
    GetParam().First();
    sys::TtyPresent();
    r.Feed(Fake.Output);
    ExpectByteCellsInPlace(r);
    GetParam().Second();
    sys::TtyPresent();
    r.Feed(Fake.Output);
    ExpectByteCellsInPlace(r);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TextFrameReplay, testing::ValuesIn(support::TextFramePairs()),
                         support::LabelName());

// A terminal that disagrees with the table on glyphs: U+2640 and U+2642 take no cell, as on the
// Linux console, and every other glyph past ASCII of an odd code point takes two.
int DisagreeingGlyphWidth(char32_t c) {
    if (c == U'\u2640' || c == U'\u2642') return 0;
    return c >= 0x80 && c % 2 == 1 ? 2 : sys::CellWidth(c);
}

// The columns of a row from its first to its last cell that shows as more than a byte; {-1, -1}
// when there is none.
std::pair<int, int> GlyphSpan(int row) {
    std::pair<int, int> span{-1, -1};
    for (int col = 0; col < sys::SCREEN_COLS; ++col) {
        if (ExpectedGlyph(sys::CellIndex(row, col), true).size() <= 1) continue;
        if (span.first < 0) span.first = col;
        span.second = col;
    }
    return span;
}

// Checks that every cell of each row left or right of where glyphs of more than a byte were
// drawn (spans, one per row, widened by the screen's own) shows where it belongs.
void ExpectCellsOutsideTheGlyphsInPlace(const Replay& r, std::vector<std::pair<int, int>>* spans) {
    for (int row = 0; row < sys::SCREEN_ROWS; ++row) {
        auto& span = (*spans)[static_cast<std::size_t>(row)];
        const auto now = GlyphSpan(row);
        if (span.first < 0 || (now.first >= 0 && now.first < span.first)) span.first = now.first;
        span.second = std::max(span.second, now.second);
        for (int col = 0; col < sys::SCREEN_COLS; ++col) {
            if (span.first >= 0 && col >= span.first && col <= span.second) continue;
            const std::size_t at = sys::CellIndex(row, col);
            const support::ReplayCell& shown = r.At(row, col);
            ASSERT_EQ(support::Utf8(shown.Glyph), ExpectedGlyph(at, true)) << row << "," << col;
            ASSERT_EQ(shown.Attribute, sys::Screen.Cells[at].Attribute) << row << "," << col;
        }
    }
}

struct GlyphFrames {
    const char* Label;
    int Changes;  // cells changed for the second frame; -1: a new page; -2: each row's last glyph,
                  // for one the terminal draws wide
};

class GlyphWidthReplay : public testing::TestWithParam<GlyphFrames> {};

// The closing '*' of a row, and everything else outside its raw column, stays in place on a
// terminal that draws the glyphs in other widths: in the full paint and in the diff.
TEST_P(GlyphWidthReplay, ATerminalThatDrawsGlyphsInOtherWidthsMovesNothingOutsideThem) {
    support::AttachFake(25, 80, true);
    std::mt19937 rng(4321);
    Replay r(25, 80);
    r.DrawWidths(DisagreeingGlyphWidth);
    support::FillPage(rng);
    for (sys::USHORT row = 1; row < sys::SCREEN_ROWS; ++row) {
        // Each row holds both glyphs the Linux console draws in no cell, and the frame of a row
        // of the viewer's page: blanks and a '*' after the raw bytes.
        sys::VioWrtCharStr("\x0B\x0C", 2, row, 62, 0);
        sys::VioWrtCharStr("*  ", 3, row, 77, 0);
    }
    sys::TtyPresent();
    r.Feed(Fake.Output);
    std::vector<std::pair<int, int>> spans(sys::SCREEN_ROWS, {-1, -1});
    ExpectCellsOutsideTheGlyphsInPlace(r, &spans);
    const int changes = GetParam().Changes;
    if (changes == -2) {
        for (sys::USHORT row = 1; row < sys::SCREEN_ROWS; ++row) {
            std::uint8_t& last = sys::ScreenCell(row, 76).Char;
            last = last == 0x02 ? 0x03 : 0x02;  // U+263B, U+2665: odd, so drawn over two cells
        }
    } else if (changes < 0) {
        for (sys::USHORT row = 1; row < sys::SCREEN_ROWS; ++row) {
            for (sys::USHORT col = 61; col < 77; ++col)
                sys::ScreenCell(row, col).Char = static_cast<std::uint8_t>(rng());
        }
    } else {
        for (int i = 0; i < changes; ++i) {
            const auto row = static_cast<sys::USHORT>(1 + rng() % 24);
            sys::ScreenCell(row, static_cast<sys::USHORT>(61 + rng() % 16)).Char =
                static_cast<std::uint8_t>(rng());
        }
    }
    Fake.Output.clear();
    sys::TtyPresent();
    r.Feed(Fake.Output);
    ExpectCellsOutsideTheGlyphsInPlace(r, &spans);
}

const GlyphFrames GLYPH_FRAMES[] = {
    {"a new page of glyphs", -1},
    {"a few glyphs change", 6},
    {"each row's last glyph changes to a wide one", -2},
};

INSTANTIATE_TEST_SUITE_P(Pairs, GlyphWidthReplay, testing::ValuesIn(GLYPH_FRAMES),
                         support::LabelName());

// The bytes hold a move to a column of the cursor's row (CHA: ESC [, digits, G).
bool HasColumnMove(const std::string& out) {
    for (std::size_t at = out.find("\x1b["); at != std::string::npos;
         at = out.find("\x1b[", at + 1)) {
        const std::size_t end = out.find_first_not_of("0123456789", at + 2);
        if (end != std::string::npos && out[end] == 'G') return true;
    }
    return false;
}

// Without UTF-8 every glyph is one byte where the table puts it: no row needs a move after them.
TEST(Render, APageOfOneByteGlyphsNeedsNoColumnMove) {
    support::AttachFake(25, 80, false);
    std::mt19937 rng(99);
    support::FillPage(rng);
    sys::TtyPresent();
    support::FillPage(rng);
    Fake.Output.clear();
    sys::TtyPresent();
    EXPECT_FALSE(HasColumnMove(Fake.Output)) << "no column move";
}

TEST(Render, ATwoCellCharacterIsSentOnceAndTheNextCellIsReachedByAnAbsoluteMove) {
    support::AttachFake();
    sys::TtyPresent();
    Fake.Output.clear();
    const char32_t text[3] = {U'中', sys::RIGHT_HALF, U'x'};
    sys::VioWrtText(text, 3, 2, 4, 0);
    sys::TtyPresent();
    // The terminal may draw the character in another width than the table: the cell after it
    // is reached by an absolute move (CHA).
    EXPECT_EQ(Fake.Output, "\x1b[?2026h\x1b[3;5H\xE4\xB8\xAD\x1b[7Gx\x1b[1;80H\x1b[?2026l");
}

TEST(Render, ATextCellNeverSendsAControl) {
    for (const char32_t c : {char32_t{0x01}, char32_t{0x1B}, char32_t{0x85}, char32_t{0x9B},
                             char32_t{0xD800}, char32_t{0x110001}}) {
        support::AttachFake();
        // Written past the services' checks.
        sys::ScreenCell(0, 0) = sys::Cell{'?', 0x07, sys::TEXT_CELL};
        sys::Screen.Text[0] = c;
        sys::TtyPresent();
        Replay r(25, 80);
        r.Feed(Fake.Output);
        EXPECT_TRUE(r.Violations().empty()) << static_cast<unsigned>(c);
        EXPECT_EQ(r.At(0, 0).Glyph, U'?') << static_cast<unsigned>(c);
    }
}

TEST(Render, AFrameWithNoChangeWritesNothing) {
    support::AttachFake();
    sys::TtyPresent();
    EXPECT_GT(Fake.Output.size(), 0u);
    Fake.Output.clear();
    Fake.WriteCalls = 0;
    sys::TtyPresent();
    EXPECT_EQ(Fake.Output, "");
    EXPECT_EQ(Fake.WriteCalls, 0);
}

TEST(Render, OneChangedCellCostsAMoveAndItsGlyph) {
    support::AttachFake();
    sys::TtyPresent();
    Fake.Output.clear();
    sys::ScreenCell(2, 4).Char = 'X';
    sys::TtyPresent();
    EXPECT_EQ(Fake.Output, "\x1b[?2026h\x1b[3;5HX\x1b[1;80H\x1b[?2026l");
}

TEST(Render, TheFirstFramePushesTheOldScreenIntoTheScrollback) {
    support::AttachFake(30, 90);
    sys::TtyPresent();
    Replay r(30, 90);
    r.Feed(Fake.Output);
    EXPECT_EQ(r.Scrolls(), 30) << "every line of the old screen goes up into the scrollback";
}

TEST(Render, ALargerTerminalGetsBlankBlueCellsAroundTheScreen) {
    support::AttachFake(40, 120);
    std::mt19937 rng(7);
    FillHostile(rng, 256);
    sys::TtyPresent();
    Replay r(40, 120);
    r.Feed(Fake.Output);
    ExpectShowsScreen(r, true);
    for (int row = 0; row < 40; ++row) {
        for (int col = 0; col < 120; ++col) {
            if (row < 25 && col < 80) continue;
            ASSERT_EQ(r.At(row, col).Glyph, U' ');
            ASSERT_EQ(r.At(row, col).Attribute, 0x1F) << row << "," << col;
        }
    }
    EXPECT_TRUE(r.Violations().empty());
}

TEST(Render, ASmallTerminalShowsTheSizeNoticeUntilItGrows) {
    support::AttachFake(24, 80);
    sys::ScreenCell(0, 0).Char = 'P';
    sys::TtyPresent();
    Replay small(24, 80);
    small.Feed(Fake.Output);
    const std::string notice = "TARVOLE needs 80 x 25; the terminal is 80 x 24. ESC quits.";
    const int at = (80 - static_cast<int>(notice.size())) / 2;
    EXPECT_EQ(small.Text(12, at, static_cast<int>(notice.size())), notice);
    for (int row = 0; row < 24; ++row) {
        for (int col = 0; col < 80; ++col) {
            const bool text = row == 12 && col >= at && col < at + static_cast<int>(notice.size());
            if (!text) {
                ASSERT_EQ(small.At(row, col).Glyph, U' ') << row << "," << col;
            }
            ASSERT_EQ(small.At(row, col).Attribute, 0x1F) << row << "," << col;
        }
    }
    EXPECT_TRUE(small.Violations().empty());
    // Changes while it is too small write nothing.
    Fake.Output.clear();
    sys::ScreenCell(0, 1).Char = 'Q';
    sys::TtyPresent();
    EXPECT_EQ(Fake.Output, "");
    // It grows: the page appears, whole.
    sys::TtyResize(25, 80);
    sys::TtyPresent();
    Replay grown(25, 80);
    grown.Feed("\x1b[?7l");  // as the terminal was left on entry
    grown.Feed(Fake.Output);
    ExpectShowsScreen(grown, true);
    EXPECT_TRUE(grown.Violations().empty());
}

struct NoticeCase {
    int Rows;
    int Cols;
    const char* Text;
};

TEST(Render, TheNoticeTakesTheLongestFormThatFits) {
    const NoticeCase cases[] = {
        {24, 80, "TARVOLE needs 80 x 25; the terminal is 80 x 24. ESC quits."},
        {10, 65535, "TARVOLE needs 80 x 25; the terminal is 65535 x 10. ESC quits."},
        {65535, 79, "TARVOLE needs 80 x 25; the terminal is 79 x 65535. ESC quits."},
        {24, 57, "Needs 80 x 25; the terminal is 57 x 24. ESC quits."},
        {24, 49, "Needs 80 x 25; it is 49 x 24. ESC quits."},
        {24, 39, "Needs 80 x 25. ESC quits."},
        {5, 24, "Needs 80 x 25"},
        {5, 12, "80 x 25"},
        {5, 7, "80 x 25"},
        {1, 5, "80 x "},  // narrower than every form: only then is one cut
        {1, 1, "8"},
    };
    for (const NoticeCase& c : cases) {
        char text[sys::NOTICE_MAX];
        const std::size_t length = sys::SizeNotice(static_cast<sys::USHORT>(c.Rows),
                                                   static_cast<sys::USHORT>(c.Cols), text);
        EXPECT_EQ(std::string(text, length), c.Text) << c.Rows << " x " << c.Cols;
    }
    support::AttachFake(5, 20);
    sys::TtyPresent();
    Replay r(5, 20);
    r.Feed(Fake.Output);
    EXPECT_EQ(r.Text(2), "   Needs 80 x 25    ");
    EXPECT_TRUE(r.Violations().empty());
}

struct EndScreenCase {
    const char* Label;
    int Rows;
    int Cols;
    int CursorRow;  // where the prompt will start
    int Scrolls;    // line feeds on the last row at exit
};

void PrintTo(const EndScreenCase& c, std::ostream* os) {
    *os << c.Label;
}

class EndScreens : public testing::TestWithParam<EndScreenCase> {};

TEST_P(EndScreens, OnlyThePageStaysAndAllElseIsInTheTerminalsOwnColours) {
    const EndScreenCase& c = GetParam();
    const auto rows = static_cast<sys::USHORT>(c.Rows);
    const auto cols = static_cast<sys::USHORT>(c.Cols);
    support::AttachFake(rows, cols);
    std::mt19937 rng(99);
    FillPage(rng);
    sys::TtyPresent();
    Replay r(c.Rows, c.Cols);
    r.Feed(Fake.Output);
    const int before = r.Scrolls();
    Fake.Output.clear();
    sys::TtyClose();
    // The exit is exactly the bytes that can be made ahead from the size alone.
    char ahead[sys::EXIT_BYTES_MAX];
    EXPECT_EQ(Fake.Output, std::string(ahead, sys::ExitBytes(rows, cols, ahead)));
    // The row a line feed brings in may come back blue: it must be erased all the same.
    r.ScrollBringsBack(support::ReplayCell{U'#', 0x1F});
    r.Feed(Fake.Output);
    EXPECT_TRUE(r.Violations().empty()) << r.Violations().front();
    const bool fits = c.Rows >= 25 && c.Cols >= 80;
    const int shift = r.Scrolls() - before;  // rows the page went up
    EXPECT_EQ(shift, c.Scrolls);
    for (int row = 0; row < c.Rows; ++row) {
        for (int col = 0; col < c.Cols; ++col) {
            const int pageRow = row + shift;
            const support::ReplayCell& shown = r.At(row, col);
            const std::string at = std::to_string(row) + "," + std::to_string(col);
            if (fits && pageRow < 25 && col < 80) {
                const sys::Cell& cell = sys::ScreenCell(static_cast<sys::USHORT>(pageRow),
                                                        static_cast<sys::USHORT>(col));
                ASSERT_EQ(support::Utf8(shown.Glyph), sys::GlyphOf(cell.Char, true)) << at;
                ASSERT_EQ(shown.Attribute, cell.Attribute) << at;
            } else {
                ASSERT_EQ(shown.Glyph, U' ') << at;
                ASSERT_EQ(shown.Attribute, support::DEFAULT_COLOURS) << at;
            }
        }
    }
    EXPECT_EQ(r.Row(), c.CursorRow);
    EXPECT_EQ(r.Col(), 0);
    EXPECT_TRUE(r.Autowrap());
    EXPECT_EQ(r.Attribute(), support::DEFAULT_COLOURS) << "colours reset";
    EXPECT_TRUE(Fake.Released);
}

const EndScreenCase END_SCREEN_CASES[] = {
    {"Exact", 25, 80, 24, 1},         {"OneRowToSpare", 26, 80, 25, 0},
    {"Taller", 30, 80, 25, 0},        {"Wider", 25, 100, 24, 1},
    {"Larger", 30, 100, 25, 0},       {"NoticeShorter", 24, 80, 0, 0},
    {"NoticeNarrower", 40, 60, 0, 0}, {"NoticeTiny", 3, 5, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Sizes, EndScreens, testing::ValuesIn(END_SCREEN_CASES),
                         [](const testing::TestParamInfo<EndScreenCase>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Render, MemoryDoesNotGrowWithTheTerminal) {
    // A terminal that says 65535 x 65535: every frame fits the buffer reserved at start, and
    // costs what the page costs, plus a line feed a row to push the old screen away.
    support::AttachFake(65535, 65535);
    const std::size_t reserved = sys::Terminal.Out.capacity();
    ASSERT_GE(reserved, sys::OUTPUT_CAPACITY);
    std::mt19937 rng(5);
    FillHostile(rng, 256);
    sys::TtyPresent();
    EXPECT_LE(Fake.Output.size(), 65535u + 40000u);
    FillHostile(rng, 256);
    sys::TtyPresent();
    sys::TtyResize(65535, 65535);
    sys::TtyPresent();
    sys::TtyReenter(65535, 65535, true);
    FillHostile(rng, 256);
    sys::TtyPresent();
    sys::TtyResize(65535, 79);  // the notice, on all of it
    sys::TtyPresent();
    sys::DosBeep(1000, 200);
    sys::TtyResize(65535, 65535);
    sys::ScreenCell(3, 3).Char = 'x';
    sys::TtyClose();
    EXPECT_EQ(sys::Terminal.Out.capacity(), reserved) << "no frame needed more than the reserve";
    EXPECT_LE(Fake.LargestWrite, sys::OUTPUT_CAPACITY);
}

// A frame given up is cut only where the terminal is between sequences and characters: for every
// byte of a run's output (page glyphs, a name of text, colours, moves, a beep's settings on the
// Linux console, the probe's question, the exit), the cut is the first such place at or after it.
TEST(Render, AFrameIsCutOnlyBetweenSequencesAndCharacters) {
    support::AttachFake(30, 100, true, true);
    std::string bytes;
    for (int i = 0; i < 2 * 384; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    support::UseImage(bytes, "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.bin");
    sys::TtyMeasureAmbiguousWidth();
    support::QueueRead("\x1b[5~");  // a beep at the first page
    support::QueueRead("\x1b[6~");
    support::QueueRead("\x1b");
    view::RunViewer();
    sys::TtyClose();
    const std::string& out = Fake.Output;
    Replay r(30, 100);
    std::vector<bool> between{r.Between()};
    for (const char b : out) {
        r.Feed(std::string_view(&b, 1));
        between.push_back(r.Between());
    }
    ASSERT_TRUE(r.Violations().empty()) << r.Violations().front();
    ASSERT_EQ(r.Bells(), 1);
    std::size_t next = out.size();
    for (std::size_t at = out.size() + 1; at-- > 0;) {
        if (between[at]) next = at;
        ASSERT_EQ(sys::FrameCutAt(out.data(), out.size(), at), next) << "at byte " << at;
    }
}

}  // namespace

// The video services on the in-memory screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "system/vio.hpp"

namespace {

using support::PrintTo;

TEST(Vio, ScrollUpWithEverythingFFFFBlanksTheWholeScreen) {
    sys::ResetScreen();
    // Something must be on the screen first, or a scroll that does nothing could pass on the
    // characters.
    sys::VioWrtCharStr("junk", 4, 10, 10, 0);
    const std::uint8_t cell[2] = {' ', 0x1F};
    // The bottom row, right column and line count all lie far outside the 25 x 80 screen; they
    // have to be cut to it, not used as indexes.
    sys::VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0);
    for (const sys::Cell& c : sys::Screen.Cells)
        EXPECT_EQ(c, (sys::Cell{' ', 0x1F}));
}

TEST(Vio, ScrollUpByOneMovesRowsUp) {
    sys::ResetScreen();
    sys::VioWrtCharStr("second", 6, 1, 0, 0);
    const std::uint8_t cell[2] = {'.', 0x1F};
    // Bottom and right are inclusive: 24 and 79 are the last row and column. Row 1 lands on row 0,
    // and the row freed at the bottom takes the fill cell.
    sys::VioScrollUp(0, 0, 24, 79, 1, cell, 0);
    EXPECT_EQ(support::ScreenRow(0).substr(0, 6), "second");
    EXPECT_EQ(support::ScreenRow(24), std::string(80, '.'));
}

TEST(Vio, CharStrKeepsAttributesAndWrapsToTheNextRow) {
    sys::ResetScreen();
    const std::uint8_t green = 0x2F;
    sys::VioWrtCharStrAtt(std::string(80, 'h').c_str(), 80, 0, 0, &green, 0);
    // Written from column 1, the 79 x's fill columns 1 to 79 and the W wraps to row 1, column 0.
    // Row 0 was coloured before and must keep 0x2F; row 1 was not, so the W shows the default
    // attribute.
    const std::string text = std::string(79, 'x') + "W";
    sys::VioWrtCharStr(text.c_str(), 80, 0, 1, 0);
    EXPECT_EQ(sys::ScreenCell(0, 0), (sys::Cell{'h', 0x2F}));
    EXPECT_EQ(sys::ScreenCell(0, 79), (sys::Cell{'x', 0x2F}));
    EXPECT_EQ(sys::ScreenCell(1, 0), (sys::Cell{'W', sys::DEFAULT_ATTRIBUTE}));
}

TEST(Vio, WritingStopsAtTheScreensEnd) {
    sys::ResetScreen();
    const std::string text(200, 'z');
    // From column 1 of the last row 79 cells are left, so 121 of the 200 characters are dropped.
    // Row 0 is looked at further down and would show them if they wrapped to the top.
    sys::VioWrtCharStr(text.c_str(), 200, 24, 1, 0);
    EXPECT_EQ(support::ScreenRow(24), " " + std::string(79, 'z'));
    EXPECT_EQ(support::ScreenRow(23), std::string(80, ' '));
    sys::VioWrtCharStr("q", 1, 25, 0, 0);  // past the screen: nothing happens
    EXPECT_EQ(support::ScreenRow(0), std::string(80, ' '));
}

TEST(Vio, EveryByteValueIsStoredAsItIs) {
    sys::ResetScreen();
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    // The length is passed, so the zero byte at the start does not end the text; the 256 cells run
    // on into row 3.
    sys::VioWrtCharStr(all.c_str(), 256, 0, 0, 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(sys::Screen.Cells[static_cast<std::size_t>(i)].Char, i);
}

// What a cell should hold: its kind, and its byte or (for a text cell) its character.
struct Held {
    std::uint16_t Kind;
    char32_t What;
};
Held Text(char32_t c) {
    return Held{sys::TEXT_CELL, c};
}
Held Byte(char c) {
    // Through unsigned char, because a plain char may be negative: '\xE9' would widen to
    // 0xFFFFFFE9 and never equal the stored 0xE9.
    return Held{sys::BYTE_CELL, static_cast<unsigned char>(c)};
}
// The covered cell of a pair holds a blank as its byte, and Check compares that too.
const Held RIGHT{sys::HALF_CELL, U' '};

// "" when the cell at holds what it should; else what it holds.
std::string Check(std::size_t at, const Held& held) {
    const sys::Cell& cell = sys::Screen.Cells[at];
    const bool text = cell.Kind == sys::TEXT_CELL;
    // Screen.Text runs parallel to Screen.Cells and is read for text cells alone; the other kinds
    // keep their value in Char.
    const char32_t what = text ? sys::Screen.Text[at] : cell.Char;
    // A text cell must also hold '?' as its byte, which is what a terminal without UTF-8 gets to
    // show in its place.
    if (cell.Kind == held.Kind && what == held.What && (!text || cell.Char == '?')) return "";
    return "kind " + std::to_string(cell.Kind) + ", " + std::to_string(what) + " (byte " +
           std::to_string(cell.Char) + ")";
}

// In the text given to VioWrtText this follows a character that is laid out over two cells. Each
// element of the text stands for one cell, so {U'中', R, U'x'} covers three.
constexpr char32_t R = sys::RIGHT_HALF;

struct TextCase {
    const char* Label;
    std::u32string Text;  // written at row 0, column 10
    std::vector<Held> Cells;
};

// The marker decides the layout: é followed by R takes two cells, while 中 without it is not stored
// and leaves '?'. Whatever cannot be shown still uses up its own cell, so the text after it keeps
// its column: in U"中x" the x stays in the second cell.
const TextCase TEXT_CASES[] = {
    {"ASCII is stored as bytes", U"ab", {Byte('a'), Byte('b')}},
    {"one-cell text", U"é€", {Text(U'é'), Text(U'€')}},
    {"a two-cell character and its half", {U'中', R, U'x'}, {Text(U'中'), RIGHT, Byte('x')}},
    {"a two-cell character without its half", U"中x", {Byte('?'), Byte('x')}},
    {"a half on its own", {R, U'x'}, {Byte('?'), Byte('x')}},
    {"a one-cell character laid out wide", {U'é', R, U'x'}, {Text(U'é'), RIGHT, Byte('x')}},
    {"controls", {0x01, 0x1B, 0x7F, 0x85, 0x9B}, std::vector<Held>(5, Byte('?'))},
    {"combining and zero-width", {0x301, 0x200D, 0xFE0F}, std::vector<Held>(3, Byte('?'))},
    {"not a character", {0xD800, 0x110000, 0x378}, std::vector<Held>(3, Byte('?'))},
};

class VioWrtTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(VioWrtTextTest, StoresWhatCanBeShown) {
    const TextCase& c = GetParam();
    sys::ResetScreen();
    sys::VioWrtText(c.Text.data(), static_cast<sys::USHORT>(c.Text.size()), 0, 10, 0);
    for (std::size_t i = 0; i < c.Cells.size(); ++i)
        EXPECT_EQ(Check(10 + i, c.Cells[i]), "") << i;
    // The cell after the last one must still be the blank from ResetScreen, so an overrun shows.
    EXPECT_EQ(Check(10 + c.Cells.size(), Byte(' ')), "") << "nothing more is written";
}

INSTANTIATE_TEST_SUITE_P(Table, VioWrtTextTest, testing::ValuesIn(TEXT_CASES),
                         support::LabelName());

TEST(Vio, TextKeepsTheCellsAttributesAndTheHalfTakesTheFirsts) {
    sys::ResetScreen();
    const std::uint8_t green = 0x2F;
    sys::VioWrtCharStrAtt("ab", 2, 0, 0, &green, 0);
    const char32_t text[2] = {U'中', R};
    // Only columns 0 and 1 were made green. The pair covers 1 and 2, so column 2 turns 0x2F
    // because the half follows its first cell and does not keep its own attribute.
    sys::VioWrtText(text, 2, 0, 1, 0);
    EXPECT_EQ(Check(1, Text(U'中')), "");
    EXPECT_EQ(Check(2, RIGHT), "");
    EXPECT_EQ(sys::ScreenCell(0, 1).Attribute, 0x2F);
    EXPECT_EQ(sys::ScreenCell(0, 2).Attribute, 0x2F);
}

TEST(Vio, ATwoCellCharacterDoesNotStartInTheLastColumn) {
    sys::ResetScreen();
    const char32_t text[3] = {U'中', R, U'x'};
    // Cell 79 ends row 0, so the half would fall on cell 80, in row 1. The pair is given up: both
    // elements become '?', and x still goes to cell 81.
    sys::VioWrtText(text, 3, 0, 79, 0);
    EXPECT_EQ(Check(79, Byte('?')), "");
    EXPECT_EQ(Check(80, Byte('?')), "") << "its half wraps to the next row alone";
    EXPECT_EQ(Check(81, Byte('x')), "");
}

struct OverwriteCase {
    const char* Label;
    // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
    void (*Write)();          // over the pair at row 0, columns 10 and 11
    // One column before the pair and two after it, enough to see a write that spills over.
    std::vector<Held> Cells;  // columns 9 to 13 after it
};

// Overwriting one half blanks the half that is left. With 中 on columns 10 and 11, a new pair at 11
// covers 11 and 12, and column 10 turns into a blank. A scroll differs: a first half that stays
// outside the scrolled area becomes '?', not a blank.
const OverwriteCase OVERWRITE_CASES[] = {
    {"a byte over the first half",
     [] { sys::VioWrtCharStr("x", 1, 0, 10, 0); },
     {Byte(' '), Byte('x'), Byte(' '), Byte(' '), Byte(' ')}},
    {"a byte over the right half",
     [] { sys::VioWrtCharStr("x", 1, 0, 11, 0); },
     {Byte(' '), Byte(' '), Byte('x'), Byte(' '), Byte(' ')}},
    {"a pair one cell on",
     [] {
         const char32_t t[2] = {U'文', R};
         sys::VioWrtText(t, 2, 0, 11, 0);
     },
     {Byte(' '), Byte(' '), Text(U'文'), RIGHT, Byte(' ')}},
    {"a pair one cell back",
     [] {
         const char32_t t[2] = {U'文', R};
         sys::VioWrtText(t, 2, 0, 9, 0);
     },
     {Text(U'文'), RIGHT, Byte(' '), Byte(' '), Byte(' ')}},
    {"narrow text over the right half",
     [] {
         const char32_t t = U'é';
         sys::VioWrtText(&t, 1, 0, 11, 0);
     },
     {Byte(' '), Byte(' '), Text(U'é'), Byte(' '), Byte(' ')}},
    {"the same pair again",
     [] {
         const char32_t t[2] = {U'中', R};
         sys::VioWrtText(t, 2, 0, 10, 0);
     },
     {Byte(' '), Text(U'中'), RIGHT, Byte(' '), Byte(' ')}},
    {"a scroll whose edge cuts it",
     [] {
         sys::VioWrtCharStr("ab", 2, 1, 10, 0);
         const std::uint8_t blank[2] = {' ', sys::DEFAULT_ATTRIBUTE};
         // The area starts at column 11, so the b of row 1 moves up over the right half, while the
         // a in column 10 and the first half above it stay where they are.
         sys::VioScrollUp(0, 11, 1, 79, 1, blank, 0);
     },
     {Byte(' '), Byte('?'), Byte('b'), Byte(' '), Byte(' ')}},
};

class OverwriteTest : public testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteTest, NoHalfIsLeftWithoutTheOther) {
    // The screen is global and shared by the tests, so each case starts from a blank one and puts
    // its pair there before Write runs.
    sys::ResetScreen();
    const char32_t pair[2] = {U'中', R};
    sys::VioWrtText(pair, 2, 0, 10, 0);
    GetParam().Write();
    for (std::size_t i = 0; i < GetParam().Cells.size(); ++i)
        EXPECT_EQ(Check(9 + i, GetParam().Cells[i]), "") << "column " << 9 + i;
}

INSTANTIATE_TEST_SUITE_P(Table, OverwriteTest, testing::ValuesIn(OVERWRITE_CASES),
                         support::LabelName());

TEST(Vio, AScrollCuttingAPairFromTheLeftBlanksItsHalf) {
    sys::ResetScreen();
    const char32_t pair[2] = {U'中', R};
    sys::VioWrtText(pair, 2, 1, 10, 0);
    const std::uint8_t blank[2] = {' ', sys::DEFAULT_ATTRIBUTE};
    sys::VioScrollUp(0, 11, 1, 79, 1, blank, 0);  // row 1's half moves up alone
    // The half arrives at row 0, column 11, with no first cell to its left, and must not stay a
    // half.
    EXPECT_EQ(Check(11, Byte(' ')), "");
    // Index 80 + 10 is row 1, column 10, left of the scrolled area.
    EXPECT_EQ(Check(80 + 10, Byte('?')), "") << "the character lost its half";
}

}  // namespace

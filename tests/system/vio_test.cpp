// The video services on the in-memory screen.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_terminal.hpp"
#include "system/vio.hpp"

namespace {

TEST(Vio, ScrollUpWithEverythingFFFFBlanksTheWholeScreen) {
    sys::ResetScreen();
    sys::VioWrtCharStr("junk", 4, 10, 10, 0);
    const std::uint8_t cell[2] = {' ', 0x1F};
    sys::VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, cell, 0);
    for (const sys::Cell& c : sys::Screen.Cells)
        EXPECT_EQ(c, (sys::Cell{' ', 0x1F}));
}

TEST(Vio, ScrollUpByOneMovesRowsUp) {
    sys::ResetScreen();
    sys::VioWrtCharStr("second", 6, 1, 0, 0);
    const std::uint8_t cell[2] = {'.', 0x1F};
    sys::VioScrollUp(0, 0, 24, 79, 1, cell, 0);
    EXPECT_EQ(support::ScreenRow(0).substr(0, 6), "second");
    EXPECT_EQ(support::ScreenRow(24), std::string(80, '.'));
}

TEST(Vio, CharStrKeepsAttributesAndWrapsToTheNextRow) {
    sys::ResetScreen();
    const std::uint8_t green = 0x2F;
    sys::VioWrtCharStrAtt(std::string(80, 'h').c_str(), 80, 0, 0, &green, 0);
    const std::string text = std::string(79, 'x') + "W";
    sys::VioWrtCharStr(text.c_str(), 80, 0, 1, 0);
    EXPECT_EQ(sys::ScreenCell(0, 0), (sys::Cell{'h', 0x2F}));
    EXPECT_EQ(sys::ScreenCell(0, 79), (sys::Cell{'x', 0x2F}));
    EXPECT_EQ(sys::ScreenCell(1, 0), (sys::Cell{'W', sys::DEFAULT_ATTRIBUTE}));
}

TEST(Vio, WritingStopsAtTheScreensEnd) {
    sys::ResetScreen();
    const std::string text(200, 'z');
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
    sys::VioWrtCharStr(all.c_str(), 256, 0, 0, 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(sys::Screen.Cells[static_cast<std::size_t>(i)].Char, i);
}

}  // namespace

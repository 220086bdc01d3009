// Line and number formatting.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_terminal.hpp"
#include "view/format.hpp"

namespace {

std::string Line() {
    // Built from the buffer's size and not up to a terminator, because the raw column can hold
    // zero bytes.
    return std::string(view::Format.LineBuffer.data(), view::Format.LineBuffer.size());
}

// size is the file size the formatter is told, and it need not be that of the image: one test
// gives 70000 for an image of 65300 bytes.
std::string FormatAt(std::uint64_t offset, sys::ULONG size) {
    view::FormatLine(offset, size);
    return Line();
}

const std::string BLANK(80, ' ');

// A line from its parts, each hex group padded to 8 positions and the raw column to 16.
std::string L(const char* offset, std::string hex, std::string raw) {
    // Four groups of 8 digits. Short input is padded, so the fixed parts stay in place and the
    // line always comes to 80 characters, the length of BLANK.
    hex.resize(32, ' ');
    raw.resize(16, ' ');
    return "    " + std::string(offset) + "    " + hex.substr(0, 8) + " " + hex.substr(8, 8) +
           "    " + hex.substr(16, 8) + " " + hex.substr(24, 8) + "     *" + raw + "*   ";
}

TEST(FormatLine, TheLayoutOfALine) {
    // 74560 is 0x12340, an offset with a different digit in each place, and the file ends just
    // after its 16 bytes, so the line is full.
    std::string file(74560 + 16, '\0');
    for (int i = 0; i < 16; ++i)
        file[74560 + static_cast<std::size_t>(i)] = static_cast<char>('A' + i);
    support::UseImage(file);
    EXPECT_EQ(FormatAt(74560, static_cast<sys::ULONG>(file.size())),
              "    00012340    41424344 45464748    494A4B4C 4D4E4F50     *ABCDEFGHIJKLMNOP*   ");
}

TEST(FormatLine, EveryByteValueAsHexAndUnchangedInTheRawColumn) {
    std::string file(256, '\0');
    for (int i = 0; i < 256; ++i)
        file[static_cast<std::size_t>(i)] = static_cast<char>(i);
    support::UseImage(file);
    const char* digits = "0123456789ABCDEF";
    for (int line = 0; line < 16; ++line) {
        const std::string text = FormatAt(static_cast<std::uint64_t>(line) * 16, 256);
        for (int k = 0; k < 16; ++k) {
            const int b = line * 16 + k;
            // Each byte takes two digits: byte 5 is the second of group 1, so its digits start 2
            // after GROUP_POS[1].
            const std::size_t hexAt = view::GROUP_POS[k / 4] + 2 * static_cast<std::size_t>(k % 4);
            EXPECT_EQ(text[hexAt], digits[b >> 4]) << b;
            EXPECT_EQ(text[hexAt + 1], digits[b & 15]) << b;
            EXPECT_EQ(static_cast<unsigned char>(text[view::RAW_POS + static_cast<std::size_t>(k)]),
                      b);
        }
    }
    // These columns are written out as numbers, so a wrong GROUP_POS shared by the formatter and
    // the loop above would still be noticed.
    EXPECT_EQ(FormatAt(0, 256).substr(16, 8), "00010203");
    EXPECT_EQ(FormatAt(240, 256).substr(46, 8), "FCFDFEFF");
}

struct FileEndCase {
    sys::ULONG Size;
    std::uint64_t Offset;
    std::string Expected;
};

// The length 16 is needed because the raw bytes begin with a zero, which would otherwise end the
// literal at once.
const std::string FIRST_FULL =
    "    00000000    00010203 04050607    08090A0B 0C0D0E0F     *" +
    std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16) + "*   ";

// A line starting exactly at the file's end shows its offset and no bytes (size 32 at 32, size 0
// at 0); one starting past it is blank (size 20 at 32). 0xFFFFFFF0 + 16 is 0x100000000: cut to 32
// bits it would be 0 and wrongly show the end line of the empty file. Size 23 at 16 leaves 7
// bytes, so the second group stops after 6 digits.
const FileEndCase FILE_END_CASES[] = {
    {20, 0, FIRST_FULL},
    {20, 16, L("00000010", "10111213", "\x10\x11\x12\x13")},
    {20, 32, BLANK},
    {32, 16,
     "    00000010    10111213 14151617    18191A1B 1C1D1E1F     "
     "*\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F*   "},
    {32, 32, "    00000020                                               *                *   "},
    {32, 48, BLANK},
    {0, 0, "    00000000                                               *                *   "},
    {0, 16, BLANK},
    {0, 0xFFFFFFF0ull + 16, BLANK},
    {23, 16, L("00000010", "10111213141516", "\x10\x11\x12\x13\x14\x15\x16")},
};

TEST(FormatLine, LinesAroundTheEndOfTheFile) {
    std::string file(64, '\0');
    for (int i = 0; i < 64; ++i)
        file[static_cast<std::size_t>(i)] = static_cast<char>(i);
    for (const FileEndCase& c : FILE_END_CASES) {
        support::UseImage(std::string_view(file).substr(0, c.Size));
        EXPECT_EQ(FormatAt(c.Offset, c.Size), c.Expected) << c.Size << " @ " << c.Offset;
    }
}

TEST(FormatLine, The64KiBBoundaryAndAFileOf65300Bytes) {
    std::string file(65300, 'x');
    support::UseImage(file);
    EXPECT_EQ(FormatAt(65520, 70000).substr(4, 8), "0000FFF0");
    EXPECT_EQ(FormatAt(65536, 70000).substr(4, 8), "00010000");
    // 0xFF10 is 65296, which leaves 4 bytes of the 65300.
    EXPECT_EQ(FormatAt(0xFF10, 65300), L("0000FF10", "78787878", "xxxx"));
    // The loop runs on past 0x10000, where an offset cut to 16 bits would start again at 0 and
    // show the file's first lines.
    for (std::uint64_t off = 0xFF20; off <= 0x10070; off += 16) {
        EXPECT_EQ(FormatAt(off, 65300), BLANK) << off;
    }
}

TEST(FormatLine, NothingOfOneLineSurvivesIntoTheNext) {
    std::string file(48, '\xAA');
    support::UseImage(file);
    // The calls share one line buffer, so their order is the test: full, blank, full, then the end
    // line, each able to show what the one before left behind.
    FormatAt(0, 48);
    EXPECT_EQ(FormatAt(64, 48), BLANK) << "a blank line after a full one";
    EXPECT_EQ(FormatAt(16, 48), "    00000010    AAAAAAAA AAAAAAAA    AAAAAAAA AAAAAAAA     *" +
                                    std::string(16, '\xAA') + "*   ")
        << "a full line after a blank one";
    EXPECT_EQ(FormatAt(48, 48),
              "    00000030                                               *                *   ")
        << "the end line after a full one";
}

TEST(PutHex, WordsAndBytes) {
    char out[8] = {};
    view::PutHexWord(0xBEEF, out);
    EXPECT_EQ(std::string(out, 4), "BEEF");
    // Leading zeros have to stay: the field is four digits wide whatever the value.
    view::PutHexWord(0x0A0B, out);
    EXPECT_EQ(std::string(out, 4), "0A0B");
    const char bytes[] = {'\x00', '\x0A', '\x0D', '\x1B'};
    view::PutHexBytes(bytes, 4, out);
    EXPECT_EQ(std::string(out, 8), "000A0D1B");
}

struct DecimalCase {
    std::uint32_t Value;
    const char* Expected;
};

TEST(FormatDecimalField, RightAlignedOrStars) {
    const DecimalCase cases[] = {
        {0, "   0"},     {42, "  42"},          {9999, "9999"}, {10000, "****"}, {65535, "****"},
        {65536, "****"}, {4294967295u, "****"}, {7, "   7"},    {170, " 170"},
    };
    for (const DecimalCase& c : cases) {
        // The field is 4 wide, and the fifth '#' must survive, which shows that nothing is written
        // past the width, not even a terminator.
        char field[6] = "#####";
        // A value too long for the field gives stars instead of losing digits. 65536 is in the
        // table because, cut to 16 bits, it would pass for 0.
        view::FormatDecimalField(c.Value, field, 4);
        EXPECT_EQ(std::string(field, 5), std::string(c.Expected) + "#") << c.Value;
    }
    char wide[11];
    // The largest 32-bit value has exactly 10 digits, so it fills this field with no blank and no
    // stars.
    view::FormatDecimalField(4294967295u, wide, 10);
    EXPECT_EQ(std::string(wide, 10), "4294967295");
    view::FormatDecimalField(11184810, wide, 10);
    EXPECT_EQ(std::string(wide, 10), "  11184810");
}

}  // namespace

// The strict UTF-8 decoder and the encoder, and the width of code points.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "system/utf8.hpp"
#include "system/width.hpp"

namespace {

using support::PrintTo;

// Bytes is a std::string and not a char pointer so that a zero byte can be part of the input:
// std::string(1, '\0') has size 1, where a plain "\0" literal would come out empty.
struct DecodeCase {
    const char* Label;
    std::string Bytes;
    std::size_t Used;  // 0: not a well-formed character
    // Compared only when Used is not 0; the rows for refused input just fill it with 0.
    char32_t CodePoint;
};

// The rows sit on both sides of each limit. C2 80 is the smallest two-byte form, 2 * 64 + 0 =
// 0x80, while C1 BF would give 0x7F, which fits in one byte, so it is refused. In the same way E0
// A0 80 gives 0x800 and passes, but E0 9F BF would give 0x7FF and does not. "\xC3" and "A" are
// separate literals because A is a hex digit and would otherwise join the escape. In the last row
// the malformed E9 does not matter, since one call looks at the first character alone.
const DecodeCase DECODE_CASES[] = {
    {"ASCII", "A", 1, U'A'},
    {"NUL", std::string(1, '\0'), 1, 0},
    {"last of one byte", "\x7F", 1, 0x7F},
    {"first of two bytes", "\xC2\x80", 2, 0x80},
    {"e acute", "\xC3\xA9", 2, 0xE9},
    {"last of two bytes", "\xDF\xBF", 2, 0x7FF},
    {"first of three bytes", "\xE0\xA0\x80", 3, 0x800},
    {"CJK", "\xE4\xB8\xAD", 3, 0x4E2D},
    {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
    {"last of three bytes", "\xEF\xBF\xBF", 3, 0xFFFF},
    {"first of four bytes", "\xF0\x90\x80\x80", 4, 0x10000},
    {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"only the first character", "\xC3\xA9\xC3\xA9", 2, 0xE9},
    {"empty", "", 0, 0},
    {"stray continuation", "\x80", 0, 0},
    {"overlong NUL", "\xC0\x80", 0, 0},
    {"overlong two bytes", "\xC1\xBF", 0, 0},
    {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
    {"surrogate", "\xED\xA0\x80", 0, 0},
    {"past the last code point", "\xF4\x90\x80\x80", 0, 0},
    {"lead F5", "\xF5\x80\x80\x80", 0, 0},
    {"lead FF", "\xFF", 0, 0},
    {"cut short", "\xE4\xB8", 0, 0},
    {"continuation missing",
     "\xC3"
     "A",
     0, 0},
    {"Latin-1 e acute", "caf\xE9", 1, U'c'},
};

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, TakesOneWellFormedCharacter) {
    const DecodeCase& c = GetParam();
    // A surrogate, which no row expects, so a decoder that returns the right length but never
    // stores the character fails.
    char32_t cp = 0xDEAD;
    EXPECT_EQ(sys::DecodeUtf8(c.Bytes.data(), c.Bytes.size(), &cp), c.Used);
    // What a refused input leaves in cp is not pinned down by this test.
    if (c.Used != 0) {
        EXPECT_EQ(static_cast<unsigned>(cp), static_cast<unsigned>(c.CodePoint));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeUtf8Test, testing::ValuesIn(DECODE_CASES),
                         support::LabelName());

TEST(Utf8, EveryCodePointComesBackFromItsEncoding) {
    // ASSERT and not EXPECT inside the loop: a broken codec stops at its first bad code point
    // instead of reporting each one.
    for (char32_t cp = 0; cp <= sys::LAST_CODE_POINT; ++cp) {
        // Surrogates have no well-formed UTF-8 encoding, so there is nothing to bring back.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char bytes[sys::UTF8_MAX] = {};
        const std::size_t n = sys::EncodeUtf8(cp, bytes);
        // The expected length comes from the ranges, independently of the encoder: 0x7FF takes 2
        // bytes, 0x800 takes 3, 0x10000 takes 4.
        ASSERT_EQ(n, cp < 0x80      ? 1u
                     : cp < 0x800   ? 2u
                     : cp < 0x10000 ? 3u
                                    : 4u)
            << static_cast<unsigned>(cp);
        char32_t back = 0;
        ASSERT_EQ(sys::DecodeUtf8(bytes, n, &back), n) << static_cast<unsigned>(cp);
        ASSERT_EQ(static_cast<unsigned>(back), static_cast<unsigned>(cp));
        // For a one-byte character n - 1 is 0, so this also checks that empty input is refused. It
        // comes last because the call may overwrite back.
        ASSERT_EQ(sys::DecodeUtf8(bytes, n - 1, &back), 0u) << "a cut character is refused";
    }
}

struct WidthCase {
    const char* Label;
    char32_t CodePoint;
    // -1 for what has no place on the grid (controls, surrogates, unassigned), 0 for what adds no
    // cell of its own, otherwise 1 or 2 cells.
    int Width;
};

// Neighbours pin the edges of the control ranges: 0x1F is -1 and 0x20 is 1, 0x9F is -1 and 0xA0 is
// 1. The last two rows lie beyond Unicode and must give -1 too, up to the largest 32-bit value.
const WidthCase WIDTH_CASES[] = {
    {"NUL", 0x00, -1},
    {"unit separator", 0x1F, -1},
    {"blank", 0x20, 1},
    {"tilde", 0x7E, 1},
    {"DEL", 0x7F, -1},
    {"first C1", 0x80, -1},
    {"CSI", 0x9B, -1},
    {"last C1", 0x9F, -1},
    {"no-break space", 0xA0, 1},
    {"soft hyphen", 0xAD, 0},
    {"e acute", 0xE9, 1},
    {"combining acute", 0x301, 0},
    {"unassigned Greek", 0x378, -1},
    {"Devanagari spacing mark", 0x903, 0},
    {"Hangul leading consonant", 0x1100, 2},
    {"Hangul vowel", 0x1161, 0},
    {"zero-width space", 0x200B, 0},
    {"zero-width joiner", 0x200D, 0},
    {"right-to-left override", 0x202E, 0},
    {"line separator", 0x2028, -1},
    {"left angle bracket", 0x2329, 2},
    {"ideographic space", 0x3000, 2},
    {"combining kana voiced mark", 0x3099, 0},
    {"CJK ideograph", 0x4E2D, 2},
    {"Hangul syllable", 0xAC00, 2},
    {"surrogate", 0xD800, -1},
    {"private use", 0xE000, 1},
    {"variation selector 16", 0xFE0F, 0},
    {"full-width A", 0xFF21, 2},
    {"half-width katakana", 0xFF76, 1},
    {"replacement character", 0xFFFD, 1},
    {"noncharacter", 0xFFFE, -1},
    {"grinning face", 0x1F600, 2},
    {"CJK extension B", 0x20000, 2},
    {"last code point", 0x10FFFF, -1},
    {"past the last", 0x110000, -1},
    {"far past the last", 0xFFFFFFFF, -1},
};

class CellWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(CellWidthTest, IsTheCellsOnTheGrid) {
    EXPECT_EQ(sys::CellWidth(GetParam().CodePoint), GetParam().Width);
}

INSTANTIATE_TEST_SUITE_P(Table, CellWidthTest, testing::ValuesIn(WIDTH_CASES),
                         support::LabelName());

// The code points that have value for the property of a file of the Unicode Character Database
// (Debian's unicode-data, of the tables' Unicode version); empty where the file is missing.
std::vector<bool> CodePointsWith(const std::string& file, const std::string& value) {
    std::ifstream data("/usr/share/unicode/" + file);
    // An empty vector means a missing file and nothing else: a file that was read gives a
    // full-sized vector even when no line matched.
    if (!data) return {};
    // One more than the last code point, because the vector is indexed by code point from 0 up to
    // and including the last.
    std::vector<bool> with(sys::LAST_CODE_POINT + 1);
    std::string line;
    while (std::getline(data, line)) {
        // The comment goes first, so a semicolon inside it cannot be taken for the separator.
        // Without a '#', find gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        const auto semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        std::string field = line.substr(semicolon + 1);
        // Blanks are trimmed on both sides. A field of blanks only becomes empty here, and the
        // next erase then starts at npos + 1, which is 0, and does no harm.
        field.erase(0, field.find_first_not_of(' '));
        field.erase(field.find_last_not_of(' ') + 1);
        // The whole field must match, so "A" does not pick up lines with "Na".
        if (field != value) continue;
        unsigned long lo = 0;
        unsigned long hi = 0;
        std::istringstream points(line.substr(0, semicolon));
        points >> std::hex >> lo;
        hi = lo;
        // For "0300..036F" the first read stops at the dot, the two get calls take both dots, and
        // hi becomes 0x36F. For a single code point the first get finds no dot, and hi stays equal
        // to lo.
        if (points.get() == '.' && points.get() == '.') points >> std::hex >> hi;
        for (unsigned long cp = lo; cp <= hi; ++cp)
            with[cp] = true;
    }
    return with;
}

// Every code point against the data: a default ignorable never shows in a name, and nothing else
// is masked beyond what its width already says; where a terminal draws ambiguous-width
// characters wide, exactly those of one cell take two.
TEST(NameWidth, MasksEveryDefaultIgnorableAndWidensEveryAmbiguousCharacterOfTheData) {
    const auto ignorable =
        CodePointsWith("DerivedCoreProperties.txt", "Default_Ignorable_Code_Point");
    const auto ambiguous = CodePointsWith("EastAsianWidth.txt", "A");
    if (ignorable.empty() || ambiguous.empty()) GTEST_SKIP() << "needs /usr/share/unicode";
    // Files that are there but were not understood would give vectors of false; two known members
    // catch that before the long loop.
    ASSERT_TRUE(ignorable[0xAD] && ambiguous[0xE9]) << "the properties are in the files";
    int wrong = 0;
    for (char32_t cp = 0; cp <= sys::LAST_CODE_POINT; ++cp) {
        // Soft hyphen has a cell width of 0 but is a default ignorable, so -1 is expected in a
        // name. Only a width of 1 can grow: e acute goes from 1 to 2, while an ambiguous combining
        // mark stays at 0.
        const int narrow = ignorable[cp] ? -1 : sys::CellWidth(cp);
        const int wide = narrow == 1 && ambiguous[cp] ? 2 : narrow;
        // wrong counts each mismatch, since ++ runs only after the comparison failed, but just the
        // first ten are printed.
        if ((sys::NameWidth(cp) != narrow || sys::NameWidth(cp, true) != wide) && ++wrong <= 10) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned long>(cp) << std::dec << ": "
                          << sys::NameWidth(cp) << " and " << sys::NameWidth(cp, true)
                          << ", expected " << narrow << " and " << wide;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

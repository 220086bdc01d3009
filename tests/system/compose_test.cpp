// Canonical composition, against cases of our own and against the Unicode Character Database's
// own normalization tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "system/compose.hpp"

namespace {

using support::PrintTo;

// ComposeCanonical works within the buffer it is given and returns the new length, so the resize
// cuts off what composition left over. The text is taken by value, which keeps the caller's string
// whole for comparison.
std::u32string Composed(std::u32string text) {
    text.resize(sys::ComposeCanonical(text.data(), text.size()));
    return text;
}

struct ComposeCase {
    const char* Label;
    std::u32string Text;
    std::u32string Composed;
};

// Marks combine by combining class, not only by position. In "two marks out of order", U+0323
// (class 220) sorts before U+0302 (class 230), so e takes the dot below first and then the
// circumflex, giving U+1EC7.
const ComposeCase COMPOSE_CASES[] = {
    {"a name from macOS", U"cafe\u0301.bin", U"caf\u00E9.bin"},
    {"two marks in canonical order", U"e\u0323\u0302", U"\u1EC7"},
    {"two marks out of order", U"e\u0302\u0323", U"\u1EC7"},
    {"a mark with no precomposed form", U"x\u0301", U"x\u0301"},
    {"a second mark of the class", U"a\u0301\u0300", U"\u00E1\u0300"},
    {"a mark blocked by one of its class", U"a\u0305\u0301", U"a\u0305\u0301"},
    {"a mark past one of a lower class", U"a\u031B\u0301", U"\u00E1\u031B"},
    {"a mark with nothing before it", U"\u0301a", U"\u0301a"},
    {"an excluded composite stays apart", U"\u0915\u093C", U"\u0915\u093C"},
    {"Hangul LV", U"\u1112\u1161", U"\uD558"},
    {"Hangul LVT", U"\u1112\u1161\u11AB", U"\uD55C"},
    {"two starters that compose", U"\u0B47\u0B3E", U"\u0B4B"},
    {"a starter between stops the composition", U"\u0B47x\u0B3E", U"\u0B47x\u0B3E"},
    {"past U+10FFFF composes with nothing", U"\xFFFFFFFF\u0301", U"\xFFFFFFFF\u0301"},
    {"empty", U"", U""},
};

class ComposeTest : public testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, ComposesAsUnicodeDoes) {
    EXPECT_EQ(Composed(GetParam().Text), GetParam().Composed);
}

INSTANTIATE_TEST_SUITE_P(Table, ComposeTest, testing::ValuesIn(COMPOSE_CASES),
                         support::LabelName());

// Reads hexadecimal numbers separated by spaces until one fails to parse: "0065 0301" gives two
// code points, and an empty field gives an empty string.
std::u32string CodePoints(const std::string& field) {
    std::u32string out;
    std::istringstream in(field);
    unsigned long cp = 0;
    while (in >> std::hex >> cp)
        out.push_back(static_cast<char32_t>(cp));
    return out;
}

// Every test of NormalizationTest.txt: the NFD column composed is the NFC column. That file is
// of the same Unicode version as the tables (Debian's unicode-data).
TEST(Compose, TheDecomposedFormsOfNormalizationTestComposeToTheirNfc) {
    std::FILE* data =
        ::popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2 2>/dev/null", "r");
    // popen starts a shell, so it succeeds even where bzcat or the file is absent. That case shows
    // only as empty output, which skips the test below.
    ASSERT_NE(data, nullptr);
    std::string all;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, data)) > 0;)
        all.append(chunk, n);
    ::pclose(data);
    if (all.empty()) GTEST_SKIP() << "needs /usr/share/unicode/NormalizationTest.txt.bz2 and bzcat";
    std::istringstream lines(all);
    std::string line;
    int checked = 0;
    int wrong = 0;
    while (std::getline(lines, line)) {
        // Lines starting with '#' are comments and those with '@' are part headings; neither holds
        // a test.
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<std::string> fields;
        std::istringstream columns(line);
        // Columns are source, NFC, NFD and others not needed here, so fields[1] is the expected
        // result and fields[2] the input.
        for (std::string f; std::getline(columns, f, ';') && fields.size() < 3;)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 3u) << line;
        ++checked;
        // Every mismatch is counted, but only the first five are printed, so a broken table does
        // not flood the log.
        if (Composed(CodePoints(fields[2])) != CodePoints(fields[1]) && ++wrong <= 5) {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Keeps a truncated or misparsed file from passing with few or no lines checked.
    EXPECT_GT(checked, 10000);
}

}  // namespace

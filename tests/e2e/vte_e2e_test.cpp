// The viewer end to end on a terminal that draws East Asian ambiguous-width characters two cells
// wide, judged by VTE (GNOME Terminal's engine) set so: the real binary on a pty of the test's
// own that answers the width probe as such a terminal does, everything it wrote replayed through
// VTE (tests/e2e/vte_judge.cpp), and every cell VTE shows compared with the page the viewer means:
// each byte value's glyph in its column, '.' for the 112 that are ambiguous, the name whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/judges.hpp"
#include "e2e/recorder.hpp"
#include "support/case_name.hpp"
#include "support/first_page.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "system/utf8.hpp"
#include "system/width.hpp"

namespace {

using support::PrintTo;

// A cell as VTE shows it: the cells its character takes (0 for the right half of one of two),
// its UTF-8, empty for a blank.
struct ShownCell {
    int Width = 1;
    std::string Chars;
};

using Shown = std::vector<std::vector<ShownCell>>;

// The rows of each look of the judge's output, by its label.
std::map<std::string, Shown> ParseLooks(const std::string& out) {
    std::map<std::string, Shown> looks;
    std::istringstream lines(out);
    std::string line;
    Shown* look = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "dump") {
            std::string label;
            words >> label;
            look = &looks[label];
        } else if (what == "row" && look != nullptr) {
            int row = 0;
            words >> row;
            look->emplace_back();
            std::string cell;
            while (words >> cell) {
                const auto colon = cell.find(':');
                look->back().push_back(ShownCell{std::stoi(cell.substr(0, colon)),
                                                 e2e::FromHex(cell.substr(colon + 1))});
            }
        }
    }
    return looks;
}

// The judge, built where VTE's development files are; false when it or Xvfb is missing.
bool JudgeInstalled(std::string& why) {
    if (std::string(TARVOLE_VTE_JUDGE).empty()) {
        why = "the build found no VTE (libvte-2.91-dev; scripts/install-deps installs it)";
        return false;
    }
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        why = "Xvfb is not installed (xvfb; scripts/install-deps installs it)";
        return false;
    }
    return true;
}

std::map<std::string, Shown> Judge(const support::TempDir& dir, const std::string& recording) {
    const std::string file = dir.Write("recording", recording);
    return ParseLooks(e2e::RunJudge("'" + std::string(TARVOLE_VTE_JUDGE) + "' '" + file + "'"));
}

// How such a terminal draws: ambiguous-width characters of one cell in two (VTE's own widths
// agree with the program's table on everything the page shows).
int AmbiguousWide(char32_t c) {
    const int width = sys::CellWidth(c);
    return width == 1 && sys::NameWidth(c, true) == 2 ? 2 : width;
}

// Checks a row of VTE's cells against text of one-cell glyphs from column from on.
void ExpectRow(const Shown& shown, int row, int from, const std::string& text) {
    int col = from;
    for (const std::string& glyph : e2e::Glyphs(text)) {
        const ShownCell& cell =
            shown.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(col));
        const std::string at = std::to_string(row) + "," + std::to_string(col);
        ASSERT_EQ(cell.Width, 1) << at << ": " << cell.Chars;
        ASSERT_EQ(cell.Chars.empty() ? " " : cell.Chars, glyph) << at;
        ++col;
    }
}

struct WideName {
    const char* Label;
    std::string Name;
    std::vector<std::string> Letters;  // the name's characters; each in as many cells as VTE
                                       // takes for it
};

const WideName WIDE_NAMES[] = {
    {"accented", "caf\xC3\xA9.bin", {"c", "a", "f", "é", ".", "b", "i", "n"}},
    {"umlaut",
     "\xC3\xBC"
     "ber.bin",
     {"ü", "b", "e", "r", ".", "b", "i", "n"}},
    {"Cyrillic",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.bin",
     {"П", "р", "и", "в", "е", "т", ".", "b", "i", "n"}},
};

class VteE2E : public testing::TestWithParam<WideName> {};

// The page of every byte value, after the probe's answer: in place to its last cell with '.' for
// each ambiguous glyph, and the name whole in the header, nothing after it moved.
TEST_P(VteE2E, AWideTerminalShowsEveryByteAlignedAndTheNameWhole) {
    REQUIRE_JUDGE(JudgeInstalled);
    const WideName& c = GetParam();
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    const support::TempDir dir;
    dir.Write(c.Name, bytes);
    e2e::Recorder rec(80, 25);
    rec.AnswerPositions(AmbiguousWide);
    rec.Spawn({support::TarvolePath(), c.Name}, dir.Path());
    ASSERT_TRUE(rec.WaitFrames(1)) << "no frame came";
    // The page is final once a key typed after the answer was taken: PgDn on the only page
    // beeps, and the bell follows whatever the answer redrew.
    rec.Type("\x1b[6~");
    ASSERT_TRUE(rec.WaitFor([](const std::string& out) {
        return out.find('\a') != std::string::npos;
    })) << "no beep came";
    rec.Look("final");
    rec.Type("\x1b");
    ASSERT_EQ(rec.WaitExit(), 0);
    auto looks = Judge(dir, rec.Recording());
    ASSERT_EQ(looks.count("final"), 1u);
    const Shown& shown = looks["final"];
    ASSERT_EQ(shown.size(), 25u);

    // The header: the name's letters in the cells VTE takes for each, then the legend in place.
    ExpectRow(shown, 0, 0, "TARVOLE: ");
    int col = 9;
    for (const std::string& letter : c.Letters) {
        const ShownCell& cell = shown[0].at(static_cast<std::size_t>(col));
        char32_t cp = 0;
        sys::DecodeUtf8(letter.data(), letter.size(), &cp);
        EXPECT_EQ(cell.Chars, letter) << "column " << col;
        EXPECT_EQ(cell.Width, AmbiguousWide(cp)) << "column " << col;
        col += AmbiguousWide(cp);
    }
    for (; col < 42; ++col)
        EXPECT_TRUE(shown[0][static_cast<std::size_t>(col)].Chars.empty()) << "column " << col;
    ExpectRow(shown, 0, 42, "<PgUp> <PgDn> <ESC> Page    0 of    0");

    // The page as the viewer lays it out for such a terminal, every glyph in one cell.
    std::istringstream page(support::FirstPageText(bytes, c.Name, true));
    std::string text;
    std::getline(page, text);  // the header, checked above
    int dots = 0;
    for (int row = 1; std::getline(page, text); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        text += std::string(80 - e2e::Glyphs(text).size(), ' ');
        ExpectRow(shown, row, 0, text);
        for (int k = 61; row <= 16 && k < 77; ++k)
            dots += shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)].Chars == ".";
    }
    EXPECT_EQ(dots, 112 + 1) << "the 112 ambiguous glyphs, and '.' itself";
}

INSTANTIATE_TEST_SUITE_P(Names, VteE2E, testing::ValuesIn(WIDE_NAMES), support::LabelName());

}  // namespace

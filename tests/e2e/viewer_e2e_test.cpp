// The viewer end to end: the real binary in tmux, its screen read back cell by cell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "e2e/tmux.hpp"
#include "support/case_name.hpp"
#include "support/replay.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::PrintTo;

using e2e::Tmux;

// The length 30 is passed because the literal holds a zero byte after "test"; without it the
// string would end at 13 bytes. It must be changed along with the text. The bytes fill one row of
// 16 and 14 cells of the next.
const std::string FIXTURE("Hex view test\x00\x01\x1b[31m\x7f\x80\xb0\xfe\xff:end\n", 30);

// Each row is exactly 80 cells wide, trailing blanks included, since the tests compare whole rows.
// The second data row starts at offset 0x10 and has 14 bytes, so two blanks pad it before the
// closing star. Byte 0xFF is expected as a no-break space, which is a different glyph from the
// plain blank.
const char* const FIXTURE_ROWS[] = {
    "TARVOLE: fixture.bin                      <PgUp> <PgDn> <ESC> Page    0 of    0 ",
    "     00000000    48657820 76696577    20746573 7400011B     *Hex view test ☺←*  ",
    "     00000010    5B33316D 7F80B0FE    FF3A656E 640A         *[31m⌂Ç░■\u00A0:end◙  *  ",
};

// The count runs over all output so far, so callers compare with a running total: 1 after the
// first beep, 2 after the second.
int Bells(const std::string& raw) {
    return static_cast<int>(std::count(raw.begin(), raw.end(), '\a'));
}

std::string Page(int page, int last) {
    // Two ints of at most 11 characters plus the 9 fixed ones make 31, so with the terminator the
    // buffer just holds any pair of 32-bit values. Page(1, 2) gives "Page    1 of    2".
    char buf[32];
    std::snprintf(buf, sizeof buf, "Page %4d of %4d", page, last);
    return buf;
}

// Made to be polled: a capture with no rows yet counts as "not there yet" instead of being
// indexed.
bool HeaderShowsPage(const Tmux& tmux, int page, int last) {
    const auto rows = tmux.Text();
    return !rows.empty() && rows[0].find(Page(page, last)) != std::string::npos;
}

// The text of the fixture's page row r as it shows: its first three rows, then blank rows.
std::string FixtureRow(int r) {
    return r < 3 ? FIXTURE_ROWS[r] : std::string(80, ' ');
}

// Checks a cell of the fixture's page (row r of the page) as tmux shows it.
void ExpectPageCell(const e2e::PaneCell& cell, int r, const std::string& at) {
    // The colours are SGR codes: the header row is on green (42), the rows below it on blue (44),
    // and both are in bright white (97). A failed ASSERT returns from this helper only, so the
    // caller's loop goes on to the next cell.
    ASSERT_EQ(cell.Bg, r == 0 ? 42 : 44) << at;
    ASSERT_EQ(cell.Fg, 97) << at;
}

// Checks a pane of cols x rows showing the fixture's page: every cell of the page, characters and
// colours, and every cell around it a blank on blue. tmux leaves the erased cells at the end of a
// row out of its capture, so the surround is also checked on the program's own bytes, replayed
// on a terminal that erases as tmux does.
void ExpectFixturePage(const Tmux& tmux, int cols, int rows) {
    const auto cells = tmux.Capture();
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const auto& row = cells[static_cast<std::size_t>(r)];
        // A captured row may be shorter than the pane, as erased cells at its end are left out,
        // but it may not be longer.
        ASSERT_LE(row.size(), static_cast<std::size_t>(cols)) << "row " << r;
        if (r < 25) {
            // This must come before the loop below, which reads 80 cells without checking the
            // row's length.
            ASSERT_GE(row.size(), 80u) << "row " << r;
            std::string text;
            for (int c = 0; c < 80; ++c)
                text += row[static_cast<std::size_t>(c)].Glyph;
            EXPECT_EQ(text, FixtureRow(r)) << "row " << r;
        }
        for (std::size_t c = 0; c < row.size(); ++c) {
            const e2e::PaneCell& cell = row[c];
            const std::string at = std::to_string(r) + "," + std::to_string(c);
            if (r < 25 && c < 80) {
                ExpectPageCell(cell, r, at);
            } else {
                ASSERT_EQ(cell.Bg, 44) << at;
                ASSERT_EQ(cell.Glyph, " ") << at;
            }
        }
    }
    // Replay takes rows first and columns second, the reverse of Tmux.
    support::Replay replay(rows, cols);
    replay.Feed(tmux.RawOutput());
    for (int r = 0; r < rows; ++r) {
        // Page rows start at column 80, the rows below the page at column 0. In an 80 x 25 pane
        // the loop therefore has no cell to check; in a 100 x 30 one it checks 25 x 20 + 5 x 100 =
        // 1000.
        for (int c = r < 25 ? 80 : 0; c < cols; ++c) {
            ASSERT_EQ(replay.At(r, c).Glyph, U' ') << r << "," << c;
            // 0x1F is the text-mode attribute for bright white on blue, the same pair as 97 on 44
            // above.
            ASSERT_EQ(replay.At(r, c).Attribute, 0x1F) << r << "," << c;
        }
    }
}

TEST(ViewerE2E, TheFirstPageCellByCell) {
    Tmux tmux(80, 25);
    tmux.Start({tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    ExpectFixturePage(tmux, 80, 25);
    // The cursor stays visible and rests on the header's last blank; the screen the program
    // found went up into the scrollback.
    EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_flag} #{cursor_x} #{cursor_y}'"), "1 79 0\n");
    // The history must have grown by at least the pane's 25 rows.
    EXPECT_GE(std::atoi(tmux.Run("display -p -t e2e '#{history_size}'").c_str()), 25);
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
}

// A page is 24 rows of 16 bytes, 384 in all, so 1000 bytes make pages 0 to 2. Each key is sent
// only after the effect of the one before has been seen.
TEST(ViewerE2E, PagingAndTheBeepsAtEitherEnd) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({dir.Write("f.bin", std::string(1000, 'x'))});
    ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 0, 2); }));
    tmux.Keys("PageUp");
    // A refused key leaves the header as it was, so the bell in the raw output is the thing to
    // wait for.
    ASSERT_TRUE(Tmux::WaitFor([&] { return Bells(tmux.RawOutput()) == 1; })) << "PgUp on page 0";
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 1, 2); }));
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 2, 2); }));
    // Page 2 starts at 2 x 0x180 = 0x300. Its row 15 is 14 lines further on, at 0x3E0 = 992, which
    // leaves 8 bytes for the last line.
    EXPECT_EQ(tmux.Line(1).substr(5, 8), "00000300");
    EXPECT_EQ(tmux.Line(15).substr(5, 8), "000003E0") << "the file's last line";
    // Columns 60 to 77 hold the star, 16 characters and the star. Taking them by byte position
    // works because the whole row is ASCII.
    EXPECT_EQ(tmux.Line(15).substr(60, 18), "*xxxxxxxx        *");
    EXPECT_EQ(tmux.Line(16), std::string(80, ' '));
    tmux.Keys("PageDown");
    ASSERT_TRUE(Tmux::WaitFor([&] { return Bells(tmux.RawOutput()) == 2; })) << "PgDn on the last";
    tmux.Keys("PageUp");
    ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 1, 2); }));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    // Counted again after the exit, so that neither the page moves nor leaving may have added a
    // beep.
    EXPECT_EQ(Bells(tmux.RawOutput()), 2);
    EXPECT_EQ(tmux.Status(), 0);
}

// The same file is left in two panes, one after the other; each block's scope ends its Tmux before
// the next one is made.
TEST(ViewerE2E, EscLeavesTheLastPageOnTheScreen) {
    const support::TempDir dir;
    const std::string file = dir.Write("f.bin", std::string(1000, 'y'));
    {
        Tmux tmux(80, 26);  // a row to spare: the whole page stays, the prompt goes below
        tmux.Start({file});
        ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 0, 2); }));
        tmux.Keys("PageDown");
        ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 1, 2); }));
        tmux.Keys("Escape");
        ASSERT_TRUE(tmux.WaitExited());
        EXPECT_EQ(tmux.Status(), 0);
        EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
        const auto rows = tmux.Text();
        ASSERT_GE(rows.size(), 24u);
        EXPECT_NE(rows[0].find(Page(1, 2)), std::string::npos);
        // Page 1 runs from 0x180 to 0x180 + 23 x 16 = 0x2F0, and its header is still in row 0.
        EXPECT_EQ(rows[1].substr(5, 8), "00000180");
        EXPECT_EQ(rows[24].substr(5, 8), "000002F0");
        // The cursor is at the start of row 25, the first one below the page. The format asks for
        // y before x, unlike the one in the first test.
        EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_y} #{cursor_x}'"), "25 0\n");
    }
    {
        Tmux tmux(80, 25);  // no row to spare: the page moves up one, every line of bytes stays
        tmux.Start({file});
        ASSERT_TRUE(tmux.WaitFor([&] { return HeaderShowsPage(tmux, 0, 2); }));
        tmux.Keys("Escape");
        ASSERT_TRUE(tmux.WaitExited());
        const auto rows = tmux.Text();
        ASSERT_GE(rows.size(), 24u);
        // The header has scrolled off: row 0 is now the first line of bytes and row 23 the last,
        // 0x170. The cursor is on the freed bottom row.
        EXPECT_EQ(rows[0].substr(5, 8), "00000000");
        EXPECT_EQ(rows[23].substr(5, 8), "00000170");
        EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_y} #{cursor_x}'"), "24 0\n");
    }
}

// A file that is all the byte values, then sequences that would drive a terminal.
std::string HostileFile() {
    // The 256 values fill page rows 1 to 16, row n starting at byte (n - 1) x 16, so the sequences
    // begin on row 17. The tests below rely on this layout.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // The literal is split after \x9b and after the last \x1b because a hex escape takes in every
    // hex digit that follows, here "31" and "c". It holds no zero byte, so appending it as a C
    // string loses nothing.
    bytes +=
        "\x1b]0;HACKED\x07\x1b]2;HACKED\x1b\\\x1b[?1049h\x1b[?1000h\x1b[?25l\x1b[31;5m"
        "\x1b]52;c;aGk=\x07\x1b[2J\x1b[H\x1bP$q\"p\x1b\\\x1b[6n\x1b[c\x9b"
        "31m\x1b"
        "c";
    return bytes;
}

TEST(ViewerE2E, EveryByteShowsAsAGlyphAndNothingDrivesTheTerminal) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({dir.Write("hostile.bin", HostileFile())});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    auto rows = tmux.Text();
    ASSERT_GE(rows.size(), 24u);
    // These rows are searched with find, not cut by position, because most of the glyphs take
    // several bytes in UTF-8 and byte offsets no longer match columns.
    EXPECT_NE(rows[1].find("* ☺☻♥♦♣♠•◘○◙♂♀♪♫☼*"), std::string::npos);
    EXPECT_NE(rows[2].find("*►◄↕‼¶§▬↨↑↓→←∟↔▲▼*"), std::string::npos);
    EXPECT_NE(rows[3].find("* !\"#$%&'()*+,-./*"), std::string::npos);
    EXPECT_NE(rows[8].find("*pqrstuvwxyz{|}~⌂*"), std::string::npos);
    EXPECT_NE(rows[9].find("*ÇüéâäàåçêëèïîìÄÅ*"), std::string::npos);
    EXPECT_NE(rows[16].find("*≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0*"), std::string::npos);
    // The first 16 bytes of the sequences, with ESC shown as an arrow and BEL as a bullet.
    EXPECT_NE(rows[17].find("*←]0;HACKED•←]2;H*"), std::string::npos);
    // The file is 348 bytes, less than one page, so neither page key has anywhere to go; the
    // output checked below includes the answers to them.
    tmux.Keys("PageDown PageUp Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.TerminalState(), tmux.StateBeforeStart());
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    // Every byte the program wrote is a glyph or a control of the short whitelist.
    support::Replay replay(25, 80);
    // The output is taken after the exit, so the bytes written while leaving are checked too.
    replay.Feed(tmux.RawOutput());
    for (const std::string& v : replay.Violations())
        ADD_FAILURE() << v;
}

TEST(ViewerE2E, UnderLangCNonPrintableBytesShowAsDots) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({dir.Write("f.bin", HostileFile())}, "LANG=C LC_ALL=C");
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    const auto rows = tmux.Text();
    ASSERT_GE(rows.size(), 24u);
    // Rows 1, 8 and 12 hold bytes 0x00 to 0x0F, 0x70 to 0x7F and 0xB0 to 0xBF. Each shows as one
    // ASCII character, so cutting by position works here.
    EXPECT_EQ(rows[1].substr(60, 18), "*................*");
    EXPECT_EQ(rows[8].substr(60, 18), "*pqrstuvwxyz{|}~.*");
    EXPECT_EQ(rows[12].substr(60, 18), "*................*");
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    const std::string raw = tmux.RawOutput();
    // The cast matters: where char is signed, a byte of 0x80 or more is negative and the
    // comparison would never be true.
    EXPECT_TRUE(std::none_of(raw.begin(), raw.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    })) << "no byte above 0x7F reaches a non-UTF-8 terminal";
}

// The pane is 20 columns and 5 rows larger than the page, so here the checks of the surround have
// cells to look at.
TEST(ViewerE2E, ALargerPaneShowsThePageInBlankBlue) {
    Tmux tmux(100, 30);
    tmux.Start({tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    ExpectFixturePage(tmux, 100, 30);
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
}

TEST(ViewerE2E, ASmallPaneShowsTheNoticeUntilItGrows) {
    Tmux tmux(80, 24);
    tmux.Start({tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Text();
        // The notice is 58 characters, centred: (80 - 58) / 2 = 11 blanks before it, on row 24 / 2
        // = 12. The comparison is with the whole row, so the capture must end at the full stop,
        // without blanks after it.
        return rows.size() == 24 &&
               rows[12] == std::string(11, ' ') +
                               "TARVOLE needs 80 x 25; the terminal is 80 x 24. ESC quits.";
    }));
    // No key is sent after this, so the page has to appear in answer to the resize alone. The new
    // height can show before the page is drawn, hence the wait for both.
    tmux.Resize(80, 25);
    ASSERT_TRUE(
        tmux.WaitFor([&] { return tmux.Text().size() == 25 && tmux.Line(1) == FIXTURE_ROWS[1]; }));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
}

struct EndScreen {
    const char* Label;
    int Cols;
    int Rows;
    int ShellRow;   // where the shell's next line is printed
    int PageShift;  // rows the page went up to make room for it (-1: no page, the notice was up)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EndScreen; without it a failing case would be printed as raw bytes.
void PrintTo(const EndScreen& e, std::ostream* os) {
    *os << e.Label;
}

class EndScreens : public testing::TestWithParam<EndScreen> {};

TEST_P(EndScreens, OnlyThePageStaysAndTheShellPrintsOnTheTerminalsOwnColours) {
    const EndScreen& e = GetParam();
    Tmux tmux(e.Cols, e.Rows);
    // What the shell prints next, then a mark in every row's last column, so that tmux shows each
    // row whole, erased cells and all.
    std::string after = "echo 'shell line'\n";
    // The echo comes first, so it prints where the viewer left the cursor; the marks then move it
    // about. Rows and columns in the sequence count from 1, so the first mark in a 100-column pane
    // is at "1;100". The marks print no line feed, which on the bottom row would scroll the
    // screen.
    for (int r = 1; r <= e.Rows; ++r)
        after += "printf '\\033[" + std::to_string(r) + ";" + std::to_string(e.Cols) + "H|'\n";
    tmux.Write("after.sh", after);
    tmux.Start({tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Text();
        // One wait serves both kinds of case, the page or the notice. The size test guards the
        // look at row 12.
        return rows.size() > 12 && (rows[0].rfind("TARVOLE:", 0) == 0 ||
                                    rows[12].find("ESC quits.") != std::string::npos);
    }));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    const auto cells = tmux.Capture();
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(e.Rows));
    const std::string shell = "shell line";
    for (int r = 0; r < e.Rows; ++r) {
        const auto& row = cells[static_cast<std::size_t>(r)];
        // The mark in the last column makes every row come back at full width, so this can ask for
        // equality.
        ASSERT_EQ(row.size(), static_cast<std::size_t>(e.Cols)) << "row " << r;
        // Maps a pane row to the page row it should show; 25 or more means no page there. With a
        // shift of 2, pane row 22 shows page row 24 and pane row 23 gives 25, the shell's. Without
        // a page, every row gets 25.
        const int pageRow = e.PageShift < 0 ? 25 : r + e.PageShift;
        for (int c = 0; c < e.Cols; ++c) {
            const e2e::PaneCell& cell = row[static_cast<std::size_t>(c)];
            const std::string at = std::to_string(r) + "," + std::to_string(c);
            if (pageRow < 25 && c < 80) {
                ExpectPageCell(cell, pageRow, at);  // its text is checked below, row by row
                continue;
            }
            const bool mark = c == e.Cols - 1;
            const bool text = r == e.ShellRow && c < static_cast<int>(shell.size());
            const std::string glyph = mark   ? "|"
                                      : text ? std::string(1, shell[static_cast<std::size_t>(c)])
                                             : " ";
            ASSERT_EQ(cell.Glyph, glyph) << at;
            // -1 stands for the default colour, so no green, blue or white may be left outside the
            // page.
            ASSERT_EQ(cell.Fg, -1) << at << ": not in the terminal's own colours";
            ASSERT_EQ(cell.Bg, -1) << at << ": not in the terminal's own colours";
        }
        if (pageRow < 25) {
            std::string text;
            for (int c = 0; c < 80; ++c)
                text += row[static_cast<std::size_t>(c)].Glyph;
            EXPECT_EQ(text, FixtureRow(pageRow)) << "row " << r << " still shows the page";
        }
    }
}

// A case that shows the page needs a pane wider than 80 columns, or the mark in the last column
// would overwrite the page's own cells. With 30 rows the page stays put and the shell prints on
// row 25. With 25 rows it moves up two, leaving page rows 2 to 24 on rows 0 to 22 and the shell on
// row 23.
const EndScreen END_SCREENS[] = {
    {"LargerPane", 100, 30, 25, 0},
    {"WiderPaneOf25Rows", 100, 25, 23, 2},  // the exit's line feed, then the shell's
    {"TheNoticeOnASmallPane", 80, 24, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Exits, EndScreens, testing::ValuesIn(END_SCREENS),
                         [](const testing::TestParamInfo<EndScreen>& p) {
                             // The label becomes part of the test's name unchanged, so it must be
                             // unique and made of letters, digits and underscores.
                             return std::string(p.param.Label);
                         });

// With stdin at /dev/null and stdout in a file, the page still has to show and the keys still have
// to work, so the viewer must reach the terminal some other way.
TEST(ViewerE2E, StdinAndStdoutDoNotNeedToBeTheTerminal) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({tmux.Write("fixture.bin", FIXTURE)}, "LANG=C.UTF-8",
               "< /dev/null > " + dir.Path() + "/stdout.txt");
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    EXPECT_EQ(tmux.Line(1), FIXTURE_ROWS[1]);
    tmux.Keys("PageDown Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    EXPECT_EQ(support::ReadFile(dir.Path() + "/stdout.txt"), "") << "nothing goes to stdout";
}

TEST(ViewerE2E, TheLargestFileLoads) {
    if (std::getenv("TARVOLE_E2E_PREFIX") != nullptr) GTEST_SKIP() << "too slow under a checker";
    // This measures the machine's total memory, not what is free: below 8 GiB the test is skipped.
    if (::sysconf(_SC_PHYS_PAGES) * ::sysconf(_SC_PAGESIZE) < (8LL << 30)) {
        GTEST_SKIP() << "needs 4 GiB of free memory for the image";
    }
    const support::TempDir dir;
    const std::string file = dir.Path() + "/largest";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The size is 4294967295 bytes, so the last offset, FFFFFFFE, still fits eight hex digits. The
    // shift is done in off_t because 1 << 32 would overflow an int.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) - 1), 0);  // sparse
    ::close(fd);
    Tmux tmux(80, 25);
    tmux.Start({file});
    // The last page is number 11184810, too wide for the header's four places, so asterisks stand
    // there. Loading takes longer than the other waits allow for, hence the limit of its own.
    ASSERT_TRUE(tmux.WaitFor(
        [&] {
            const auto rows = tmux.Text();
            return !rows.empty() && rows[0].find("Page    0 of ****") != std::string::npos;
        },
        60000));
    tmux.Keys("PageDown");
    // Page 1 is recognised by its first offset, 384 = 0x180.
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(1).substr(5, 8) == "00000180"; }));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
}

// The header's name as the pane shows it, in the header's colours; the legend in its place.
struct HeaderCase {
    const char* Label;
    std::string File;
    std::string Env;
    // Cells, not bytes or characters: 9 for "TARVOLE: ", these 33 and 38 for the legend make the
    // 80 of the row.
    std::string Field;  // the name field's 33 cells as the pane's glyphs
};

// The padding is counted in cells. Each CJK character takes two, so that name fills 4 + 4 = 8 and
// needs 25 blanks, as the accented one does. In the C locale the two bytes of the accented letter
// show as two dots, so the name takes 9 cells and 24 blanks follow.
const HeaderCase HEADER_CASES[] = {
    {"a blank inside", "my file.bin", "LANG=C.UTF-8", "my file.bin" + std::string(22, ' ')},
    {"accented", "caf\xC3\xA9.bin", "LANG=C.UTF-8", "café.bin" + std::string(25, ' ')},
    {"CJK", "\xE4\xB8\xAD\xE6\x96\x87.bin", "LANG=C.UTF-8", "中文.bin" + std::string(25, ' ')},
    // A UTF-8 terminal whose locale the host lacks, as over ssh to a minimal host.
    {"accented, locale missing", "caf\xC3\xA9.bin", "LC_ALL= LC_CTYPE= LANG=xx_XX.UTF-8",
     "café.bin" + std::string(25, ' ')},
    {"accented, C locale", "caf\xC3\xA9.bin", "LC_ALL=C", "caf...bin" + std::string(24, ' ')},
};

class HeaderE2E : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderE2E, TheHeaderShowsTheWholeName) {
    const HeaderCase& c = GetParam();
    Tmux tmux(80, 25);
    tmux.Start({tmux.Write(c.File, std::string(10, 'x'))}, c.Env);
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    // The whole row is compared, so a name measured wrongly fails by moving the legend.
    EXPECT_EQ(tmux.Line(0), "TARVOLE: " + c.Field + "<PgUp> <PgDn> <ESC> Page    0 of    0 ");
    const auto cells = tmux.Capture();
    ASSERT_FALSE(cells.empty());
    for (const e2e::PaneCell& cell : cells[0]) {
        EXPECT_EQ(cell.Fg, 97);
        EXPECT_EQ(cell.Bg, 42);
    }
    // Ten bytes and the first of the six padding blanks.
    EXPECT_EQ(tmux.Line(1).substr(60, 12), "*xxxxxxxxxx ") << "the page below is in place";
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, HeaderE2E, testing::ValuesIn(HEADER_CASES), support::LabelName());

}  // namespace

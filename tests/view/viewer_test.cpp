// The viewer on the in-memory screen with scripted keys: pages, header, beeps and the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "image/image.hpp"
#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "support/typed_keys.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "system/width.hpp"
#include "view/viewer.hpp"

namespace {

using support::PrintTo;

using support::Fake;

using support::ESC;
using support::PGDN;
using support::PGUP;

// The offset shown on a page row ("" for a blank row).
std::string OffsetOn(int row) {
    // Columns 5 to 12 of a page row hold the offset in eight hex digits, and a row past the file's
    // end is 80 blanks.
    const std::string text = support::ScreenRow(row);
    return text == std::string(80, ' ') ? "" : text.substr(5, 8);
}

int Beeps() {
    return static_cast<int>(std::count(Fake.Output.begin(), Fake.Output.end(), '\a'));
}

// Each 16-byte line is filled with a single letter that changes from line to line, so a row's text
// tells which line was drawn. The line at 0x170 is number 23 and shows 'x'. The letters repeat
// after 26 lines.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i / 16) % 26);
    return s;
}

// Runs the viewer over a file of size bytes with the keys, each in a read of its own, then ESC.
// poisonAtRead marks a page cell when the viewer waits for that key (1: the first).
void View(std::size_t size, const std::vector<const char*>& keys, std::string_view name = "t",
          int poisonAtRead = 0) {
    support::AttachFake();
    Fake.PoisonAtRead = poisonAtRead;
    support::UseImage(Pattern(size), name);
    for (const char* k : keys) {
        support::QueueRead(k);
        // The byte of ESC also begins the longer key sequences, so the viewer reads on after it.
        // The empty read stands for nothing more coming, which makes it a plain ESC.
        if (std::string_view(k) == ESC) support::QueueRead("");  // the ESC wait runs out
    }
    support::QueueRead(ESC);
    support::QueueRead("");
    view::RunViewer();
}

// Builds all 80 columns: the label takes 9, the name 33, the legend starts at column 42, the page
// number at 67 and the last page at 75. Both numbers must be given already padded to four
// characters. The resize pads or cuts by bytes, so it fits ASCII names only.
std::string Header(const char* page, const char* last, std::string name = "t") {
    name.resize(33, ' ');
    return "TARVOLE: " + name + "<PgUp> <PgDn> <ESC> Page " + page + " of " + last + " ";
}

TEST(Viewer, TheFirstPageAndItsColours) {
    // A page is 24 lines of 16 bytes, 384 in all. 1000 / 384 is 2, so the last page is number 2.
    View(1000, {}, "file.bin");
    EXPECT_EQ(support::ScreenRow(0), Header("   0", "   2", "file.bin"));
    EXPECT_EQ(support::ScreenRow(1),
              "     00000000    61616161 61616161    61616161 61616161     *aaaaaaaaaaaaaaaa*  ");
    EXPECT_EQ(OffsetOn(24), "00000170");
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(sys::ScreenCell(0, static_cast<sys::USHORT>(c)).Attribute, 0x2F);
        for (int r = 1; r < 25; ++r) {
            ASSERT_EQ(
                sys::ScreenCell(static_cast<sys::USHORT>(r), static_cast<sys::USHORT>(c)).Attribute,
                0x1F);
        }
    }
    EXPECT_EQ(sys::ScreenCell(2, 0).Char, ' ') << "a line's last blank wraps to the next row";
    EXPECT_EQ(Beeps(), 0);
}

// 383 / 384 is 0, so PgDn has no page to go to and beeps. The last row holds 15 of its 16 bytes.
TEST(Viewer, AFileOf383BytesHasOnlyPage0) {
    View(383, {PGDN});
    EXPECT_EQ(support::ScreenRow(0), Header("   0", "   0"));
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(view::Viewer.PageStart, 0u);
    EXPECT_EQ(OffsetOn(24), "00000170");
    EXPECT_EQ(support::ScreenRow(24).substr(60, 18), "*xxxxxxxxxxxxxxx *")
        << "the missing byte is a blank";
}

// 384 / 384 is 1, so a size that is an exact multiple of the page has a last page that starts at
// the file's end. It shows that offset with no bytes behind it, and the rows below stay blank.
TEST(Viewer, AFileOf384BytesEndsOnAPageOfItsEnd) {
    View(384, {PGDN});
    EXPECT_EQ(support::ScreenRow(0), Header("   1", "   1"));
    EXPECT_EQ(support::ScreenRow(1),
              "     00000180                                               *                *  ");
    for (int r = 2; r < 25; ++r)
        EXPECT_EQ(OffsetOn(r), "") << r;
    EXPECT_EQ(Beeps(), 0);
    // The second PgDn would need a page at 768, beyond the end at 384, so it beeps and the page
    // start stays.
    View(384, {PGDN, PGDN});
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(view::Viewer.PageStart, 384u);
}

// 800 / 384 is 2: two PgDn reach the last page, at 768, and the third is the one refused.
TEST(Viewer, PgDnOnTheLastPageBeepsWithoutRedrawing) {
    support::AttachFake();
    support::UseImage(Pattern(800));
    support::QueueRead(PGDN);
    support::QueueRead(PGDN);
    support::QueueRead(PGDN);
    support::QueueRead(ESC);
    support::QueueRead("");
    // Marked while waiting for the third PgDn, on the last page: the beep must draw nothing.
    Fake.PoisonAtRead = 3;
    view::RunViewer();
    EXPECT_EQ(view::Viewer.PageStart, 768u);
    EXPECT_EQ(Beeps(), 1);
    EXPECT_TRUE(support::PoisonSurvived()) << "the beep redrew the page";
}

// The cell is marked before the first PgUp is read, so a redraw by either key would wipe the mark.
TEST(Viewer, PgUpOnPage0Beeps) {
    View(10000, {PGUP, PGUP}, "t", 1);
    EXPECT_EQ(Beeps(), 2);
    EXPECT_TRUE(support::PoisonSurvived()) << "no redraw";
    EXPECT_EQ(support::ScreenRow(0), Header("   0", "  26"));
}

// Page 170 starts at 170 * 384 = 65280, or 0xFF00. The 20 bytes left fill one line and four bytes
// of a second, so rows 3 to 24 are blank.
TEST(Viewer, AFileOf65300BytesEndsOnPage170) {
    std::vector<const char*> keys(170, PGDN);
    View(65300, keys);
    EXPECT_EQ(support::ScreenRow(0), Header(" 170", " 170"));
    EXPECT_EQ(OffsetOn(1), "0000FF00");
    EXPECT_EQ(OffsetOn(2), "0000FF10");
    for (int r = 3; r < 25; ++r)
        EXPECT_EQ(OffsetOn(r), "") << r;
    keys.push_back(PGDN);
    View(65300, keys);
    EXPECT_EQ(Beeps(), 1);
}

// Each View starts again from page 0 and replays the whole list, so adding a key to the list takes
// the walk one step further.
TEST(Viewer, PagesAcrossThe64KiBBoundary) {
    std::vector<const char*> keys(169, PGDN);
    View(200000, keys);
    EXPECT_EQ(OffsetOn(1), "0000FD80");
    keys.push_back(PGDN);  // 170
    View(200000, keys);
    EXPECT_EQ(support::ScreenRow(0).substr(62, 17), "Page  170 of  520");
    EXPECT_EQ(OffsetOn(1), "0000FF00");
    EXPECT_EQ(OffsetOn(16), "0000FFF0");
    // Page 170 straddles the boundary: 16 rows of 16 bytes from 0xFF00 end at 0xFFFF, and row 17
    // goes on at 0x10000.
    EXPECT_EQ(OffsetOn(17), "00010000");
    EXPECT_EQ(OffsetOn(24), "00010070");
    EXPECT_EQ(support::ScreenRow(17).substr(61, 16),
              std::string(16, static_cast<char>('a' + (65536 / 16) % 26)));
    keys.push_back(PGUP);  // 169 again
    View(200000, keys);
    EXPECT_EQ(OffsetOn(1), "0000FD80");
    keys.push_back(PGDN);  // 170 again
    keys.push_back(PGDN);  // 171
    View(200000, keys);
    // 171 * 384 is 65664, or 0x10080, the first page wholly above the boundary.
    EXPECT_EQ(OffsetOn(1), "00010080");
    keys.push_back(PGUP);  // 170
    View(200000, keys);
    EXPECT_EQ(OffsetOn(1), "0000FF00");
    EXPECT_EQ(Beeps(), 0);
}

// Page 511 starts at 511 * 384 = 196224, and a full page there would end at 196608, exactly three
// times 64 KiB. The file ends 76 bytes into it: four full lines and one of 12 bytes.
TEST(Viewer, AFileOf196300BytesEndsAtA64KiBBoundary) {
    std::vector<const char*> keys(511, PGDN);
    View(196300, keys);
    EXPECT_EQ(support::ScreenRow(0).substr(62, 17), "Page  511 of  511");
    EXPECT_EQ(OffsetOn(1), "0002FE80");
    EXPECT_EQ(OffsetOn(5), "0002FEC0");  // the file's last line, 12 bytes
    EXPECT_EQ(OffsetOn(6), "");
    keys.push_back(PGDN);
    // The refused PgDn must leave the page start alone, so that this PgUp goes from page 511 to
    // 510 and not back to 511.
    keys.push_back(PGUP);
    View(196300, keys);
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(OffsetOn(1), "0002FD00");
    EXPECT_EQ(support::ScreenRow(0).substr(62, 17), "Page  510 of  511");
}

// The page fields have four columns. 3839999 is one byte short of 10000 pages, so its last page is
// 9999; one byte more makes it 10000, which no longer fits.
TEST(Viewer, PageNumbersOfFiveDigitsShowAsStars) {
    View(3839999, {});
    EXPECT_EQ(support::ScreenRow(0), Header("   0", "9999"));
    View(3840000, {});
    EXPECT_EQ(support::ScreenRow(0), Header("   0", "****"));
    std::vector<const char*> keys(10000, PGDN);
    View(3840000, keys);
    EXPECT_EQ(support::ScreenRow(0), Header("****", "****"));
    // Only the display gives way to stars: the page start and the offsets stay exact past page
    // 9999.
    EXPECT_EQ(view::Viewer.PageStart, 3840000u);
    EXPECT_EQ(OffsetOn(1), "003A9800");
    keys.pop_back();
    View(3840000, keys);
    EXPECT_EQ(support::ScreenRow(0), Header("9999", "****"));
}

TEST(Viewer, AFortyCharacterNameShowsItsFirst33) {
    const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(name.size(), 40u);
    View(10, {}, name);
    EXPECT_EQ(support::ScreenRow(0).substr(9, 33), name.substr(0, 33));
    EXPECT_EQ(support::ScreenRow(0).substr(42, 19), "<PgUp> <PgDn> <ESC>");
}

// Among the keys are PgUp and PgDn with Ctrl (\";5\") and with Alt (\";3\"), which must not count
// as the plain keys. The mark is set before the first key, so a redraw by any of them shows.
TEST(Viewer, KeysThatAreNotPgUpOrPgDnAreIgnoredSilently) {
    View(5000, {"9", "\x1bOy", "3", "\x1b[5;5~", "\x1b[6;5~", "\x1b[6;3~", "\x1b[A", "q", "\r"},
         "t", 1);
    EXPECT_EQ(view::Viewer.PageStart, 0u);
    EXPECT_EQ(Beeps(), 0);
    EXPECT_TRUE(support::PoisonSurvived()) << "an ignored key redrew the page";
}

// The two sequences are Shift+PgDn as xterm and as rxvt send it. Three pages down and one shifted
// PgUp leave page 2, at 768.
TEST(Viewer, ShiftedPgDnPagesAsPgDn) {
    View(5000, {"\x1b[6;2~", "\x1b[6$", PGDN, "\x1b[5;2~"});
    EXPECT_EQ(view::Viewer.PageStart, 768u);
}

TEST(Viewer, CtrlLeftBracketEndsLikeEsc) {
    support::AttachFake();
    support::UseImage(Pattern(5000));
    support::QueueRead("\x1b");  // Ctrl+[ sends ESC's byte
    support::QueueRead("");
    support::QueueRead(PGDN);
    view::RunViewer();
    EXPECT_EQ(view::Viewer.PageStart, 0u);
    EXPECT_FALSE(Fake.Reads.empty()) << "it returned at the ESC, before the PgDn";
    EXPECT_FALSE(sys::Tty.KeyboardEnded);
}

// View cannot be used here, as it adds an ESC of its own. KeyboardEnded tells this way out from
// the one by ESC.
TEST(Viewer, TheKeyboardsEndEndsTheViewer) {
    support::AttachFake();
    support::UseImage(Pattern(5000));
    support::QueueRead(PGDN);
    view::RunViewer();  // returns: the fake keyboard ends after the PgDn
    EXPECT_EQ(view::Viewer.PageStart, 384u);
    EXPECT_TRUE(sys::Tty.KeyboardEnded);
}

TEST(Viewer, TheLastPageOfTheLargestFileStaysWithin32Bits) {
    // A file of 2^32 - 1 bytes in a sparse mapping: only the pages touched cost memory.
    if (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "a file of 4 GiB - 1 does not fit a 32-bit address space";
    }
    support::AttachFake();
    const sys::ULONG size = 0xFFFFFFFFu;
    // The size is widened before the addition: in 32 bits the sum would wrap to 15.
    const std::size_t bytes = std::size_t{size} + 16;
#ifdef _WIN32
    // Committed pages cost nothing either until they are touched.
    std::uint8_t* base = nullptr;
    ASSERT_EQ(sys::DosAllocHuge(bytes, &base), sys::NO_ERROR);
#else
    // MAP_NORESERVE asks the system not to set swap space aside for the whole 4 GiB, which it
    // might otherwise refuse. Untouched pages of the mapping read as zero.
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(block);
#endif
    // The last page starts at 4294967040, or 0xFFFFFF00, and holds 255 bytes: 15 full lines and
    // one of 15 bytes.
    const sys::ULONG lastPage = size / 384 * 384;
    // Only the last two pages are written, as these are the ones drawn below.
    std::fill(base + lastPage - 384, base + size, 'z');
    image::Image.FileSize = size;
    image::Image.FileImage = base;
    // The page start is set directly and DrawPage called without the key loop, since paging there
    // would take over eleven million PgDn.
    view::Viewer.PageStart = lastPage - 384;
    view::DrawPage();
    EXPECT_EQ(OffsetOn(1), "FFFFFD80");
    view::Viewer.PageStart = lastPage;
    view::DrawPage();
    EXPECT_EQ(OffsetOn(1), "FFFFFF00");
    EXPECT_EQ(OffsetOn(16), "FFFFFFF0");
    EXPECT_EQ(support::ScreenRow(16).substr(60, 18), "*zzzzzzzzzzzzzzz *")
        << "the file's last byte is FFFFFFFE";
    // After the line at 0xFFFFFFF0 the next offset would be 2^32, which is 0 in 32 bits. Rows
    // drawn from there would show the file's start again.
    for (int r = 17; r < 25; ++r)
        EXPECT_EQ(OffsetOn(r), "") << "no offset wraps to 0";
    // The page number is 11184810, too long for its four columns.
    EXPECT_EQ(support::ScreenRow(0).substr(62, 9), "Page ****");
#ifndef _WIN32
    ::munmap(block, bytes);
#endif
}

// The header's name as the terminal shows it, in a UTF-8 locale and in another.
struct HeaderNameCase {
    const char* Label;
    // The raw bytes of the name, which need not be valid UTF-8.
    std::string Name;
    // In UTF-8 a control, an invalid byte or a mark that cannot be composed shows as '?'.
    // Otherwise each byte outside printable ASCII shows as a dot, so the two bytes of é give two
    // dots.
    bool Utf8;
    std::string Shown;  // the name field's glyphs, blanks behind it left out
    int Cells;          // the terminal's cells the name takes
    // The terminal draws East Asian ambiguous-width characters two cells wide (xterm -cjk_width,
    // VTE set to wide, CJK set-ups), as the probe found.
    bool Wide = false;
};

// 32 cells in 48 bytes. Behind \"a\" it fills the 33 cells of the field; behind \"ab\" only 31 are
// left, so 15 characters (45 bytes) fit and one cell stays blank.
const std::string CJK16 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += "\xE4\xB8\xAD";  // 中, two cells
    return s;
}();

// 34 bytes, which take 17 cells, or 34 where ambiguous characters are wide.
const std::string ACCENTS17 = [] {
    std::string s;
    for (int i = 0; i < 17; ++i)
        s += "\xC3\xA9";  // é, ambiguous
    return s;
}();

// Cells counts columns, neither bytes nor characters: \"中文.bin\" is 2 + 2 + 4 = 8. A base letter
// and its mark count as the one character they compose to.
const HeaderNameCase HEADER_NAME_CASES[] = {
    {"ASCII", "file.bin", true, "file.bin", 8},
    {"accented", "caf\xC3\xA9.bin", true, "café.bin", 8},
    {"CJK", "\xE4\xB8\xAD\xE6\x96\x87.bin", true, "中文.bin", 8},
    {"CJK filling the field", "a" + CJK16, true, "a" + CJK16, 33},
    {"CJK that would be cut in half", "ab" + CJK16, true, "ab" + CJK16.substr(0, 45), 32},
    {"emoji", "\xF0\x9F\x98\x80.bin", true, "😀.bin", 6},
    {"decomposed, as macOS keeps names", "cafe\xCC\x81 n\xCC\x83", true, "café ñ", 6},
    {"a mark with no precomposed form", "x\xCC\x81.bin", true, "x?.bin", 6},
    {"a mark left over", "e\xCC\x81\xCC\x81", true, "é?", 2},
    {"a mark first",
     "\xCC\x81"
     "a",
     true, "?a", 2},
    {"decomposed Hangul", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true, "한", 2},
    {"a mark after a byte that is not UTF-8", "\xFF\xCC\x81", true, "??", 2},
    {"zero-width joiner",
     "a\xE2\x80\x8D"
     "b",
     true, "a?b", 3},
    {"C0", "a\x1B[31mb\tc", true, "a?[31mb?c", 9},
    {"C1 encoded",
     "a\xC2\x9B"
     "b\xC2\x85",
     true, "a?b?", 4},
    {"C1 raw",
     "a\x9B"
     "b",
     true, "a?b", 3},
    {"invalid bytes", "\xFF\xFE\xC0\x80.bin", true, "????.bin", 8},
    {"a cut character", "x\xE4\xB8", true, "x??", 3},
    {"a long accented name", std::string(40, 'e') + "\xC3\xA9", true, std::string(33, 'e'), 33},
    {"ASCII, C locale", "file.bin", false, "file.bin", 8},
    {"accented, C locale", "caf\xC3\xA9.bin", false, "caf...bin", 9},
    {"CJK, C locale", "\xE4\xB8\xAD\xE6\x96\x87.bin", false, ".......bin", 10},
    {"C0, C locale",
     "a\x1B"
     "b",
     false, "a.b", 3},
    {"C1 raw, C locale",
     "a\x9B"
     "b",
     false, "a.b", 3},
    // Where ambiguous-width characters are drawn wide: they take two cells of the field.
    {"accented, wide", "caf\xC3\xA9.bin", true, "café.bin", 9, true},
    {"umlaut first, wide",
     "\xC3\xBC"
     "ber.bin",
     true, "über.bin", 9, true},
    {"Cyrillic, wide", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.bin", true, "Привет.bin",
     16, true},
    {"CJK, wide", "\xE4\xB8\xAD.bin", true, "中.bin", 6, true},
    {"ASCII, wide", "file.bin", true, "file.bin", 8, true},
    // 17 of two cells: the 17th no longer fits the field's 33 cells, and nothing of it shows.
    {"cut where a character no longer fits, wide", ACCENTS17, true, ACCENTS17.substr(0, 32), 32,
     true},
    {"an ASCII letter in the last cell, wide", "a" + ACCENTS17, true, "a" + ACCENTS17.substr(0, 32),
     33, true},
};

// A terminal that draws ambiguous-width characters wide: the table's widths, with those of one
// cell in two.
int AmbiguousWideWidth(char32_t c) {
    // A character is ambiguous if the table gives it one cell but NameWidth, told to draw wide,
    // gives it two. Other widths pass through unchanged.
    const int width = sys::CellWidth(c);
    return width == 1 && sys::NameWidth(c, true) == 2 ? 2 : width;
}

class HeaderNameTest : public testing::TestWithParam<HeaderNameCase> {};

// The bytes sent are replayed on a model terminal, so the test judges what a terminal would show
// and not the program's own cells.
TEST_P(HeaderNameTest, TheTerminalShowsTheName) {
    const HeaderNameCase& c = GetParam();
    support::AttachFake(25, 80, c.Utf8);
    sys::Terminal.AmbiguousWide = c.Wide;
    support::UseImage(Pattern(10), c.Name);
    support::QueueRead(ESC);
    support::QueueRead("");
    view::RunViewer();
    support::Replay r(25, 80);
    // The model must draw by the same widths the viewer was told of, or the columns checked below
    // would not line up.
    if (c.Wide) r.DrawWidths(AmbiguousWideWidth);
    r.Feed(Fake.Output);
    ASSERT_TRUE(r.Violations().empty()) << r.Violations().front();
    std::string field = r.Text(0, 9, 33);
    // In a field of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole field is
    // erased.
    field.erase(field.find_last_not_of(' ') + 1);
    EXPECT_EQ(field, c.Shown);
    for (int col = 9 + c.Cells; col < 42; ++col)
        EXPECT_EQ(r.At(0, col).Glyph, U' ') << "blank behind the name, column " << col;
    // With the loop above this pins the width from both sides: for 8 cells, column 16 is still the
    // name's and column 17 is blank.
    EXPECT_NE(r.At(0, 8 + c.Cells).Glyph, U' ') << "the name's last cell";
    EXPECT_EQ(r.Text(0, 0, 9), "TARVOLE: ");
    EXPECT_EQ(r.Text(0, 42), "<PgUp> <PgDn> <ESC> Page    0 of    0 ");
    for (int col = 0; col < 80; ++col)
        EXPECT_EQ(r.At(0, col).Attribute, 0x2F) << col;
}

TEST_P(HeaderNameTest, NoNameShiftsTheLegendOrThePageFields) {
    const HeaderNameCase& c = GetParam();
    support::AttachFake(25, 80, c.Utf8);
    sys::Terminal.AmbiguousWide = c.Wide;
    support::UseImage(Pattern(5000), c.Name);
    support::QueueRead(PGDN);
    view::RunViewer();
    support::Replay r(25, 80);
    // The model now measures characters otherwise than the viewer does, so a name may end at
    // another column than the viewer counted. The legend and the page rows must still land in
    // their places.
    r.DrawWidths(support::DisagreeingWidth);
    // The first frame, then the page change's diff.
    const std::size_t firstFrame = Fake.WrittenAtRead.at(0);
    r.Feed(std::string_view(Fake.Output).substr(0, firstFrame));
    EXPECT_EQ(r.Text(0, 42), "<PgUp> <PgDn> <ESC> Page    0 of   13 ");
    EXPECT_EQ(r.Text(1, 0, 14), "     00000000 ");
    // Fed to the same replay, since the second frame sends only changes and relies on what the
    // first left on the screen.
    r.Feed(std::string_view(Fake.Output).substr(firstFrame));
    EXPECT_EQ(r.Text(0, 42), "<PgUp> <PgDn> <ESC> Page    1 of   13 ");
    EXPECT_EQ(r.Text(1, 0, 14), "     00000180 ");
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderNameTest, testing::ValuesIn(HEADER_NAME_CASES),
                         support::LabelName());

// The widths can be measured again after the name was laid out (an answer that comes late): the
// next page lays it out anew.
TEST(Viewer, TheNameIsLaidOutAgainWhenTheTerminalsWidthsChange) {
    support::AttachFake();
    support::UseImage(Pattern(1000), "caf\xC3\xA9.bin");
    support::QueueRead(ESC);
    view::RunViewer();
    // Looks at the cells afresh on each call, so it can be used again after every DrawPage.
    const auto cell = [](int col) { return sys::Screen.Cells[sys::CellIndex(0, col)]; };
    EXPECT_EQ(cell(9 + 4).Char, '.') << "é takes one cell";
    sys::Terminal.AmbiguousWide = true;
    view::DrawPage();
    EXPECT_EQ(sys::Screen.Text[sys::CellIndex(0, 9 + 3)], U'é');
    // The name starts at column 9 and é is its fourth character, at column 12. Drawn wide it also
    // takes column 13, which pushes the dot to 14.
    EXPECT_EQ(cell(9 + 4).Kind, sys::HALF_CELL) << "é takes two cells";
    EXPECT_EQ(cell(9 + 5).Char, '.');
    sys::Terminal.AmbiguousWide = false;
    view::DrawPage();
    EXPECT_EQ(cell(9 + 4).Char, '.') << "back to one cell";
}

TEST(Viewer, ATextNameIsNotSentAgainOnAPageChange) {
    support::AttachFake();
    support::UseImage(Pattern(1000), "\xE4\xB8\xAD\xE6\x96\x87.bin");
    support::QueueRead(PGDN);
    view::RunViewer();
    // Shows that a second frame was really drawn; without it the search below would prove nothing.
    EXPECT_EQ(view::Viewer.PageStart, 384u);
    const std::size_t first = Fake.Output.find("\xE4\xB8\xAD");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(Fake.Output.find("\xE4\xB8\xAD", first + 1), std::string::npos)
        << "the second frame leaves the name as it is";
}

}  // namespace

// East Asian ambiguous-width characters: the measure of how the terminal draws them, and the page
// drawn to fit either way, on the in-memory terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "support/typed_keys.hpp"
#include "system/cp437.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "system/width.hpp"
#include "view/viewer.hpp"

namespace {

using support::Fake;
using support::PGDN;
using support::PrintTo;

constexpr char QUESTION[] = "\x1b[2H\xE2\x94\x82\x1b[6n";  // at the probe's row, column 1

struct ReplyRead {
    std::string Bytes;
    int AfterMs;
};

struct ProbeCase {
    const char* Label;
    std::vector<ReplyRead> Reads;  // after the first page; the viewer is then left with ESC
    bool Wide;                     // as the viewer ended
    std::uint32_t PageStart;       // keys typed with the answer still act
};

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const ProbeCase PROBE_CASES[] = {
    {"wide at once", {{"\x1b[2;3R", 5}, {"\x1b", 5}}, true, 0},
    {"narrow at once", {{"\x1b[2;2R", 5}, {"\x1b", 5}}, false, 0},
    {"wide after 300 ms", {{"\x1b[2;3R", 300}, {"\x1b", 5}}, true, 0},
    {"never, ESC at once", {{"\x1b", 1}}, false, 0},
    {"after ESC and the rest of the wait", {{"\x1b", 1}, {"\x1b[2;3R", 900}}, true, 0},
    {"keys before it", {{"\x1b[6~\x1b", 1}, {"\x1b[2;3R", 20}}, true, 384},
    {"ESC just before it, in one read", {{"\x1b\x1b[2;3R", 300}}, true, 0},
    {"keys around it in one read", {{"\x1b[6~\x1b[2;3R\x1b[6~", 5}, {"\x1b", 5}}, true, 768},
    {"split across reads", {{"\x1b[2", 5}, {";", 5}, {"3R", 5}, {"\x1b", 5}}, true, 0},
    // Alt+F3 sends CSI 1 ; 3 R: a report of the first row, which the question never names.
    {"Alt+F3 before a narrow answer", {{"\x1b[1;3R", 5}, {"\x1b[2;2R", 5}, {"\x1b", 5}}, false, 0},
    {"an answer from another column", {{"\x1b[2;5R", 5}, {"\x1b", 5}}, false, 0},
    // PgDn held: the keys fill the buffer, and the answer comes behind them.
    {"behind a full buffer", {{Repeat(PGDN, 40) + "\x1b\x1b[2;3R", 5}}, true, 40 * 384},
    // ESC, and keys behind it that fill the buffer before the answer comes: the viewer is leaving
    // for good, so they are dropped to make room for it.
    {"behind a full buffer after ESC", {{Repeat("\x1b", 200) + "\x1b[2;3R", 5}}, true, 0},
};

// A file of 50 pages of every byte value, so that the ambiguous glyphs are on every page.
std::string EveryByteFile() {
    std::string bytes;
    for (int i = 0; i < 50 * 384; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    return bytes;
}

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AsksWithTheFirstPageAndTakesTheAnswerWhereverItComes) {
    const ProbeCase& c = GetParam();
    support::AttachFake();
    support::UseImage(EveryByteFile());
    const std::string entry = Fake.Output;
    sys::TtyMeasureAmbiguousWidth();
    EXPECT_EQ(Fake.Output, entry) << "something was written before the first page";
    for (const ReplyRead& r : c.Reads)
        support::QueueRead(r.Bytes, r.AfterMs);
    view::RunViewer();
    sys::TtyClose();
    EXPECT_EQ(sys::Terminal.AmbiguousWide, c.Wide);
    EXPECT_EQ(view::Viewer.PageStart, c.PageStart) << "a key was lost, or the answer taken for one";
    EXPECT_TRUE(Fake.Reads.empty()) << "bytes were left for the shell";
    // The first page went out before any wait, the question in it once.
    ASSERT_FALSE(Fake.WrittenAtRead.empty());
    const std::size_t question = Fake.Output.find(QUESTION);
    ASSERT_NE(question, std::string::npos);
    EXPECT_LT(question, Fake.WrittenAtRead[0]);
    EXPECT_EQ(Fake.Output.find(QUESTION, question + 1), std::string::npos);
    EXPECT_NE(Fake.Output.find("TARVOLE:"), std::string::npos);
    EXPECT_LT(Fake.Output.find("TARVOLE:"), Fake.WrittenAtRead[0]);
    // After the question no wait is longer than the rest of the second it has.
    for (const int t : Fake.Timeouts)
        EXPECT_LE(t, sys::AMBIGUOUS_ANSWER_WAIT_MS);
    support::Replay r(25, 80);
    r.Feed(Fake.Output);
    EXPECT_TRUE(r.Violations().empty()) << r.Violations().front();
    EXPECT_EQ(r.PositionQueries(), 1);
    EXPECT_EQ(r.Text(1, 0, 1), " ") << "the probe's character stayed";
    // Where keys came after a wide answer, the page they brought was drawn with '.'.
    const bool keysAfter = c.Reads.back().Bytes.find("[2;3R") == std::string::npos;
    if (c.Wide && keysAfter) {
        EXPECT_EQ(r.Text(1, 61, 16).find("\xE2\x99\xA5"), std::string::npos)
            << "a wide answer repaints with the ambiguous glyphs as '.'";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Probe, testing::ValuesIn(PROBE_CASES), support::LabelName());

// The question comes after the shell's lines are in the scrollback: the line the cursor was on,
// unfinished (printf 'partial: '), goes up whole.
TEST(AmbiguousWidth, TheShellsLastLineGoesUpWhole) {
    support::AttachFake();
    support::UseImage("data");
    const std::string entry = Fake.Output;
    Fake.Output.clear();
    sys::TtyMeasureAmbiguousWidth();
    support::QueueRead("\x1b");
    view::RunViewer();
    support::Replay r(25, 80);
    r.Feed("$ printf 'partial: '; tarvole f\r\npartial: ");
    r.Feed(entry);
    bool seen = false;
    for (const char b : Fake.Output) {
        if (r.Scrolls() == 0 && !seen) {
            ASSERT_EQ(r.Text(1, 0, 9), "partial: ") << "written over before it went up";
            ASSERT_EQ(r.PositionQueries(), 0) << "asked on the shell's screen";
        }
        seen = seen || r.Scrolls() > 0;
        r.Feed(std::string_view(&b, 1));
    }
    EXPECT_EQ(r.PositionQueries(), 1);
}

// Nothing asked where the answer could not be told from a key, or would mean nothing.
TEST(AmbiguousWidth, NotAskedWithoutUtf8NorOnATerminalOfOneRow) {
    for (const auto& [rows, utf8] : {std::pair{25, false}, std::pair{1, true}}) {
        support::AttachFake(static_cast<sys::USHORT>(rows), 80, utf8);
        support::UseImage("data");
        sys::TtyMeasureAmbiguousWidth();
        support::QueueRead("\x1b[1;3R");
        support::QueueRead("\x1b");
        view::RunViewer();
        sys::TtyClose();
        EXPECT_EQ(Fake.Output.find("\x1b[6n"), std::string::npos) << rows;
        EXPECT_FALSE(sys::Terminal.AmbiguousWide) << rows;
    }
}

// An ending before the first page (a signal while the terminal was just taken) writes only what
// gives the modes back: no page, no probe, no move on the shell's screen.
TEST(AmbiguousWidth, AnEndingBeforeTheFirstPageOnlyGivesTheModesBack) {
    support::AttachFake();
    support::UseImage("data");
    sys::TtyMeasureAmbiguousWidth();
    EXPECT_EQ(Fake.ExitBytes, "\x1b[?2026l\x1b[?7h") << "kept for a crash";
    const std::string entry = Fake.Output;
    sys::TtyClose();
    EXPECT_EQ(Fake.Output.substr(entry.size()), "\x1b[?7h");
    EXPECT_TRUE(Fake.Released);
}

TEST(AmbiguousWidth, The112GlyphsAreTheAmbiguousOnes) {
    int count = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (sys::IsAmbiguousGlyph(b)) ++count;
        const std::string_view wide = sys::GlyphOf(static_cast<std::uint8_t>(b), true, true);
        if (sys::IsAmbiguousGlyph(b)) {
            EXPECT_EQ(wide, ".") << b;
        } else {
            EXPECT_EQ(wide, sys::GlyphOf(static_cast<std::uint8_t>(b), true)) << b;
        }
    }
    EXPECT_EQ(count, 112);
    for (const unsigned b : {0x03u, 0x81u, 0xB3u, 0xC4u, 0xDBu, 0xE0u, 0xF1u, 0xFEu})
        EXPECT_TRUE(sys::IsAmbiguousGlyph(b)) << b;  // ♥ ü │ ─ █ α ± ■
    for (const unsigned b : {0x20u, 0x41u, 0x7Fu, 0x80u, 0xB0u, 0xFFu})
        EXPECT_FALSE(sys::IsAmbiguousGlyph(b)) << b;  // blank A ⌂ Ç ░ no-break space
}

// A terminal set up for CJK: the ambiguous code points two cells wide, as xterm -cjk_width.
int CjkWidth(char32_t c) {
    for (unsigned b = 0; b < 256; ++b) {
        if (sys::IsAmbiguousGlyph(b) && sys::CP437[b] == c) return 2;
    }
    return sys::CellWidth(c);
}

// A page holding every byte value: 16 rows of the 256.
std::string EveryByte() {
    std::string bytes;
    for (int i = 0; i < 384; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    return bytes;
}

TEST(AmbiguousWidth, EveryRowStaysAlignedWhereTheyAreDrawnWideAndIsWholeWhereNot) {
    for (const bool wide : {false, true}) {
        support::AttachFake();
        support::UseImage(EveryByte());
        sys::TtyMeasureAmbiguousWidth();
        support::QueueRead(wide ? "\x1b[2;3R" : "\x1b[2;2R");
        support::QueueRead("\x1b");
        support::QueueRead("");
        view::RunViewer();
        ASSERT_EQ(sys::Terminal.AmbiguousWide, wide);
        support::Replay r(25, 80);
        if (wide) r.DrawWidths(CjkWidth);
        r.Feed(Fake.Output);
        for (int row = 1; row <= 16; ++row) {
            EXPECT_EQ(r.Text(row, 60, 1), "*") << "row " << row << (wide ? ", wide" : "");
            EXPECT_EQ(r.Text(row, 77, 1), "*") << "row " << row << (wide ? ", wide" : "");
            for (int k = 0; k < 16; ++k) {
                const auto byte = static_cast<unsigned>((row - 1) * 16 + k);
                const std::string shown = r.Text(row, 61 + k, 1);
                if (wide && sys::IsAmbiguousGlyph(byte)) {
                    EXPECT_EQ(shown, ".") << byte;
                } else {
                    EXPECT_EQ(shown, sys::GlyphOf(static_cast<std::uint8_t>(byte), true)) << byte;
                }
            }
        }
    }
}

}  // namespace

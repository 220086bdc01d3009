// East Asian ambiguous-width characters: the measure of how the terminal draws them, and the page
// drawn to fit either way, on the in-memory terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "system/cp437.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "system/width.hpp"
#include "view/viewer.hpp"

namespace {

using support::Fake;
using support::PrintTo;

struct ReplyRead {
    std::string Bytes;
    int AfterMs;
};

struct ProbeCase {
    const char* Label;
    std::vector<ReplyRead> Reads;
    bool Wide;
    std::string Kept;  // the bytes left for the key wait, in order
};

const ProbeCase PROBE_CASES[] = {
    {"wide", {{"\x1b[7;3R", 5}}, true, ""},
    {"narrow", {{"\x1b[7;2R", 5}}, false, ""},
    {"no answer", {}, false, ""},
    {"an answer too late", {{"\x1b[7;3R", 250}}, false, ""},
    {"an answer just in time", {{"\x1b[7;3R", 199}}, true, ""},
    {"keys typed before it", {{"\x1b[6~\x1b", 1}, {"\x1b[7;3R", 20}}, true, "\x1b[6~\x1b"},
    {"keys in the same read", {{"ab\x1b[12;3Rcd", 5}}, true, "abcd"},
    {"split across reads", {{"\x1b[1", 5}, {"2;", 5}, {"3R", 5}}, true, ""},
    {"a key right after it", {{"\x1b[7;2R\x1b[5~", 5}}, false, "\x1b[5~"},
    {"an answer from another column", {{"\x1b[7;5R", 5}}, false, ""},
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, DecidesByTheAnswerAndKeepsTheKeys) {
    const ProbeCase& c = GetParam();
    support::AttachFake();
    Fake.Output.clear();
    for (const ReplyRead& r : c.Reads)
        support::QueueRead(r.Bytes, r.AfterMs);
    sys::TtyMeasureAmbiguousWidth();
    EXPECT_EQ(sys::Terminal.AmbiguousWide, c.Wide);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(sys::Tty.Pending.data()), sys::Tty.PendingCount),
        c.Kept);
    for (const int t : Fake.Timeouts)
        EXPECT_LE(t, sys::AMBIGUOUS_PROBE_WAIT_MS) << "the wait is bounded";
    // The question, then the probe's character erased; the replay accepts it all.
    EXPECT_EQ(Fake.Output.find("\r\xE2\x94\x82\x1b[6n"), 0u);
    support::Replay r(25, 80);
    r.Feed(Fake.Output);
    EXPECT_TRUE(r.Violations().empty()) << r.Violations().front();
    EXPECT_EQ(r.PositionQueries(), 1);
    EXPECT_EQ(r.Text(r.Row()), std::string(80, ' ')) << "the probe's character is gone";
}

INSTANTIATE_TEST_SUITE_P(Answers, Probe, testing::ValuesIn(PROBE_CASES), support::LabelName());

TEST(AmbiguousWidth, ALateAnswerIsNoKey) {
    support::AttachFake();
    support::UseImage(std::string(1000, 'x'));
    support::QueueRead("\x1b[7;3R", 300);  // after the probe gave up
    support::QueueRead("\x1b[6~");
    sys::TtyMeasureAmbiguousWidth();
    EXPECT_FALSE(sys::Terminal.AmbiguousWide);
    view::RunViewer();
    EXPECT_EQ(view::Viewer.PageStart, 384u) << "the PgDn after it still pages";
}

TEST(AmbiguousWidth, NotAskedWithoutUtf8) {
    support::AttachFake(25, 80, false);
    Fake.Output.clear();
    support::QueueRead("\x1b[7;3R");
    sys::TtyMeasureAmbiguousWidth();
    EXPECT_EQ(Fake.Output, "");
    EXPECT_FALSE(sys::Terminal.AmbiguousWide);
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
        support::QueueRead(wide ? "\x1b[7;3R" : "\x1b[7;2R");
        sys::TtyMeasureAmbiguousWidth();
        ASSERT_EQ(sys::Terminal.AmbiguousWide, wide);
        support::QueueRead("\x1b");
        support::QueueRead("");
        view::RunViewer();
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

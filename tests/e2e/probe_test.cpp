// The question of how the terminal draws ambiguous-width characters, on a pty of the test's own
// that answers it at once, late or never: the first page never waits for it, the answer is never
// a key, and none of it is left for the shell. And frames given up on a terminal that stalls:
// the stream stays whole sequences and characters.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <random>
#include <string>

#include "e2e/pty.hpp"
#include "e2e/tmux.hpp"
#include "support/case_name.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/typed_keys.hpp"

namespace {

using e2e::Pty;
using e2e::SameModes;
using e2e::START_MS;
using e2e::Tmux;
using support::ESC;
using support::PGDN;

constexpr const char* QUESTION = "\x1b[6n";
constexpr const char* NARROW = "\x1b[2;2R";    // the probe's character took one cell
constexpr const char* WIDE = "\x1b[2;3R";      // two
constexpr const char* HEART = "\xE2\x99\xA5";  // byte 3's glyph, of ambiguous width

// Pages of every byte value: the page's first row shows bytes 0 to 15, byte 3 in column 64.
std::string EveryByteFile(const support::TempDir& dir) {
    std::string bytes;
    for (int i = 0; i < 4 * 384; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    return dir.Write("bytes.bin", bytes);
}

// Where the shell and what it starts take UTF-8: only there is the question asked.
const std::string UTF8 = "export LC_ALL=C.UTF-8";

// A terminal with rows to spare below the page, so that the end does not scroll it.
constexpr int ROWS = 30;

support::Replay Screen(Pty& pty) {
    support::Replay r(ROWS, 80);
    r.Feed(pty.Output());
    return r;
}

// Byte 3 as the page shows it: its glyph, or '.' where the terminal draws it wide.
std::string Byte3(Pty& pty) {
    return Screen(pty).Text(1, 64, 1);
}

bool FirstPageUp(Pty& pty) {
    return Screen(pty).Text(0).rfind("TARVOLE:", 0) == 0 && !Screen(pty).SyncOpen();
}

// The exit bytes are out: the viewer is leaving, and waits for the answer still due.
bool Leaving(Pty& pty) {
    return pty.Output().find("\x1b[?7h") != std::string::npos;
}

enum class When {
    AtOnce,     // as soon as the question is seen
    Late,       // after the first page is up and a key has paged on it
    Never,      // ESC then, with no answer at all
    AfterEsc,   // just behind an ESC typed on the first page, in the same read
    InTheLeave  // once ESC has ended the viewer, while it leaves
};

struct AnswerCase {
    const char* Label;
    When Answer;
    const char* Report;
    std::string Shown;  // byte 3 on the last page drawn
};

const AnswerCase ANSWER_CASES[] = {
    {"wide at once", When::AtOnce, WIDE, "."},
    {"narrow at once", When::AtOnce, NARROW, HEART},
    {"wide late", When::Late, WIDE, "."},
    {"never", When::Never, "", HEART},
    // Taken while the ESC waits for the rest of a sequence: the page is drawn again meanwhile.
    {"wide just behind an ESC", When::AfterEsc, WIDE, "."},
    {"wide while leaving", When::InTheLeave, WIDE, HEART},
};

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, NeverHoldTheFirstPageNorReachTheShell) {
    const AnswerCase& c = GetParam();
    const support::TempDir dir;
    Pty pty(80, ROWS);
    const termios before = pty.Modes();
    pty.Spawn({support::TarvolePath(), EveryByteFile(dir)}, e2e::Leader::Program, UTF8);
    // The whole first page comes with the question, before any answer.
    ASSERT_TRUE(Tmux::WaitFor([&] { return FirstPageUp(pty); }, START_MS)) << pty.Output();
    EXPECT_NE(pty.Output().find(QUESTION), std::string::npos) << "never asked";
    EXPECT_EQ(Byte3(pty), HEART);
    switch (c.Answer) {
        case When::AtOnce:
            pty.Type(c.Report);
            break;
        case When::Late:
            pty.Type(PGDN);
            ASSERT_TRUE(Tmux::WaitFor(
                [&] { return Screen(pty).Text(0).find("Page    1") != std::string::npos; },
                START_MS));
            pty.Type(PGDN);  // back to a first row of bytes 0 to 15 on page 2
            ASSERT_TRUE(Tmux::WaitFor(
                [&] { return Screen(pty).Text(0).find("Page    2") != std::string::npos; },
                START_MS));
            pty.Type(c.Report);
            break;
        case When::Never:
            break;
        case When::AfterEsc:
            pty.Type(std::string(ESC) + c.Report);
            break;
        case When::InTheLeave:
            pty.Type(ESC);
            ASSERT_TRUE(Tmux::WaitFor([&] { return Leaving(pty); }, START_MS));
            pty.Type(c.Report);
            break;
    }
    if (c.Shown == ".") {
        EXPECT_TRUE(Tmux::WaitFor([&] { return Byte3(pty) == "."; }, START_MS))
            << "a wide answer did not repaint the page";
    }
    if (c.Answer == When::AtOnce || c.Answer == When::Late || c.Answer == When::Never)
        pty.Type(ESC);
    EXPECT_EQ(pty.WaitExit(START_MS), 0) << "the ESC was lost";
    if (!c.Shown.empty()) {
        EXPECT_EQ(Byte3(pty), c.Shown);
    }
    EXPECT_TRUE(Screen(pty).Violations().empty()) << Screen(pty).Violations().front();
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_EQ(pty.UnreadInput(), "") << "left for the shell";
    EXPECT_EQ(pty.Output().find("^["), std::string::npos) << "echoed";
}

INSTANTIATE_TEST_SUITE_P(Probe, Answers, testing::ValuesIn(ANSWER_CASES), support::LabelName());

// A signal that ends the viewer while the answer is due: the answer that comes as it leaves is
// taken too, and it still ends by the signal.
TEST(Probe, ASignalWhileTheAnswerIsDueLeavesNoneOfItForTheShell) {
    const support::TempDir dir;
    Pty pty(80, ROWS);
    const termios before = pty.Modes();
    pty.Spawn({support::TarvolePath(), EveryByteFile(dir)}, e2e::Leader::Program, UTF8);
    ASSERT_TRUE(Tmux::WaitFor([&] { return FirstPageUp(pty); }, START_MS)) << pty.Output();
    ::kill(pty.Pid(), SIGTERM);
    ASSERT_TRUE(Tmux::WaitFor([&] { return Leaving(pty); }, START_MS));
    pty.Type(WIDE);
    ASSERT_NE(pty.WaitExit(START_MS), -1);
    EXPECT_TRUE(pty.EndedBySignal(SIGTERM));
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_EQ(pty.UnreadInput(), "") << "left for the shell";
    EXPECT_EQ(Screen(pty).Text(0).rfind("TARVOLE:", 0), 0u) << "the page is left as it was";
}

// printf 'partial: '; tarvole f: the shell's unfinished line goes up into the scrollback whole
// before anything is drawn or asked.
TEST(Probe, TheShellsUnfinishedLineGoesUpWhole) {
    const support::TempDir dir;
    Pty pty(80, ROWS);
    pty.Spawn({support::TarvolePath(), EveryByteFile(dir)}, e2e::Leader::Program,
              UTF8 + "; printf 'partial: '");
    ASSERT_TRUE(Tmux::WaitFor([&] { return FirstPageUp(pty); }, START_MS)) << pty.Output();
    pty.Type(ESC);
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    const std::string& out = pty.Output();
    ASSERT_EQ(out.rfind("partial: ", 0), 0u) << out;
    support::Replay r(ROWS, 80);
    for (const char b : out) {
        if (r.Scrolls() > 0) break;
        if (r.Col() >= 9) {
            ASSERT_EQ(r.Text(0, 0, 9), "partial: ") << "written over before it went up";
        }
        ASSERT_EQ(r.PositionQueries(), 0) << "asked on the shell's screen";
        r.Feed(std::string_view(&b, 1));
    }
}

// Keys typed while the terminal takes no more give frames up; each is given up where the stream
// is between sequences and characters, so the next frame's bytes never land inside one. A pty
// takes a write whole or up to the end of the kernel's buffer, so only some of the frames given
// up here are cut inside a sequence without that care; the renderer's test checks every cut.
TEST(StalledFrames, AFrameGivenUpForKeysEndsTheSequenceItIsIn) {
    const support::TempDir dir;
    // Bytes that differ from page to page, so that every frame changes most cells.
    std::string bytes(200 * 384, '\0');
    std::minstd_rand random(7);
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    Pty pty(300, 100);
    pty.FillOutput();
    pty.Spawn({support::TarvolePath(), dir.Write("random.bin", bytes)}, e2e::Leader::Program, UTF8);
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS)) << "it never took the terminal";
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.State() == 'S'; }, START_MS));
    for (int i = 0; i < 100; ++i) {
        // A key while the terminal is full, then a little room: the frame waiting for it is
        // given up. Only PgDn: a page and its way back could add up to no change to write.
        pty.Type(PGDN);
        ASSERT_TRUE(Tmux::WaitFor([&] { return pty.ReadSome(700) > 0; }, START_MS)) << i;
    }
    pty.Type(ESC);
    EXPECT_TRUE(Tmux::WaitFor(
        [&] {
            (void)pty.Output();
            return pty.WaitExit(0) != -1;
        },
        START_MS));
    EXPECT_EQ(pty.WaitExit(0), 0);
    const std::string& out = pty.Output();
    const std::size_t start = out.find('\x1b');  // after what filled the terminal
    ASSERT_NE(start, std::string::npos);
    support::Replay r(100, 300);
    r.Feed(std::string_view(out).substr(start));
    EXPECT_TRUE(r.Violations().empty())
        << r.Violations().size() << " violations, the first " << r.Violations().front();
    EXPECT_TRUE(r.Between()) << "the stream ends inside a sequence";
}

}  // namespace

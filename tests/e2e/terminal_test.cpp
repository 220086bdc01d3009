// The terminal's lifecycle, end to end: the real binary in a real terminal (tmux), left in the
// modes it found on every way out, suspended and resumed, resized, hung up on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "e2e/tmux.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using e2e::Tmux;

std::string SampleFile(const support::TempDir& dir) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.push_back(static_cast<char>('A' + i % 26));
    return dir.Write("sample.bin", bytes);
}

bool Alive(int pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

struct Ending {
    const char* Label;
    const char* Keys;  // tmux key names, or "" for a signal
    int Signal;
    int Status;  // as the shell reports it
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.Label;
}

class Endings : public testing::TestWithParam<Ending> {};

TEST_P(Endings, TheTerminalsModesComeBack) {
    const Ending& e = GetParam();
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({SampleFile(dir)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:")) << "the page never showed";
    const int pid = tmux.ProgramPid();
    ASSERT_GT(pid, 0);
    if (e.Signal != 0) {
        ::kill(pid, e.Signal);
    } else {
        tmux.Keys(e.Keys);
    }
    ASSERT_TRUE(tmux.WaitExited()) << "it did not end";
    EXPECT_EQ(tmux.Status(), e.Status);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    EXPECT_FALSE(tmux.ModesBefore().empty());
}

const Ending ENDINGS[] = {
    {"Esc", "Escape", 0, 0},
    {"CtrlLeftBracket", "C-[", 0, 0},
    {"EscFiveTimes", "Escape Escape Escape Escape Escape", 0, 0},
    {"EscTwiceAsRawBytes", "-H 1b 1b", 0, 0},
    {"EscFourTimesAsRawBytes", "-H 1b 1b 1b 1b", 0, 0},
    {"CtrlC", "C-c", 0, 128 + SIGINT},
    {"CtrlBackslash", "'C-\\'", 0, 128 + SIGQUIT},
    {"Sigterm", "", SIGTERM, 128 + SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Ways, Endings, testing::ValuesIn(ENDINGS),
                         [](const testing::TestParamInfo<Ending>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Terminal, SigtermWhilePagingRestoresTheModes) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({SampleFile(dir)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    for (int i = 0; i < 20; ++i)
        tmux.Keys("PageDown PageUp");
    ::kill(tmux.ProgramPid(), SIGTERM);
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 128 + SIGTERM);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
}

TEST(Terminal, CtrlZThenFgRepaints) {
    const support::TempDir dir;
    const std::string file = SampleFile(dir);
    Tmux tmux(80, 25);
    tmux.StartShell();
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(0).rfind("$", 0) == 0; }));
    tmux.Keys("'stty -g > " + dir.Path() + "/before; " + std::string(support::TarvolePath()) + " " +
              file + "; stty -g > " + dir.Path() + "/after' Enter");
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(0).find("Page    1") != std::string::npos; }));
    tmux.Keys("C-z");
    ASSERT_TRUE(tmux.WaitFor([&] {
        for (const std::string& row : tmux.Text()) {
            if (row.find("Stopped") != std::string::npos) return true;
        }
        return false;
    })) << "the shell never got its prompt back";
    // While stopped, the shell's terminal is sane: it echoes what is typed.
    tmux.Keys("'fg' Enter");
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Text();
        return rows.size() == 25 && rows[0].find("Page    1") != std::string::npos &&
               rows[1].find("00000180") != std::string::npos &&
               rows[24].find("000002F0") != std::string::npos;
    })) << "the page was not repainted whole";
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(0).find("Page    2") != std::string::npos; }))
        << "keys work after the resume";
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitFor([&] { return !support::ReadFile(dir.Path() + "/after").empty(); }));
    EXPECT_EQ(support::ReadFile(dir.Path() + "/after"), support::ReadFile(dir.Path() + "/before"));
}

TEST(Terminal, ResizingRepaintsToFit) {
    const support::TempDir dir;
    Tmux tmux(80, 24);
    tmux.Start({SampleFile(dir)});
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Text();
        return rows.size() > 12 &&
               rows[12].find("TARVOLE needs 80 x 25; the terminal is 80 x 24") != std::string::npos;
    })) << "no size notice";
    tmux.Keys("PageDown");  // keys keep working while the notice is up
    tmux.Resize(80, 25);
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:")) << "the page did not appear";
    EXPECT_TRUE(tmux.WaitFor([&] { return tmux.Line(1).find("00000180") != std::string::npos; }));
    tmux.Resize(20, 5);
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Text();
        return rows.size() == 5 && rows[2] == "   Needs 80 x 25";
    }));
    // The page at the top left of a large pane, and blue all around it: tmux's capture leaves
    // out erased cells at the end of a row, so that is read from the bytes of the repaint.
    const std::size_t before = tmux.RawOutput().size();
    tmux.Resize(300, 100);
    ASSERT_TRUE(tmux.WaitFor([&] {
        const auto rows = tmux.Capture();
        return rows.size() == 100 && rows[1].size() >= 80 && rows[1][5].Glyph == "0";
    })) << "the page";
    support::Replay repaint(100, 300);
    ASSERT_TRUE(Tmux::WaitFor([&] {
        repaint = support::Replay(100, 300);
        repaint.Feed(tmux.RawOutput().substr(before));
        return repaint.At(99, 299).Attribute == 0x1F && repaint.At(0, 200).Attribute == 0x1F &&
               repaint.At(24, 80).Attribute == 0x1F && repaint.At(25, 0).Attribute == 0x1F &&
               repaint.Text(1, 5, 8) == "00000180";
    })) << "the blue around the page";
    tmux.Resize(80, 25);
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(1).find("00000180") != std::string::npos; }));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
}

TEST(Terminal, AHangUpEndsTheProcess) {
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({SampleFile(dir)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:"));
    const int pid = tmux.ProgramPid();
    ASSERT_TRUE(Alive(pid));
    tmux.Run("kill-pane -t e2e");
    EXPECT_TRUE(Tmux::WaitFor([&] { return !Alive(pid); }, 5000))
        << "still running after the hang-up";
}

}  // namespace

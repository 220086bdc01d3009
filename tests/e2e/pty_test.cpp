// Endings on a pty of the test's own: crashes inside the process, output that nobody reads, a
// hang-up with and without SIGHUP, and signals the program was started with ignored.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "e2e/pty.hpp"
#include "e2e/tmux.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using e2e::Pty;
using e2e::SameModes;
using e2e::Tmux;

constexpr int START_MS = 20000;  // valgrind takes its time to start

std::string SampleFile(const support::TempDir& dir) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.push_back(static_cast<char>('A' + i % 26));
    return dir.Write("sample.bin", bytes);
}

// Autowrap comes back on after everything the program wrote from `from` on.
bool HandedBackAfter(const std::string& output, const std::string& from) {
    const std::size_t at = output.rfind(from);
    return at != std::string::npos && output.find("\x1b[?7h", at) != std::string::npos;
}

struct Crash {
    const char* How;  // the crash helper's argument
    int Signal;       // the signal it must end by
};

class Crashes : public testing::TestWithParam<Crash> {};

TEST_P(Crashes, PutTheTerminalBackAndEndByTheSignal) {
    const Crash& c = GetParam();
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pty.Spawn({TARVOLE_CRASH_HELPER, c.How});
    const int status = pty.WaitExit(START_MS);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_EQ(status, 128 + c.Signal);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    const std::string& out = pty.Output();
    EXPECT_NE(out.find("before the crash"), std::string::npos) << "the page never showed";
    EXPECT_TRUE(HandedBackAfter(out, "before the crash")) << "autowrap was left off";
}

const Crash CRASHES[] = {
    {"segv", SIGSEGV},  {"stack", SIGSEGV},     {"ill", SIGILL},
    {"abort", SIGABRT}, {"terminate", SIGABRT},
};

INSTANTIATE_TEST_SUITE_P(TerminalCrash, Crashes, testing::ValuesIn(CRASHES),
                         [](const testing::TestParamInfo<Crash>& p) {
                             return std::string(p.param.How);
                         });

struct Stall {
    const char* Label;
    int Signal;
};

class StalledOutput : public testing::TestWithParam<Stall> {};

// The terminal takes no more output (a stalled link, a terminal that stopped reading): every
// ending signal still ends the program at once, with the modes put back.
TEST_P(StalledOutput, DoesNotHoldAnEnding) {
    const Stall& s = GetParam();
    const support::TempDir dir;
    Pty pty(300, 100);  // a first frame far larger than the pty's buffer
    const termios before = pty.Modes();
    pty.FillOutput();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)});
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS)) << "it never took the terminal";
    // Raw and asleep: it is in its first write, which cannot go on.
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.State() == 'S'; }, START_MS));
    ::kill(pty.Pid(), s.Signal);
    // Generous for a loaded machine; a held ending waits for the output without end.
    const int status = pty.WaitExit(3000);
    ASSERT_NE(status, -1) << "still running with its output stalled";
    EXPECT_EQ(status, 128 + s.Signal);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    // What the terminal had not taken was dropped for the exit bytes.
    EXPECT_TRUE(HandedBackAfter(pty.Output(), "x")) << "autowrap was left off";
}

const Stall STALLS[] = {
    {"Sigterm", SIGTERM}, {"Sigint", SIGINT},   {"Sighup", SIGHUP},   {"Sigquit", SIGQUIT},
    {"Sigusr1", SIGUSR1}, {"Sigsegv", SIGSEGV}, {"Sigabrt", SIGABRT},
};

INSTANTIATE_TEST_SUITE_P(TerminalStall, StalledOutput, testing::ValuesIn(STALLS),
                         [](const testing::TestParamInfo<Stall>& p) {
                             return std::string(p.param.Label);
                         });

struct HangUp {
    const char* Label;
    e2e::Leader Leader;  // who gets the kernel's SIGHUP
    int Status;
};

class HangUps : public testing::TestWithParam<HangUp> {};

TEST_P(HangUps, EndByTheSignalOnlyWhenOneCame) {
    const HangUp& h = GetParam();
    const support::TempDir dir;
    Pty pty(80, 25);
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, h.Leader);
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Output().find("TARVOLE:") != std::string::npos; },
                              START_MS));
    pty.HangUp();
    EXPECT_EQ(pty.WaitExit(10000), h.Status);
}

const HangUp HANGUPS[] = {
    {"WithSighup", e2e::Leader::Program, 128 + SIGHUP},
    {"WithSighupFromTheShell", e2e::Leader::PassesHangUpOn, 128 + SIGHUP},
    {"AsEndOfInput", e2e::Leader::IgnoresHangUp, 0},
};

INSTANTIATE_TEST_SUITE_P(TerminalHangUp, HangUps, testing::ValuesIn(HANGUPS),
                         [](const testing::TestParamInfo<HangUp>& p) {
                             return std::string(p.param.Label);
                         });

// nohup, or a shell's trap '' ...: those signals stay ignored while the viewer runs.
TEST(TerminalIgnored, SignalsIgnoredAtStartStayIgnored) {
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::Program,
              "trap '' TERM USR1 ALRM");
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Output().find("TARVOLE:") != std::string::npos; },
                              START_MS));
    for (const int sig : {SIGTERM, SIGUSR1, SIGALRM})
        ::kill(pty.Pid(), sig);
    // A key answered after the signals shows they were delivered and did nothing.
    pty.Type("\x1b[6~");
    ASSERT_TRUE(Tmux::WaitFor(
        [&] {
            support::Replay screen(25, 80);
            screen.Feed(pty.Output());
            return screen.Text(0).find("Page    1") != std::string::npos;
        },
        START_MS))
        << "it did not go on";
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    EXPECT_TRUE(SameModes(pty.Modes(), before));
}

}  // namespace

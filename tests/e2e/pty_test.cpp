// Endings on a pty of the test's own: crashes inside the process, output that nobody reads, a
// hang-up with and without SIGHUP, signals the program was started with ignored, and job control
// as a shell of the test's own does it (the foreground taken away, given late, an orphaned group),
// also on the terminal code alone, with nothing looking at the foreground on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pty.hpp"
#include "e2e/tmux.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using e2e::Pending;
using e2e::Pty;
using e2e::SameModes;
using e2e::SampleFile;
using e2e::ShellsOwnModes;
using e2e::START_MS;
using e2e::Tmux;
using e2e::UnderAChecker;

// Autowrap comes back on after everything the program wrote from `from` on.
bool HandedBackAfter(const std::string& output, const std::string& from) {
    const std::size_t at = output.rfind(from);
    return at != std::string::npos && output.find("\x1b[?7h", at) != std::string::npos;
}

// The output ends by handing the terminal back: autowrap on after the last filler byte, if any
// of it is left (the exit bytes may have had to discard it all).
bool HandedBackAtTheEnd(const std::string& output) {
    const std::size_t at = output.rfind('x');
    return output.find("\x1b[?7h", at == std::string::npos ? 0 : at) != std::string::npos;
}

// Whether the test runs under an emulator that reports the signal's core dump on the terminal
// itself (qemu-user's "uncaught target signal"), which the program does not write.
bool EmulatorWritesACrashMessage(int signal) {
    return support::Emulator() != nullptr &&
           (signal == SIGQUIT || signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS ||
            signal == SIGILL || signal == SIGFPE || signal == SIGTRAP || signal == SIGSYS);
}

// What __builtin_trap() raises, found by trapping in a child with no handler: an illegal
// instruction on x86 and s390x, a breakpoint trap where the compiler emits one (aarch64's brk,
// powerpc's trap, GCC's ebreak on riscv; clang's unimp there is illegal).
int TrapSignal() {
    static const int signal = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit noCores{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCores);
            __builtin_trap();
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status)
                   ? WTERMSIG(status)
                   : -1;
    }();
    return signal;
}

struct Crash {
    const char* How;  // the crash helper's argument
    int Signal;       // the signal it must end by; 0 for the one __builtin_trap() raises
};

class Crashes : public testing::TestWithParam<Crash> {};

TEST_P(Crashes, PutTheTerminalBackAndEndByTheSignal) {
    const Crash& c = GetParam();
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pty.Spawn({TARVOLE_CRASH_HELPER, c.How});
    const int status = pty.WaitExit(START_MS);
    ASSERT_NE(status, -1) << "still running";
    const int signal = c.Signal != 0 ? c.Signal : TrapSignal();
    EXPECT_EQ(status, 128 + signal);
    EXPECT_TRUE(pty.EndedBySignal(signal)) << "an exit status, not the signal";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    const std::string& out = pty.Output();
    EXPECT_NE(out.find("before the crash"), std::string::npos) << "the page never showed";
    EXPECT_TRUE(HandedBackAfter(out, "before the crash")) << "autowrap was left off";
}

const Crash CRASHES[] = {
    {"segv", SIGSEGV}, {"stack", SIGSEGV}, {"ill", 0}, {"abort", SIGABRT}, {"terminate", SIGABRT},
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
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the program wait in its write";
    if (EmulatorWritesACrashMessage(s.Signal)) {
        GTEST_SKIP() << support::Emulator()
                     << " writes its own crash message into the stalled terminal, and waits there";
    }
    const support::TempDir dir;
    Pty pty(300, 100);  // a first frame far larger than the pty's buffer
    const termios before = pty.Modes();
    pty.FillOutput();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)});
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS)) << "it never took the terminal";
    // Raw and asleep: it is in its first write, which cannot go on.
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.State() == 'S'; }, START_MS));
    // Whatever room the terminal made meanwhile is taken again: the exit bytes find none.
    pty.FillOutput();
    ::kill(pty.Pid(), s.Signal);
    // Generous for a loaded machine; a held ending waits for the output without end.
    const int status = pty.WaitExit(3000);
    ASSERT_NE(status, -1) << "still running with its output stalled";
    EXPECT_EQ(status, 128 + s.Signal);
    EXPECT_TRUE(pty.EndedBySignal(s.Signal)) << "an exit status, not the signal";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    // What the terminal had not taken was dropped for the exit bytes.
    EXPECT_TRUE(HandedBackAtTheEnd(pty.Output())) << "autowrap was left off";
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
    if (h.Status > 128) {
        EXPECT_TRUE(pty.EndedBySignal(h.Status - 128)) << "not by the signal";
    }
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

// ---- Job control under a shell of the test's own.

// Under a checker (TARVOLE_E2E_PREFIX: valgrind), which does not carry out a stop that the program
// raises with the default action: seen under valgrind 3.19, started in the background the viewer
// is never stopped and finds no terminal.
constexpr char NO_STOPS[] = "the checker does not carry out the program's own stops";

// The page is on the terminal: the header came.
// The first page is drawn whole: its frame has ended (the end of synchronized output after the
// header), so nothing after this is still that frame.
bool Shown(Pty& pty) {
    const std::string& out = pty.Output();
    const std::size_t header = out.find("TARVOLE:");
    return header != std::string::npos && out.find("\x1b[?2026l", header) != std::string::npos;
}

// The first frame is on the terminal whole: its synchronized output ended after the header.
bool FirstFrameDone(Pty& pty) {
    const std::string& out = pty.Output();
    const std::size_t header = out.find("TARVOLE:");
    return header != std::string::npos && out.find("\x1b[?2026l", header) != std::string::npos;
}

struct TakenAway {
    const char* Label;
    int Signal;           // what reaches the program once the leader has the foreground
    bool ShellSetsModes;  // the leader sets modes of its own first
    bool Stops;           // the program notices (a repaint) and stops for the foreground first
};

class ForegroundTakenAway : public testing::TestWithParam<TakenAway> {};

// The shell takes the foreground while the page is on the terminal. From then on the program
// writes nothing, undoes only its own modes, and still ends by the signal it is sent.
TEST_P(ForegroundTakenAway, NothingReachesTheTerminalAndTheSignalStillEndsIt) {
    const TakenAway& t = GetParam();
    if (t.Stops && UnderAChecker()) GTEST_SKIP() << NO_STOPS;
#ifdef SIGRTMIN
    if (t.Signal >= SIGRTMIN && support::Emulator() != nullptr)
        GTEST_SKIP() << support::Emulator() << " renumbers the real-time signals of its guest";
    if (t.Signal == SIGRTMAX && UnderAChecker())
        GTEST_SKIP() << "the checker keeps the last real-time signal for itself";
#endif
    if (EmulatorWritesACrashMessage(t.Signal)) {
        GTEST_SKIP() << support::Emulator()
                     << " writes its own crash message into the terminal it no longer has";
    }
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::ShellForeground);
    const pid_t program = pty.ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(Tmux::WaitFor([&] { return FirstFrameDone(pty); }, START_MS));
    ASSERT_TRUE(pty.Command('f'));
    const termios shells = ShellsOwnModes(before);
    if (t.ShellSetsModes) pty.SetModes(shells);
    const std::size_t shown = pty.Output().size();
    if (t.Stops) {
        ::kill(program, SIGWINCH);  // a repaint that must not happen
        ASSERT_TRUE(Tmux::WaitFor([&] { return Pty::StateOf(program) == 'T'; }, START_MS))
            << "it did not stop for the foreground";
    }
    ::kill(program, t.Signal);
    ::kill(program, SIGCONT);  // as a shell's kill does for a stopped job
    const int status = pty.WaitExit(START_MS);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(pty.EndedBySignal(t.Signal)) << "status " << status;
    EXPECT_EQ(pty.Output().substr(shown), "") << "it wrote from the background";
    EXPECT_TRUE(SameModes(pty.Modes(), t.ShellSetsModes ? shells : before))
        << (t.ShellSetsModes ? "the shell's modes were overwritten" : "its modes stayed on");
}

const TakenAway TAKEN_AWAY[] = {
#ifdef SIGRTMIN
    {"SigrtminUnnoticed", SIGRTMIN, true, false},
    {"SigrtmaxUnnoticedNoModesSet", SIGRTMAX, false, false},
#endif
    {"SigtermAfterAStop", SIGTERM, true, true},
    {"SigtermAfterAStopNoModesSet", SIGTERM, false, true},
    {"SigtermUnnoticed", SIGTERM, true, false},
    {"SigtermUnnoticedNoModesSet", SIGTERM, false, false},
    {"SigsegvUnnoticed", SIGSEGV, true, false},
    {"SigsegvUnnoticedNoModesSet", SIGSEGV, false, false},
};

INSTANTIATE_TEST_SUITE_P(TerminalJobs, ForegroundTakenAway, testing::ValuesIn(TAKEN_AWAY),
                         [](const testing::TestParamInfo<TakenAway>& p) {
                             return std::string(p.param.Label);
                         });

// Started in the background: it waits, stopped, touching nothing, while the shell sets its modes;
// given the foreground it takes the modes as they are then, and gives those back.
TEST(TerminalJobs, StartedInTheBackgroundTakesTheModesOfWhenItGetsTheForeground) {
    if (UnderAChecker()) GTEST_SKIP() << NO_STOPS;
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios first = pty.Modes();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::ShellBackground);
    const pid_t program = pty.ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(Tmux::WaitFor([&] { return Pty::StateOf(program) == 'T'; }, START_MS))
        << "it did not stop for the foreground";
    EXPECT_EQ(pty.Output(), "") << "it wrote from the background";
    EXPECT_TRUE(SameModes(pty.Modes(), first)) << "it set modes from the background";
    termios later = first;
    later.c_cc[VERASE] = 0x08;
    later.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    pty.SetModes(later);
    ASSERT_TRUE(pty.Command('g'));
    ASSERT_TRUE(Tmux::WaitFor([&] { return Shown(pty); }, START_MS));
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    EXPECT_TRUE(SameModes(pty.Modes(), later)) << "not the modes it found in the foreground";
}

// CPU seconds a process used, from its rusage.
double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used so far, from /proc (0 where it cannot say).
double CpuSecondsSoFar(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // After the name: state is the 3rd field of the line, utime the 14th and stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stoull(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The terminal is taken from a group no shell leads: the stop for the foreground cannot happen,
// and the viewer ends as on a hang-up instead of trying again and again, whether it finds out on
// a write or only by looking while it waits for a key. On the way out it puts back its modes and
// the colours and autowrap, and writes nothing that moves or draws.
class OrphanedGroup : public testing::TestWithParam<bool> {};

TEST_P(OrphanedGroup, ThatLosesTheTerminalEndsWithoutSpinning) {
    const bool write = GetParam();
    if (!Pty::BecomeSubreaper()) GTEST_SKIP() << "the test cannot adopt the orphaned program";
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::OrphanedJob);
    const pid_t program = pty.ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(Tmux::WaitFor([&] { return FirstFrameDone(pty); }, START_MS));
    ASSERT_TRUE(pty.Command('f'));
    const std::size_t shown = pty.Output().size();
    const double startedCpu = CpuSecondsSoFar(program);
    if (write) ::kill(program, SIGWINCH);  // it writes, and finds the terminal another group's
    int status = 0;
    rusage usage{};
    // Half a second waiting for a hang-up's SIGHUP, then the end; a spin burns all of the wait.
    // Under valgrind (a prefix) the start and the end take their own time and CPU.
    const bool slow = UnderAChecker();
    const bool ended = Pty::WaitChild(program, slow ? START_MS : 5000, &status, &usage);
    if (!ended) {
        ::kill(program, SIGKILL);
        ASSERT_TRUE(Pty::WaitChild(program, START_MS, &status, &usage));
    }
    EXPECT_TRUE(ended) << "still running long after";
    EXPECT_LT(CpuSeconds(usage) - startedCpu, slow ? 2.0 : 0.5)
        << "it burnt the CPU while it could not have the terminal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(pty.Output().substr(shown), "\x1b[?2026l\x1b[0m\x1b[?7h")
        << "not only the colours and autowrap from the background";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "its modes stayed on";
}

INSTANTIATE_TEST_SUITE_P(TerminalJobs, OrphanedGroup, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "FoundOnAWrite" : "FoundWaitingForAKey");
                         });

// Where Ctrl+Z cannot stop the program (its group is orphaned: a terminal window, ssh -t or tmux
// started it directly), nothing on the screen changes: no exit bytes, no line feeds, no repaint.
// Also where no child can be had to ask (a limit on processes): the answer comes from the parent's
// group and session instead.
class CtrlZThatCannotStop : public testing::TestWithParam<bool> {};

TEST_P(CtrlZThatCannotStop, ChangesNothing) {
    const bool forkless = GetParam();
    if (forkless && UnderAChecker()) GTEST_SKIP() << "the checker needs processes of its own";
    if (forkless && support::Emulator() != nullptr)
        GTEST_SKIP() << support::Emulator()
                     << " needs threads, which the limit on processes counts";
    const support::TempDir dir;
    Pty pty(80, 25);
    const std::string file = SampleFile(dir);
    std::vector<std::string> argv = {support::TarvolePath(), file};
    if (forkless && ::geteuid() == 0) {
        // The limit on processes does not hold for root: the program runs as nobody.
        ::chmod(dir.Path().c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // dash calls the limit on processes -p, bash -u. The leak checker's end needs a process of its
    // own.
    pty.Spawn(argv, e2e::Leader::Program,
              forkless ? "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
                         "ulimit -p 1 2>/dev/null || ulimit -u 1"
                       : "");
    ASSERT_TRUE(Tmux::WaitFor([&] { return Shown(pty); }, START_MS));
    const auto onPage = [&](const char* page) {
        return Tmux::WaitFor(
            [&] {
                support::Replay screen(25, 80);
                screen.Feed(pty.Output());
                return screen.Text(0).find(page) != std::string::npos;
            },
            START_MS);
    };
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS));
    const std::size_t shown = pty.Output().size();
    pty.Type("\x1a");
    // Two pages on: the first key was typed after the stop was asked for, so by the second the
    // stop has been answered.
    pty.Type("\x1b[6~");
    ASSERT_TRUE(onPage("Page    1"));
    pty.Type("\x1b[6~");
    ASSERT_TRUE(onPage("Page    2"));
    const std::string after = pty.Output().substr(shown);
    // Only the two pages' frames: autowrap is turned on by the exit bytes and off by the entry
    // bytes, which end with the keypad's numeric mode.
    EXPECT_EQ(after.find("\x1b[?7h"), std::string::npos) << "the exit bytes were written";
    EXPECT_EQ(after.find("\x1b[?7l"), std::string::npos) << "it was entered again";
    EXPECT_EQ(after.find("\x1b>"), std::string::npos) << "it was entered again";
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminalJobs, CtrlZThatCannotStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "WithoutAChild" : "AskingAChild");
                         });

// The screen's rows as text, once the frame that drew them is over. The filler that the test
// wrote from fillerAt on (FillOutput, while the program waited for a key) is left out: the
// program's frames are to be judged, not the test's stall.
bool ScreenOf(Pty& pty, int cols, int rows, std::vector<std::string>* text,
              std::size_t fillerAt = std::string::npos) {
    std::string out = pty.Output();
    if (fillerAt < out.size()) {
        const std::size_t end = out.find_first_not_of('x', fillerAt);
        out.erase(fillerAt, end == std::string::npos ? std::string::npos : end - fillerAt);
    }
    support::Replay screen(rows, cols);
    screen.Feed(out);
    text->clear();
    for (int row = 0; row < rows; ++row)
        text->push_back(screen.Text(row));
    return !screen.SyncOpen() && screen.Between();
}

// The program waits for room in a write: a poll without end (the key wait's have one), as
// /proc/PID/syscall shows it while it sleeps there.
bool WaitsForRoom(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    std::string fds;
    std::string count;
    std::string timeout;
    if (!(call >> nr >> fds >> count >> timeout)) return false;
    const unsigned long long t = std::strtoull(timeout.c_str(), nullptr, 16);
#ifdef SYS_poll
    if (nr == SYS_poll) return t == 0xFFFFFFFFULL || t == ~0ULL;  // -1, in 32 or 64 bits
#endif
#ifdef SYS_ppoll
    if (nr == SYS_ppoll) return t == 0;  // no time given
#endif
    return false;
}

// Fills the terminal's output until it takes no more even after the kernel has moved what it
// will on to the test's end: the program's next frame, however small, then waits for room. The
// move comes a moment after each fill, so the end is taken to be full once a few looks in a row
// find no room and nothing more moved.
bool StallForGood(Pty& pty) {
    pty.FillOutput();
    int before = -1;
    int still = 0;
    return Tmux::WaitFor(
        [&] {
            const int unread = pty.Unread();
            if (pty.FillOutput() > 0 || unread == 0 || unread != before) {
                still = 0;
            } else {
                ++still;
            }
            before = unread;
            return still >= 3;
        },
        START_MS);
}

// A Ctrl+Z that cannot stop the program, on a terminal that takes no more output: it gives up
// the frame that waits for room (as a stop that happens would), and then the page is drawn
// whole again, and later frames wait for room as before. Either way, two pages on, the screen
// is the one a run without a stall shows.
struct StallAround {
    const char* Label;
    bool StopFirst;  // the stop is answered before the stall; else it comes to a waiting frame
};

class CtrlZThatCannotStopWhileStalled : public testing::TestWithParam<StallAround> {};

TEST_P(CtrlZThatCannotStopWhileStalled, LeavesThePageDrawnWhole) {
    const StallAround& c = GetParam();
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the program wait for room";
    if (support::Emulator() != nullptr) {
        GTEST_SKIP() << support::Emulator()
                     << " shows its own system calls in /proc, not the guest's";
    }
    constexpr int COLS = 300;
    constexpr int ROWS = 100;
    const support::TempDir dir;
    const std::string file = SampleFile(dir);
    const auto onPage = [](Pty& pty, const char* page, std::vector<std::string>* text) {
        return Tmux::WaitFor(
            [&] {
                return ScreenOf(pty, COLS, ROWS, text) &&
                       std::any_of(text->begin(), text->end(), [&](const std::string& row) {
                           return row.find(page) != std::string::npos;
                       });
            },
            START_MS);
    };
    std::vector<std::string> expected;
    {
        Pty pty(COLS, ROWS);
        pty.Spawn({support::TarvolePath(), file});
        ASSERT_TRUE(Tmux::WaitFor([&] { return Shown(pty) && pty.Raw(); }, START_MS));
        pty.Type("\x1b[6~");
        ASSERT_TRUE(onPage(pty, "Page    1", &expected));
        pty.Type("\x1b[6~");
        ASSERT_TRUE(onPage(pty, "Page    2", &expected));
        pty.Type("\x1b");
        ASSERT_EQ(pty.WaitExit(START_MS), 0);
    }
    Pty pty(COLS, ROWS);
    std::vector<std::string> shown;
    pty.Spawn({support::TarvolePath(), file});
    ASSERT_TRUE(Tmux::WaitFor([&] { return Shown(pty) && pty.Raw(); }, START_MS));
    if (c.StopFirst) {
        // The key after Ctrl+Z is read only once the stop has been answered.
        pty.Type("\x1a\x1b[6~");
        ASSERT_TRUE(onPage(pty, "Page    1", &shown));
    }
    const std::size_t fillerAt = pty.Output().size();
    ASSERT_TRUE(StallForGood(pty)) << "the terminal kept making room";
    pty.Type("\x1b[6~");
    // Nothing is read until then: reading makes room.
    const auto waiting = [&] {
        return Tmux::WaitFor([&] { return WaitsForRoom(pty.Pid()); }, START_MS);
    };
    ASSERT_TRUE(waiting()) << "the next page's frame did not wait for room";
    if (!c.StopFirst) {
        ::kill(pty.Pid(), SIGTSTP);
        // Taken: the frame is given up, and the page drawn whole again waits for room.
        ASSERT_TRUE(Tmux::WaitFor([&] { return !Pending(pty.Pid(), SIGTSTP); }, START_MS));
        ASSERT_TRUE(waiting()) << "the page was not drawn again after the frame it gave up";
        pty.Type("\x1b[6~");
    }
    // Reading the output makes the room the frames wait for.
    EXPECT_TRUE(Tmux::WaitFor(
        [&] { return ScreenOf(pty, COLS, ROWS, &shown, fillerAt) && shown == expected; }, START_MS))
        << "the page was not drawn whole";
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
}

const StallAround STALLS_AROUND[] = {
    {"TheFrameItGivesUp", false},
    {"TheFramesAfterIt", true},
};

INSTANTIATE_TEST_SUITE_P(TerminalJobs, CtrlZThatCannotStopWhileStalled,
                         testing::ValuesIn(STALLS_AROUND),
                         [](const testing::TestParamInfo<StallAround>& p) {
                             return std::string(p.param.Label);
                         });

// A stop or ESC while the terminal takes no output: the frame is given up as for an ending, and
// the terminal handed back at once.
TEST(TerminalJobs, AStopWhileOutputIsStalledHandsTheTerminalBackAtOnce) {
    if (UnderAChecker()) GTEST_SKIP() << NO_STOPS;
    const support::TempDir dir;
    Pty pty(300, 100);  // a first frame far larger than the pty's buffer
    const termios before = pty.Modes();
    pty.FillOutput();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::ShellForeground);
    const pid_t program = pty.ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS)) << "it never took the terminal";
    ASSERT_TRUE(Tmux::WaitFor([&] { return Pty::StateOf(program) == 'S'; }, START_MS));
    pty.FillOutput();
    ::kill(program, SIGTSTP);
    ASSERT_TRUE(Tmux::WaitFor([&] { return Pty::StateOf(program) == 'T'; }, 3000))
        << "the stop waited for the terminal to drain";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "stopped with its modes on";
    EXPECT_TRUE(HandedBackAtTheEnd(pty.Output())) << "autowrap was left off";
    ::kill(program, SIGTERM);
    ::kill(program, SIGCONT);
    ASSERT_NE(pty.WaitExit(START_MS), -1);
    EXPECT_TRUE(pty.EndedBySignal(SIGTERM));
}

TEST(TerminalJobs, EscWhileOutputIsStalledEndsAtOnce) {
    const support::TempDir dir;
    Pty pty(300, 100);
    const termios before = pty.Modes();
    pty.FillOutput();
    pty.Spawn({support::TarvolePath(), SampleFile(dir)});
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS)) << "it never took the terminal";
    ASSERT_TRUE(Tmux::WaitFor([&] { return pty.State() == 'S'; }, START_MS));
    pty.FillOutput();
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(3000), 0) << "ESC waited for the terminal to drain";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_TRUE(HandedBackAtTheEnd(pty.Output())) << "autowrap was left off";
}

bool OnPage(Pty& pty, int page) {
    return Tmux::WaitFor(
        [&] {
            support::Replay screen(25, 80);
            screen.Feed(pty.Output());
            return screen.Text(0).find("Page    " + std::to_string(page)) != std::string::npos;
        },
        START_MS);
}

// The viewer's modes still print lines and take Enter: a shell that takes them over (from a
// viewer left behind in an orphaned group, in the moment before it ends) stays usable.
TEST(TerminalJobs, TheViewersModesKeepOutputProcessingAndEnter) {
    const support::TempDir dir;
    Pty pty(80, 25);
    pty.Spawn({support::TarvolePath(), SampleFile(dir)});
    ASSERT_TRUE(Tmux::WaitFor([&] { return Shown(pty) && pty.Raw(); }, START_MS));
    const termios raw = pty.Modes();
    EXPECT_NE(raw.c_oflag & OPOST, 0u) << "output processing is off";
    EXPECT_NE(raw.c_oflag & ONLCR, 0u) << "LF is not CR LF";
    EXPECT_NE(raw.c_iflag & ICRNL, 0u) << "Enter is not LF";
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u) << "not raw";
    pty.Type("\x1b[6~");
    EXPECT_TRUE(OnPage(pty, 1));
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
}

// ---- The ways into the viewer's job control, as one table: the page is up, one way is taken,
// and the modes, the screen, the keys and the end are checked.

enum class ViewerWay {
    LostOnARead,          // another group takes the foreground; a key is typed
    ContinuedElsewhere,   // stopped, the foreground given away, continued in the background
    ModesChangedStopped,  // stopped from elsewhere, the modes changed meanwhile, continued
    // The load is over and the terminal taken, but nothing of the viewer's is out (the terminal's
    // output is suspended): Ctrl+Z, then fg.
    CtrlZBeforeTheFirstPage,
};

struct ViewerCase {
    const char* Label;
    ViewerWay How;
    const char* Setup;  // run by the shell before the program
};

class WaysIntoTheViewer : public testing::TestWithParam<ViewerCase> {};

TEST_P(WaysIntoTheViewer, KeepTheModesTheKeysAndTheScreen) {
    const ViewerWay how = GetParam().How;
    if (UnderAChecker()) GTEST_SKIP() << NO_STOPS;
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the program stop";
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    const bool stalled = how == ViewerWay::CtrlZBeforeTheFirstPage;
    if (stalled) pty.SuspendOutput(true);
    pty.Spawn({support::TarvolePath(), SampleFile(dir)}, e2e::Leader::ShellForeground,
              GetParam().Setup);
    const pid_t program = pty.ProgramPid();
    ASSERT_GT(program, 0);
    if (stalled) {
        // The viewer's modes, not the load's, and asleep: in its first write, which takes nothing.
        ASSERT_TRUE(Tmux::WaitFor(
            [&] {
                return pty.Raw() && !e2e::LoadQuiet(pty.Modes()) && Pty::StateOf(program) == 'S';
            },
            START_MS));
    } else {
        ASSERT_TRUE(Tmux::WaitFor([&] { return FirstFrameDone(pty) && pty.Raw(); }, START_MS));
    }
    const auto stopped = [&] {
        return Tmux::WaitFor([&] { return Pty::StateOf(program) == 'T'; }, START_MS);
    };
    const std::size_t shown = pty.Output().size();
    if (stalled) {
        pty.Type("\x1a");
        ASSERT_TRUE(Tmux::WaitFor(
            [&] { return Pty::StateOf(program) == 'T' && SameModes(pty.Modes(), before); },
            START_MS))
            << "not stopped with the modes given back";
        EXPECT_EQ(pty.Output(), "") << "written before the first page";
        pty.SuspendOutput(false);
        ASSERT_TRUE(pty.Command('g'));
        ASSERT_TRUE(Tmux::WaitFor([&] { return FirstFrameDone(pty) && pty.Raw(); }, START_MS))
            << "the first page did not come whole";
    } else if (how == ViewerWay::ModesChangedStopped) {
        ::kill(program, SIGSTOP);
        ASSERT_TRUE(stopped());
        pty.SetModes(before);  // a debugger, say, puts the shell's modes on
        ::kill(program, SIGCONT);
        ASSERT_TRUE(Tmux::WaitFor([&] { return pty.Raw(); }, START_MS))
            << "the raw modes were not set again";
    } else {
        if (how == ViewerWay::ContinuedElsewhere) {
            ::kill(program, SIGSTOP);
            ASSERT_TRUE(stopped());
        }
        ASSERT_TRUE(pty.Command('f'));
        if (how == ViewerWay::ContinuedElsewhere) {
            ::kill(program, SIGCONT);
        } else {
            pty.Type("x");  // read by the program from the background
        }
        // It gives back what was its own and waits, stopped, for the foreground.
        ASSERT_TRUE(Tmux::WaitFor(
            [&] { return Pty::StateOf(program) == 'T' && SameModes(pty.Modes(), before); },
            START_MS))
            << "not stopped with the modes given back";
        EXPECT_EQ(pty.Output().substr(shown), "") << "it wrote from the background";
        ASSERT_TRUE(pty.Command('g'));
        // Taken again: raw, and repainted (keys typed before the take would be dropped with it).
        ASSERT_TRUE(Tmux::WaitFor(
            [&] {
                return pty.Raw() && pty.Output().find("\x1b[?2026l", shown) != std::string::npos;
            },
            START_MS))
            << "not taken again";
    }
    pty.Type("\x1b[6~");
    EXPECT_TRUE(OnPage(pty, 1)) << "keys do not work after it";
    pty.Type("\x1b");
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

const ViewerCase VIEWER_WAYS[] = {
    {"ForegroundLostOnARead", ViewerWay::LostOnARead, ""},
    // SIGTTIN ignored: the read fails with EIO instead, which is no hang-up.
    {"ForegroundLostOnAReadSigttinIgnored", ViewerWay::LostOnARead, "trap '' TTIN"},
    {"ContinuedInTheBackground", ViewerWay::ContinuedElsewhere, ""},
    {"ModesChangedWhileStopped", ViewerWay::ModesChangedStopped, ""},
    {"CtrlZBeforeTheFirstPage", ViewerWay::CtrlZBeforeTheFirstPage, ""},
};

INSTANTIATE_TEST_SUITE_P(TerminalJobs, WaysIntoTheViewer, testing::ValuesIn(VIEWER_WAYS),
                         [](const testing::TestParamInfo<ViewerCase>& p) {
                             return std::string(p.param.Label);
                         });

// ---- What a stop, a continue or a lost foreground does is done by the answer to that signal
// itself, not left to the looks at the foreground that come every so often (the load's timer, the
// key wait's look), which would only hide a missing answer behind a moment's delay. A helper runs
// the program's terminal code with no look of its own, and reports each time it has answered
// signals: the terminal is judged at that moment, as the answer left it.

enum class Phase {
    Load,            // the file loads (and does not end): quiet exactly while in the foreground
    Viewer,          // the page is up
    LoadThenViewer,  // the file loads until the test ends the load; then the viewer takes it
};

enum class Sent {
    CtrlZThenFg,               // Ctrl+Z, then fg: the foreground, and a continue
    Fg,                        // fg: the foreground, and a continue
    ContinuedInTheBackground,  // stopped from elsewhere, the foreground taken, then continued
    ThatThenFg,                // the same, answered, and then fg: the foreground, and a continue
    // The foreground taken, then a resize: the repaint finds it another group's, and the helper,
    // unlike the key wait, answers that only with the next signal (the ending at the end): an
    // ending that comes in that moment.
    LostOnARepaint,
    FgThenTheLoadEnds,  // the foreground without a continue (bash's fg of a running job)
};

enum class After {
    Quiet,    // the load's quiet modes
    Shells,   // the modes from before
    Viewers,  // the viewer's raw modes, and the page drawn
};

struct AtOnce {
    const char* Label;
    Phase In;
    bool Background;    // started in the background
    bool HoldContinue;  // SIGCONT blocked throughout, as SIGWINCH (the load's timer) is in a load
    Sent How;
    After Modes;  // the modes once it answered
    bool Stops;   // the answer is to stop for the foreground (and to report nothing before it)
};

void PrintTo(const AtOnce& c, std::ostream* os) {
    *os << c.Label;
}

class AnsweredAtOnce : public testing::TestWithParam<AtOnce> {};

TEST_P(AnsweredAtOnce, TheTerminalIsAsTheAnswerLeftIt) {
    const AtOnce& c = GetParam();
    if (UnderAChecker()) GTEST_SKIP() << NO_STOPS;
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the helper stop";
    const support::TempDir dir;
    const std::string report = dir.Path() + "/report";
    Pty pty(80, 25);
    const termios before = pty.Modes();
    const char* mode = c.In == Phase::Load ? "load" : c.In == Phase::Viewer ? "view" : "open";
    std::vector<std::string> argv = {TARVOLE_HOLD_HELPER, mode, report};
    const std::string go = report + ".go";  // the load's end, for LoadThenViewer
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The viewer's size is no look at the foreground: it stays, for a repaint.
    if (c.In != Phase::Viewer) argv.push_back(std::to_string(SIGWINCH));
    if (c.HoldContinue) argv.push_back(std::to_string(SIGCONT));
    pty.Spawn(argv, c.Background ? e2e::Leader::ShellBackground : e2e::Leader::ShellForeground,
              "export LC_ALL=C");
    const pid_t helper = pty.ProgramPid();
    ASSERT_GT(helper, 0);
    const auto reports = [&] {
        const std::string lines = support::ReadFile(report);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    };
    const auto stopped = [&] {
        return Tmux::WaitFor([&] { return Pty::StateOf(helper) == 'T'; }, START_MS);
    };
    ASSERT_TRUE(Tmux::WaitFor([&] { return reports() == 1; }, START_MS)) << "it did not start";
    if (c.In == Phase::Viewer) {
        ASSERT_TRUE(pty.Output().find("the page") != std::string::npos && pty.Raw())
            << "the page is not up";
    } else if (c.Background) {
        ASSERT_TRUE(SameModes(pty.Modes(), before)) << "it set modes from the background";
    } else {
        ASSERT_TRUE(e2e::LoadQuiet(pty.Modes())) << "the load is not quiet";
    }
    std::size_t answered = 1;  // reports so far
    switch (c.How) {
        case Sent::CtrlZThenFg:
            pty.Type("\x1a");
            ASSERT_TRUE(stopped()) << "Ctrl+Z did not stop it";
            EXPECT_TRUE(SameModes(pty.Modes(), before)) << "stopped with its modes on";
            ASSERT_TRUE(pty.Command('g'));
            break;
        case Sent::Fg:
            ASSERT_TRUE(pty.Command('g'));
            break;
        case Sent::ContinuedInTheBackground:
        case Sent::ThatThenFg:
            ::kill(helper, SIGSTOP);
            ASSERT_TRUE(stopped());
            ASSERT_TRUE(pty.Command('f'));
            ::kill(helper, SIGCONT);
            if (c.How == Sent::ContinuedInTheBackground) break;
            ASSERT_TRUE(Tmux::WaitFor([&] { return reports() > answered; }, START_MS));
            EXPECT_TRUE(SameModes(pty.Modes(), before)) << "its modes stayed on in the background";
            answered = reports();
            ASSERT_TRUE(pty.Command('g'));
            break;
        case Sent::LostOnARepaint:
            ASSERT_TRUE(pty.Command('f'));
            ::kill(helper, SIGWINCH);
            break;
        case Sent::FgThenTheLoadEnds: {
            ASSERT_TRUE(pty.Command('h'));
            const int end = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(end, 0);
            EXPECT_EQ(::write(end, "g", 1), 1);
            ::close(end);
            break;
        }
    }
    // A stop for the foreground comes with the modes given back: the stop before the continue,
    // which /proc may show for a moment after it, does not.
    ASSERT_TRUE(Tmux::WaitFor(
        [&] {
            return reports() > answered ||
                   (c.Stops && Pty::StateOf(helper) == 'T' && SameModes(pty.Modes(), before));
        },
        START_MS))
        << "the signal was not answered";
    if (c.Stops) {
        EXPECT_EQ(reports(), answered) << "it went on with the terminal another group's";
        EXPECT_EQ(Pty::StateOf(helper), 'T') << "it did not stop for the foreground";
    }
    switch (c.Modes) {
        case After::Quiet:
            EXPECT_TRUE(e2e::LoadQuiet(pty.Modes())) << "not quiet in the foreground";
            break;
        case After::Shells:
            EXPECT_TRUE(SameModes(pty.Modes(), before)) << "its modes stayed on";
            break;
        case After::Viewers:
            EXPECT_TRUE(pty.Raw() && !e2e::LoadQuiet(pty.Modes())) << "not the viewer's modes";
            EXPECT_NE(pty.Output().find("the page"), std::string::npos) << "nothing drawn";
            break;
    }
    // An ending (continued, as a shell's kill does for a stopped job) ends it by that signal, with
    // the modes back.
    ::kill(helper, SIGTERM);
    ::kill(helper, SIGCONT);
    ASSERT_NE(pty.WaitExit(START_MS), -1) << "still running";
    EXPECT_TRUE(pty.EndedBySignal(SIGTERM));
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

const AtOnce ANSWERS[] = {
    // The continue's own answer is held off too: only the stop's, on its way back, is left.
    {"LoadCtrlZThenFg", Phase::Load, false, true, Sent::CtrlZThenFg, After::Quiet, false},
    {"LoadStartedInTheBackgroundThenFg", Phase::Load, true, false, Sent::Fg, After::Quiet, false},
    {"LoadContinuedInTheBackground", Phase::Load, false, false, Sent::ContinuedInTheBackground,
     After::Shells, false},
    {"LoadLostThenFgAgain", Phase::Load, false, false, Sent::ThatThenFg, After::Quiet, false},
    {"ViewerContinuedInTheBackground", Phase::Viewer, false, false, Sent::ContinuedInTheBackground,
     After::Shells, true},
    {"ViewerLostThenEnded", Phase::Viewer, false, false, Sent::LostOnARepaint, After::Viewers,
     false},
    // Nothing looked at the foreground during the load (macOS has no timer for it): the viewer
    // takes the terminal from a load that was never quiet.
    {"LoadNeverQuietThenViewer", Phase::LoadThenViewer, true, false, Sent::FgThenTheLoadEnds,
     After::Viewers, false},
};

INSTANTIATE_TEST_SUITE_P(TerminalJobs, AnsweredAtOnce, testing::ValuesIn(ANSWERS),
                         [](const testing::TestParamInfo<AtOnce>& p) {
                             return std::string(p.param.Label);
                         });

}  // namespace

// Keys typed while the file loads, on a pty of the test's own: not echoed onto the shell's screen,
// kept, and acted on in order once the first page is up; and the modes given back untouched when
// the load fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <termios.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/pty.hpp"
#include "e2e/tmux.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/typed_keys.hpp"

namespace {

using e2e::LoadQuiet;
using e2e::Pending;
using e2e::Pty;
using e2e::SameModes;
using e2e::ShellsOwnModes;
using e2e::START_MS;
using e2e::UnderAChecker;
using support::ESC;
using support::PGDN;

// A sparse file of size bytes: its load takes long enough to type into, and costs no disk.
std::string SparseFile(const support::TempDir& dir, off_t size) {
    const std::string path = dir.Path() + "/sparse.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// The header as the terminal shows it after everything written so far.
std::string Header(Pty& pty) {
    support::Replay screen(25, 80);
    screen.Feed(pty.Output());
    return screen.Text(0);
}

// Echo off with output processing still on: the quiet of the load, before the viewer's raw mode.
bool Quiet(const termios& m) {
    return (m.c_lflag & ECHO) == 0 && (m.c_lflag & ICANON) == 0 && (m.c_oflag & OPOST) != 0;
}

bool WaitUntil(int timeoutMs, const auto& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        // A short pause leaves the core to the program being watched, on a machine of two.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Whether the process has path open: the loader holds the file only while it reads it. Without
// /proc this cannot be told, and is taken to hold.
bool HasOpen(pid_t pid, const std::string& path) {
    if (!support::HaveProc()) return true;
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) return false;
    bool open = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == real) open = true;
    }
    ::closedir(dir);
    return open;
}

// Bytes the process has read so far, from /proc (0 where it cannot say).
off_t BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return static_cast<off_t>(value);
    }
    return 0;
}

// Ends a run that was not caught in its load, and leaves the pty as it was for the next.
void EndTheRun(Pty& pty, pid_t program, const termios& before) {
    ::kill(program, SIGKILL);
    ::kill(program, SIGCONT);
    if (pty.WaitExit(START_MS) == -1) {
        ::kill(pty.Pid(), SIGKILL);
        (void)pty.WaitExit(START_MS);
    }
    pty.SetModes(before);
    pty.ForgetOutput();
}

// Starts the program under leader on a file large enough to act on while it loads, and stops it
// there with SIGSTOP: quiet in the foreground, untouched in the background. Keys typed now
// arrive during the load, wherever the program is in it. False when the load always ended too
// soon to catch it. *program receives the program's pid. Where early is set, the load is caught
// in its first half: what the test does next must come before its end.
bool StartAndStopInTheLoad(Pty& pty, const support::TempDir& dir,
                           e2e::Leader leader = e2e::Leader::Program, pid_t* program = nullptr,
                           bool early = false) {
    const termios before = pty.Modes();
    const bool background = leader == e2e::Leader::ShellBackground;
    for (off_t size = off_t{256} << 20; size <= (off_t{2} << 30); size *= 2) {
        const std::string file = SparseFile(dir, size);
        pty.Spawn({support::TarvolePath(), file}, leader);
        const pid_t pid = pty.ProgramPid();
        if (program != nullptr) *program = pid;
        // In the background the load is seen by its open file alone.
        const auto inTheLoad = [&] {
            return (background || Quiet(pty.Modes())) && pty.Output().empty() && HasOpen(pid, file);
        };
        bool seen = false;
        WaitUntil(START_MS, [&] {
            seen = inTheLoad();
            return seen || !pty.Output().empty() || Pty::StateOf(pid) == 'T';
        });
        if (seen) {
            ::kill(pid, SIGSTOP);
            WaitUntil(START_MS, [&] { return Pty::StateOf(pid) == 'T'; });
            // Still reading: the terminal stays quiet for a moment after the load too.
            if (inTheLoad() && (!early || BytesRead(pid) < size / 2)) return true;
        }
        // Too fast: end this run and try a larger file, on a screen that shows nothing of it.
        EndTheRun(pty, pid, before);
    }
    return false;
}

TEST(TypeAhead, KeysTypedDuringTheLoadAreNotEchoedAndActInOrderOnThePage) {
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir)) << "the load was never caught";
    pty.Type(PGDN);
    pty.Type(PGDN);
    ::kill(pty.Pid(), SIGCONT);
    // The first page, then two page changes, and nothing echoed before them.
    ASSERT_TRUE(
        WaitUntil(START_MS, [&] { return Header(pty).find("Page    2 of") != std::string::npos; }))
        << "the keys typed during the load were lost: " << Header(pty);
    const std::string& out = pty.Output();
    EXPECT_EQ(out.find("[6~"), std::string::npos) << "a key was echoed";
    EXPECT_EQ(out.find("^["), std::string::npos) << "a key was echoed";
    EXPECT_EQ(out.rfind("\x1b[?7l", 0), 0u) << "nothing before the viewer's entry";
    EXPECT_NE(out.find(" 00000000 "), std::string::npos) << "the first page was shown";
    pty.Type(ESC);
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

TEST(TypeAhead, AnEscTypedDuringTheLoadEndsRightAfterTheFirstPage) {
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir)) << "the load was never caught";
    pty.Type(ESC);
    ::kill(pty.Pid(), SIGCONT);
    EXPECT_EQ(pty.WaitExit(START_MS), 0) << "still running: the ESC was lost";
    const std::string& out = pty.Output();
    EXPECT_NE(out.find(" 00000000 "), std::string::npos) << "the first page showed";
    EXPECT_EQ(out.find("^["), std::string::npos) << "the ESC was echoed";
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

TEST(TypeAhead, CtrlCDuringTheLoadGivesTheModesBack) {
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir)) << "the load was never caught";
    pty.Type("\x03");  // Ctrl+C: SIGINT from the terminal, answered once the process goes on
    ::kill(pty.Pid(), SIGCONT);
    EXPECT_EQ(pty.WaitExit(START_MS), 128 + SIGINT);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_EQ(pty.Output(), "") << "the screen is not touched";
}

// Keys typed during the load, before the question of the ambiguous width is asked: they stay
// keys, and its answer, behind them, is neither a key nor left for the shell.
struct BeforeTheQuestion {
    const char* Label;
    std::string Typed;   // during the load
    const char* Answer;  // once the question is seen
    int Status;          // how the run ends: ESC typed among the keys, or one after
    int Frames;          // frames drawn by then
};

std::string Times(const char* key, int n) {
    std::string keys;
    for (int i = 0; i < n; ++i)
        keys += key;
    return keys;
}

const BeforeTheQuestion BEFORE_THE_QUESTION[] = {
    // PgDn held: the keys fill the viewer's buffer, the answer comes behind them and the ESC.
    {"PgDnHeldThenEsc", Times(PGDN, 40) + ESC, "\x1b[2;3R", 0, -1},
    // Alt+F3 is CSI 1 ; 3 R: taken for a wide answer it would draw the page again.
    {"AltF3", "\x1b[1;3R", "\x1b[2;2R", 0, 1},
};

class KeysBeforeTheQuestion : public testing::TestWithParam<BeforeTheQuestion> {};

TEST_P(KeysBeforeTheQuestion, StayKeysAndTheAnswerReachesNobody) {
    const BeforeTheQuestion& c = GetParam();
    ::setenv("LC_ALL", "C.UTF-8", 1);  // only there is the question asked
    const support::TempDir dir;
    Pty pty(80, 30);
    const termios before = pty.Modes();
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir)) << "the load was never caught";
    pty.Type(c.Typed);
    ::kill(pty.Pid(), SIGCONT);
    ASSERT_TRUE(WaitUntil(START_MS, [&] {
        return pty.Output().find("\x1b[6n") != std::string::npos || pty.WaitExit(0) != -1;
    }));
    ASSERT_NE(pty.Output().find("\x1b[6n"), std::string::npos) << "never asked";
    pty.Type(c.Answer);
    if (c.Frames > 0) {
        // Whatever the answer brings is drawn before the ESC that ends the run is read.
        ASSERT_TRUE(WaitUntil(START_MS, [&] { return pty.InputQueued() == 0; }));
        pty.Type(ESC);
    }
    EXPECT_EQ(pty.WaitExit(START_MS), c.Status);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_EQ(pty.UnreadInput(), "") << "left for the shell";
    const std::string& out = pty.Output();
    EXPECT_EQ(out.find("^["), std::string::npos) << "echoed";
    EXPECT_EQ(out.find(c.Answer + 1), std::string::npos) << "the answer was echoed";
    if (c.Frames > 0) {
        int frames = 0;
        for (std::size_t at = 0; (at = out.find("\x1b[?2026h", at)) != std::string::npos; ++at)
            ++frames;
        EXPECT_EQ(frames, c.Frames) << "a key was taken for the answer";
    }
    support::Replay screen(30, 80);
    screen.Feed(out);
    EXPECT_TRUE(screen.Violations().empty()) << screen.Violations().front();
}

INSTANTIATE_TEST_SUITE_P(TypeAhead, KeysBeforeTheQuestion, testing::ValuesIn(BEFORE_THE_QUESTION),
                         [](const testing::TestParamInfo<BeforeTheQuestion>& p) {
                             return std::string(p.param.Label);
                         });

// Any signal that ends the process during the load gives the modes back first, faults and the
// real-time signals too, and the process still ends by that signal. From the background (the
// shell took the foreground while the load was stopped) it writes nothing and undoes only modes
// that are still its own.
enum class From {
    Foreground,
    Background,            // the shell set no modes of its own
    BackgroundShellModes,  // the shell set its own: they stay
};

struct LoadSignal {
    const char* Label;
    int Signal;
    From Where;
};

class SignalsDuringTheLoad : public testing::TestWithParam<LoadSignal> {};

TEST_P(SignalsDuringTheLoad, GiveTheModesBackAndEndByTheSignal) {
    const int sig = GetParam().Signal;
    const From where = GetParam().Where;
    if (sig == SIGSEGV && support::Emulator() != nullptr) {
        // Seen on s390x: under qemu-user, which uses SIGSEGV itself, a SIGSEGV sent from outside
        // now and then ends the load with the quiet modes still on; natively they come back every
        // time.
        GTEST_SKIP() << support::Emulator() << " now and then leaves the quiet modes on a SIGSEGV"
                     << " sent from outside";
    }
#ifdef SIGRTMIN
    if (sig >= SIGRTMIN && support::Emulator() != nullptr)
        GTEST_SKIP() << support::Emulator() << " renumbers the real-time signals of its guest";
    if (sig == SIGRTMAX && UnderAChecker())
        GTEST_SKIP() << "the checker keeps the last real-time signal for itself";
#endif
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pid_t program = 0;
    const e2e::Leader leader =
        where == From::Foreground ? e2e::Leader::Program : e2e::Leader::ShellForeground;
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir, leader, &program)) << "the load was never caught";
    termios expected = before;
    if (where != From::Foreground) {
        ASSERT_TRUE(pty.Command('f'));
    }
    if (where == From::BackgroundShellModes) {
        expected = ShellsOwnModes(before);
        pty.SetModes(expected);
    }
    ::kill(program, sig);
    ::kill(program, SIGCONT);
    EXPECT_EQ(pty.WaitExit(START_MS), 128 + sig);
    EXPECT_TRUE(pty.EndedBySignal(sig));
    EXPECT_TRUE(SameModes(pty.Modes(), expected))
        << (where == From::BackgroundShellModes ? "the shell's modes were overwritten"
                                                : "the modes did not come back");
    // qemu-user reports a core-dumping signal on the terminal itself; the program writes nothing.
    const bool dumpsCore = sig == SIGSEGV || sig == SIGBUS;
    if (support::Emulator() == nullptr || !dumpsCore) {
        EXPECT_EQ(pty.Output(), "") << "the screen is not touched";
    }
}

const LoadSignal LOAD_SIGNALS[] = {
    {"Sigterm", SIGTERM, From::Foreground},
    {"Sigusr1", SIGUSR1, From::Foreground},
    {"Sigalrm", SIGALRM, From::Foreground},
    {"Sigpipe", SIGPIPE, From::Foreground},
    {"Sigsegv", SIGSEGV, From::Foreground},
    {"Sigbus", SIGBUS, From::Foreground},
    {"SigtermFromTheBackground", SIGTERM, From::Background},
    {"SigtermFromTheBackgroundShellModes", SIGTERM, From::BackgroundShellModes},
    {"SigsegvFromTheBackgroundShellModes", SIGSEGV, From::BackgroundShellModes},
#ifdef SIGRTMIN
    {"Sigrtmin", SIGRTMIN, From::Foreground},
    {"Sigrtmin6", SIGRTMIN + 6, From::Foreground},
    {"Sigrtmax", SIGRTMAX, From::Foreground},
    {"SigrtminFromTheBackground", SIGRTMIN, From::Background},
    {"SigrtmaxFromTheBackgroundShellModes", SIGRTMAX, From::BackgroundShellModes},
#endif
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, SignalsDuringTheLoad, testing::ValuesIn(LOAD_SIGNALS),
                         [](const testing::TestParamInfo<LoadSignal>& p) {
                             return std::string(p.param.Label);
                         });

// ---- The ways into and out of the load, as one table: each run is caught in its load (stopped
// there), one way is taken, and then the modes, the screen, the keys and the end are checked.

enum class Way {
    CtrlZ,              // PgDn, then Ctrl+Z from the keyboard during the load, then fg
    FgWithoutContinue,  // started with &, then bash's fg of a running job: no SIGCONT comes
    FgWithContinue,     // started with &, then dash's fg (and bash's of a stopped job)
    TakenWhileStopped,  // the shell takes the foreground and sets its own modes, then continues it
    TakenWhileRunning,  // the shell takes the foreground while the load runs: seen by the load
};

struct LoadWay {
    const char* Label;
    Way How;
};

class WaysIntoTheLoad : public testing::TestWithParam<LoadWay> {};

TEST_P(WaysIntoTheLoad, KeepTheModesTheKeysAndTheScreen) {
    const Way how = GetParam().How;
    const bool background = how == Way::FgWithoutContinue || how == Way::FgWithContinue;
    if (!background && UnderAChecker())
        GTEST_SKIP() << "the checker does not carry out the program's own stops";
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the load";
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    pid_t program = 0;
    // Caught in the first half of its load: each way goes on with the load still running.
    ASSERT_TRUE(StartAndStopInTheLoad(
        pty, dir, background ? e2e::Leader::ShellBackground : e2e::Leader::ShellForeground,
        &program, true))
        << "the load was never caught";
    const auto stopped = [&] {
        return WaitUntil(START_MS, [&] { return Pty::StateOf(program) == 'T'; });
    };
    int page = 1;  // where the keys typed lead
    switch (how) {
        case Way::CtrlZ:
            pty.Type(PGDN);
            ::kill(program, SIGCONT);
            pty.Type("\x1a");
            ASSERT_TRUE(stopped()) << "Ctrl+Z did not stop it";
            if (!pty.Output().empty()) {
                // On a loaded machine the rest of the load can end before the terminal's driver
                // sends the Ctrl+Z: the viewer's page is up, and what stopped is the viewer.
                // AnsweredAtOnce/LoadCtrlZThenFg judges the load's own stop without that race.
                GTEST_SKIP() << "the load ended before the Ctrl+Z";
            }
            EXPECT_TRUE(SameModes(pty.Modes(), before)) << "stopped with the quiet modes on";
            ASSERT_TRUE(pty.Command('g'));
            break;
        case Way::FgWithoutContinue:
        case Way::FgWithContinue:
            EXPECT_TRUE(SameModes(pty.Modes(), before)) << "it set modes from the background";
            if (how == Way::FgWithoutContinue) {
                // Still in the background; the continue is answered before the foreground moves.
                ::kill(program, SIGCONT);
                ASSERT_TRUE(WaitUntil(START_MS, [&] { return !Pending(program, SIGCONT); }));
            }
            ASSERT_TRUE(pty.Command(how == Way::FgWithoutContinue ? 'h' : 'g'));
            WaitUntil(START_MS, [&] { return Quiet(pty.Modes()) || !pty.Output().empty(); });
            if (!Quiet(pty.Modes()) && !pty.Output().empty()) {
                // On a loaded machine the rest of the load can end before the foreground moves:
                // the page is up, and there is no quiet left to see. FgDuringTheLoad, which
                // tries larger files, fails where the load never goes quiet.
                GTEST_SKIP() << "the load ended before the foreground came to it";
            }
            ASSERT_TRUE(Quiet(pty.Modes())) << "not quiet in the foreground";
            pty.Type(PGDN);
            break;
        case Way::TakenWhileStopped:
        case Way::TakenWhileRunning: {
            page = 0;
            const termios shells = ShellsOwnModes(before);
            if (how == Way::TakenWhileRunning) ::kill(program, SIGCONT);
            ASSERT_TRUE(pty.Command('f'));
            if (how == Way::TakenWhileStopped) {
                pty.SetModes(shells);
                ::kill(program, SIGCONT);
            }
            // After the load it waits, stopped, for the foreground.
            ASSERT_TRUE(stopped()) << "it did not stop for the foreground";
            EXPECT_EQ(pty.Output(), "") << "it wrote from the background";
            EXPECT_TRUE(SameModes(pty.Modes(), how == Way::TakenWhileStopped ? shells : before))
                << (how == Way::TakenWhileStopped ? "the shell's modes were overwritten"
                                                  : "the quiet modes stayed on");
            pty.SetModes(before);
            ASSERT_TRUE(pty.Command('g'));
            break;
        }
    }
    ASSERT_TRUE(WaitUntil(START_MS,
                          [&] {
                              return Header(pty).find("Page    " + std::to_string(page) + " of") !=
                                     std::string::npos;
                          }))
        << "not on page " << page << ": " << Header(pty);
    EXPECT_EQ(pty.Output().find("[6~"), std::string::npos) << "a key was echoed";
    pty.Type(ESC);
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

const LoadWay LOAD_WAYS[] = {
    {"CtrlZ", Way::CtrlZ},
    {"FgWithoutContinue", Way::FgWithoutContinue},
    {"FgWithContinue", Way::FgWithContinue},
    {"ForegroundTakenWhileStopped", Way::TakenWhileStopped},
    {"ForegroundTakenWhileRunning", Way::TakenWhileRunning},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, WaysIntoTheLoad, testing::ValuesIn(LOAD_WAYS),
                         [](const testing::TestParamInfo<LoadWay>& p) {
                             return std::string(p.param.Label);
                         });

// Under a tight limit on descriptors. The viewer needs three of its own (the terminal and a
// pipe) beside the three standard ones: the quiet of the load must not hold a seventh while it
// takes them. With one fewer there is no terminal to be had after a quiet load: the modes come
// back all the same, and the message says why it ended.
struct DescriptorLimit {
    const char* Label;
    int Limit;
    bool Shows;  // the page comes up
};

class UnderADescriptorLimit : public testing::TestWithParam<DescriptorLimit> {};

TEST_P(UnderADescriptorLimit, TheQuietCostsNoDescriptorAndComesBack) {
    const DescriptorLimit& limit = GetParam();
    const char* prefix = std::getenv("TARVOLE_E2E_PREFIX");
    if (prefix != nullptr && *prefix != '\0')
        GTEST_SKIP() << "a prefix takes descriptors of its own";
    if (support::Emulator() != nullptr) {
        GTEST_SKIP() << support::Emulator() << " and the script that starts it take descriptors of"
                     << " their own";
    }
    const support::TempDir dir;
    const std::string file = dir.Write("small.bin", "hello");
    Pty pty(80, 25);
    const termios before = pty.Modes();
    // Descriptors a test runner left open below the limit would take the viewer's places.
    pty.Spawn({support::TarvolePath(), file}, e2e::Leader::Program,
              "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " + std::to_string(limit.Limit));
    if (limit.Shows) {
        ASSERT_TRUE(WaitUntil(START_MS, [&] {
            return Header(pty).rfind("TARVOLE:", 0) == 0 || pty.State() == 0 || pty.State() == 'Z';
        })) << pty.Output();
        EXPECT_EQ(Header(pty).rfind("TARVOLE:", 0), 0u) << pty.Output();
        pty.Type(ESC);
        EXPECT_EQ(pty.WaitExit(START_MS), 0);
    } else {
        EXPECT_EQ(pty.WaitExit(START_MS), 1);
        EXPECT_EQ(pty.Output(), "No terminal for file name : " + file + "\r\n");
    }
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
}

const DescriptorLimit DESCRIPTOR_LIMITS[] = {
    {"JustEnough", 6, true},
    {"OneTooFew", 5, false},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, UnderADescriptorLimit, testing::ValuesIn(DESCRIPTOR_LIMITS),
                         [](const testing::TestParamInfo<DescriptorLimit>& p) {
                             return std::string(p.param.Label);
                         });

TEST(TypeAhead, ALoadErrorGivesTheModesBackAndLeavesTheScreenAlone) {
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    const std::string file = SparseFile(dir, off_t{1} << 32);  // one byte too many
    pty.Spawn({support::TarvolePath(), file});
    EXPECT_EQ(pty.WaitExit(START_MS), 1);
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    EXPECT_EQ(pty.Output(), "Load error on file name : " + file + "\r\n");
}

// ---- `tarvole FILE &`, then `fg` during the load, in the real shells (in tmux). bash's fg of a
// job that is running sends no SIGCONT; dash's does. Either way the load goes quiet once it is in
// the foreground, and a key typed then acts on the first page and is not echoed.

class FgDuringTheLoad : public testing::TestWithParam<const char*> {};

TEST_P(FgDuringTheLoad, MakesItQuietAndKeepsTheKeys) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the load";
    if (UnderAChecker()) GTEST_SKIP() << "under the checker the load outlasts every deadline";
    const support::TempDir dir;
    for (off_t size = off_t{256} << 20; size <= (off_t{2} << 30); size *= 2) {
        e2e::Tmux tmux(80, 25);
        tmux.StartShell(GetParam());
        ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(0).rfind("$", 0) == 0; }));
        const std::string paneTty = tmux.Run("display -p -t e2e '#{pane_tty}'");
        const int pane = ::open(paneTty.substr(0, paneTty.find('\n')).c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(pane, 0);
        const auto modes = [&] {
            termios m{};
            ::tcgetattr(pane, &m);
            return m;
        };
        const std::string file = SparseFile(dir, size);
        const std::string pidFile = dir.Path() + "/pid";
        ::unlink(pidFile.c_str());
        tmux.Keys("'" + std::string(support::TarvolePath()) + " " + file + " & echo $! > " +
                  pidFile + "' Enter");
        ASSERT_TRUE(tmux.WaitFor([&] { return !support::ReadFile(pidFile).empty(); }));
        const pid_t pid = std::stoi(support::ReadFile(pidFile));
        // Caught in the first half of the load, stopped, then running again in the background.
        const auto early = [&] { return HasOpen(pid, file) && BytesRead(pid) < size / 2; };
        bool caught = false;
        WaitUntil(START_MS, [&] {
            caught = early();
            return caught || BytesRead(pid) >= size / 2 || ::kill(pid, 0) != 0;
        });
        if (caught) {
            ::kill(pid, SIGSTOP);
            WaitUntil(START_MS, [&] { return Pty::StateOf(pid) == 'T'; });
            caught = early();
            ::kill(pid, SIGCONT);
            WaitUntil(START_MS, [&] { return !Pending(pid, SIGCONT); });
        }
        if (!caught) {
            ::kill(pid, SIGKILL);
            ::close(pane);
            continue;  // too fast: a larger file
        }
        tmux.Keys("'fg' Enter");
        // On a loaded machine the load may end before the shell's fg does: there is no quiet
        // left to see then, and a larger file is tried. A load that never goes quiet fails at
        // the largest.
        bool quiet = false;
        WaitUntil(START_MS, [&] {
            quiet = LoadQuiet(modes());
            return quiet || !HasOpen(pid, file);
        });
        if (!quiet && !LoadQuiet(modes())) {
            ::kill(pid, SIGKILL);
            ::close(pane);
            continue;
        }
        tmux.Keys("PageDown");
        ASSERT_TRUE(tmux.WaitFor([&] {
            return tmux.Line(0).find("Page    1 of") != std::string::npos;
        })) << "the key typed during the load was lost: "
            << tmux.Line(0);
        for (const std::string& row : tmux.Text())
            EXPECT_EQ(row.find("[6~"), std::string::npos) << "a key was echoed";
        tmux.Keys("Escape");
        EXPECT_TRUE(WaitUntil(START_MS, [&] { return ::kill(pid, 0) != 0; })) << "still running";
        ::close(pane);
        return;
    }
    FAIL() << "the load was never caught quiet in the foreground";
}

INSTANTIATE_TEST_SUITE_P(TypeAhead, FgDuringTheLoad,
                         testing::Values("bash --norc --noprofile -i", "dash -i"),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param[0] == 'b' ? "Bash" : "Dash");
                         });

}  // namespace

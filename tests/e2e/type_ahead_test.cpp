// Keys typed while the file loads, on a pty of the test's own: not echoed onto the shell's screen,
// kept, and acted on in order once the first page is up; and the modes given back untouched when
// the load fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/pty.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using e2e::Pty;
using e2e::SameModes;

constexpr int START_MS = 20000;  // valgrind takes its time to start
constexpr const char* PGDN = "\x1b[6~";
constexpr const char* ESC = "\x1b";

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

// Starts the program on a file large enough to type into while it loads, and stops it there, in
// its quiet: keys typed now arrive during the load, wherever the program is in it. False when the
// load always ended too soon to catch it.
bool StartAndStopInTheLoad(Pty& pty, const support::TempDir& dir) {
    for (off_t size = off_t{256} << 20; size <= (off_t{2} << 30); size *= 2) {
        const std::string file = SparseFile(dir, size);
        pty.Spawn({support::TarvolePath(), file});
        bool seen = false;
        WaitUntil(START_MS, [&] {
            seen = Quiet(pty.Modes());
            return seen || pty.Output().find("\x1b[?2026h") != std::string::npos;
        });
        if (seen) {
            ::kill(pty.Pid(), SIGSTOP);
            WaitUntil(START_MS, [&] { return pty.State() == 'T'; });
            // Quiet and still reading: the terminal stays quiet for a moment after the load too.
            if (Quiet(pty.Modes()) && pty.Output().empty() && HasOpen(pty.Pid(), file)) return true;
            ::kill(pty.Pid(), SIGCONT);
        }
        // Too fast: end this run and try a larger file, on a screen that shows nothing of it.
        pty.Type(ESC);
        if (pty.WaitExit(START_MS) == -1) {
            ::kill(pty.Pid(), SIGKILL);
            (void)pty.WaitExit(START_MS);
        }
        pty.ForgetOutput();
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

// Any signal that ends the process during the load gives the modes back first, faults too, and
// the process still ends by that signal.
struct LoadSignal {
    const char* Label;
    int Signal;
};

class SignalsDuringTheLoad : public testing::TestWithParam<LoadSignal> {};

TEST_P(SignalsDuringTheLoad, GiveTheModesBackAndEndByTheSignal) {
    const int sig = GetParam().Signal;
    if (sig == SIGSEGV && support::Emulator() != nullptr) {
        // Seen on s390x: under qemu-user, which uses SIGSEGV itself, a SIGSEGV sent from outside
        // now and then ends the load with the quiet modes still on; natively they come back every
        // time.
        GTEST_SKIP() << support::Emulator() << " now and then leaves the quiet modes on a SIGSEGV"
                     << " sent from outside";
    }
    const support::TempDir dir;
    Pty pty(80, 25);
    const termios before = pty.Modes();
    ASSERT_TRUE(StartAndStopInTheLoad(pty, dir)) << "the load was never caught";
    ::kill(pty.Pid(), sig);
    ::kill(pty.Pid(), SIGCONT);
    EXPECT_EQ(pty.WaitExit(START_MS), 128 + sig);
    EXPECT_TRUE(pty.EndedBySignal(sig));
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << "the modes did not come back";
    // qemu-user reports a core-dumping signal on the terminal itself; the program writes nothing.
    const bool dumpsCore = sig == SIGSEGV || sig == SIGBUS;
    if (support::Emulator() == nullptr || !dumpsCore) {
        EXPECT_EQ(pty.Output(), "") << "the screen is not touched";
    }
}

const LoadSignal LOAD_SIGNALS[] = {
    {"Sigterm", SIGTERM}, {"Sigusr1", SIGUSR1}, {"Sigalrm", SIGALRM},
    {"Sigpipe", SIGPIPE}, {"Sigsegv", SIGSEGV}, {"Sigbus", SIGBUS},
};

INSTANTIATE_TEST_SUITE_P(TypeAhead, SignalsDuringTheLoad, testing::ValuesIn(LOAD_SIGNALS),
                         [](const testing::TestParamInfo<LoadSignal>& p) {
                             return std::string(p.param.Label);
                         });

TEST(TypeAhead, KeepingTheLoadQuietCostsNoDescriptorWhereAStandardOneIsTheTerminal) {
    // The viewer needs three descriptors of its own (the terminal and a pipe) beside the three
    // standard ones; the quiet of the load must not hold a seventh while it takes them.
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
    // Descriptors a test runner left open below the limit would take the viewer's places.
    pty.Spawn({support::TarvolePath(), file}, e2e::Leader::Program,
              "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 6");
    ASSERT_TRUE(WaitUntil(START_MS, [&] {
        return Header(pty).rfind("TARVOLE:", 0) == 0 || pty.State() == 0 || pty.State() == 'Z';
    })) << pty.Output();
    EXPECT_EQ(Header(pty).rfind("TARVOLE:", 0), 0u) << pty.Output();
    pty.Type(ESC);
    EXPECT_EQ(pty.WaitExit(START_MS), 0);
}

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

}  // namespace

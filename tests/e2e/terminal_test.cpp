// The terminal's lifecycle, end to end: the real binary in a real terminal (tmux), left in the
// modes it found on every way out, suspended and resumed, resized, hung up on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/tmux.hpp"
#include "support/replay.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

using e2e::SampleFile;
using e2e::Tmux;

bool Alive(int pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The pane's state as tmux reports it (see Tmux::TerminalState) with the keypad in numeric mode,
// as the program leaves it.
std::string WithNumericKeypad(const std::string& state) {
    std::string s = state;
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field)
        at = s.find('|', at + 1);
    if (at != std::string::npos && at + 1 < s.size()) s[at + 1] = '0';
    return s;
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

// Every way out, every signal whose default action ends a process among them: the modes, the
// colours, autowrap and the keypad come back, and the shell sees how it ended. The keypad starts
// in application mode, as an earlier program may leave it, and ends in numeric mode.
TEST_P(Endings, TheTerminalsModesComeBack) {
    const Ending& e = GetParam();
    if (e.Signal != 0 && !support::HaveProc()) GTEST_SKIP() << "needs /proc to find the program";
#ifdef SIGRTMIN
    if (e.Signal >= SIGRTMIN && support::Emulator() != nullptr) {
        GTEST_SKIP() << support::Emulator() << " renumbers the real-time signals of its guest";
    }
#endif
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({SampleFile(dir)}, "LANG=C.UTF-8", "", "printf '\\033='");
    ASSERT_NE(tmux.StateBeforeStart().find("|1|"), std::string::npos) << tmux.StateBeforeStart();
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
    EXPECT_EQ(tmux.TerminalState(), WithNumericKeypad(tmux.StateBeforeStart()));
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
    {"Sighup", "", SIGHUP, 128 + SIGHUP},
    {"Sigabrt", "", SIGABRT, 128 + SIGABRT},
    {"Sigsegv", "", SIGSEGV, 128 + SIGSEGV},
    {"Sigbus", "", SIGBUS, 128 + SIGBUS},
    {"Sigfpe", "", SIGFPE, 128 + SIGFPE},
    {"Sigill", "", SIGILL, 128 + SIGILL},
    {"Sigtrap", "", SIGTRAP, 128 + SIGTRAP},
    {"Sigsys", "", SIGSYS, 128 + SIGSYS},
    {"Sigusr1", "", SIGUSR1, 128 + SIGUSR1},
    {"Sigusr2", "", SIGUSR2, 128 + SIGUSR2},
    {"Sigalrm", "", SIGALRM, 128 + SIGALRM},
    {"Sigvtalrm", "", SIGVTALRM, 128 + SIGVTALRM},
    {"Sigprof", "", SIGPROF, 128 + SIGPROF},
    {"Sigxcpu", "", SIGXCPU, 128 + SIGXCPU},
    {"Sigxfsz", "", SIGXFSZ, 128 + SIGXFSZ},
    {"Sigpipe", "", SIGPIPE, 128 + SIGPIPE},
    {"Sigio", "", SIGIO, 128 + SIGIO},
#ifdef SIGPWR
    {"Sigpwr", "", SIGPWR, 128 + SIGPWR},
#endif
#ifdef SIGRTMIN
    {"Sigrtmin", "", SIGRTMIN, 128 + SIGRTMIN},
#endif
};

INSTANTIATE_TEST_SUITE_P(Ways, Endings, testing::ValuesIn(ENDINGS),
                         [](const testing::TestParamInfo<Ending>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Terminal, SigtermWhilePagingRestoresTheModes) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to find the program";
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

// One field of Tmux::TerminalState: 5 the keypad, 8 autowrap.
std::string StateField(const std::string& state, int index) {
    std::size_t from = 0;
    for (int i = 0; i < index && from != std::string::npos; ++i) {
        from = state.find('|', from);
        if (from != std::string::npos) ++from;
    }
    if (from == std::string::npos) return "";
    return state.substr(from, state.find('|', from) - from);
}
constexpr int KEYPAD_FIELD = 5;
constexpr int WRAP_FIELD = 8;

bool AnyRowHas(const Tmux& tmux, const std::string& text) {
    for (const std::string& row : tmux.Text()) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// The whole page is on the screen, page `page` of the sample file.
bool ShowsPage(const Tmux& tmux, int page) {
    static const char* const FIRST[] = {"00000000", "00000180"};
    static const char* const LAST[] = {"00000170", "000002F0"};
    const auto rows = tmux.Text();
    return rows.size() == 25 && rows[0].rfind("TARVOLE:", 0) == 0 &&
           rows[0].find("Page    " + std::to_string(page)) != std::string::npos &&
           rows[1].find(FIRST[page]) != std::string::npos &&
           rows[24].find(LAST[page]) != std::string::npos;
}

// Nothing of the program's is on the screen: no header, no colour, autowrap on.
void ExpectNothingOfOurs(const Tmux& tmux) {
    EXPECT_FALSE(AnyRowHas(tmux, "TARVOLE:"));
    for (const auto& row : tmux.Capture()) {
        for (const e2e::PaneCell& cell : row)
            EXPECT_EQ(cell.Bg, -1) << "a coloured cell";
    }
    EXPECT_EQ(StateField(tmux.TerminalState(), WRAP_FIELD), "1");
}

void WaitForFile(const std::string& path) {
    ASSERT_TRUE(Tmux::WaitFor([&] { return !support::ReadFile(path).empty(); })) << path;
}

struct Shell {
    const char* Label;
    const char* Command;
};

// bash puts its own modes back when a job stops; dash puts back nothing, so under dash the modes
// seen while the viewer is stopped are the ones it gave back.
const Shell SHELLS[] = {
    {"Bash", "bash --norc --noprofile -i"},
    {"Dash", "dash -i"},
};

class JobControl : public testing::TestWithParam<Shell> {
  protected:
    void StartShell() {
        tmux_.StartShell(GetParam().Command);
        ASSERT_TRUE(tmux_.WaitFor([&] { return tmux_.Line(0).rfind("$", 0) == 0; }));
        tmux_.Keys("'stty -g > " + dir_.Path() + "/before' Enter");
        WaitForFile(dir_.Path() + "/before");
    }
    // Runs the viewer on the sample file, with the rest of the command line.
    void Run(const std::string& rest) {
        tmux_.Keys("'" + std::string(support::TarvolePath()) + " " + file_ + rest + "' Enter");
    }
    // Ends the viewer with ESC and checks the shell's modes are the ones from before.
    // Asks the shell about its jobs until the viewer shows as stopped on tty output.
    bool StoppedOnOutput() {
        for (int i = 0; i < 20; ++i) {
            tmux_.Keys("'jobs -l' Enter");
            if (tmux_.WaitFor([&] { return AnyRowHas(tmux_, "Stopped (tty output)"); }, 500))
                return true;
        }
        return false;
    }
    void EndAndCompareModes() {
        tmux_.Keys("Escape");
        // Typed at once, the next keys would join the ESC as Alt keys: wait for the exit bytes.
        ASSERT_TRUE(
            tmux_.WaitFor([&] { return StateField(tmux_.TerminalState(), WRAP_FIELD) == "1"; }));
        // The exit bytes come before the modes, and putting the modes back drops keys typed
        // ahead: the shell's prompt says the viewer is done.
        ASSERT_TRUE(tmux_.WaitFor([&] {
            const auto rows = tmux_.Text();
            return !rows.empty() && rows.back().rfind("$ ", 0) == 0;
        })) << "the shell's prompt did not come back";
        tmux_.Keys("'stty -g > " + dir_.Path() + "/after' Enter");
        WaitForFile(dir_.Path() + "/after");
        EXPECT_EQ(support::ReadFile(dir_.Path() + "/after"),
                  support::ReadFile(dir_.Path() + "/before"));
    }

    const support::TempDir dir_;
    const std::string file_ = SampleFile(dir_);
    Tmux tmux_{80, 25};
};

TEST_P(JobControl, CtrlZHandsTheTerminalBackAndFgRepaints) {
    StartShell();
    Run("");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 0); }));
    tmux_.Keys("PageDown");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 1); }));
    tmux_.Keys("C-z");
    ASSERT_TRUE(tmux_.WaitFor([&] { return AnyRowHas(tmux_, "Stopped"); }))
        << "the shell never got its prompt back";
    // While stopped, the terminal is the shell's again: what is typed is echoed and runs, the
    // modes are the ones from before, autowrap is on and the keypad numeric.
    tmux_.Keys("'stty -g > " + dir_.Path() + "/during; echo ran$((6*7))' Enter");
    ASSERT_TRUE(tmux_.WaitFor([&] {
        const auto rows = tmux_.Text();
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            if (rows[i].find("; echo ran$((6*7))") != std::string::npos && rows[i + 1] == "ran42")
                return true;
        }
        return false;
    })) << "the shell's line was not echoed, or did not run";
    EXPECT_EQ(support::ReadFile(dir_.Path() + "/during"),
              support::ReadFile(dir_.Path() + "/before"));
    const std::string state = tmux_.TerminalState();
    EXPECT_EQ(StateField(state, WRAP_FIELD), "1") << state;
    EXPECT_EQ(StateField(state, KEYPAD_FIELD), "0") << state;
    const int history = tmux_.HistorySize();
    tmux_.Keys("'fg' Enter");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 1); }))
        << "the page was not repainted whole";
    // Our own stop: the shell's lines went to the scrollback before the repaint.
    EXPECT_GE(tmux_.HistorySize(), history + 25);
    tmux_.Keys("PageDown");
    ASSERT_TRUE(tmux_.WaitFor([&] { return tmux_.Line(0).find("Page    2") != std::string::npos; }))
        << "keys work after the resume";
    EndAndCompareModes();
}

// Started in the background, or sent there with bg: the viewer stops on tty output and the screen
// stays the shell's until fg, which brings the page back whole.
TEST_P(JobControl, InTheBackgroundItTouchesNothing) {
    StartShell();
    Run(" &");
    ASSERT_TRUE(StoppedOnOutput());
    ExpectNothingOfOurs(tmux_);
    tmux_.Keys("'fg' Enter");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 0); })) << "fg did not bring it";
    tmux_.Keys("PageDown");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 1); }));
    tmux_.Keys("C-z");
    ASSERT_TRUE(tmux_.WaitFor([&] { return AnyRowHas(tmux_, "Stopped"); }));
    tmux_.Keys("'printf \"\\033[H\\033[2J\"' Enter");  // the stopped page off the screen
    ASSERT_TRUE(tmux_.WaitFor([&] { return !AnyRowHas(tmux_, "TARVOLE:"); }));
    tmux_.Keys("'bg' Enter");
    ASSERT_TRUE(StoppedOnOutput()) << "bg did not leave it stopped on tty output";
    ExpectNothingOfOurs(tmux_);
    tmux_.Keys("'fg' Enter");
    ASSERT_TRUE(tmux_.WaitFor([&] { return ShowsPage(tmux_, 1); })) << "fg did not bring it";
    EndAndCompareModes();
}

// Left behind by a subshell that ends: (tarvole f & sleep 1) leaves the viewer in an orphaned
// group that no longer has the foreground. It ends by itself, and the shell's next command line
// is echoed, runs on Enter and prints its lines from column 0. dash reads with the terminal's own
// line editing, so its modes must be back as they were; bash may take over the viewer's modes
// in the moment before, which then must still print lines and take Enter.
TEST_P(JobControl, LeftBehindInASubshellItEnds) {
    StartShell();
    const std::string pidFile = dir_.Path() + "/pid";
    tmux_.Keys("'(" + std::string(support::TarvolePath()) + " " + file_ + " & echo $! > " +
               pidFile + "; sleep 1)' Enter");
    WaitForFile(pidFile);
    const int pid = std::stoi(support::ReadFile(pidFile));
    ASSERT_TRUE(tmux_.WaitFor([&] { return !Alive(pid); }, 20000)) << "still running";
    // The page stays, and the prompt comes where the viewer left the cursor (nothing of the
    // viewer's moves it from the background): the line wraps there, and its output starts a row.
    // bash's line editor, which draws the line itself, loses its place on the page's header.
    const bool dash = std::string(GetParam().Label) == "Dash";
    tmux_.Keys("'echo ran$((6*7))' Enter");
    ASSERT_TRUE(tmux_.WaitFor([&] {
        bool echoed = !dash;
        bool ran = false;
        for (const std::string& row : tmux_.Text()) {
            echoed = echoed || row.find("ran$((6*7))") != std::string::npos;
            ran = ran || row.rfind("ran42", 0) == 0;
        }
        return echoed && ran;
    })) << "the shell's line was not echoed, did not run or did not start a row:\n"
        << [&] {
               std::string all;
               for (const std::string& row : tmux_.Text())
                   all += row + "\n";
               return all;
           }();
    EXPECT_EQ(StateField(tmux_.TerminalState(), WRAP_FIELD), "1") << "autowrap was left off";
    if (dash) {
        tmux_.Keys("'stty -g > " + dir_.Path() + "/after' Enter");
        WaitForFile(dir_.Path() + "/after");
        EXPECT_EQ(support::ReadFile(dir_.Path() + "/after"),
                  support::ReadFile(dir_.Path() + "/before"));
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, JobControl, testing::ValuesIn(SHELLS),
                         [](const testing::TestParamInfo<Shell>& p) {
                             return std::string(p.param.Label);
                         });

// Stopped and continued from elsewhere (kill -STOP, kill -CONT, as a debugger does): nothing was
// handed back, so the page is repainted in place, with nothing pushed into the scrollback.
TEST(Terminal, AStopFromElsewhereRepaintsInPlace) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to find the program";
    const support::TempDir dir;
    Tmux tmux(80, 25);
    tmux.Start({SampleFile(dir)});
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 0); }));
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 1); }));
    const int pid = tmux.ProgramPid();
    const int history = tmux.HistorySize();
    ::kill(pid, SIGSTOP);
    // Something else writes on the screen meanwhile.
    const std::string paneTty = tmux.Run("display -p -t e2e '#{pane_tty}'");
    std::ofstream(paneTty.substr(0, paneTty.find('\n'))) << "\x1b[5;1Hscribbled";
    ASSERT_TRUE(tmux.WaitFor([&] { return AnyRowHas(tmux, "scribbled"); }));
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(tmux.WaitFor([&] { return !AnyRowHas(tmux, "scribbled") && ShowsPage(tmux, 1); }))
        << "not repainted";
    EXPECT_EQ(tmux.HistorySize(), history) << "the page was pushed into the scrollback";
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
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

// The smallest address-space limit, to 16 KiB, under which the binary loads path: it then finds
// no terminal and says so. 0 when it cannot load it under 1 GiB.
unsigned long long SmallestLimitToLoad(const std::string& path) {
    const auto loads = [&](unsigned long long limit) {
        support::RunOptions options;
        options.AddressSpaceLimit = limit;
        return support::RunTarvole({path}, options).Stderr.rfind("No terminal", 0) == 0;
    };
    unsigned long long works = 1ull << 30;
    if (!loads(works)) return 0;
    unsigned long long fails = 0;
    while (works - fails > (16u << 10)) {
        const unsigned long long mid = fails + (works - fails) / 2;
        (loads(mid) ? works : fails) = mid;
    }
    return works;
}

// Reads what the program writes to the pty's master into *out, for up to timeoutMs or until
// done holds; false at the end of the output (the program gone).
bool Drain(int master, std::string* out, int timeoutMs, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return true;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;  // EIO once the slave is closed everywhere
        out->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(Terminal, AHugeTerminalUnderATightMemoryLimitShowsAndQuitsCleanly) {
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "the sanitizer's own mappings do not fit a limit on the address space";
    }
    if (!support::AddressSpaceLimitHolds()) GTEST_SKIP() << "needs Linux's RLIMIT_AS";
    const support::TempDir dir;
    std::string bytes(4u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 977);
    const std::string file = dir.Write("f.bin", bytes);
    // Room for the program and the file, and less than 64 KiB more.
    const unsigned long long limit = SmallestLimitToLoad(file);
    ASSERT_GT(limit, 0u);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slaveName = ::ptsname(master);
    const winsize huge{65535, 65535, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &huge), 0);
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        const int tty = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal now
        if (tty < 0) ::_exit(120);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        const rlimit as{limit + (16u << 10), limit + (16u << 10)};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(121);
        const char* argv[] = {support::TarvolePath(), file.c_str(), nullptr};
        const char* envp[] = {"LANG=C.UTF-8", "TERM=xterm", nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    std::string out;
    const bool shown = Drain(master, &out, 10000, [&] {
        return out.find("TARVOLE: ") != std::string::npos &&
               out.find("\x1b[?2026l") != std::string::npos;
    });
    EXPECT_TRUE(shown && out.find("TARVOLE: ") != std::string::npos) << "no page";
    EXPECT_NE(out.find("00000170"), std::string::npos) << "the page's last line";
    ASSERT_EQ(::write(master, "\x1b", 1), 1);
    // This process holds the slave open too, so the output never ends: read until the child has.
    int status = 0;
    bool ended = false;
    Drain(master, &out, 20000, [&] {
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
    });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running after ESC";
    }
    // All it wrote is in the terminal once it has ended, maybe not read yet: read the rest.
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
        char buf[65536];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("\x1b[?7h"), std::string::npos) << "autowrap back on";
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // The frame cost the page and a line feed a row, not a cell of 65535 x 65535.
    EXPECT_LT(out.size(), std::size_t{256} << 10);
    ::close(slave);
    ::close(master);
}

TEST(Terminal, AHangUpEndsTheProcess) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to find the program";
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

// The waits of the POSIX terminal through poll and through select, as where poll cannot wait on a
// terminal (macOS answers POLLNVAL for /dev/tty): what each finds ready, its limits (a second and
// longer among them, which macOS's select refuses in microseconds: strict_select.cpp refuses them
// here), a signal, a write that waits for room, and the real port's key wait, split escape
// sequence, hang-up and stalled write on a pseudo-terminal that a child of the test takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "system/keys.hpp"
#include "system/posix/dos_posix.hpp"
#include "system/strict_select.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

constexpr int DEADLINE_MS = 20000;

// Every wait goes through select (else poll) while one of these lives.
struct WaitsThrough {
    explicit WaitsThrough(bool select) { sys::UseSelectForWaits(select); }
    ~WaitsThrough() { sys::UseSelectForWaits(false); }
    WaitsThrough(const WaitsThrough&) = delete;
    WaitsThrough& operator=(const WaitsThrough&) = delete;
};

std::string PathName(const testing::TestParamInfo<bool>& p) {
    return p.param ? "Select" : "Poll";
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A pipe whose write end is non-blocking and full.
struct FullPipe {
    int Fd[2] = {-1, -1};
    std::size_t Held = 0;  // what it holds
    FullPipe() {
        EXPECT_EQ(::pipe(Fd), 0);
        ::fcntl(Fd[1], F_SETFL, ::fcntl(Fd[1], F_GETFL) | O_NONBLOCK);
        const std::string block(4096, 'x');
        ssize_t n = 0;
        while ((n = ::write(Fd[1], block.data(), block.size())) > 0)
            Held += static_cast<std::size_t>(n);
    }
    ~FullPipe() {
        for (const int fd : Fd)
            ::close(fd);
    }
};

std::atomic<bool> GiveUp{false};

bool GiveUpAsked() {
    return GiveUp.load();
}

// A wait that cannot go on is woken (Wake readable, GiveUp true) after its deadline: a wait that
// never ends fails the test instead of holding it.
struct Watchdog {
    int Wake[2] = {-1, -1};
    int Done[2] = {-1, -1};
    std::thread Thread;
    explicit Watchdog(int deadlineMs = DEADLINE_MS) {
        EXPECT_EQ(::pipe(Wake), 0);
        EXPECT_EQ(::pipe(Done), 0);
        GiveUp = false;
        Thread = std::thread([this, deadlineMs] {
            pollfd fd{Done[0], POLLIN, 0};
            if (::poll(&fd, 1, deadlineMs) == 1) return;
            GiveUp = true;
            const char byte = 0;
            (void)::write(Wake[1], &byte, 1);
        });
    }
    ~Watchdog() {
        const char byte = 0;
        (void)::write(Done[1], &byte, 1);
        Thread.join();
        for (const int fd : {Wake[0], Wake[1], Done[0], Done[1]})
            ::close(fd);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

// What a descriptor given to the wait is.
enum class Fd {
    None,      // -1, left out
    Readable,  // a pipe's read end with a byte in it
    Idle,      // a pipe's read end with nothing in it
    Writable,  // a pipe's empty write end
    Full,      // a full pipe's write end
    Both,      // a socket with a byte to read and room to write
};

// The descriptors of one case, made in the order asked, so that either may be the higher.
class Descriptors {
  public:
    ~Descriptors() {
        for (const int fd : open_)
            ::close(fd);
    }
    int Make(Fd what) {
        int ends[2] = {-1, -1};
        if (what == Fd::None) return -1;
        if (what == Fd::Both) {
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        } else {
            EXPECT_EQ(::pipe(ends), 0);
        }
        open_.push_back(ends[0]);
        open_.push_back(ends[1]);
        if (what == Fd::Readable || what == Fd::Both) {
            EXPECT_EQ(::write(ends[1], "x", 1), 1);
        }
        if (what == Fd::Full) {
            ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
            const std::string block(4096, 'x');
            while (::write(ends[1], block.data(), block.size()) > 0) {
            }
        }
        return what == Fd::Writable || what == Fd::Full ? ends[1] : ends[0];
    }

  private:
    std::vector<int> open_;
};

struct ReadyCase {
    const char* Name;
    Fd First;
    short FirstEvents;
    Fd Second;
    short SecondEvents;
    bool SecondMadeFirst;  // the second descriptor the lower
    int Ready;             // what the wait answers
    short FirstRevents;
    short SecondRevents;
};

const ReadyCase READY_CASES[] = {
    {"ReadableFirst", Fd::Readable, POLLIN, Fd::None, 0, false, 1, POLLIN, 0},
    {"ReadableSecond", Fd::None, POLLIN, Fd::Readable, POLLIN, false, 1, 0, POLLIN},
    {"WritableFirst", Fd::Writable, POLLOUT, Fd::None, 0, false, 1, POLLOUT, 0},
    {"SecondAboveTheFirst", Fd::Idle, POLLIN, Fd::Readable, POLLIN, false, 1, 0, POLLIN},
    {"FirstAboveTheSecond", Fd::Readable, POLLIN, Fd::Idle, POLLIN, true, 1, POLLIN, 0},
    {"WritableAboveReadable", Fd::Writable, POLLOUT, Fd::Readable, POLLIN, true, 2, POLLOUT,
     POLLIN},
    {"ReadableAboveWritable", Fd::Readable, POLLIN, Fd::Writable, POLLOUT, true, 2, POLLIN,
     POLLOUT},
    {"ReadableAskedForRoom", Fd::Readable, POLLOUT, Fd::None, 0, false, 0, 0, 0},
    {"WritableAskedForInput", Fd::Writable, POLLIN, Fd::None, 0, false, 0, 0, 0},
    {"FullAskedForRoom", Fd::Full, POLLOUT, Fd::Idle, POLLIN, false, 0, 0, 0},
    {"FullAndReadable", Fd::Full, POLLOUT, Fd::Readable, POLLIN, false, 1, 0, POLLIN},
    // poll counts descriptors, not the events of each.
    {"BothOfOne", Fd::Both, POLLIN | POLLOUT, Fd::Idle, POLLIN, false, 1, POLLIN | POLLOUT, 0},
};

class WaitReady : public testing::TestWithParam<std::tuple<ReadyCase, bool>> {};

TEST_P(WaitReady, FindsWhatIsReadyAsPollDoes) {
    const auto& [c, select] = GetParam();
    const WaitsThrough path(select);
    Descriptors made;
    int first = -1;
    int second = -1;
    if (c.SecondMadeFirst) {
        second = made.Make(c.Second);
        first = made.Make(c.First);
    } else {
        first = made.Make(c.First);
        second = made.Make(c.Second);
    }
    // What was there before the wait is none of its answer.
    pollfd fds[2] = {{first, c.FirstEvents, -1}, {second, c.SecondEvents, -1}};
    const int calls = support::StrictSelectCalls.load();
    EXPECT_EQ(sys::WaitReady(fds, 0), c.Ready);
    EXPECT_EQ(fds[0].revents, c.FirstRevents);
    EXPECT_EQ(fds[1].revents, c.SecondRevents);
    EXPECT_EQ(support::StrictSelectCalls.load() > calls, select) << "not the path asked for";
}

INSTANTIATE_TEST_SUITE_P(Table, WaitReady,
                         testing::Combine(testing::ValuesIn(READY_CASES), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<ReadyCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).Name) +
                                    (std::get<1>(p.param) ? "Select" : "Poll");
                         });

// A wait with nothing to find lasts its limit, no less, and not much more: short and a second or
// longer, where select's limit holds whole seconds and microseconds apart.
class WaitLimit : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(WaitLimit, LastsItsLimit) {
    const auto& [limitMs, select] = GetParam();
    const WaitsThrough path(select);
    Descriptors made;
    const Watchdog watchdog(limitMs + DEADLINE_MS);
    pollfd fds[2] = {{made.Make(Fd::Idle), POLLIN, 0}, {watchdog.Wake[0], POLLIN, 0}};
    const auto start = std::chrono::steady_clock::now();
    const int ready = sys::WaitReady(fds, limitMs);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_EQ(ready, 0) << "errno " << errno << (GiveUp ? ": the wait outlasted its limit" : "");
    // A millisecond of the clock's rounding.
    EXPECT_GE(waited, limitMs - 1) << "ended early";
}

INSTANTIATE_TEST_SUITE_P(Table, WaitLimit,
                         testing::Combine(testing::Values(0, 250, 1000, 1250), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& p) {
                             return std::to_string(std::get<0>(p.param)) + "ms" +
                                    (std::get<1>(p.param) ? "Select" : "Poll");
                         });

std::atomic<int> SignalsTaken{0};

void TakeSignal(int) {
    SignalsTaken.fetch_add(1);
}

class Waits : public testing::TestWithParam<bool> {};

// A signal handled during a wait without end ends it with EINTR, for the caller to see to the
// signal: the terminal's waits handle what the signal asked for then.
TEST_P(Waits, ASignalEndsAWaitWithEintr) {
    const WaitsThrough path(GetParam());
    struct sigaction take {};
    take.sa_handler = TakeSignal;  // no SA_RESTART
    sigemptyset(&take.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &take, &before), 0);
    Descriptors made;
    const Watchdog watchdog;
    std::atomic<bool> ended{false};
    int ready = 0;
    int error = 0;
    std::thread waiter([&] {
        pollfd fds[2] = {{made.Make(Fd::Idle), POLLIN, 0}, {watchdog.Wake[0], POLLIN, 0}};
        ready = sys::WaitReady(fds, -1);
        error = errno;
        ended = true;
    });
    // A signal taken before the wait began ends nothing: signal until the wait ends.
    const pthread_t thread = waiter.native_handle();
    WaitUntil(
        [&] {
            if (!ended) ::pthread_kill(thread, SIGUSR1);
            return ended.load();
        },
        DEADLINE_MS + 1000);
    waiter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(ready, -1) << (GiveUp ? "the signal did not end the wait" : "");
    EXPECT_EQ(error, EINTR);
    EXPECT_GT(SignalsTaken.load(), 0);
}

TEST_P(Waits, AWriteWaitsForRoomAndGoesOutWhole) {
    const WaitsThrough path(GetParam());
    FullPipe pipe;
    const std::string bytes(200000, 'y');
    std::size_t read = 0;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n = 0;
        while (read < pipe.Held + bytes.size() && (n = ::read(pipe.Fd[0], buf, sizeof buf)) > 0)
            read += static_cast<std::size_t>(n);
    });
    std::size_t written = 0;
    {
        const Watchdog watchdog;
        const sys::WriteWake w{watchdog.Wake[0], GiveUpAsked, 0};
        written = sys::WriteAll(pipe.Fd[1], bytes.data(), bytes.size(), &w);
    }
    EXPECT_EQ(written, bytes.size()) << "the wait for room never ended";
    ::close(pipe.Fd[1]);  // the reader sees the end, whatever came
    pipe.Fd[1] = -1;
    reader.join();
    EXPECT_EQ(read, pipe.Held + bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Path, Waits, testing::Bool(), PathName);

// A pseudo-terminal that a child process of the test takes as its controlling terminal and runs
// the real terminal port on, its waits through select.
class ChildOnPty {
  public:
    ChildOnPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        (void)::grantpt(master_);
        (void)::unlockpt(master_);
        const char* name = ::ptsname(master_);
        slavePath_ = name != nullptr ? name : "";
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ::ioctl(master_, TIOCSWINSZ, &ws);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::tcgetattr(slave_, &before_);
    }
    ~ChildOnPty() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    ChildOnPty(const ChildOnPty&) = delete;
    ChildOnPty& operator=(const ChildOnPty&) = delete;

    // Runs body in a child that has the pty as its controlling terminal, its waits through select
    // or poll; it exits with body's result.
    void Run(int (*body)(), bool select) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::setsid();
        const int fd = ::open(slavePath_.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::close(master_);
        sys::UseSelectForWaits(select);
        ::_exit(body());
    }
    bool Raw() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) == 0;
    }
    bool ModesBack() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t.c_lflag == before_.c_lflag && t.c_iflag == before_.c_iflag &&
               t.c_oflag == before_.c_oflag;
    }
    // Output stops as on Ctrl+S: the terminal takes nothing until Resume.
    void StopOutput() const { ::tcflow(slave_, TCOOFF); }
    void ResumeOutput() const { ::tcflow(slave_, TCOON); }
    void Type(const char* bytes) const { (void)::write(master_, bytes, std::strlen(bytes)); }
    // The terminal has been sent text: the frame drawn before the key wait, after the probe.
    bool Shown(const char* text) {
        return WaitUntil(
            [&] {
                char buf[4096];
                ssize_t n = 0;
                while ((n = ::read(master_, buf, sizeof buf)) > 0)
                    output_.append(buf, static_cast<std::size_t>(n));
                return output_.find(text) != std::string::npos;
            },
            DEADLINE_MS);
    }
    // All that was typed has been read.
    bool Taken() const {
        return WaitUntil(
            [&] {
                int queued = -1;
                return ::ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
            },
            DEADLINE_MS);
    }
    // The terminal goes away, as when its window is closed.
    void HangUp() {
        ::close(master_);
        master_ = -1;
    }
    // Asleep in a wait.
    bool Waiting() const {
        char state = 0;
        return WaitUntil(
            [&] {
                FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
                if (f == nullptr) return false;
                char line[512] = {};
                (void)std::fgets(line, sizeof line, f);
                std::fclose(f);
                const char* close = std::strrchr(line, ')');
                state = close != nullptr ? close[2] : 0;
                return state == 'S';
            },
            DEADLINE_MS);
    }
    bool Wait(int* status) {
        ended_ = WaitUntil([&] { return ::waitpid(pid_, status, WNOHANG) == pid_; }, DEADLINE_MS);
        return ended_;
    }
    void Kill(int sig) const { ::kill(pid_, sig); }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string output_;  // what the terminal has been sent
    termios before_{};
    pid_t pid_ = 0;
    bool ended_ = false;
};

// Takes the terminal, shows a line, and answers with the key it reads: 0 for 'q', 1 for ESC, 3
// for Up.
int ReadOneKey() {
    if (sys::TtyOpen() != sys::NO_ERROR) return 10;
    sys::VioWrtCharStr("waiting", 7, 3, 0, 0);
    sys::KBDKEYINFO key{};
    sys::KbdCharIn(&key, 0, 0);
    sys::TtyClose();
    if (key.chChar == 0xE0 && key.chScan == sys::SCAN_UP) return 3;
    return key.chChar == 'q' ? 0 : key.chChar == 0x1B ? 1 : 2;
}

class PortWaits : public testing::TestWithParam<bool> {};

TEST_P(PortWaits, TheKeyWaitReadsAKey) {
    ChildOnPty pty;
    pty.Run(ReadOneKey, GetParam());
    ASSERT_TRUE(WaitUntil([&] { return pty.Raw(); }, DEADLINE_MS)) << "it never took the terminal";
    ASSERT_TRUE(pty.Waiting());
    pty.Type("q");
    int status = 0;
    ASSERT_TRUE(pty.Wait(&status)) << "the key wait did not see the key";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(pty.ModesBack());
}

// The rest of a sequence comes in a read of its own, while the key wait for it (a second from
// its first byte) goes on.
TEST_P(PortWaits, ASequenceSplitAcrossReadsIsOneKey) {
    ChildOnPty pty;
    pty.Run(ReadOneKey, GetParam());
    ASSERT_TRUE(pty.Shown("waiting")) << "it never drew its frame";
    ASSERT_TRUE(pty.Waiting());
    pty.Type("\x1b[");
    ASSERT_TRUE(pty.Taken());
    ASSERT_TRUE(pty.Waiting());
    pty.Type("A");
    int status = 0;
    ASSERT_TRUE(pty.Wait(&status)) << "the key wait did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    EXPECT_TRUE(pty.ModesBack());
}

// The terminal goes away during the key wait: the wait ends, by the hang-up's signal or as at
// the end of input (there are no modes to give back to a terminal that is gone).
TEST_P(PortWaits, AHangUpEndsTheKeyWait) {
    ChildOnPty pty;
    pty.Run(ReadOneKey, GetParam());
    ASSERT_TRUE(pty.Shown("waiting")) << "it never drew its frame";
    ASSERT_TRUE(pty.Waiting());
    pty.HangUp();
    int status = 0;
    ASSERT_TRUE(pty.Wait(&status)) << "the key wait outlasted the terminal";
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        << "status " << status;
}

// The terminal takes no output, from its first frame on: an ending signal, or ESC typed while
// the frame waits for room, still ends it at once.
TEST_P(PortWaits, AStalledWriteGivesUpForAnEnding) {
    ChildOnPty pty;
    pty.StopOutput();
    pty.Run(ReadOneKey, GetParam());
    ASSERT_TRUE(WaitUntil([&] { return pty.Raw(); }, DEADLINE_MS)) << "it never took the terminal";
    ASSERT_TRUE(pty.Waiting());
    pty.Kill(SIGTERM);
    int status = 0;
    const bool ended = pty.Wait(&status);
    pty.ResumeOutput();
    ASSERT_TRUE(ended) << "the stalled write held the ending";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(pty.ModesBack());
}

TEST_P(PortWaits, AStalledWriteGivesUpForEsc) {
    ChildOnPty pty;
    pty.StopOutput();
    pty.Run(ReadOneKey, GetParam());
    ASSERT_TRUE(WaitUntil([&] { return pty.Raw(); }, DEADLINE_MS)) << "it never took the terminal";
    ASSERT_TRUE(pty.Waiting());
    pty.Type("\x1b");
    int status = 0;
    const bool ended = pty.Wait(&status);
    pty.ResumeOutput();
    ASSERT_TRUE(ended) << "the stalled write held ESC";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_TRUE(pty.ModesBack());
}

INSTANTIATE_TEST_SUITE_P(Terminal, PortWaits, testing::Bool(), PathName);

}  // namespace

// The waits of the POSIX terminal through select, as where poll cannot wait on a terminal (macOS
// answers POLLNVAL for /dev/tty): a write that waits for room, and the real port's key wait and
// stalled write on a pseudo-terminal that a child process of the test takes as its own (those
// through poll as well).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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
#include <vector>

#include "system/posix/dos_posix.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

constexpr int DEADLINE_MS = 20000;

// Every wait goes through select while one of these lives.
struct SelectWaits {
    SelectWaits() { sys::UseSelectForWaits(true); }
    ~SelectWaits() { sys::UseSelectForWaits(false); }
    SelectWaits(const SelectWaits&) = delete;
    SelectWaits& operator=(const SelectWaits&) = delete;
};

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

// A write that cannot go on is woken to give up after the deadline: a wait that never ends
// fails the test instead of holding it.
struct Watchdog {
    int Wake[2] = {-1, -1};
    int Done[2] = {-1, -1};
    std::thread Thread;
    Watchdog() {
        EXPECT_EQ(::pipe(Wake), 0);
        EXPECT_EQ(::pipe(Done), 0);
        GiveUp = false;
        Thread = std::thread([this] {
            pollfd fd{Done[0], POLLIN, 0};
            if (::poll(&fd, 1, DEADLINE_MS) == 1) return;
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

TEST(SelectWaits, AWriteWaitsForRoomAndGoesOutWhole) {
    const SelectWaits selecting;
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
        ::close(master_);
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
    termios before_{};
    pid_t pid_ = 0;
    bool ended_ = false;
};

// Takes the terminal, shows a line, and answers with the key it reads: 0 for 'q', 1 for ESC.
int ReadOneKey() {
    if (sys::TtyOpen() != sys::NO_ERROR) return 10;
    sys::VioWrtCharStr("waiting", 7, 3, 0, 0);
    sys::KBDKEYINFO key{};
    sys::KbdCharIn(&key, 0, 0);
    sys::TtyClose();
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

INSTANTIATE_TEST_SUITE_P(Terminal, PortWaits, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "Select" : "Poll");
                         });

}  // namespace

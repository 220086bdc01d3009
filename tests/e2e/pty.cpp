// The test's own pseudo-terminal.
#include "e2e/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace e2e {

namespace {

volatile pid_t Led = 0;  // in a leader: the program it runs

extern "C" void PassHangUpOn(int) {
    ::usleep(100000);  // a shell has other things to do first
    ::kill(Led, SIGHUP);
}

int ShellStatus(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Pty::Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    (void)::openpty(&master_, &slave_, nullptr, nullptr, &ws);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (pid_ > 0 && status_ < 0 && WaitExit(0) == -1) {
        ::kill(pid_, SIGKILL);
        (void)WaitExit(10000);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void Pty::Spawn(const std::vector<std::string>& argv, Leader leader,
                const std::string& shellSetup) {
    const char* prefix = std::getenv("TARVOLE_E2E_PREFIX");
    std::vector<std::string> words = {
        "/bin/sh", "-c",
        shellSetup + (shellSetup.empty() ? "" : "; ") + "exec " +
            (prefix != nullptr ? std::string(prefix) : std::string()) + " \"$@\"",
        "sh"};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ != 0) return;
    ::close(master_);  // the leader does not exec: it must not keep the test's end open
    const rlimit noCores{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCores);  // the crashes here are on purpose
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    ::close(slave_);
    if (leader != Leader::Program) {
        ::signal(SIGHUP, SIG_IGN);
        const pid_t program = ::fork();
        if (program > 0) {
            Led = program;
            if (leader == Leader::PassesHangUpOn) ::signal(SIGHUP, PassHangUpOn);
            int status = 0;
            while (::waitpid(program, &status, 0) < 0) {
            }
            ::_exit(ShellStatus(status));
        }
        ::signal(SIGHUP, SIG_DFL);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
}

termios Pty::Modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

bool Pty::Raw() const {
    return (Modes().c_lflag & ECHO) == 0;
}

void Pty::FillOutput() const {
    const int flags = ::fcntl(slave_, F_GETFL);
    ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(1024, 'x');
    while (::write(slave_, block.data(), block.size()) > 0) {
    }
    ::fcntl(slave_, F_SETFL, flags);
}

void Pty::Type(const std::string& bytes) const {
    (void)::write(master_, bytes.data(), bytes.size());
}

const std::string& Pty::Output() {
    char buf[65536];
    ssize_t n = 0;
    while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0)
        output_.append(buf, static_cast<std::size_t>(n));
    return output_;
}

void Pty::HangUp() {
    (void)Output();
    ::close(master_);
    master_ = -1;
}

char Pty::State() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

int Pty::WaitExit(int timeoutMs) {
    if (status_ >= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = ShellStatus(status);
            return status_;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace e2e

// The test's own pseudo-terminal.
#include "e2e/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace e2e {

namespace {

// Set before PassHangUpOn is installed, since the handler has no other way to learn the pid.
volatile pid_t Led = 0;  // in a leader: the program it runs

extern "C" void PassHangUpOn(int) {
    ::usleep(100000);  // a shell has other things to do first
    ::kill(Led, SIGHUP);
}

// SIGTERM (15) gives 143 and exit status 3 gives 3; -1 stands for a status that is neither, which
// WaitExit's callers read as not ended.
int ShellStatus(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a leader as its program ended: by the same signal, or with the same status.
[[noreturn]] void EndAs(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        // A signal mask is inherited across fork, so sig may be blocked here: raise would then
        // only leave it pending, and the _exit below would turn a death by signal into a plain
        // status of 128 + sig.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
        ::raise(sig);
    }
    ::_exit(ShellStatus(status));
}

void WriteByte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// A pid is far smaller than what a pipe takes in one piece, so ProgramPid reads it whole with a
// single read of the same size.
void WritePid(int fd, pid_t pid) {
    while (::write(fd, &pid, sizeof pid) < 0 && errno == EINTR) {
    }
}

// The program's side of a job leader's fork: a group of its own, in the foreground if asked, the
// shell's ignored SIGTTOU taken back to its default.
void StartJob(bool foreground) {
    ::setpgid(0, 0);
    // The new group is still in the background here, and tcsetpgrp from there raises SIGTTOU,
    // which would stop the process. It has to come while the leader's ignored SIGTTOU is still
    // inherited, before the default returns.
    if (foreground) ::tcsetpgrp(0, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
}

// A shell's part in job control, for the program pid in the group group: commands from control,
// each acknowledged on report; then it ends as the program did (when it is a child of ours).
[[noreturn]] void LeadJob(pid_t pid, pid_t group, bool ownChild, int control, int report) {
    // One loop serves both duties: the poll below gives up after 10 ms, so the program's end is
    // noticed soon even when no command comes. An orphaned program is not this process's child, so
    // its end is left for the test to collect.
    for (;;) {
        int status = 0;
        if (ownChild && ::waitpid(pid, &status, WNOHANG) == pid) EndAs(status);
        pollfd fd{control, POLLIN, 0};
        if (::poll(&fd, 1, 10) <= 0) continue;
        char what = 0;
        const ssize_t n = ::read(control, &what, 1);
        if (n == 0) ::_exit(0);  // the test is gone
        if (n < 0) continue;
        if (what == 'f') ::tcsetpgrp(0, ::getpgrp());
        if (what == 'g' || what == 'h') ::tcsetpgrp(0, group);
        // The foreground is handed over first, so that the program already owns the terminal when
        // it wakes. The negative pid sends SIGCONT to the whole group.
        if (what == 'g') ::kill(-group, SIGCONT);
        // Sent after the calls above have returned, so that Command comes back only once the
        // foreground has moved.
        WriteByte(report, 'k');
    }
}

}  // namespace

// The test keeps the slave end open as well: the modes can be read and set through it, and the
// terminal outlives the program that ran on it. O_NOCTTY keeps the pty from becoming the test's
// own controlling terminal.
Pty::Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // The POSIX calls: openpty's header differs between systems (<pty.h>, <util.h>, <libutil.h>).
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt. If any step fails, slave_ stays -1.
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ >= 0) (void)::ioctl(slave_, TIOCSWINSZ, &ws);
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    // Only a job has program_ set, and only once ProgramPid has read it. A program whose parent is
    // its leader cannot be waited for here, so WaitChild then returns at once.
    if (program_ > 0) {
        ::kill(program_, SIGKILL);
        int status = 0;
        (void)WaitChild(program_, 0, &status, nullptr);  // an orphan that became ours
    }
    // The call with no timeout collects a process that has ended already; only one still running
    // is killed and then waited for.
    if (pid_ > 0 && status_ < 0 && WaitExit(0) == -1) {
        ::kill(pid_, SIGKILL);
        (void)WaitExit(10000);
    }
    for (const int fd : {master_, slave_, control_, report_}) {
        if (fd >= 0) ::close(fd);
    }
}

pid_t Pty::ProgramPid() {
    // Without a job leader there is no pipe to ask, and the spawned process is the answer. With
    // one, the pid is read from the pipe once and kept; 0 is returned if it does not come within
    // 20 seconds.
    if (program_ > 0 || report_ < 0) return program_ > 0 ? program_ : pid_;
    pid_t pid = 0;
    pollfd fd{report_, POLLIN, 0};
    if (::poll(&fd, 1, 20000) == 1 && ::read(report_, &pid, sizeof pid) == sizeof pid)
        program_ = pid;
    return program_;
}

// Returns true only after the leader's 'k'. Commands go one at a time, so each acknowledgement
// belongs to the byte just written.
bool Pty::Command(char what) {
    (void)ProgramPid();  // the pid comes first on the same pipe
    if (control_ < 0 || ::write(control_, &what, 1) != 1) return false;
    pollfd fd{report_, POLLIN, 0};
    char done = 0;
    return ::poll(&fd, 1, 20000) == 1 && ::read(report_, &done, 1) == 1 && done == 'k';
}

void Pty::SetModes(const termios& modes) const {
    ::tcsetattr(slave_, TCSANOW, &modes);
}

bool Pty::EndedBySignal(int sig) const {
    // The raw status is needed because status_ cannot tell the cases apart: exit status 143 and a
    // death by SIGTERM both give 143 there.
    return status_ >= 0 && WIFSIGNALED(rawStatus_) && WTERMSIG(rawStatus_) == sig;
}

// Looks at least once, so a timeout of 0 is a plain check. An error, such as a pid that is not a
// child of the test, ends the wait early with false.
bool Pty::WaitChild(pid_t pid, int timeoutMs, int* status, rusage* usage) {
    rusage ignored{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::wait4(pid, status, WNOHANG, usage != nullptr ? usage : &ignored);
        if (r == pid) return true;
        if (r < 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Pty::BecomeSubreaper() {
#ifdef PR_SET_CHILD_SUBREAPER
    // Linux hands an orphan to its nearest living ancestor marked this way, which lets the test
    // wait for the program of an OrphanedJob.
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
#else
    return false;
#endif
}

void Pty::Spawn(const std::vector<std::string>& argv, Leader leader,
                const std::string& shellSetup) {
    // A pty may run one program after another: the last one's ending is not this one's.
    status_ = -1;
    rawStatus_ = 0;
    program_ = 0;
    // Closing the control pipe also tells an earlier job leader that is still there to leave: its
    // read returns 0.
    for (int* fd : {&control_, &report_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    const char* prefix = std::getenv("TARVOLE_E2E_PREFIX");
    // The shell runs the setup, then exec puts the program in its place under the same pid. The
    // last "sh" becomes $0, so argv starts at $1 and "$@" passes its words on unsplit, while the
    // prefix is unquoted and may be several words.
    std::vector<std::string> words = {
        "/bin/sh", "-c",
        shellSetup + (shellSetup.empty() ? "" : "; ") + "exec " +
            (prefix != nullptr ? std::string(prefix) : std::string()) + " \"$@\"",
        "sh"};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // These pointers lead into the strings of words, which must not change from here until execv.
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);

    const bool job = leader == Leader::ShellForeground || leader == Leader::ShellBackground ||
                     leader == Leader::OrphanedJob;
    int control[2] = {-1, -1};
    int report[2] = {-1, -1};
    // Close-on-exec keeps the program from holding the pipe ends it inherits through the forks.
    if (job && (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)) return;
    pid_ = ::fork();
    if (pid_ != 0) {
        // The test drops its copies of the leader's ends, so that a leader that dies shows as the
        // end of the report pipe.
        if (job) {
            ::close(control[0]);
            ::close(report[1]);
            control_ = control[1];
            report_ = report[0];
        }
        return;
    }
    ::close(master_);  // the leader does not exec: it must not keep the test's end open
    const rlimit noCores{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCores);  // the crashes here are on purpose
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    ::close(slave_);
    if (job) {
        ::close(control[1]);
        ::close(report[0]);
        ::signal(SIGTTOU, SIG_IGN);  // a shell moves the foreground from the background too
        if (leader == Leader::OrphanedJob) {
            // The middle process takes the foreground for a group of its own, starts the program
            // in it and leaves: nobody in the session is the parent of anyone in that group.
            const pid_t middle = ::fork();
            if (middle == 0) {
                // Done before the second fork, so that the program is born in the new group with
                // the foreground already its own.
                StartJob(true);
                const pid_t program = ::fork();
                if (program == 0) {
                    ::signal(SIGTTOU, SIG_DFL);
                    ::execv(args[0], args.data());
                    ::_exit(127);
                }
                WritePid(report[1], program);
                ::_exit(0);
            }
            int status = 0;
            while (::waitpid(middle, &status, 0) < 0) {
            }
            // The middle process has gone, but its pid still names the group while the program is
            // in it. There is no child to watch, hence the 0 and false.
            LeadJob(0, middle, false, control[0], report[1]);
        }
        const pid_t program = ::fork();
        if (program == 0) {
            StartJob(leader == Leader::ShellForeground);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::setpgid(program, program);
        // Parent and child both call setpgid, so whichever runs first, the group exists before the
        // test learns the pid and can send a command.
        WritePid(report[1], program);
        LeadJob(program, program, true, control[0], report[1]);
    }
    if (leader != Leader::Program) {
        ::signal(SIGHUP, SIG_IGN);
        // SIGHUP is ignored before this fork, so a hang-up in between cannot end the leader; the
        // child takes the default back before it runs the program.
        const pid_t program = ::fork();
        if (program > 0) {
            // Must come before the handler is installed: with Led still 0, kill would send SIGHUP
            // to the leader's whole group.
            Led = program;
            if (leader == Leader::PassesHangUpOn) ::signal(SIGHUP, PassHangUpOn);
            int status = 0;
            while (::waitpid(program, &status, 0) < 0) {
            }
            EndAs(status);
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

// O_NONBLOCK belongs to the open terminal, which a spawned program shares through fork and dup2.
// The old flags are put back, or the program's writes would fail when the terminal is full instead
// of blocking.
std::size_t Pty::FillOutput() const {
    const int flags = ::fcntl(slave_, F_GETFL);
    ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(1024, 'x');
    std::size_t taken = 0;
    ssize_t n = 0;
    // Ends when a write is refused; a block taken in part counts only for the bytes that went in.
    while ((n = ::write(slave_, block.data(), block.size())) > 0)
        taken += static_cast<std::size_t>(n);
    ::fcntl(slave_, F_SETFL, flags);
    return taken;
}

void Pty::SuspendOutput(bool suspend) const {
    ::tcflow(slave_, suspend ? TCOOFF : TCOON);
}

void Pty::Type(const std::string& bytes) const {
    (void)::write(master_, bytes.data(), bytes.size());
}

const std::string& Pty::Output() {
    char buf[65536];
    ssize_t n = 0;
    // The master is non-blocking, so the loop ends as soon as nothing is ready. After HangUp
    // nothing more is read, and the bytes gathered before are still returned.
    while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0)
        output_.append(buf, static_cast<std::size_t>(n));
    return output_;
}

int Pty::Unread() const {
    int n = 0;
    return master_ >= 0 && ::ioctl(master_, FIONREAD, &n) == 0 ? n : 0;
}

std::size_t Pty::ReadSome(std::size_t most) {
    char buf[65536];
    const ssize_t n = master_ < 0 ? -1 : ::read(master_, buf, std::min(most, sizeof buf));
    if (n <= 0) return 0;
    // Kept in output_ too, so that Output still returns the whole stream in order after partial
    // reads.
    output_.append(buf, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

int Pty::InputQueued() const {
    int n = 0;
    return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : 0;
}

std::string Pty::UnreadInput() const {
    // Out of canonical mode a line not ended yet can be read too; the modes are put back after.
    const termios modes = Modes();
    termios now = modes;
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at 0, a read of an empty queue returns 0 at once and ends the loop below; the
    // slave is a blocking descriptor and would otherwise wait for a key.
    now.c_cc[VMIN] = 0;
    now.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &now);
    std::string unread;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(slave_, buf, sizeof buf)) > 0)
        unread.append(buf, static_cast<std::size_t>(n));
    ::tcsetattr(slave_, TCSANOW, &modes);
    return unread;
}

void Pty::ForgetOutput() {
    (void)Output();
    output_.clear();
}

// What the program wrote is collected first, since it cannot be read once the master is closed.
void Pty::HangUp() {
    (void)Output();
    ::close(master_);
    master_ = -1;
}

char Pty::State() const {
    return StateOf(pid_);
}

char Pty::StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so the last ')' is the one to
    // go by. In "42 (sh) S 1" it is at index 6 and the state at index 8. A process that is gone
    // gives an empty line, and so 0.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

int Pty::WaitExit(int timeoutMs) {
    // A child's status can be collected only once, so it is kept and later calls return it without
    // waiting.
    if (status_ >= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            rawStatus_ = status;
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

bool LoadQuiet(const termios& m) {
    return (m.c_lflag & (ECHO | ICANON)) == 0 && (m.c_lflag & NOFLSH) != 0;
}

// Works on a copy: the caller's modes stay as they were, and SetModes has to be called to apply
// the result.
termios ShellsOwnModes(termios modes) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    modes.c_cc[VERASE] = 0x08;
    modes.c_cc[VMIN] = 1;
    return modes;
}

bool UnderAChecker() {
    return std::getenv("TARVOLE_E2E_PREFIX") != nullptr;
}

bool Pending(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM (15) is 0x4000. SigPnd holds what
    // waits for the main thread and ShdPnd what waits for the whole process, so either counts.
    const unsigned long long bit = 1ull << (sig - 1);
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

}  // namespace e2e

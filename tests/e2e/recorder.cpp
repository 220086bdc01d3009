// The pty recorder.
#include "e2e/recorder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/replay.hpp"

namespace e2e {

namespace {

constexpr std::string_view FRAME_END = "\x1b[?2026l";

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end. The cast drops
// fractions, so less than a millisecond left already counts as 0.
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Recorder::Recorder(int cols, int rows) : cols_(cols), rows_(rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // The POSIX calls: openpty's header differs between systems (<pty.h>, <util.h>, <libutil.h>).
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return;
    const int slave = ::grantpt(master_) == 0 && ::unlockpt(master_) == 0
                          ? ::open(::ptsname(master_), O_RDWR | O_NOCTTY)
                          : -1;
    // The size is set before Spawn can run, so the program finds it at its first query.
    if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &ws) != 0) {
        if (slave >= 0) ::close(slave);
        ::close(master_);
        master_ = -1;
        return;
    }
    ::close(slave);  // the program opens it by name; the master alone stays here
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    records_ = "size " + std::to_string(cols) + " " + std::to_string(rows) + "\n";
}

Recorder::~Recorder() {
    // status_ stays at -1 until WaitExit has reaped the child. After that the pid may belong to
    // another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void Recorder::Before(std::string_view bytes) {
    // The length goes first because the bytes may hold newlines themselves: "abc" becomes "data
    // 3", a newline, then abc with nothing after it. output_ is left alone, so Frames and WaitFor
    // never see these bytes.
    records_ += "data " + std::to_string(bytes.size()) + "\n";
    records_ += bytes;
}

void Recorder::Spawn(const std::vector<std::string>& argv, const std::string& directory) {
    const std::string slaveName = ::ptsname(master_);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    // args points into words, so words must not change from here on.
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    // The parent leaves here. The child below must end in execv or _exit, never return into the
    // test's code.
    if (pid_ != 0) return;
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // the first open makes it ours
    if (slave < 0) ::_exit(126);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // If slave is itself 0, 1 or 2, closing it would take away a standard stream.
    if (slave > 2) ::close(slave);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("TERM", "xterm-256color", 1);
    ::execv(args[0], args.data());
    ::_exit(127);
}

void Recorder::AnswerPositions(std::function<int(char32_t)> widths) {
    // Replay takes the rows first, the reverse of this class's constructor.
    answering_ = std::make_unique<support::Replay>(rows_, cols_);
    answering_->DrawWidths(std::move(widths));
    answered_ = output_.size();
}

bool Recorder::Read() {
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::read(master_, buf, sizeof buf)) > 0)
        output_.append(buf, static_cast<std::size_t>(n));
    // errno is judged before Answer, whose write may change it. An empty pty or an interrupted
    // read counts as open; end of file or another error does not.
    const bool open = n < 0 && (errno == EAGAIN || errno == EINTR);
    if (answering_) Answer();
    return open;
}

void Recorder::Answer() {
    constexpr std::string_view QUESTION = "\x1b[6n";
    for (std::size_t at = output_.find(QUESTION, answered_); at != std::string::npos;
         at = output_.find(QUESTION, answered_)) {
        const std::size_t end = at + QUESTION.size();
        // Feeding stops right after each question, so the cursor is where it stood when that
        // question was asked. Bytes past the last question wait for a later call, which also finds
        // a question split between two reads.
        answering_->Feed(std::string_view(output_).substr(answered_, end - answered_));
        answered_ = end;
        // Replay counts from 0 and the report from 1: row 0, column 5 is answered with 1;6.
        Type("\x1b[" + std::to_string(answering_->Row() + 1) + ";" +
             std::to_string(answering_->Col() + 1) + "R");
    }
}

void Recorder::Record() {
    Read();
    if (output_.size() == recorded_) return;
    // With 150 bytes read and 100 recorded, this writes "data 50" and the last 50 bytes.
    records_ += "data " + std::to_string(output_.size() - recorded_) + "\n";
    records_.append(output_, recorded_);
    recorded_ = output_.size();
}

int Recorder::Frames() const {
    int frames = 0;
    for (std::size_t at = output_.find(FRAME_END); at != std::string::npos;
         at = output_.find(FRAME_END, at + 1))
        ++frames;
    return frames;
}

bool Recorder::WaitFrames(int count, int timeoutMs) {
    return WaitFor([this, count](const std::string&) { return Frames() >= count; }, timeoutMs);
}

bool Recorder::WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Read();
        // Tested before the deadline, so even a timeout of 0 gets one read and one look.
        if (done(output_)) return true;
        if (MsLeft(end) == 0) return false;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, MsLeft(end));
    }
}

void Recorder::Type(std::string_view bytes) const {
    (void)::write(master_, bytes.data(), bytes.size());
}

void Recorder::Resize(int cols, int rows) {
    // Output read up to now belongs to the old size and must precede the resize line. Nothing is
    // read between the ioctl and that line, so the program's reaction lands after it.
    Record();
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    records_ += "resize " + std::to_string(cols) + " " + std::to_string(rows) + "\n";
}

void Recorder::Look(const std::string& label) {
    // The dump line must follow all output read so far, since its place in the recording decides
    // which screen is shown.
    Record();
    records_ += "dump " + label + "\n";
}

int Recorder::WaitExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status_ < 0) {
        // Keeps the pty from filling up, which would block the program in a write and keep it from
        // ending.
        Read();
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // An end by SIGTERM (15) gives 143, an exit with 3 gives 3. Either is at least 0, so a
            // later call skips this loop.
            status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            break;
        }
        if (MsLeft(end) == 0) return -1;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 10);  // also wakes for the ending, which the master does not show
    }
    // What it wrote last is still in the pty: read until the master reports that no one holds
    // the other end any more.
    while (Read()) {
        // The program has ended but something still holds the other end, such as a child of its
        // own. status_ is kept, so another call goes straight on to reading.
        if (MsLeft(end) == 0) return -1;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, MsLeft(end));
    }
    return status_;
}

std::string Recorder::Recording() {
    Record();
    return records_;
}

}  // namespace e2e

// The POSIX terminal: /dev/tty in raw mode, its size, the signals that concern it, and the port
// that KbdCharIn and the renderer use. The only file that calls termios, poll or signal functions.
//
// Signal handlers only record the signal and write a byte to a self-pipe; the key wait polls the
// terminal and the pipe together and does the real work outside the handler.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace sys {

namespace {

struct PosixTty {
    int Fd = -1;             // /dev/tty, for keys and screen alike
    termios Saved{};         // the modes to give back
    int Pipe[2] = {-1, -1};  // self-pipe: handlers write, the key wait reads
};

PosixTty Posix;

// Signals the viewer handles, and what they were before it took them.
constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int HANDLED_COUNT = static_cast<int>(sizeof HANDLED / sizeof HANDLED[0]);
struct sigaction Previous[HANDLED_COUNT];
volatile std::sig_atomic_t Caught[HANDLED_COUNT];

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    for (int i = 0; i < HANDLED_COUNT; ++i) {
        if (HANDLED[i] == sig) Caught[i] = 1;
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(Posix.Pipe[1], &byte, 1);
    errno = saved;
}

// Points sig at OnSignal; the first time, keeps what it was so it can be put back.
void CatchSignal(int i, struct sigaction* previous) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(HANDLED[i], &sa, previous);
}

void InstallHandlers() {
    for (int i = 0; i < HANDLED_COUNT; ++i) {
        CatchSignal(i, &Previous[i]);
        // A signal the shell had us ignore (nohup, a background job) stays ignored.
        if (Previous[i].sa_handler == SIG_IGN) ::sigaction(HANDLED[i], &Previous[i], nullptr);
    }
}

int IndexOf(int sig) {
    for (int i = 0; i < HANDLED_COUNT; ++i) {
        if (HANDLED[i] == sig) return i;
    }
    return -1;
}

void RestoreHandlers() {
    for (int i = 0; i < HANDLED_COUNT; ++i)
        ::sigaction(HANDLED[i], &Previous[i], nullptr);
}

// tcsetattr from a background process group raises SIGTTOU; block it around the call.
void SetModes(const termios& modes) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    while (::tcsetattr(Posix.Fd, TCSAFLUSH, &modes) != 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void EnterRawMode() {
    termios raw = Posix.Saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | INPCK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;  // Ctrl+C, Ctrl+\ and Ctrl+Z keep working
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SetModes(raw);
}

void MeasureSize(USHORT* rows, USHORT* cols) {
    winsize ws{};
    if (::ioctl(Posix.Fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    } else {
        *rows = SCREEN_ROWS;  // a terminal that cannot say is taken to fit
        *cols = SCREEN_COLS;
    }
}

void Write(const char* bytes, std::size_t length) {
    // A terminal that is gone takes nothing more, and there is nobody to tell.
    ULONG written = 0;
    (void)DosWrite(Posix.Fd, bytes, static_cast<ULONG>(length), &written);
}

void Release() {
    SetModes(Posix.Saved);
    RestoreHandlers();
    ::close(Posix.Fd);
    ::close(Posix.Pipe[0]);
    ::close(Posix.Pipe[1]);
    Posix.Fd = -1;
    Posix.Pipe[0] = Posix.Pipe[1] = -1;
}

// Lets sig take its default action now: end or stop the process.
void RaiseDefault(int sig) {
    (void)::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)::raise(sig);
}

// Gives the terminal back and ends by the signal's own default action.
[[noreturn]] void DieBy(int sig) {
    TtyClose();
    RaiseDefault(sig);
    std::_Exit(128 + sig);
}

// Takes the terminal again after someone else had it: raw mode, its size now, a full repaint.
void TakeBack() {
    EnterRawMode();
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyReenter(rows, cols);
}

void Suspend() {
    TtyLeave();
    SetModes(Posix.Saved);
    RaiseDefault(SIGTSTP);  // stops here; in an orphaned process group it does not, and we go on
    CatchSignal(IndexOf(SIGTSTP), nullptr);
    TakeBack();
    // The SIGCONT that woke us is answered by this resume.
    Caught[IndexOf(SIGCONT)] = 0;
}

// Acts on the signals caught since the last look.
void HandleSignals() {
    char drain[64];
    while (::read(Posix.Pipe[0], drain, sizeof drain) > 0) {
    }
    for (int i = 0; i < HANDLED_COUNT; ++i) {
        if (Caught[i] == 0) continue;
        Caught[i] = 0;
        const int sig = HANDLED[i];
        if (sig == SIGCONT) {
            TakeBack();  // stopped by someone else's SIGSTOP
        } else if (sig == SIGWINCH) {
            USHORT rows = 0;
            USHORT cols = 0;
            MeasureSize(&rows, &cols);
            TtyResize(rows, cols);
        } else if (sig == SIGTSTP) {
            Suspend();
        } else {
            DieBy(sig);
        }
    }
}

long ReadKeys(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    pollfd fds[2] = {{Posix.Fd, POLLIN, 0}, {Posix.Pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            HandleSignals();
            return READ_AGAIN;
        }
        return READ_ENDED;
    }
    if (fds[1].revents != 0) {
        HandleSignals();
        return READ_AGAIN;
    }
    if (ready == 0) return 0;
    if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(Posix.Fd, buffer, capacity);
        if (n > 0) return n;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return READ_AGAIN;
        return READ_ENDED;  // end of file, or EIO after a hang-up
    }
    return READ_ENDED;  // POLLHUP, POLLERR, POLLNVAL
}

bool LocaleIsUtf8() {
    (void)std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool IsLinuxConsole() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

}  // namespace

USHORT TtyOpen() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ERROR_OPEN_FAILED;
    termios saved{};
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return ERROR_OPEN_FAILED;
    }
    if (::pipe(Posix.Pipe) != 0) {
        ::close(fd);
        return ERROR_OPEN_FAILED;
    }
    // Only our own pipe is non-blocking; the terminal is shared with the shell and stays as is.
    for (const int end : Posix.Pipe) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    Posix.Fd = fd;
    Posix.Saved = saved;
    InstallHandlers();
    EnterRawMode();
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyAttach(TerminalPort{ReadKeys, Write, Release}, rows, cols, LocaleIsUtf8(), IsLinuxConsole());
    return NO_ERROR;
}

}  // namespace sys

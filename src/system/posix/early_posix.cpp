// Echo and canonical input off while the file loads, and the signals that must give them back
// meanwhile. Only async-signal-safe calls in the handlers: tcsetattr, tcgetattr, sigaction, raise.
#include "system/posix/early_posix.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace sys {

namespace {

// The signals whose default action ends the process, which may come while the file loads with
// the terminal quiet: each gives the modes back first. Faults among them: the load may meet one.
constexpr int ENDINGS[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ,   SIGPIPE, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP,   SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

struct QuietTty {
    int Fd = -1;                            // the controlling terminal, while quiet
    bool Owned = false;                     // Fd is an open of our own, to close
    termios Saved{};                        // the modes found, to give back
    volatile std::sig_atomic_t Active = 0;  // our modes are in force
    volatile std::sig_atomic_t Ending = 0;  // an ending is handing the modes back: stay out
    struct sigaction PreviousEnd[sizeof ENDINGS / sizeof ENDINGS[0]];
    struct sigaction PreviousStop;
    struct sigaction PreviousContinue;
};

QuietTty Quiet;

bool Foreground(int fd) {
    return ::tcgetpgrp(fd) == ::getpgrp();
}

void SetModes(const termios& modes) {
    while (::tcsetattr(Quiet.Fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
}

// Saves the modes in force and turns echo and canonical input off. False when the terminal is
// not ours to change now (the background) or will not say its modes.
bool EnterQuiet() {
    if (!Foreground(Quiet.Fd) || ::tcgetattr(Quiet.Fd, &Quiet.Saved) != 0) return false;
    termios quiet = Quiet.Saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    quiet.c_lflag |= ISIG;
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    SetModes(quiet);
    Quiet.Active = 1;
    return true;
}

// Gives the modes back, unless that is no longer ours to do.
void LeaveQuiet() {
    if (Quiet.Active == 0) return;
    Quiet.Active = 0;
    if (Foreground(Quiet.Fd)) SetModes(Quiet.Saved);
}

// Each handler runs with all of these blocked: a resume that came with Ctrl+C must not make the
// terminal quiet again halfway through the Ctrl+C's hand-back.
void SetAction(int sig, void (*handler)(int), struct sigaction* previous) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (const int end : ENDINGS)
        sigaddset(&sa.sa_mask, end);
    sigaddset(&sa.sa_mask, SIGTSTP);
    sigaddset(&sa.sa_mask, SIGCONT);
    (void)::sigaction(sig, &sa, previous);
}

// Ends the process by sig, its modes given back first.
extern "C" void OnEnd(int sig) {
    const int saved = errno;
    Quiet.Ending = 1;
    LeaveQuiet();
    SetAction(sig, SIG_DFL, nullptr);
    (void)::raise(sig);  // delivered once the handler returns: the signal is blocked in it
    errno = saved;
}

// Ctrl+Z: the modes go back for the shell, the process stops, and on its return to the
// foreground the terminal is quiet again, from the modes the shell has by then.
extern "C" void OnStop(int) {
    const int saved = errno;
    const bool wasQuiet = Quiet.Active != 0;
    LeaveQuiet();
    SetAction(SIGTSTP, SIG_DFL, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)::raise(SIGTSTP);  // stops here; in an orphaned process group it does not
    (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
    SetAction(SIGTSTP, OnStop, nullptr);
    if (wasQuiet && Quiet.Ending == 0) (void)EnterQuiet();
    errno = saved;
}

// Continued after a stop from elsewhere (in the background, say): quiet again in the foreground.
extern "C" void OnContinue(int) {
    const int saved = errno;
    if (Quiet.Active == 0 && Quiet.Fd >= 0 && Quiet.Ending == 0) (void)EnterQuiet();
    errno = saved;
}

bool Ignored(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void InstallHandlers() {
    for (std::size_t i = 0; i < sizeof ENDINGS / sizeof ENDINGS[0]; ++i) {
        // A signal the program was started with ignored (nohup) stays ignored.
        if (Ignored(ENDINGS[i])) {
            (void)::sigaction(ENDINGS[i], nullptr, &Quiet.PreviousEnd[i]);
            continue;
        }
        SetAction(ENDINGS[i], OnEnd, &Quiet.PreviousEnd[i]);
    }
    SetAction(SIGTSTP, Ignored(SIGTSTP) ? SIG_IGN : OnStop, &Quiet.PreviousStop);
    SetAction(SIGCONT, OnContinue, &Quiet.PreviousContinue);
}

void RestoreHandlers() {
    for (std::size_t i = 0; i < sizeof ENDINGS / sizeof ENDINGS[0]; ++i)
        (void)::sigaction(ENDINGS[i], &Quiet.PreviousEnd[i], nullptr);
    (void)::sigaction(SIGTSTP, &Quiet.PreviousStop, nullptr);
    (void)::sigaction(SIGCONT, &Quiet.PreviousContinue, nullptr);
}

void CloseFd() {
    if (Quiet.Owned) ::close(Quiet.Fd);
    Quiet.Fd = -1;
    Quiet.Owned = false;
}

// Lets the terminal go: handlers first, so none runs on a closed descriptor.
void Close() {
    RestoreHandlers();
    CloseFd();
}

// A standard descriptor that is the controlling terminal, or an open of /dev/tty. A standard one
// costs no descriptor: the viewer opens its own while this one is still held, which under a
// tight limit on descriptors (ulimit -n) would be one too many.
int TerminalFd() {
    // tcgetpgrp answers only on the caller's controlling terminal (ENOTTY on any other).
    for (const int fd : {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO}) {
        if (::isatty(fd) == 1 && ::tcgetpgrp(fd) != -1) return fd;
    }
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::isatty(fd) != 1) {
        ::close(fd);
        return -1;
    }
    Quiet.Owned = true;
    return fd;
}

}  // namespace

void TtyQuiet() {
    if (Quiet.Fd >= 0) return;
    Quiet.Fd = TerminalFd();
    if (Quiet.Fd < 0) return;
    // The handlers come first: a signal between the modes and them would leave the terminal
    // quiet. Started in the background the modes are not touched, but the handlers stay, so that
    // a stop and a return to the foreground during the load make it quiet then.
    InstallHandlers();
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (const int sig : ENDINGS)
        sigaddset(&block, sig);
    sigaddset(&block, SIGTSTP);
    sigaddset(&block, SIGCONT);
    (void)::sigprocmask(SIG_BLOCK, &block, &old);
    (void)EnterQuiet();
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void TtyUnquiet() {
    if (Quiet.Fd < 0) return;
    LeaveQuiet();
    Close();
}

bool TtyHandOverQuiet(termios* saved) {
    if (Quiet.Fd < 0) return false;
    const bool quiet = Quiet.Active != 0;
    if (quiet) *saved = Quiet.Saved;
    // The taker's handlers are in place by now, in front of ours: ours are left as they are,
    // and with nothing left to give back they only do what the signal does by default.
    Quiet.Active = 0;
    CloseFd();
    return quiet;
}

}  // namespace sys

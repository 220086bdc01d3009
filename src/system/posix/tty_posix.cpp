// The POSIX terminal: /dev/tty in raw mode, its size, job control, the signals that concern it,
// and the port that KbdCharIn and the renderer use. With dos_posix.cpp the only code that calls
// termios, poll or signal functions.
//
// Signals the program can answer later only record themselves and write a byte to a self-pipe;
// the key wait, and a write waiting for room, poll the pipe with the terminal, and the real work
// is done outside the handler. A fault cannot wait: its handler puts the terminal back itself, on
// a stack of its own (a stack overflow is a fault too), from exit bytes and modes kept in advance,
// with async-signal-safe calls only, and then ends the process by the same signal.
//
// The terminal belongs to the foreground process group. In the background the viewer writes
// nothing and sets no modes: it stops itself, as the terminal stops a background job that writes,
// until a shell brings it to the foreground, and then takes the terminal with a full repaint.
//
// Nothing here waits for output to drain: the descriptor is non-blocking (it is our own open of
// /dev/tty, so the flag does not reach the shell), a write waits for room with poll, and modes are
// set with TCSANOW. A terminal that stopped reading therefore cannot hold an ending.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "system/locale.hpp"
#include "system/posix/dos_posix.hpp"
#include "system/posix/early_posix.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace sys {

namespace {

// How long a keyboard that ended (end of file, an I/O error, a hang-up) waits for the SIGHUP that
// a real hang-up brings: the shell gets it first and passes it on as it goes, a moment later.
constexpr int HANGUP_SIGNAL_WAIT_MS = 500;

// The exit bytes kept for a crash: the end of a frame, then ExitBytes for a terminal of any size.
constexpr std::size_t KEPT_BYTES_MAX = 64 + EXIT_BYTES_MAX;
// Kept instead when the exit bytes do not fit: colours and autowrap, which matter most.
constexpr char EXIT_BYTES_FALLBACK[] = "\x1b[?2026l\x1b[0m\x1b[?7h";

// The stack the fault handler runs on: the process's own may be what overflowed.
constexpr std::size_t FAULT_STACK_SIZE = std::size_t{64} << 10;

// How each handled signal is answered.
enum class Answer : unsigned char {
    None,      // not handled
    End,       // hand the terminal back in the key wait, then end by the signal
    Fault,     // hand the terminal back in the handler, then end by the signal
    Stop,      // SIGTSTP: hand the terminal back, stop, take it again on resume
    Continue,  // SIGCONT: repaint, or stop again if the terminal is someone else's now
    Resize,    // SIGWINCH: measure again and repaint to fit
};

struct SignalRule {
    int Sig;
    Answer How;
};

// Every signal whose default action ends the process, and those that concern the terminal. The
// real-time signals end it too; InstallHandlers adds them.
constexpr SignalRule RULES[] = {
    {SIGINT, Answer::End},      {SIGTERM, Answer::End},   {SIGHUP, Answer::End},
    {SIGQUIT, Answer::End},     {SIGUSR1, Answer::End},   {SIGUSR2, Answer::End},
    {SIGALRM, Answer::End},     {SIGVTALRM, Answer::End}, {SIGPROF, Answer::End},
    {SIGXCPU, Answer::End},     {SIGXFSZ, Answer::End},   {SIGPIPE, Answer::End},
#ifdef SIGPOLL
    {SIGPOLL, Answer::End},
#endif
#ifdef SIGPWR
    {SIGPWR, Answer::End},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Answer::End},
#endif
    {SIGABRT, Answer::Fault},   {SIGSEGV, Answer::Fault}, {SIGBUS, Answer::Fault},
    {SIGFPE, Answer::Fault},    {SIGILL, Answer::Fault},  {SIGTRAP, Answer::Fault},
    {SIGSYS, Answer::Fault},    {SIGTSTP, Answer::Stop},  {SIGCONT, Answer::Continue},
    {SIGWINCH, Answer::Resize},
};

// Exit bytes as a handler reads them: the one not Active is the one being filled.
struct KeptBytes {
    std::array<char, KEPT_BYTES_MAX> Bytes;  // EncodeExit's output for the terminal as it is
    std::size_t Length;                      // how many of them
};

struct PosixTty {
    int Fd;                                 // /dev/tty, for keys and screen alike; non-blocking
    termios Saved;                          // the modes to give back
    termios Raw;                            // ours, to tell whether they are still in force
    int Pipe[2];                            // self-pipe: handlers write, the waits read
    volatile std::sig_atomic_t Taken;       // our modes and page are on the terminal
    volatile std::sig_atomic_t Ending;      // a signal that ends the process has come
    volatile std::sig_atomic_t Stalled;     // a write gave up for the ending: output is stuck
    volatile std::sig_atomic_t Lost;        // a write found the terminal in someone else's hands
    volatile std::sig_atomic_t Orphaned;    // no shell will give the terminal back: as a hang-up
    std::array<KeptBytes, 2> Exit;          // the exit bytes, kept twice over
    volatile std::sig_atomic_t ExitActive;  // which of them a handler writes
    std::array<Answer, NSIG> AnswerOf;      // how each signal is answered
    std::array<struct sigaction, NSIG> Previous;          // what each handled signal was before
    std::array<volatile std::sig_atomic_t, NSIG> Caught;  // caught and not yet answered
    stack_t PreviousStack;                                // the signal stack there was before ours
    std::terminate_handler PreviousTerminate;  // the terminate handler there was before ours
};

PosixTty Posix;

alignas(16) char FaultStack[FAULT_STACK_SIZE];

// Ready for TtyOpen: no terminal, nothing caught, nothing handled.
void ResetPosix() {
    Posix.Fd = -1;
    Posix.Pipe[0] = Posix.Pipe[1] = -1;
    Posix.Taken = 0;
    Posix.Ending = 0;
    Posix.Stalled = 0;
    Posix.Lost = 0;
    Posix.Orphaned = 0;
    Posix.Exit[0].Length = Posix.Exit[1].Length = 0;
    Posix.ExitActive = 0;
    Posix.AnswerOf.fill(Answer::None);
    for (volatile std::sig_atomic_t& c : Posix.Caught)
        c = 0;
}

// ---- Async-signal-safe: used by the fault handler as well as the key wait.

bool Foreground() {
    return ::tcgetpgrp(Posix.Fd) == ::getpgrp();
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool NeverWait() {
    return true;
}

// Writes what the terminal takes now, without waiting. True when all of it went.
bool WriteNow(const char* bytes, std::size_t length) {
    const WriteWake noWait{-1, NeverWait};
    return WriteAll(Posix.Fd, bytes, length, &noWait) == length;
}

// Writes the kept exit bytes. When the terminal does not take them (it stopped reading), the
// output it has not read is discarded to make room: the exit bytes matter more than a frame
// nobody will see.
void WriteKeptExitBytes() {
    const KeptBytes& kept = Posix.Exit[static_cast<std::size_t>(Posix.ExitActive)];
    if (WriteNow(kept.Bytes.data(), kept.Length)) return;
    (void)::tcflush(Posix.Fd, TCOFLUSH);
    (void)WriteNow(kept.Bytes.data(), kept.Length);
}

// Sets modes without waiting for output to drain (TCSANOW: output is processed as it is written,
// so nothing queued changes meaning). Keys typed ahead are dropped when flushInput is set.
void SetModesNow(const termios& modes, bool flushInput) {
    while (::tcsetattr(Posix.Fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
    if (flushInput) (void)::tcflush(Posix.Fd, TCIFLUSH);
}

// Gives back the modes, in the foreground. From the background only our own modes are undone,
// when nobody has set others meanwhile (a shell sets its own when a job stops); SIGTTOU is
// blocked for it, so that a process that is ending cannot be stopped on the way out.
void RestoreModes() {
    if (Foreground()) {
        SetModesNow(Posix.Saved, true);
        return;
    }
    termios now{};
    if (::tcgetattr(Posix.Fd, &now) != 0 || !SameModes(now, Posix.Raw)) return;
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    (void)::sigprocmask(SIG_BLOCK, &block, &old);
    SetModesNow(Posix.Saved, false);
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Hands the terminal back if it is taken: the kept exit bytes when exitBytes is set (and only in
// the foreground), then the modes.
void PutBack(bool exitBytes) {
    if (Posix.Taken == 0) return;
    Posix.Taken = 0;
    if (exitBytes && Foreground()) WriteKeptExitBytes();
    RestoreModes();
}

void SetDefault(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(sig, &sa, nullptr);
}

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    Posix.Caught[static_cast<std::size_t>(sig)] = 1;
    if (Posix.AnswerOf[static_cast<std::size_t>(sig)] == Answer::End) Posix.Ending = 1;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(Posix.Pipe[1], &byte, 1);
    errno = saved;
}

// The signal stays blocked while this runs; raised again with its default action, it ends the
// process as soon as the handler returns (a fault that returns would only fault again).
extern "C" void OnFault(int sig) {
    PutBack(true);
    SetDefault(sig);
    (void)::raise(sig);
}

// ---- The rest runs outside handlers.

// std::terminate (an exception nobody caught): the terminal first, then the abort it asks for.
[[noreturn]] void OnTerminate() {
    PutBack(true);
    std::abort();
}

void Catch(int sig, Answer how) {
    const auto at = static_cast<std::size_t>(sig);
    if (::sigaction(sig, nullptr, &Posix.Previous[at]) != 0) return;
    // A signal the viewer was started with ignored (nohup, a shell's trap '' ...) stays ignored.
    // SIGCONT and SIGWINCH are caught anyway: ignoring them changes nothing a user can see.
    if (Posix.Previous[at].sa_handler == SIG_IGN && how != Answer::Continue &&
        how != Answer::Resize) {
        return;
    }
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (how == Answer::Fault) {
        sa.sa_handler = OnFault;
        sa.sa_flags = SA_ONSTACK;
    } else {
        // No SA_RESTART: an interrupted wait returns, and the waits look at what came.
        sa.sa_handler = OnSignal;
    }
    Posix.AnswerOf[at] = how;
    if (::sigaction(sig, &sa, nullptr) != 0) Posix.AnswerOf[at] = Answer::None;
}

void InstallHandlers() {
    stack_t stack{};
    stack.ss_sp = FaultStack;
    stack.ss_size = sizeof FaultStack;
    (void)::sigaltstack(&stack, &Posix.PreviousStack);
    for (const SignalRule& rule : RULES)
        Catch(rule.Sig, rule.How);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        Catch(sig, Answer::End);
    Posix.PreviousTerminate = std::set_terminate(OnTerminate);
}

void RestoreHandlers() {
    (void)std::set_terminate(Posix.PreviousTerminate);
    for (int sig = 1; sig < NSIG; ++sig) {
        const auto at = static_cast<std::size_t>(sig);
        if (Posix.AnswerOf[at] == Answer::None) continue;
        (void)::sigaction(sig, &Posix.Previous[at], nullptr);
        Posix.AnswerOf[at] = Answer::None;
    }
    (void)::sigaltstack(&Posix.PreviousStack, nullptr);
}

void DrainPipe() {
    char drain[64];
    while (::read(Posix.Pipe[0], drain, sizeof drain) > 0) {
    }
}

// Asked by a write before it waits for room: give up for an ending (nothing may wait for output
// then), or when the terminal is no longer ours to write to. The signals stay recorded for the
// key wait, which looks at them before it polls.
bool WriteInterrupted() {
    DrainPipe();
    if (!Foreground()) Posix.Lost = 1;
    return Posix.Ending != 0 || Posix.Lost != 0;
}

// Lets sig take its default action now: end or stop the process. What it was is put back after.
void RaiseDefault(int sig) {
    struct sigaction previous {};
    (void)::sigaction(sig, nullptr, &previous);
    SetDefault(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)::raise(sig);
    (void)::sigaction(sig, &previous, nullptr);
}

// Until this process is in the terminal's foreground, stops it as the terminal stops a background
// job that writes (the shell shows it stopped on tty output). False when that cannot end well: an
// ending came meanwhile, the terminal is gone, or the process group is orphaned (the stop does not
// happen, and no shell will bring it back).
bool WaitForeground() {
    for (;;) {
        const pid_t owner = ::tcgetpgrp(Posix.Fd);
        if (owner < 0) return false;
        if (owner == ::getpgrp()) return true;
        if (Posix.Ending != 0) return false;
        Posix.Caught[SIGCONT] = 0;
        RaiseDefault(SIGTTOU);
        if (Posix.Caught[SIGCONT] == 0 && Posix.Ending == 0) return false;
    }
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

// The modes the shell had, turned raw.
void EnterRawMode(bool flushInput) {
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
    SetModesNow(raw, flushInput);
    // As the terminal took them: what tcgetattr shows later, to compare with.
    if (::tcgetattr(Posix.Fd, &Posix.Raw) != 0) Posix.Raw = raw;
    Posix.Taken = 1;
}

// The port's Write: the frame goes out whole, unless an ending or the background stops it.
void Write(const char* bytes, std::size_t length) {
    if (Posix.Taken == 0 || Posix.Lost != 0) return;  // nothing of ours is on the terminal now
    if (!Foreground()) {
        Posix.Lost = 1;
        return;
    }
    if (Posix.Stalled != 0) return;  // the ending's exit bytes go out in Release
    const WriteWake wake{Posix.Pipe[0], WriteInterrupted};
    if (WriteAll(Posix.Fd, bytes, length, &wake) < length && Posix.Ending != 0) Posix.Stalled = 1;
}

void KeepExitBytes(const char* bytes, std::size_t length) {
    const std::size_t next = Posix.ExitActive == 0 ? 1 : 0;
    KeptBytes& kept = Posix.Exit[next];
    if (length > kept.Bytes.size()) {
        bytes = EXIT_BYTES_FALLBACK;
        length = sizeof EXIT_BYTES_FALLBACK - 1;
    }
    std::memcpy(kept.Bytes.data(), bytes, length);
    kept.Length = length;
    Posix.ExitActive = static_cast<std::sig_atomic_t>(next);
}

void CloseAll() {
    RestoreHandlers();
    for (int* fd : {&Posix.Fd, &Posix.Pipe[0], &Posix.Pipe[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void Release() {
    // After a write that gave up, the exit bytes may not have gone out with the last frame.
    PutBack(Posix.Stalled != 0);
    CloseAll();
}

// Gives the terminal back and ends by the signal's own default action.
[[noreturn]] void DieBy(int sig) {
    TtyClose();
    RaiseDefault(sig);
    std::_Exit(128 + sig);
}

// Takes the terminal again after it was handed back: waits for the foreground, takes the modes
// the shell has now as the ones to give back, and repaints after scrolling the shell's lines away.
void TakeBack() {
    if (!WaitForeground()) {
        if (Posix.Ending == 0) Posix.Orphaned = 1;
        return;  // an ending is answered by the key wait next
    }
    termios now{};
    if (::tcgetattr(Posix.Fd, &now) == 0) Posix.Saved = now;
    Posix.Lost = 0;
    EnterRawMode(true);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyReenter(rows, cols, true);
    // The SIGCONT that woke us is answered by this.
    Posix.Caught[SIGCONT] = 0;
}

// The terminal is someone else's while ours was on it: nothing is written to it; our modes are
// undone if nobody has set others. Then it is taken back when it can be.
void LeaveFromBackground() {
    PutBack(false);
    TakeBack();
}

void Suspend() {
    if (Posix.Taken != 0 && Foreground()) TtyLeave();
    PutBack(Posix.Stalled != 0);
    RaiseDefault(SIGTSTP);  // stops here; in an orphaned process group it does not, and we go on
    TakeBack();
}

// Continued without a stop of ours (kill -STOP, a debugger): nothing was handed back, so the page
// is repainted in place, in raw mode again in case the stopper set other modes. In the background
// the terminal is someone else's now.
void Continued() {
    if (Posix.Taken == 0 || !Foreground()) {
        LeaveFromBackground();
        return;
    }
    SetModesNow(Posix.Raw, false);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyReenter(rows, cols, false);
}

bool Take(std::size_t sig) {
    if (Posix.Caught[sig] == 0) return false;
    Posix.Caught[sig] = 0;
    return true;
}

// Acts on the signals caught since the last look, and on a write that found the terminal taken
// from us. Endings first: a shell's kill of a stopped job sends SIGCONT with the signal.
void HandleSignals() {
    DrainPipe();
    for (int sig = 1; sig < NSIG; ++sig) {
        const auto at = static_cast<std::size_t>(sig);
        if (Posix.AnswerOf[at] == Answer::End && Take(at)) DieBy(sig);
    }
    if (Take(SIGTSTP)) Suspend();
    if (Take(SIGCONT)) Continued();
    if (Posix.Lost != 0) LeaveFromBackground();
    if (Take(SIGWINCH)) {
        USHORT rows = 0;
        USHORT cols = 0;
        MeasureSize(&rows, &cols);
        TtyResize(rows, cols);
    }
}

bool AnythingToHandle() {
    if (Posix.Lost != 0) return true;
    for (const volatile std::sig_atomic_t& c : Posix.Caught) {
        if (c != 0) return true;
    }
    return false;
}

// The keyboard is gone. A real hang-up brings SIGHUP a moment later, and then the viewer ends by
// it; seen only as the end of input, the viewer ends as on ESC.
long KeyboardEnded() {
    pollfd fds[1] = {{Posix.Pipe[0], POLLIN, 0}};
    if (!AnythingToHandle()) (void)::poll(fds, 1, HANGUP_SIGNAL_WAIT_MS);
    HandleSignals();
    return READ_ENDED;
}

long ReadKeys(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    // Something came while the viewer was not waiting (a write that waited read the pipe).
    if (AnythingToHandle()) {
        HandleSignals();
        return READ_AGAIN;
    }
    if (Posix.Orphaned != 0) return KeyboardEnded();
    pollfd fds[2] = {{Posix.Fd, POLLIN, 0}, {Posix.Pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            HandleSignals();
            return READ_AGAIN;
        }
        return KeyboardEnded();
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
        return KeyboardEnded();  // end of file, or EIO after a hang-up
    }
    return KeyboardEnded();  // POLLHUP, POLLERR, POLLNVAL
}

bool IsLinuxConsole() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

}  // namespace

USHORT TtyOpen() {
    ResetPosix();
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ERROR_OPEN_FAILED;
    termios modes{};
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &modes) != 0 || ::pipe(Posix.Pipe) != 0) {
        ::close(fd);
        return ERROR_OPEN_FAILED;
    }
    for (const int end : Posix.Pipe) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    Posix.Fd = fd;
    InstallHandlers();
    // Started in the background (tarvole FILE &): wait for fg before touching anything. Only then
    // are the modes the shell's for us; in the background they are its own line editor's.
    if (!WaitForeground()) {
        if (Posix.Ending != 0) HandleSignals();
        CloseAll();
        return ERROR_OPEN_FAILED;
    }
    Posix.Caught[SIGCONT] = 0;
    // Quiet since before the load: the modes to give back are those found then, and what was
    // typed meanwhile stays to be read.
    const bool quiet = TtyHandOverQuiet(&Posix.Saved);
    if (!quiet && ::tcgetattr(fd, &Posix.Saved) != 0) Posix.Saved = modes;
    EnterRawMode(!quiet);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyAttach(TerminalPort{ReadKeys, Write, Release, KeepExitBytes}, rows, cols, LocaleIsUtf8(),
              IsLinuxConsole());
    TtyMeasureAmbiguousWidth();
    return NO_ERROR;
}

}  // namespace sys

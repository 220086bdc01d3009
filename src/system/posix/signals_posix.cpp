// The signals that concern the terminal, and the hand-back a handler may run. Everything here
// that a handler reaches is async-signal-safe; nothing else belongs in this file.
//
// Signals the program can answer later only record themselves and write a byte to a self-pipe;
// the key wait, and a write waiting for room, poll the pipe with the terminal, and the real work
// is done outside the handler (tty_posix.cpp). A fault cannot wait: its handler puts the terminal
// back itself, on a stack of its own (a stack overflow is a fault too), from exit bytes and modes
// kept in advance, and then ends the process by the same signal.
#include "system/posix/signals_posix.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/posix/dos_posix.hpp"

namespace sys {

PosixTty Posix;

namespace {

// Kept instead when the exit bytes do not fit: colours and autowrap, which matter most.
constexpr char EXIT_BYTES_FALLBACK[] = "\x1b[?2026l\x1b[0m\x1b[?7h";

// The stack the fault handler runs on: the process's own may be what overflowed.
constexpr std::size_t FAULT_STACK_SIZE = std::size_t{64} << 10;

struct SignalRule {
    int Sig;
    Answer How;
};

// Every signal whose default action ends the process, and those that concern the terminal. The
// real-time signals end it too; InstallHandlers adds them where there are any. A signal that the
// system ignores by default ends nothing here either: other programs ignore it too.
constexpr SignalRule RULES[] = {
    {SIGINT, Answer::End},      {SIGTERM, Answer::End},   {SIGHUP, Answer::End},
    {SIGQUIT, Answer::End},     {SIGUSR1, Answer::End},   {SIGUSR2, Answer::End},
    {SIGALRM, Answer::End},     {SIGVTALRM, Answer::End}, {SIGPROF, Answer::End},
    {SIGXCPU, Answer::End},     {SIGXFSZ, Answer::End},   {SIGPIPE, Answer::End},
#ifdef SIGPOLL
    {SIGPOLL, Answer::End},
#endif
// NetBSD ignores SIGPWR by default (NetBSD/src sys/sys/signalvar.h: SA_IGNORE|SA_NORESET).
#if defined(SIGPWR) && !defined(__NetBSD__)
    {SIGPWR, Answer::End},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Answer::End},
#endif
#ifdef SIGEMT
    {SIGEMT, Answer::End},
#endif
    {SIGABRT, Answer::Fault},   {SIGSEGV, Answer::Fault}, {SIGBUS, Answer::Fault},
    {SIGFPE, Answer::Fault},    {SIGILL, Answer::Fault},  {SIGTRAP, Answer::Fault},
    {SIGSYS, Answer::Fault},    {SIGTSTP, Answer::Stop},  {SIGCONT, Answer::Continue},
    {SIGWINCH, Answer::Resize}, {SIGTTIN, Answer::Lost},
};

constexpr bool EverySignalFits() {
    for (const SignalRule& rule : RULES) {
        if (rule.Sig <= 0 || rule.Sig >= SIGNAL_SLOTS) return false;
    }
    return true;
}

static_assert(EverySignalFits(), "a signal of the table has no slot");
static_assert(NSIG <= SIGNAL_SLOTS, "the system's signals have no slots");
// Where the real-time range is known at compile time, it fits too; elsewhere (glibc's SIGRTMAX
// is a function call) InstallHandlers stops at the last slot.
#ifdef __SIGRTMAX
static_assert(__SIGRTMAX < SIGNAL_SLOTS, "the real-time signals have no slots");
#endif
#ifdef _SIG_MAXSIG
static_assert(_SIG_MAXSIG < SIGNAL_SLOTS, "the real-time signals have no slots");
#endif

alignas(16) char FaultStack[FAULT_STACK_SIZE];

bool NeverWait() {
    return true;
}

// Writes what the terminal takes now, without waiting. True when all of it went.
bool WriteNow(const char* bytes, std::size_t length) {
    const WriteWake noWait{-1, NeverWait, 0};
    return WriteAll(Posix.Fd, bytes, length, &noWait) == length;
}

// Writes the kept exit bytes. When the terminal does not take them (it stopped reading), the
// output it has not read is discarded to make room: the exit bytes matter more than a frame
// nobody will see.
void WriteKeptExitBytes() {
    const auto active = static_cast<std::size_t>(Posix.ExitActive);
    std::atomic_signal_fence(std::memory_order_acquire);
    const KeptBytes& kept = Posix.Exit[active];
    if (WriteNow(kept.Bytes.data(), kept.Length)) return;
    (void)::tcflush(Posix.Fd, TCOFLUSH);
    (void)WriteNow(kept.Bytes.data(), kept.Length);
}

// Gives back the modes, in the foreground. From the background only our own modes are undone,
// when nobody has set others meanwhile (a shell sets its own when a job stops); SIGTTOU is
// blocked for it, so that a process that is ending cannot be stopped on the way out.
void RestoreModes(bool keepKeys) {
    if (ForegroundNow() == Whose::Ours) {
        SetModesNow(Posix.Saved, !keepKeys);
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

void SetDefault(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(sig, &sa, nullptr);
}

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    Posix.Caught[static_cast<std::size_t>(sig)] = 1;
    if (LoadingNow(HoldNow())) {
        AnswerDuringLoad(sig);
    } else {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(Posix.Pipe[1], &byte, 1);
    }
    errno = saved;
}

// The signal stays blocked while this runs; raised again with its default action, it ends the
// process as soon as the handler returns (a fault that returns would only fault again).
extern "C" void OnFault(int sig) {
    PutBack(true);
    EndOnReturn(sig);
}

// std::terminate (an exception nobody caught): the terminal first, then the abort it asks for.
[[noreturn]] void OnTerminate() {
    PutBack(true);
    std::abort();
}

void Catch(int sig, Answer how) {
    if (sig <= 0 || sig >= SIGNAL_SLOTS) return;
    const auto at = static_cast<std::size_t>(sig);
    if (::sigaction(sig, nullptr, &Posix.Previous[at]) != 0) return;
    // A signal the viewer was started with ignored (nohup, a shell's trap '' ...) stays ignored.
    // SIGCONT and SIGWINCH are caught anyway: ignoring them changes nothing a user can see.
    if (Posix.Previous[at].sa_handler == SIG_IGN && how != Answer::Continue &&
        how != Answer::Resize) {
        return;
    }
    struct sigaction sa {};
    // While the file loads a handler does the work itself: no other of the table's may run in
    // the middle of it (a resume halfway through an ending's hand-back would make it quiet again).
    sigfillset(&sa.sa_mask);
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

}  // namespace

Whose ForegroundNow() {
    const pid_t owner = ::tcgetpgrp(Posix.Fd);
    if (owner <= 0) return Whose::None;  // Linux says 0 once the session has no foreground
    return owner == ::getpgrp() ? Whose::Ours : Whose::Another;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// TCSANOW: output is processed as it is written, so nothing queued changes meaning. Keys typed
// ahead are dropped when flushInput is set.
void SetModesNow(const termios& modes, bool flushInput) {
    while (::tcsetattr(Posix.Fd, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
    if (flushInput) (void)::tcflush(Posix.Fd, TCIFLUSH);
}

void PutBack(bool exitBytes, bool keepKeys) {
    if (!Ours(HoldNow())) return;
    if (exitBytes && ForegroundNow() == Whose::Ours) WriteKeptExitBytes();
    RestoreModes(keepKeys);
}

void WriteFromBackground(const char* bytes, std::size_t length) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    (void)::sigprocmask(SIG_BLOCK, &block, &old);
    (void)WriteNow(bytes, length);
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void EndOnReturn(int sig) {
    SetDefault(sig);
    (void)::raise(sig);  // blocked while its handler runs: delivered as it returns
}

void BlockSignals(sigset_t* old) {
    sigset_t block;
    sigfillset(&block);
    sigdelset(&block, SIGTTOU);
    sigdelset(&block, SIGTTIN);
    (void)::sigprocmask(SIG_BLOCK, &block, old);
}

// The bytes go into the copy no handler reads, and only then is it made the one they read.
void KeepExitBytes(const char* bytes, std::size_t length) {
    const std::size_t next = Posix.ExitActive == 0 ? 1 : 0;
    KeptBytes& kept = Posix.Exit[next];
    if (length > kept.Bytes.size()) {
        bytes = EXIT_BYTES_FALLBACK;
        length = sizeof EXIT_BYTES_FALLBACK - 1;
    }
    std::memcpy(kept.Bytes.data(), bytes, length);
    kept.Length = length;
    std::atomic_signal_fence(std::memory_order_release);
    Posix.ExitActive = static_cast<std::sig_atomic_t>(next);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void InstallHandlers() {
    stack_t stack{};
    stack.ss_sp = FaultStack;
    stack.ss_size = sizeof FaultStack;
    (void)::sigaltstack(&stack, &Posix.PreviousStack);
    for (const SignalRule& rule : RULES)
        Catch(rule.Sig, rule.How);
#ifdef SIGRTMIN
    // Not a constant everywhere (glibc asks the library): bounded here as well as in Catch.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < SIGNAL_SLOTS; ++sig)
        Catch(sig, Answer::End);
#endif
    Posix.PreviousTerminate = std::set_terminate(OnTerminate);
}

void RestoreHandlers() {
    (void)std::set_terminate(Posix.PreviousTerminate);
    for (int sig = 1; sig < SIGNAL_SLOTS; ++sig) {
        const auto at = static_cast<std::size_t>(sig);
        if (Posix.AnswerOf[at] == Answer::None) continue;
        (void)::sigaction(sig, &Posix.Previous[at], nullptr);
        Posix.AnswerOf[at] = Answer::None;
    }
    (void)::sigaltstack(&Posix.PreviousStack, nullptr);
}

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

}  // namespace sys

// The POSIX terminal's record, as the signal handlers and the terminal's job control share it,
// and what the signal side offers: the table of handled signals, the exit bytes kept for an
// ending that cannot encode them, and the hand-back that a handler may run.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <exception>

#include "system/render.hpp"

namespace sys {

// Slots for every signal number the table can name, the real-time ones included: 1-64 on Linux,
// up to 128 on FreeBSD, whose NSIG (32) covers only the classic signals.
constexpr int SIGNAL_SLOTS = 129;

// How each handled signal is answered.
enum class Answer : unsigned char {
    None,      // not handled
    End,       // hand the terminal back in the key wait, then end by the signal
    Fault,     // hand the terminal back in the handler, then end by the signal
    Stop,      // SIGTSTP: hand the terminal back, stop, take it again on resume
    Continue,  // SIGCONT: repaint, or stop again if the terminal is someone else's now
    Resize,    // SIGWINCH: measure again and repaint to fit; during the load, the look's tick
    Lost,      // SIGTTIN: a read found another group in the foreground
};

// Who holds the terminal, as far as this program is concerned. Changed only by Move in
// tty_posix.cpp: outside handlers once the viewer has it, and in them while the file loads, when
// nothing else answers them; read by the fault handler.
enum class Hold : unsigned char {
    Free,        // nothing of ours is on the terminal: not taken yet, or given back for good
    Loading,     // the file loads and the terminal is watched; nothing of ours is on it
    Quiet,       // the file loads, in the foreground, with echo and canonical input off
    Owned,       // our modes and page are on it, and we are in the foreground
    Stopping,    // as Owned, but a stop came: no write waits for room, the hand-back is next
    Cut,         // as Owned, but a frame was given up halfway: nothing more is drawn until the
                 // page is put on whole again, and a hand-back writes the kept exit bytes
    Background,  // our modes and page are on it, but another group has taken the foreground
    Suspended,   // handed back by us (a stop, or another group took it); waiting to take it again
    Orphaned,    // handed back, and no shell will give it back: the key wait ends
    Closing,     // the viewer gives it back for good: its last frame goes out, waiting for nothing
    Ending,      // an ending came while ours was on it: no write waits for room any more
};

// Our modes may be on the terminal and must be undone.
constexpr bool Ours(Hold h) {
    return h == Hold::Quiet || h == Hold::Owned || h == Hold::Stopping || h == Hold::Cut ||
           h == Hold::Background || h == Hold::Closing || h == Hold::Ending;
}

// The file is still loading: nothing waits for the handlers' byte, so they answer at once.
constexpr bool LoadingNow(Hold h) {
    return h == Hold::Loading || h == Hold::Quiet;
}

// The exit bytes kept for a crash: the end of a frame, then ExitBytes for a terminal of any size.
constexpr std::size_t KEPT_BYTES_MAX = 64 + EXIT_BYTES_MAX;

// Exit bytes as a handler reads them: the one not Active is the one being filled.
struct KeptBytes {
    std::array<char, KEPT_BYTES_MAX> Bytes;  // EncodeExit's output for the terminal as it is
    std::size_t Length;                      // how many of them
};

struct PosixTty {
    int Fd;                                     // /dev/tty, for keys and screen alike; non-blocking
    termios Saved;                              // the modes to give back
    termios Raw;                                // ours, to tell whether they are still in force
    int Pipe[2];                                // self-pipe: handlers write, the waits read
    volatile std::sig_atomic_t HoldNow;         // a Hold
    std::array<KeptBytes, 2> Exit;              // the exit bytes, kept twice over
    volatile std::sig_atomic_t ExitActive;      // which of them a handler writes
    std::array<Answer, SIGNAL_SLOTS> AnswerOf;  // how each signal is answered
    std::array<struct sigaction, SIGNAL_SLOTS> Previous;          // each one's handling before
    std::array<volatile std::sig_atomic_t, SIGNAL_SLOTS> Caught;  // caught, not yet answered
    stack_t PreviousStack;                     // the signal stack there was before ours
    std::terminate_handler PreviousTerminate;  // the terminate handler there was before ours
};

extern PosixTty Posix;

inline Hold HoldNow() {
    return static_cast<Hold>(Posix.HoldNow);
}

// Catches every signal of the table, and std::terminate; RestoreHandlers puts back what was.
void InstallHandlers();
void RestoreHandlers();

// Whose the terminal's foreground is: this process group's, another's, or nobody's (the
// terminal is gone, or its session ended).
enum class Whose : unsigned char { Ours, Another, None };

// Async-signal-safe: the one question of the terminal's foreground that every look asks.
Whose ForegroundNow();
// Async-signal-safe: the modes are the same.
bool SameModes(const termios& a, const termios& b);
// Async-signal-safe: sets modes now, without waiting for output to drain.
void SetModesNow(const termios& modes, bool flushInput);

// Keeps bytes as the exit bytes a handler writes (too long: the fallback).
void KeepExitBytes(const char* bytes, std::size_t length);

// Async-signal-safe: hands the terminal back if ours is on it: the kept exit bytes when exitBytes
// is set (and only in the foreground), then the modes. Keys typed ahead are dropped with them
// unless keepKeys (a stop: they are still the program's). The hold is left as it is: the caller
// moves it once all of this is done, so a fault on the way still finds something to undo.
void PutBack(bool exitBytes, bool keepKeys = false);

// Async-signal-safe, for the load's handlers: the signals of the table that are not answered in
// a handler of their own are answered here, at once (tty_posix.cpp).
void AnswerDuringLoad(int sig);

// Async-signal-safe, from the handler of sig: sig ends the process by its default action as soon
// as the handler returns.
void EndOnReturn(int sig);

// Blocks every signal that can be blocked but the job-control stops a terminal sends a
// background process, which must still stop it; *old receives the mask there was.
void BlockSignals(sigset_t* old);

// Writes what the terminal takes now with SIGTTOU blocked, so that a background process (which
// the system lets write then, an orphaned one too) is not stopped for it.
void WriteFromBackground(const char* bytes, std::size_t length);

// Lets sig take its default action now (end or stop the process); its handling is put back after.
void RaiseDefault(int sig);

}  // namespace sys

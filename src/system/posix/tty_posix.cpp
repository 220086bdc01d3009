// The POSIX terminal: /dev/tty in raw mode, its size, job control, and the port that KbdCharIn
// and the renderer use. The signals and the hand-back a handler may run are in signals_posix.cpp;
// with dos_posix.cpp these are the only files that call termios, poll or signal functions.
//
// Who holds the terminal is one state (Hold), changed only by Move and the table beside it, from
// the file's load (TtyQuiet: watched, and quiet in the foreground) to the viewer's end.
//
// The terminal belongs to the foreground process group. In the background the viewer writes
// nothing and sets no modes: it stops itself, as the terminal stops a background job that writes,
// until a shell brings it to the foreground, and then takes the terminal with a full repaint.
// In an orphaned process group no shell can do that, and the system drops the stops: the key wait
// ends there as on a hang-up, and a Ctrl+Z that cannot stop the viewer changes nothing.
//
// Nothing here waits for output to drain: the descriptor is non-blocking (it is our own open of
// /dev/tty, so the flag does not reach the shell), a write waits for room with poll, and modes are
// set with TCSANOW. A terminal that stopped reading therefore cannot hold an ending, a stop or ESC.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/locale.hpp"
#include "system/posix/dos_posix.hpp"
#include "system/posix/early_posix.hpp"
#include "system/posix/signals_posix.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

// Where the system has interval timers that name their signal, the load's look at the foreground
// rides on one; elsewhere (macOS) the load sees the foreground only when a signal comes.
#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0
#define TARVOLE_LOAD_TIMER 1
#else
#define TARVOLE_LOAD_TIMER 0
#endif

namespace sys {

namespace {

// How long a keyboard that ended (end of file, an I/O error, a hang-up) waits for the SIGHUP that
// a real hang-up brings: the shell gets it first and passes it on as it goes, a moment later.
constexpr int HANGUP_SIGNAL_WAIT_MS = 500;

// How long the key wait goes without looking at the terminal's foreground: a group left behind by
// its shell ((tarvole f &) in a subshell) gets no signal when the foreground goes elsewhere.
constexpr int FOREGROUND_LOOK_MS = 400;

// What happens to the hold.
enum class Event : unsigned char {
    Load,      // the file starts loading: the terminal is watched, nothing of ours is set
    Hush,      // the load is in the foreground: echo and canonical input go off
    Take,      // our modes and page are put on the terminal, in the foreground
    Stop,      // a stop (Ctrl+Z, kill -TSTP) was seen: it is answered at the key wait
    Cut,       // a write gave up halfway through a frame
    Lose,      // the foreground was found to be another group's
    HandBack,  // what was ours is undone (for a stop, or because another group has the terminal)
    NoShell,   // the foreground cannot come back: the group is orphaned, or the terminal is gone
    Close,     // the viewer is giving the terminal back for good: its last frame is next
    End,       // a signal that ends the process came
    Release,   // the terminal is given back for good
};

constexpr std::size_t HOLDS = 11;
constexpr std::size_t EVENTS = 11;

using enum Hold;

// A cell of the table that no path of the program reaches; Move leaves the hold as it is there.
constexpr Hold NEVER = static_cast<Hold>(0xFF);

// NEXT[hold][event]. A cell that is reached but changes nothing names its own row: an ending in
// Loading, Suspended or Orphaned has nothing of ours to give up, and an ending under way stays
// one. During the load the handlers answer at once, so a loss there is given back as it is seen
// (by the background rule), where the viewer's goes through Background to its key wait. Once a
// frame is cut nothing more is drawn until the page is put on whole again (Take), so a stop, the
// close and an ending keep the cut: it is what tells the hand-back that the exit bytes are still
// due. The NEVER cells, by event:
// - Load, Hush: only TtyQuiet's start and the load's own looks ask for them.
// - Take: the page is taken only from Loading, Quiet and Suspended (TtyOpen, TakeBack), and put
//   on again in place (a continue, a stop that cannot happen) only over Owned, Stopping and Cut.
// - Stop: only the viewer's writes and its key wait see a stop, and the key wait answers an
//   ending first, which is what a Suspended hold there always has caught.
// - Cut: only the rows that draw write (Owned, Stopping, Closing, Ending); the Background cell is
//   a write that lost the foreground on its way.
// - Lose: asked only while the viewer's page (or the load's quiet) is on the terminal.
// - HandBack: a stop moves Owned to Stopping first; Suspended is handed back already, and the
//   close hands back nothing before its release.
// - NoShell: only TakeBack's wait for the foreground finds it, from Suspended.
// - Close: TtyClose comes once, never during the load.
// - Release: only TtyUnquiet (during the load) and the close release the terminal.
// clang-format off
constexpr Hold NEXT[HOLDS][EVENTS] = {
    //                Load     Hush   Take   Stop        Cut         Lose        HandBack   NoShell   Close       End        Release
    /* Free */       {Loading, NEVER, NEVER, NEVER,      NEVER,      NEVER,      NEVER,     NEVER,    NEVER,      NEVER,     NEVER},
    /* Loading */    {NEVER,   Quiet, Owned, NEVER,      NEVER,      NEVER,      NEVER,     NEVER,    NEVER,      Loading,   Free},
    /* Quiet */      {NEVER,   NEVER, Owned, NEVER,      NEVER,      Loading,    Loading,   NEVER,    NEVER,      Ending,    Free},
    /* Owned */      {NEVER,   NEVER, Owned, Stopping,   Cut,        Background, NEVER,     NEVER,    Closing,    Ending,    NEVER},
    /* Stopping */   {NEVER,   NEVER, Owned, Stopping,   Cut,        Background, Suspended, NEVER,    Closing,    Ending,    NEVER},
    /* Cut */        {NEVER,   NEVER, Owned, Cut,        NEVER,      Background, Suspended, NEVER,    Cut,        Cut,       Free},
    /* Background */ {NEVER,   NEVER, NEVER, Background, Background, NEVER,      Suspended, NEVER,    Background, Ending,    Free},
    /* Suspended */  {NEVER,   NEVER, Owned, NEVER,      NEVER,      NEVER,      NEVER,     Orphaned, Suspended,  Suspended, Free},
    /* Orphaned */   {NEVER,   NEVER, NEVER, Orphaned,   NEVER,      NEVER,      Orphaned,  NEVER,    Orphaned,   Orphaned,  Free},
    /* Closing */    {NEVER,   NEVER, NEVER, Closing,    Cut,        Background, NEVER,     NEVER,    NEVER,      Ending,    Free},
    /* Ending */     {NEVER,   NEVER, NEVER, Ending,     Cut,        Ending,     Ending,    NEVER,    Ending,     Ending,    Free},
};
// clang-format on
static_assert(static_cast<std::size_t>(Ending) + 1 == HOLDS, "a hold without a row");
static_assert(static_cast<std::size_t>(Event::Release) + 1 == EVENTS, "an event without a column");

// Async-signal-safe.
void Move(Event e) {
    const Hold next = NEXT[static_cast<std::size_t>(HoldNow())][static_cast<std::size_t>(e)];
    if (next != NEVER) Posix.HoldNow = static_cast<std::sig_atomic_t>(next);
}

// The viewer's page and modes are on the terminal, in the foreground as far as it knows.
bool Viewing(Hold h) {
    return h == Owned || h == Stopping || h == Cut;
}

// The rows whose frames go out: a cut one draws nothing more, the others nothing at all.
bool Drawing(Hold h) {
    return h == Owned || h == Stopping || h == Closing || h == Ending;
}

// What the port keeps of its own besides the hold.
struct PortState {
    // Keys read while a write waited, or kept from the load's quiet across a stop: the key wait's
    // first.
    std::array<std::uint8_t, 64> Typed;
    std::size_t TypedCount;
    bool FdOwned;  // Posix.Fd is an open of our own; else a standard descriptor, the load's
#if TARVOLE_LOAD_TIMER
    timer_t LoadTimer;  // the load's look at the foreground
    bool Timing;
#endif
};

PortState Port;

// Ready for TtyQuiet: no terminal, nothing caught, nothing handled.
void ResetPosix() {
    Posix.Fd = -1;
    Posix.Pipe[0] = Posix.Pipe[1] = -1;
    Posix.HoldNow = static_cast<std::sig_atomic_t>(Free);
    Posix.Exit[0].Length = Posix.Exit[1].Length = 0;
    Posix.ExitActive = 0;
    Posix.AnswerOf.fill(Answer::None);
    for (volatile std::sig_atomic_t& c : Posix.Caught)
        c = 0;
    Port = PortState{};
}

bool EndingCaught() {
    for (std::size_t sig = 1; sig < Posix.Caught.size(); ++sig) {
        if (Posix.Caught[sig] != 0 && Posix.AnswerOf[sig] == Answer::End) return true;
    }
    return false;
}

// Answers a caught signal: true when it had come.
bool Take(std::size_t sig) {
    if (Posix.Caught[sig] == 0) return false;
    Posix.Caught[sig] = 0;
    return true;
}

void DrainPipe() {
    char drain[64];
    while (::read(Posix.Pipe[0], drain, sizeof drain) > 0) {
    }
}

// The viewer's look at the terminal's foreground: another group's is a loss, which the hold
// learns (Lose). Nobody's is not: the terminal is gone, and its reads find the hang-up.
Whose LookAtForeground() {
    const Whose whose = ForegroundNow();
    if (whose == Whose::Another) Move(Event::Lose);
    return whose;
}

// The handlers only record what came; the hold learns of an ending or a stop at the first look,
// and from then on no write waits for room.
void NoticeSignals() {
    if (EndingCaught()) Move(Event::End);
    if (Posix.Caught[SIGTSTP] != 0) Move(Event::Stop);
}

// Reads what was typed while a write waits, for the key wait to have later. True when keys are
// waiting: the frame is given up so that they are read (ESC among them ends the viewer), and it
// is drawn whole afterwards.
bool KeysTyped() {
    if (Tty.PendingCount > 0) return true;  // the key wait is deciding on a sequence
    const std::size_t room = Port.Typed.size() - Port.TypedCount;
    if (room > 0) {
        const ssize_t n = ::read(Posix.Fd, Port.Typed.data() + Port.TypedCount, room);
        if (n > 0) Port.TypedCount += static_cast<std::size_t>(n);
    }
    return Port.TypedCount > 0;
}

// Whether a write must stop at once: an ending, the last frame or a stop (nothing may wait for
// output then), or the terminal no longer ours to write to. The signals stay recorded for the key
// wait, which looks at them before it polls.
bool WriteMustStop() {
    DrainPipe();
    NoticeSignals();
    const Hold hold = HoldNow();
    if (hold == Stopping || hold == Closing || hold == Ending) return true;
    return LookAtForeground() != Whose::Ours;
}

// Asked by a write before it waits for room: it stops at once as above, or for keys typed.
bool WriteInterrupted() {
    return WriteMustStop() || KeysTyped();
}

// Whether a stop would stop this process group now. The system drops it in an orphaned group,
// where no shell could continue it; a child of ours, in the same group, is asked to find out, so
// that the answer costs no stop of ours and nothing on the screen.
bool StopWouldHappen() {
    const pid_t child = ::fork();
    if (child < 0) {
        // No child to be had (a limit on processes): a parent in another group of the session
        // (a shell) keeps the group from being orphaned; one in the same group cannot say.
        const pid_t parent = ::getppid();
        const pid_t group = ::getpgid(parent);
        return group == ::getpgrp() || ::getsid(parent) == ::getsid(0);
    }
    if (child == 0) {
        RaiseDefault(SIGTSTP);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, WUNTRACED) < 0) {
        if (errno != EINTR) return true;
    }
    if (!WIFSTOPPED(status)) return false;
    (void)::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Until this process is in the terminal's foreground, stops it as the terminal stops a background
// job that writes (the shell shows it stopped on tty output). False when that cannot end well: an
// ending came meanwhile, the terminal is gone, or the process group is orphaned (the stop does not
// happen, and no shell will bring it back).
//
// The hold does not learn of another group's foreground here: what is on the terminal then is
// nothing of ours (Suspended, Loading), or the load's quiet, which its looks give back. Whether
// the stop happened is told by the continue that ended it, taken here as its answer.
bool WaitForeground() {
    for (;;) {
        const Whose whose = ForegroundNow();
        if (whose == Whose::None) return false;
        if (whose == Whose::Ours) return true;
        if (EndingCaught()) return false;
        Posix.Caught[SIGCONT] = 0;
        RaiseDefault(SIGTTOU);
        if (!Take(SIGCONT) && !EndingCaught()) return false;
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

// Async-signal-safe. Sets modes of ours, and keeps them as the terminal took them (a system may
// drop a flag it lacks): what tcgetattr shows later, to compare with. A stop can fall between the
// set and the read-back, and a shell that took the foreground meanwhile sets its own modes; those
// are never taken for ours, or the hand-back would find them "still ours" and overwrite them.
void SetOurModes(const termios& modes, bool flushInput) {
    SetModesNow(modes, flushInput);
    termios taken{};
    if (::tcgetattr(Posix.Fd, &taken) != 0 || ForegroundNow() != Whose::Ours) return;
    if (taken.c_lflag != modes.c_lflag ||
        std::memcmp(taken.c_cc, modes.c_cc, sizeof taken.c_cc) != 0) {
        return;
    }
    Posix.Raw = taken;
}

// The modes the shell had, turned raw. The hold is taken before they are set, so that a fault
// on the way finds them to undo.
void EnterRawMode(bool flushInput) {
    termios raw = Posix.Saved;
    // Output processing and CR to LF stay as the shell had them: a shell that takes these modes
    // over in a moment when the viewer is left behind (an orphaned group) still prints lines and
    // takes Enter. Nothing drawn depends on a bare LF: the renderer's LFs go down from column 0 or
    // come with their CR. What would change the meaning of a CR goes.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | IXON |
                                          IXOFF | INPCK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OCRNL | ONOCR | ONLRET);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;  // Ctrl+C, Ctrl+\ and Ctrl+Z keep working
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    Posix.Raw = raw;
    Move(Event::Take);
    SetOurModes(raw, flushInput);
}

// The port's Write: the frame goes out whole, unless an ending, a stop, ESC or the background
// stops it; then nothing more is drawn until the terminal is repainted whole. A frame given up
// for keys still ends the sequence or character it is in, so that the next frame's bytes never
// land inside one.
std::size_t Write(const char* bytes, std::size_t length) {
    NoticeSignals();
    // Nothing of ours is on it now, or a frame was cut (the kept exit bytes end it instead).
    if (!Drawing(HoldNow())) return 0;
    if (LookAtForeground() != Whose::Ours) return 0;
    const WriteWake wake{Posix.Pipe[0], WriteInterrupted, POLLIN};
    std::size_t done = WriteAll(Posix.Fd, bytes, length, &wake);
    if (done == length) return done;
    if (Posix.Caught[SIGTSTP] != 0) Move(Event::Stop);  // after the write's last look
    if (HoldNow() == Owned && LookAtForeground() == Whose::Ours) {
        const std::size_t cut = FrameCutAt(bytes, length, done);
        const WriteWake finish{Posix.Pipe[0], WriteMustStop, 0};
        done += WriteAll(Posix.Fd, bytes + done, cut - done, &finish);
        if (done == cut) {
            // Given up for keys typed: the screen is drawn whole at the next present.
            USHORT rows = 0;
            USHORT cols = 0;
            MeasureSize(&rows, &cols);
            TtyResize(rows, cols);
            return done;
        }
    }
    Move(Event::Cut);
    return done;
}

void CloseAll() {
    RestoreHandlers();
    if (!Port.FdOwned) Posix.Fd = -1;  // a standard descriptor stays the program's
    for (int* fd : {&Posix.Fd, &Posix.Pipe[0], &Posix.Pipe[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Told by the terminal's layer before its last frame, which then waits for nothing.
void ClosingNow() {
    Move(Event::Close);
}

void Release() {
    // After a frame that was cut, the exit bytes did not go out with the last frame: nothing was
    // drawn after it.
    PutBack(HoldNow() == Cut);
    Move(Event::Release);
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
        if (EndingCaught()) return;  // answered by the key wait next
        Move(Event::NoShell);
        // Left behind: the modes are back (by the background rule); the shell's next prompt also
        // finds the colours and autowrap as they were. Nothing that moves or draws.
        char bytes[EXIT_BYTES_MAX];
        WriteFromBackground(bytes, ModeExitBytes(bytes));
        return;
    }
    termios now{};
    if (::tcgetattr(Posix.Fd, &now) == 0) Posix.Saved = now;
    EnterRawMode(true);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyReenter(rows, cols, true);
    // The SIGCONT that woke us is answered by this: the key wait is not to repaint for it again.
    Posix.Caught[SIGCONT] = 0;
}

// The terminal is someone else's while ours was on it: nothing is written to it; our modes are
// undone if nobody has set others. Then it is taken back when it can be.
void LeaveFromBackground() {
    PutBack(false);
    Move(Event::HandBack);
    TakeBack();
}

// Ctrl+Z or kill -TSTP. Where the stop cannot happen nothing changes; else the terminal is handed
// back (by the kept exit bytes after a frame that was given up), and taken again on resume.
//
// The stop stays caught until it is answered, so that one coming again meanwhile is the same stop.
void Suspend() {
    Move(Event::Stop);
    if (!StopWouldHappen()) {
        Posix.Caught[SIGTSTP] = 0;
        const bool cut = HoldNow() == Cut;
        if (Viewing(HoldNow())) Move(Event::Take);
        if (cut) {
            // A frame was given up for the stop: drawn whole at the next present instead.
            USHORT rows = 0;
            USHORT cols = 0;
            MeasureSize(&rows, &cols);
            TtyResize(rows, cols);
        }
        return;
    }
    if (Viewing(HoldNow()) && LookAtForeground() == Whose::Ours) TtyLeave();
    PutBack(HoldNow() == Cut);
    Move(Event::HandBack);
    Posix.Caught[SIGTSTP] = 0;
    // An ending came: the key wait answers it. Its leave may have cut the frame, which the
    // hand-back has ended already.
    if (HoldNow() != Suspended || EndingCaught()) return;
    RaiseDefault(SIGTSTP);
    TakeBack();
}

// Continued without a stop of ours (kill -STOP, a debugger): nothing was handed back, so the page
// is repainted in place, in raw mode again in case the stopper set other modes. In the background
// the terminal is someone else's now.
void Continued() {
    if (HoldNow() == Suspended) {
        TakeBack();
        return;
    }
    const Hold hold = HoldNow();
    if (hold != Owned && hold != Cut) return;
    if (LookAtForeground() != Whose::Ours) return;  // the background is handled next
    SetModesNow(Posix.Raw, false);
    Move(Event::Take);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyReenter(rows, cols, false);
}

// Acts on the signals caught since the last look, and on a write that found the terminal taken
// from us. Endings first: a shell's kill of a stopped job sends SIGCONT with the signal.
void HandleSignals() {
    DrainPipe();
    for (std::size_t sig = 1; sig < Posix.Caught.size(); ++sig) {
        if (Posix.AnswerOf[sig] == Answer::End && Take(sig)) {
            Move(Event::End);  // the signal is answered now: the hold remembers it
            DieBy(static_cast<int>(sig));
        }
    }
    if (Posix.Caught[SIGTSTP] != 0) Suspend();
    if (Take(SIGCONT)) Continued();
    // A read from the background: the terminal is someone else's, as a write finds it.
    if (Take(SIGTTIN) && Viewing(HoldNow())) (void)LookAtForeground();
    if (HoldNow() == Background) LeaveFromBackground();
    if (Take(SIGWINCH)) {
        USHORT rows = 0;
        USHORT cols = 0;
        MeasureSize(&rows, &cols);
        TtyResize(rows, cols);
    }
}

bool AnythingToHandle() {
    if (HoldNow() == Background) return true;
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

// A read while the terminal is being left, for the probe's answer: a signal only ends the wait
// (an ending ends it for good), and is acted on by whoever leaves, after.
long DrainingRead(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    const Hold hold = HoldNow();
    if ((!Viewing(hold) && hold != Closing && hold != Ending) || EndingCaught()) return READ_ENDED;
    pollfd fds[2] = {{Posix.Fd, POLLIN, 0}, {Posix.Pipe[0], POLLIN, 0}};
    const int ready = WaitReady(fds, timeoutMs);
    if (ready == 0) return 0;
    if (ready < 0 || fds[1].revents != 0) {
        DrainPipe();
        return ready < 0 && errno != EINTR ? READ_ENDED : READ_AGAIN;
    }
    const ssize_t n = (fds[0].revents & POLLIN) != 0 ? ::read(Posix.Fd, buffer, capacity) : -1;
    if (n > 0) return n;
    return n < 0 && (errno == EINTR || errno == EAGAIN) ? READ_AGAIN : READ_ENDED;
}

long ReadKeys(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    // Keys a write read while it waited come first: they were typed before anything now.
    if (Port.TypedCount > 0) {
        const std::size_t n = std::min(capacity, Port.TypedCount);
        std::memcpy(buffer, Port.Typed.data(), n);
        std::memmove(Port.Typed.data(), Port.Typed.data() + n, Port.TypedCount - n);
        Port.TypedCount -= n;
        return static_cast<long>(n);
    }
    if (Tty.Draining) return DrainingRead(buffer, capacity, timeoutMs);
    // Something came while the viewer was not waiting (a write that waited read the pipe).
    if (AnythingToHandle()) {
        HandleSignals();
        return READ_AGAIN;
    }
    if (HoldNow() == Orphaned) return KeyboardEnded();
    pollfd fds[2] = {{Posix.Fd, POLLIN, 0}, {Posix.Pipe[0], POLLIN, 0}};
    const bool look = timeoutMs < 0 || timeoutMs > FOREGROUND_LOOK_MS;
    const int ready = WaitReady(fds, look ? FOREGROUND_LOOK_MS : timeoutMs);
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
    if (ready == 0) {
        if (!look) return 0;
        if (Viewing(HoldNow())) (void)LookAtForeground();
        return READ_AGAIN;  // the caller's own deadline is not up yet
    }
    if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(Posix.Fd, buffer, capacity);
        if (n > 0) return n;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return READ_AGAIN;
        // EIO is also a read from the background where SIGTTIN cannot be sent (ignored, blocked,
        // an orphaned group): the terminal is someone else's, not gone.
        if (n < 0 && errno == EIO && Viewing(HoldNow()) && LookAtForeground() == Whose::Another) {
            return READ_AGAIN;
        }
        return KeyboardEnded();  // end of file, or EIO after a hang-up
    }
    return KeyboardEnded();  // POLLHUP, POLLERR, POLLNVAL
}

// The modes of the load: nothing echoed, no line waited for, and Ctrl+Z flushes nothing, so keys
// typed ahead outlast a stop. MIN 0: a look at what was typed never waits.
termios QuietModes(const termios& found) {
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    quiet.c_lflag |= ISIG | NOFLSH;
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    return quiet;
}

// Async-signal-safe. In the foreground while loading: the modes found are the ones to give back,
// and the quiet ones go on. The hold moves before they are set, so a fault on the way undoes them.
void Hush() {
    termios found{};
    if (ForegroundNow() != Whose::Ours || ::tcgetattr(Posix.Fd, &found) != 0) return;
    Posix.Saved = found;
    Posix.Raw = QuietModes(found);
    Move(Event::Hush);
    SetOurModes(Posix.Raw, false);
}

// Async-signal-safe. Reads what was typed into the quiet, before it is handed back for a stop or to
// another group: the shell would read it else. It is the viewer's first input.
void KeepTyped() {
    termios now{};
    if (ForegroundNow() != Whose::Ours || ::tcgetattr(Posix.Fd, &now) != 0 ||
        !SameModes(now, Posix.Raw)) {
        return;
    }
    while (Port.TypedCount < Port.Typed.size()) {
        const ssize_t n = ::read(Posix.Fd, Port.Typed.data() + Port.TypedCount,
                                 Port.Typed.size() - Port.TypedCount);
        if (n <= 0) return;
        Port.TypedCount += static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: quiet exactly while the load is in the foreground. Lost to another group,
// the quiet is given back by the background rule (only modes still ours are undone, nothing is
// flushed); before the hold learns of it, so that a fault on the way still finds it to undo.
void LookDuringLoad() {
    const Whose whose = ForegroundNow();
    if (HoldNow() == Quiet && whose == Whose::Another) {
        PutBack(false, true);
        Move(Event::Lose);
    } else if (HoldNow() == Loading && whose == Whose::Ours) {
        Hush();
    }
}

// Async-signal-safe. Ctrl+Z or kill -TSTP: the modes go back for the shell, the process stops, and
// on its return the load is quiet again if it is in the foreground, from the modes it has then.
void StopDuringLoad() {
    if (HoldNow() == Quiet) {
        KeepTyped();
        PutBack(false, true);
        Move(Event::HandBack);
    }
    Posix.Caught[SIGTSTP] = 0;
    RaiseDefault(SIGTSTP);  // stops here; in an orphaned process group it does not
    LookDuringLoad();
}

#if TARVOLE_LOAD_TIMER
// How often the load looks at the terminal's foreground: bash's fg of a job that is running sends
// no SIGCONT, and keys typed once it is in the foreground are to be kept, not echoed.
constexpr long LOAD_LOOK_MS = 25;
#endif

void StartLoadLooks() {
#if TARVOLE_LOAD_TIMER
    sigevent tick{};
    tick.sigev_notify = SIGEV_SIGNAL;
    tick.sigev_signo = SIGWINCH;  // means nothing else to the load: the size is measured later
    if (::timer_create(CLOCK_MONOTONIC, &tick, &Port.LoadTimer) != 0) return;
    itimerspec every{};
    every.it_interval.tv_nsec = LOAD_LOOK_MS * 1000000L;
    every.it_value = every.it_interval;
    if (::timer_settime(Port.LoadTimer, 0, &every, nullptr) != 0) {
        (void)::timer_delete(Port.LoadTimer);
        return;
    }
    Port.Timing = true;
#endif
}

void StopLoadLooks() {
#if TARVOLE_LOAD_TIMER
    if (Port.Timing) (void)::timer_delete(Port.LoadTimer);
    Port.Timing = false;
#endif
    Posix.Caught[SIGWINCH] = 0;
}

// A standard descriptor that is the controlling terminal, or an open of /dev/tty. A standard one
// costs no descriptor: the viewer opens its own while this one is still held, which under a
// tight limit on descriptors (ulimit -n) would be one too many.
int LoadTerminalFd() {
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
    Port.FdOwned = true;
    return fd;
}

bool IsLinuxConsole() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

}  // namespace

void AnswerDuringLoad(int sig) {
    switch (Posix.AnswerOf[static_cast<std::size_t>(sig)]) {
        case Answer::End:
            PutBack(false);  // typed keys are dropped: they were meant for the viewer
            Move(Event::End);
            EndOnReturn(sig);
            return;
        case Answer::Stop:
            StopDuringLoad();
            return;
        case Answer::Resize:
            Posix.Caught[SIGWINCH] = 0;  // the size is measured when the viewer takes the terminal
            LookDuringLoad();
            return;
        case Answer::Continue:  // stays caught until TtyOpen, whose page answers it
        case Answer::Lost:
            LookDuringLoad();
            return;
        case Answer::None:
        case Answer::Fault:
            return;
    }
}

void TtyQuiet() {
    if (HoldNow() != Free) return;
    ResetPosix();
    const int fd = LoadTerminalFd();
    if (fd < 0) return;
    // The handlers come first: a signal between the modes and them would leave the terminal
    // quiet. Started in the background the modes are not touched, but the load is watched, and
    // made quiet once it is in the foreground.
    sigset_t old;
    BlockSignals(&old);
    Posix.Fd = fd;
    InstallHandlers();
    Move(Event::Load);
    Hush();
    StartLoadLooks();
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void TtyUnquiet() {
    if (!LoadingNow(HoldNow())) return;
    sigset_t old;
    BlockSignals(&old);
    StopLoadLooks();
    PutBack(false, true);
    Move(Event::Release);
    CloseAll();
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
}

USHORT TtyOpen() {
    TtyQuiet();  // where the load was not watched, the terminal is found here
    if (!LoadingNow(HoldNow())) return ERROR_OPEN_FAILED;
    sigset_t old;
    BlockSignals(&old);
    // The viewer's descriptor is non-blocking, which a standard one must not be made: the flag
    // would reach the shell. The load's own open is already.
    const int fd =
        Port.FdOwned ? Posix.Fd : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios modes{};
    if (fd < 0 || ::isatty(fd) != 1 || ::tcgetattr(fd, &modes) != 0 || ::pipe(Posix.Pipe) != 0) {
        if (fd >= 0 && fd != Posix.Fd) ::close(fd);
        Posix.Pipe[0] = Posix.Pipe[1] = -1;
        (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
        TtyUnquiet();
        return ERROR_OPEN_FAILED;
    }
    for (const int end : Posix.Pipe) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    Posix.Fd = fd;
    Port.FdOwned = true;
    StopLoadLooks();
    // The load's last look: a foreground taken since its last tick gets the quiet back before
    // the wait below stops for it.
    LookDuringLoad();
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
    // Started in the background (tarvole FILE &): wait for fg before touching anything, the load's
    // handlers still answering. Only then are the modes the shell's for us; in the background they
    // are its own line editor's.
    if (!WaitForeground()) {
        TtyUnquiet();
        return ERROR_OPEN_FAILED;
    }
    BlockSignals(&old);
    Posix.Caught[SIGCONT] = 0;  // a continue of the load's is answered by the page drawn whole next
    // Quiet: the modes to give back are those found then, and what was typed meanwhile stays to
    // be read.
    const bool quiet = HoldNow() == Quiet;
    if (!quiet && ::tcgetattr(fd, &Posix.Saved) != 0) Posix.Saved = modes;
    EnterRawMode(!quiet);
    (void)::sigprocmask(SIG_SETMASK, &old, nullptr);
    USHORT rows = 0;
    USHORT cols = 0;
    MeasureSize(&rows, &cols);
    TtyAttach(TerminalPort{ReadKeys, Write, ClosingNow, Release, KeepExitBytes}, rows, cols,
              LocaleIsUtf8(), IsLinuxConsole());
    TtyMeasureAmbiguousWidth();
    return NO_ERROR;
}

}  // namespace sys

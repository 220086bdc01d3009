// The terminal behind the screen and keyboard services: taking it and giving it back, showing
// frames, reading keystrokes and sounding the beep. The terminal is reached only through a port
// of a few functions, so tests attach an in-memory terminal in place of /dev/tty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "system/dos.hpp"
#include "system/keys.hpp"

namespace sys {

// What a port's ReadKeys returns besides a count of bytes (> 0) or 0 for a timeout.
constexpr long READ_ENDED = -1;  // the keyboard is gone: end of file, hang-up, I/O error
constexpr long READ_AGAIN = -2;  // something else needed attention (a resize, a resume)

// A lone ESC (or ESC ESC) waits this long for the rest of a sequence; a started sequence waits
// longer, since over a slow link its bytes come in pieces, and giving up early spills them as
// keys. Both count from the first byte: bytes that trickle in do not extend the wait.
constexpr int ESC_WAIT_MS = 100;
constexpr int SEQUENCE_WAIT_MS = 1000;

// Milliseconds of the monotonic clock.
ULONG MonotonicMilliseconds();

struct TerminalPort {
    // Waits up to timeoutMs (-1: without end) for input and reads what is there into buffer.
    long (*ReadKeys)(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
    // Writes all of the bytes, or as many as the terminal takes before it fails or the frame is
    // given up; returns how many went out.
    std::size_t (*Write)(const char* bytes, std::size_t length);
    // The terminal is about to be given back for good: what is written from now on (the last
    // frame) waits for no room, so that a terminal that stopped reading cannot hold the end.
    void (*Closing)();
    // Puts the terminal's modes back and lets it go.
    void (*Release)();
    // Keeps the bytes that hand the terminal back from what it shows now, for an ending that
    // cannot encode them (a crash); called whenever they may have changed.
    void (*KeepExitBytes)(const char* bytes, std::size_t length);
};

struct TtyState {
    bool Attached;       // a terminal is taken and must be given back
    TerminalPort Port;   // how it is reached
    bool LinuxConsole;   // the beep's pitch and length can be set
    bool KeyboardEnded;  // every further keystroke is ESC
    bool PageShown;      // a frame went out: the page, not the shell's line, is on the screen
    int AnswersDue;      // questions of the ambiguous-width probe not answered yet
    ULONG WidthAskedAt;  // Clock when the last of them went out
    bool Draining;       // reading only to take an answer out before a leave: signals wait
    std::array<std::uint8_t, 2 * KEY_SEQUENCE_MAX> Pending;  // bytes read, not yet decoded
    std::size_t PendingCount;                                // how many of them
    ULONG PendingSince;  // Clock when the first pending byte came: the start of its one wait
    ULONG (*Clock)() = MonotonicMilliseconds;  // the key wait's clock; tests give their own
};

extern TtyState Tty;

// Takes the controlling terminal (/dev/tty) in raw mode. Nonzero when there is none.
[[nodiscard]] USHORT TtyOpen();

// Takes the terminal behind port, of the given size; the in-memory terminal of the tests.
void TtyAttach(const TerminalPort& port, USHORT rows, USHORT cols, bool utf8, bool linuxConsole);

// How long after the question the terminal's answer is still waited for when the viewer leaves,
// so that it reaches neither the shell nor the next program. Beyond it the terminal is taken to
// have no answer: a slow link's round trip is far shorter.
constexpr int AMBIGUOUS_ANSWER_WAIT_MS = 1000;

// Makes the next full repaint ask a UTF-8 terminal whether it draws East Asian ambiguous-width
// characters two cells wide (xterm -cjk_width, CJK set-ups): after the shell's lines are in the
// scrollback, one is written at the start of the page's row AMBIGUOUS_PROBE_ROW and the cursor's
// position asked for (CSI 6 n); the page then paints over it. Nothing waits for the answer: the
// first page is drawn narrow, and an answer of column 3 (wide) repaints it with those glyphs as
// '.'. The answer is taken out of the input wherever it comes among typed keys, which stay in
// order, and is never a key; one still due when the viewer leaves is waited for and dropped.
void TtyMeasureAmbiguousWidth();

// The terminal has a new size: forget what it shows and repaint to fit at the next present.
void TtyResize(USHORT rows, USHORT cols);

// Writes the frame that brings the terminal up to the screen, if anything changed.
void TtyPresent();

// Presents the last frame and writes the bytes that hand the terminal back (colours, autowrap, the
// cursor below the page); the terminal stays attached, so a suspend can come back to it.
void TtyLeave();
// Takes the terminal again after someone else had it, at its size now: the entry bytes and a full
// repaint. After a leave of ours the shell's lines are first scrolled into the scrollback
// (scrollFirst); after a stop we did not ask for, the page is repainted in place.
void TtyReenter(USHORT rows, USHORT cols, bool scrollFirst);

// Leaves the terminal and releases it. Does nothing when not attached.
void TtyClose();

// Waits for one keystroke and fills *key. Once the keyboard has ended every call gives ESC, so
// the viewer ends as on ESC and never spins. The frame is presented before waiting. When the
// terminal's answer changes the widths it draws in, a record of no key (character and scan code 0)
// comes back at once, so that the caller can lay its text out again for them.
USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT handle);

// Sounds the terminal's bell; on the Linux console at the frequency and for the duration given.
USHORT DosBeep(USHORT frequency, USHORT duration);

// The screen's code pages: the PC's, where bytes show as their glyphs and text cells as their
// bytes, and UTF-8, where text cells show their characters.
constexpr USHORT CODE_PAGE_437 = 437;
constexpr USHORT CODE_PAGE_UTF8 = 1208;

// *codePage receives the code page the terminal shows the screen in: CODE_PAGE_UTF8 when it
// takes UTF-8, else CODE_PAGE_437.
USHORT VioGetCp(USHORT reserved, USHORT* codePage, USHORT handle);

}  // namespace sys

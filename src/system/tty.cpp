// The terminal's lifecycle, the present of frames, the key wait and the beep, over a port.
#include "system/tty.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "system/render.hpp"
#include "system/vio.hpp"

namespace sys {

TtyState Tty;

namespace {

// Puts the keypad in numeric mode (DECKPNM): a terminal left in application mode by an earlier
// program sends the keypad's PgUp and PgDn as SS3 y and SS3 s, which are no keys here. It is the
// mode a shell expects, so it stays on at exit.
constexpr char KEYPAD_NUMERIC[] = "\x1b>";

// A crash can come in the middle of a frame: its synchronized output is ended first.
constexpr char END_OF_FRAME[] = "\x1b[?2026l";

// Before the first frame the screen is still the shell's, the cursor on its line: only the
// modes are given back, nothing moves or erases.
constexpr char MODES_BACK[] = "\x1b[?7h";

// Hands the port the exit bytes for the terminal's size now, which is all they depend on, for an
// ending that cannot encode them. Kept whenever the size is set, so no frame pays for it.
void KeepExitBytes() {
    constexpr std::size_t END = sizeof END_OF_FRAME - 1;
    char bytes[END + EXIT_BYTES_MAX];
    std::memcpy(bytes, END_OF_FRAME, END);
    std::size_t length = END;
    if (Tty.PageShown) {
        length += ExitBytes(Terminal.Rows, Terminal.Cols, bytes + END);
    } else {
        std::memcpy(bytes + END, MODES_BACK, sizeof MODES_BACK - 1);
        length += sizeof MODES_BACK - 1;
    }
    Tty.Port.KeepExitBytes(bytes, length);
}

// Writes what is encoded; returns how much of it the terminal took.
std::size_t Flush() {
    std::size_t written = 0;
    if (!Terminal.Out.empty()) {
        written = Tty.Port.Write(Terminal.Out.data(), Terminal.Out.size());
        Terminal.Out.clear();
    }
    return written;
}

void Enter() {
    EncodeEntry();
    Terminal.Out += KEYPAD_NUMERIC;
    Flush();
}

// Hands out the key decoded from the first used pending bytes. What is left begins the next key,
// whose wait starts now: its bytes have all come by now.
USHORT Deliver(std::size_t used, KBDKEYINFO* key) {
    std::memmove(Tty.Pending.data(), Tty.Pending.data() + used, Tty.PendingCount - used);
    Tty.PendingCount -= used;
    key->time = Tty.Clock();
    if (Tty.PendingCount > 0) Tty.PendingSince = key->time;
    return NO_ERROR;
}

// How long the pending bytes may still wait for the rest of their sequence (0: the time is up).
int WaitLeft() {
    const bool onlyEsc = std::all_of(Tty.Pending.data(), Tty.Pending.data() + Tty.PendingCount,
                                     [](std::uint8_t b) { return b == KEY_ESC; });
    const auto limit = static_cast<ULONG>(onlyEsc ? ESC_WAIT_MS : SEQUENCE_WAIT_MS);
    const ULONG waited = Tty.Clock() - Tty.PendingSince;
    return waited >= limit ? 0 : static_cast<int>(limit - waited);
}

// Takes the probe's answer, a cursor position report of its row (CSI row ; col R), out of the
// pending bytes wherever it is among them; *col receives its column. False while there is none
// whole.
bool TakePositionReport(int* col) {
    std::uint8_t* bytes = Tty.Pending.data();
    const std::size_t count = Tty.PendingCount;
    for (std::size_t at = 0; at + 1 < count; ++at) {
        if (bytes[at] != KEY_ESC || bytes[at + 1] != '[') continue;
        std::size_t i = at + 2;
        int numbers[2] = {-1, -1};
        int which = 0;
        for (; i < count && which < 2; ++i) {
            const std::uint8_t c = bytes[i];
            if (c >= '0' && c <= '9') {
                const int so = numbers[which] < 0 ? 0 : numbers[which];
                numbers[which] = so > 9999 ? so : so * 10 + (c - '0');
            } else if (c == ';' && which == 0 && numbers[0] >= 0) {
                which = 1;
            } else {
                break;
            }
        }
        if (i < count && bytes[i] == 'R' && which == 1 && numbers[1] >= 0 &&
            numbers[0] == AMBIGUOUS_PROBE_ROW + 1) {
            *col = numbers[1];
            std::memmove(bytes + at, bytes + i + 1, count - i - 1);
            Tty.PendingCount -= i + 1 - at;
            return true;
        }
    }
    return false;
}

// Takes what answers of the probe the pending bytes hold. Written from the first column, a
// character drawn two cells wide leaves the cursor in the third: the page is then drawn again with
// those glyphs as '.', in place. True when the widths changed.
bool TakeWidthAnswers() {
    int col = 0;
    bool changed = false;
    while (Tty.AnswersDue > 0 && TakePositionReport(&col)) {
        --Tty.AnswersDue;
        const bool wide = col == 3;
        if (wide != Terminal.AmbiguousWide) {
            Terminal.AmbiguousWide = wide;
            Terminal.FrontValid = false;
            changed = true;
        }
    }
    return changed;
}

// Before a leave: an answer still due is read and dropped while the terminal is raw, so that it
// reaches neither the shell nor the program after; keys typed meanwhile stay pending. When the
// terminal is given back for good they are dropped where they fill the buffer, as they would be
// with it.
void DrainWidthAnswers(bool forGood) {
    Tty.Draining = true;
    for (;;) {
        TakeWidthAnswers();
        if (Tty.AnswersDue == 0) break;
        // Past the time, what has come already is still taken.
        const ULONG waited = Tty.Clock() - Tty.WidthAskedAt;
        const int left = waited >= static_cast<ULONG>(AMBIGUOUS_ANSWER_WAIT_MS)
                             ? 0
                             : AMBIGUOUS_ANSWER_WAIT_MS - static_cast<int>(waited);
        if (Tty.PendingCount == Tty.Pending.size()) {
            if (!forGood) break;
            // The answer's start may be in the last bytes: they stay.
            const std::size_t keep = KEY_SEQUENCE_MAX;
            std::memmove(Tty.Pending.data(), Tty.Pending.data() + Tty.PendingCount - keep, keep);
            Tty.PendingCount = keep;
        }
        const long n = Tty.Port.ReadKeys(Tty.Pending.data() + Tty.PendingCount,
                                         Tty.Pending.size() - Tty.PendingCount, left);
        if (n > 0) {
            if (Tty.PendingCount == 0) Tty.PendingSince = Tty.Clock();
            Tty.PendingCount += static_cast<std::size_t>(n);
        } else if (n != READ_AGAIN || left == 0) {
            break;  // no answer in time, or no keyboard
        }
    }
    Tty.Draining = false;
}

// Presents the last frame and writes the bytes that hand the terminal back.
void Leave(bool forGood) {
    if (Tty.PageShown) {
        EncodeFrame();
        EncodeExit();
    } else {
        Terminal.Out += MODES_BACK;
    }
    Flush();
    DrainWidthAnswers(forGood);
}

}  // namespace

void TtyMeasureAmbiguousWidth() {
    if (Tty.Attached && Terminal.Utf8) Terminal.AskWidth = true;
}

ULONG MonotonicMilliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TtyAttach(const TerminalPort& port, USHORT rows, USHORT cols, bool utf8, bool linuxConsole) {
    Tty.Attached = true;
    Tty.Port = port;
    Tty.LinuxConsole = linuxConsole;
    Tty.KeyboardEnded = false;
    Tty.PageShown = false;
    Tty.AnswersDue = 0;
    Tty.Draining = false;
    Tty.PendingCount = 0;
    ResetScreen();
    ResetTerminal(rows, cols, utf8);
    KeepExitBytes();
    Enter();
}

void TtyResize(USHORT rows, USHORT cols) {
    Terminal.Rows = rows;
    Terminal.Cols = cols;
    Terminal.FrontValid = false;
    Terminal.NoticeShown = false;
    Terminal.CursorRow = -1;
    Terminal.CursorCol = -1;
    if (Tty.Attached) KeepExitBytes();
}

void TtyPresent() {
    if (!Tty.Attached) return;
    const bool asking = Terminal.AskWidth;
    EncodeFrame();
    const std::size_t question = asking ? Terminal.Out.find(AMBIGUOUS_PROBE) : std::string::npos;
    const std::size_t written = Flush();
    const bool first = !Tty.PageShown && written > 0;
    if (question != std::string::npos) {
        if (written >= question + AMBIGUOUS_PROBE.size()) {
            ++Tty.AnswersDue;
            Tty.WidthAskedAt = Tty.Clock();
        } else {
            Terminal.AskWidth = true;  // the frame was given up before it: asked at the repaint
        }
    }
    if (first) {
        Tty.PageShown = true;
        KeepExitBytes();
    }
}

void TtyLeave() {
    if (Tty.Attached) Leave(false);
}

void TtyReenter(USHORT rows, USHORT cols, bool scrollFirst) {
    if (!Tty.Attached) return;
    TtyResize(rows, cols);
    Terminal.ScrollFirst = scrollFirst;
    Terminal.Attribute = -1;
    Enter();
}

void TtyClose() {
    if (!Tty.Attached) return;
    Tty.Port.Closing();
    Leave(true);
    Tty.Attached = false;
    Tty.Port.Release();
}

USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT handle) {
    (void)wait;  // always waits
    (void)handle;
    for (;;) {
        if (Tty.KeyboardEnded || !Tty.Attached) {
            *key = KBDKEYINFO{KEY_ESC, SCAN_ESC, 0x40, 0, 0, Tty.Clock()};
            return NO_ERROR;
        }
        if (TakeWidthAnswers()) {
            // A record of no key: the caller lays out again what depends on the widths (the
            // header's name) before the page is painted anew.
            *key = KBDKEYINFO{0, 0, 0, 0, 0, Tty.Clock()};
            return NO_ERROR;
        }
        if (Tty.PendingCount > 0) {
            const std::size_t used = DecodeKey(Tty.Pending.data(), Tty.PendingCount, true, key);
            if (used > 0) return Deliver(used, key);
        }
        TtyPresent();
        // With the time up the read only takes what has already come, then the bytes are
        // decided on as they stand.
        const int timeout = Tty.PendingCount == 0 ? -1 : WaitLeft();
        const long n = Tty.Port.ReadKeys(Tty.Pending.data() + Tty.PendingCount,
                                         Tty.Pending.size() - Tty.PendingCount, timeout);
        if (n > 0) {
            if (Tty.PendingCount == 0) Tty.PendingSince = Tty.Clock();
            Tty.PendingCount += static_cast<std::size_t>(n);
        } else if (n == 0 && Tty.PendingCount > 0) {
            // Nothing more came in time: what there is is complete as it stands.
            return Deliver(DecodeKey(Tty.Pending.data(), Tty.PendingCount, false, key), key);
        } else if (n == READ_ENDED) {
            Tty.KeyboardEnded = true;
        }
        // READ_AGAIN (a signal was seen to): wait on, for what is left of the same deadline.
    }
}

USHORT DosBeep(USHORT frequency, USHORT duration) {
    if (!Tty.Attached) return NO_ERROR;
    TtyPresent();
    std::string& out = Terminal.Out;
    if (Tty.LinuxConsole) {
        // The console keeps pitch and length per console and cannot report them: set ours for
        // this beep, then put the defaults back.
        out += "\x1b[10;";
        AppendDecimal(out, frequency);
        out += "]\x1b[11;";
        AppendDecimal(out, duration);
        out += "]\a\x1b[10]\x1b[11]";
    } else {
        out += '\a';
    }
    Flush();
    return NO_ERROR;
}

USHORT VioGetCp(USHORT reserved, USHORT* codePage, USHORT handle) {
    (void)reserved;
    (void)handle;
    *codePage = Terminal.Utf8 ? CODE_PAGE_UTF8 : CODE_PAGE_437;
    return NO_ERROR;
}

}  // namespace sys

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

// Hands the port the exit bytes for the terminal's size now, which is all they depend on, for an
// ending that cannot encode them. Kept whenever the size is set, so no frame pays for it.
void KeepExitBytes() {
    constexpr std::size_t END = sizeof END_OF_FRAME - 1;
    char bytes[END + EXIT_BYTES_MAX];
    std::memcpy(bytes, END_OF_FRAME, END);
    const std::size_t length = END + ExitBytes(Terminal.Rows, Terminal.Cols, bytes + END);
    Tty.Port.KeepExitBytes(bytes, length);
}

void Flush() {
    if (!Terminal.Out.empty()) {
        Tty.Port.Write(Terminal.Out.data(), Terminal.Out.size());
        Terminal.Out.clear();
    }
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

// The probe's character: a box-drawing line, ambiguous width like the glyphs it stands for.
constexpr char AMBIGUOUS_PROBE[] = "\r\xE2\x94\x82\x1b[6n";
// Back to the row's start, the probe's character erased in the terminal's own colours.
constexpr char AMBIGUOUS_PROBE_END[] = "\r\x1b[0m\x1b[K";

// Takes a cursor position report (CSI row ; col R) out of the pending bytes; *col receives its
// column. False while there is none whole.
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
        if (i < count && bytes[i] == 'R' && which == 1 && numbers[1] >= 0) {
            *col = numbers[1];
            std::memmove(bytes + at, bytes + i + 1, count - i - 1);
            Tty.PendingCount -= i + 1 - at;
            return true;
        }
    }
    return false;
}

}  // namespace

void TtyMeasureAmbiguousWidth() {
    if (!Tty.Attached || !Terminal.Utf8) return;
    Terminal.Out += AMBIGUOUS_PROBE;
    Flush();
    const ULONG start = Tty.Clock();
    int col = 0;
    while (!TakePositionReport(&col) && Tty.PendingCount < Tty.Pending.size()) {
        const ULONG waited = Tty.Clock() - start;
        if (waited >= static_cast<ULONG>(AMBIGUOUS_PROBE_WAIT_MS)) break;
        const long n = Tty.Port.ReadKeys(Tty.Pending.data() + Tty.PendingCount,
                                         Tty.Pending.size() - Tty.PendingCount,
                                         AMBIGUOUS_PROBE_WAIT_MS - static_cast<int>(waited));
        if (n > 0) {
            if (Tty.PendingCount == 0) Tty.PendingSince = Tty.Clock();
            Tty.PendingCount += static_cast<std::size_t>(n);
        } else if (n == 0 || n == READ_ENDED) {
            break;  // no answer in time, or no keyboard: narrow, as most terminals draw them
        }
    }
    // Written from the first column, a character drawn two cells wide leaves the cursor in the
    // third.
    Terminal.AmbiguousWide = col == 3;
    Terminal.Out += AMBIGUOUS_PROBE_END;
    Terminal.Attribute = -1;
    Flush();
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
    Tty.Closing = false;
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
    EncodeFrame();
    Flush();
}

void TtyLeave() {
    if (!Tty.Attached) return;
    EncodeFrame();
    EncodeExit();
    Flush();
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
    Tty.Closing = true;
    TtyLeave();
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

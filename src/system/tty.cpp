// The terminal's lifecycle, the present of frames, the key wait and the beep, over a port.
#include "system/tty.hpp"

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

// Hands the port the exit bytes for the terminal as it is known now, encoded as a leave would
// encode them but without changing what is known: the known state is set aside (its pending
// output moved out of the way, so the copy allocates nothing) and put back afterwards.
void KeepExitBytes() {
    TerminalState& t = Terminal;
    std::string pending;
    pending.swap(t.Out);
    const TerminalState known = t;
    t.Out.swap(pending);
    const std::size_t start = t.Out.size();
    t.Out += END_OF_FRAME;
    EncodeExit();
    Tty.Port.KeepExitBytes(t.Out.data() + start, t.Out.size() - start);
    t.Out.resize(start);
    pending.swap(t.Out);
    t = known;
    t.Out.swap(pending);
}

void Flush() {
    if (!Terminal.Out.empty()) {
        KeepExitBytes();  // before the write, which a crash may interrupt
        Tty.Port.Write(Terminal.Out.data(), Terminal.Out.size());
        Terminal.Out.clear();
    }
}

void Enter() {
    EncodeEntry();
    Terminal.Out += KEYPAD_NUMERIC;
    Flush();
}

ULONG Milliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Consume(std::size_t used) {
    std::memmove(Tty.Pending.data(), Tty.Pending.data() + used, Tty.PendingCount - used);
    Tty.PendingCount -= used;
}

}  // namespace

void TtyAttach(const TerminalPort& port, USHORT rows, USHORT cols, bool utf8, bool linuxConsole) {
    Tty.Attached = true;
    Tty.Port = port;
    Tty.LinuxConsole = linuxConsole;
    Tty.KeyboardEnded = false;
    Tty.PendingCount = 0;
    ResetScreen();
    ResetTerminal(rows, cols, utf8);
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
    TtyLeave();
    Tty.Attached = false;
    Tty.Port.Release();
}

USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT handle) {
    (void)wait;  // always waits
    (void)handle;
    for (;;) {
        if (Tty.KeyboardEnded || !Tty.Attached) {
            *key = KBDKEYINFO{KEY_ESC, SCAN_ESC, 0x40, 0, 0, Milliseconds()};
            return NO_ERROR;
        }
        if (Tty.PendingCount > 0) {
            const std::size_t used = DecodeKey(Tty.Pending.data(), Tty.PendingCount, true, key);
            if (used > 0) {
                Consume(used);
                key->time = Milliseconds();
                return NO_ERROR;
            }
        }
        TtyPresent();
        const bool loneEsc = Tty.PendingCount == 1 && Tty.Pending[0] == KEY_ESC;
        const int timeout = Tty.PendingCount == 0 ? -1 : loneEsc ? ESC_WAIT_MS : SEQUENCE_WAIT_MS;
        const long n = Tty.Port.ReadKeys(Tty.Pending.data() + Tty.PendingCount,
                                         Tty.Pending.size() - Tty.PendingCount, timeout);
        if (n > 0) {
            Tty.PendingCount += static_cast<std::size_t>(n);
        } else if (n == 0 && Tty.PendingCount > 0) {
            // Nothing more came in time: what there is is complete as it stands.
            const std::size_t used = DecodeKey(Tty.Pending.data(), Tty.PendingCount, false, key);
            Consume(used);
            key->time = Milliseconds();
            return NO_ERROR;
        } else if (n == READ_ENDED) {
            Tty.KeyboardEnded = true;
        }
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

}  // namespace sys

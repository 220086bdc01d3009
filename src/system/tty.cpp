// The terminal's lifecycle, the present of frames, the key wait and the beep, over a port.
#include "system/tty.hpp"

#include <chrono>
#include <cstring>

#include "system/render.hpp"
#include "system/vio.hpp"

namespace sys {

TtyState Tty;

namespace {

void Flush() {
    if (!Terminal.Out.empty()) {
        Tty.Port.Write(Terminal.Out.data(), Terminal.Out.size());
        Terminal.Out.clear();
    }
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
    EncodeEntry();
    Flush();
}

void TtyResize(USHORT rows, USHORT cols) {
    Terminal.Rows = rows;
    Terminal.Cols = cols;
    Terminal.FrontValid = false;
    Terminal.NoticeShown = false;
    Terminal.CursorRow = -1;
    Terminal.CursorCol = -1;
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

void TtyReenter(USHORT rows, USHORT cols) {
    if (!Tty.Attached) return;
    TtyResize(rows, cols);
    // Whatever the shell printed meanwhile goes to the scrollback, like the first screen did.
    Terminal.ScrollFirst = true;
    Terminal.Attribute = -1;
    EncodeEntry();
    Flush();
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

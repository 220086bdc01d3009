// The Windows console behind the screen, keyboard and beep services: the program's cells go to
// the console's screen buffer through the cell API (one WriteConsoleOutputW a frame), keys come
// as input records decided on their virtual-key codes, and the console's modes, cursor and
// colours are put back on every way out. The services themselves are declared in tty.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "system/keys.hpp"
#include "system/vio.hpp"
#include "system/win32/win32.hpp"

namespace sys {

// The exit code of a program ended by Ctrl+C or Ctrl+Break, as Windows' own handler leaves it.
constexpr DWORD CTRL_C_EXIT_CODE = 0xC000013Au;

// Writes text to the console: WriteConsoleW, or a test's stand-in that hears the bell.
using WriteTextFunction = BOOL(WINAPI*)(HANDLE output, const void* text, DWORD length,
                                        LPDWORD written, LPVOID reserved);

// Writes a rectangle of cells: WriteConsoleOutputW, or a test's stand-in that fails as older
// Windows does when one call holds more cells than its console heap.
using WriteOutputFunction = BOOL(WINAPI*)(HANDLE output, const CHAR_INFO* cells, COORD size,
                                          COORD from, PSMALL_RECT region);

struct ConsoleState {
    bool ModesTaken;                  // the modes were changed and must be given back
    HANDLE Input;                     // CONIN$: keys and size changes
    HANDLE Output;                    // CONOUT$: the active screen buffer
    DWORD SavedInputMode;             // the input mode to give back
    DWORD SavedOutputMode;            // the output mode to give back
    bool Attached;                    // the console is taken for the page and must be given back
    CONSOLE_CURSOR_INFO SavedCursor;  // the cursor's size and visibility to give back
    WORD SavedAttributes;             // the console's colours: the end erases to them
    SMALL_RECT Window;                // the visible part of the buffer; the page at its top left
    COORD BufferSize;                 // the whole screen buffer, scrollback included
    bool FrontValid;                  // Front is what the console shows; false: repaint it all
    bool NoticeShown;                 // the too-small notice is on the console
    std::array<Cell, SCREEN_CELLS> Front;          // the console's copy of Screen.Cells
    std::array<char32_t, SCREEN_CELLS> FrontText;  // and of Screen.Text, for its TEXT_CELLs
    std::vector<CHAR_INFO> Frame;               // the window's cells for the next write, row-major
    KBDKEYINFO RepeatKey;                       // a held key's record counts several times:
    WORD RepeatsLeft;                           // this key, this many more times,
    std::array<Cell, SCREEN_CELLS> RepeatFrom;  // while the screen changes from this
    bool KeyboardEnded;                         // the input failed: every further key is ESC
    WriteTextFunction WriteText;                // how line feeds and the bell reach the console
    WriteOutputFunction WriteOutput;            // how a frame's rectangle reaches the console
};

extern ConsoleState Console;

// Back to a console not taken, with Windows' own WriteConsoleW and WriteConsoleOutputW. Does not
// give a taken console back.
void ResetConsole();

// The keystroke a key-down record stands for, as the keyboard service reports it: PgUp and PgDn
// (with Shift too) and ESC by their virtual-key codes, other keys by their character and scan
// codes. False for what is no keystroke: key-up records and the shift keys on their own.
bool KeyOfRecord(const KEY_EVENT_RECORD& record, KBDKEYINFO* key);

// True for Ctrl+C as a key record (the console's processed input is off).
bool IsCtrlC(const KEY_EVENT_RECORD& record);

// The console's control handler: Ctrl+C, Ctrl+Break and the closing of the console give the
// console back, if it was taken, and end the process with CTRL_C_EXIT_CODE; other events are not
// its business.
BOOL WINAPI OnConsoleControl(DWORD event);

// Installs OnConsoleControl for the rest of the process. Called first thing by wmain, so that an
// interrupt during the open or the load ends the run as interrupted, never as a success.
void TakeInterrupts();

// The name of a pipe that stands for a Cygwin or MSYS pty (\\msys-HASH-ptyN-from-master,
// \\cygwin-HASH-ptyN-to-master): what mintty without a pseudo console gives a native program
// for its standard input and output, with a hidden console that nobody sees or types into.
bool IsPtyPipeName(std::wstring_view name);

// Standard input or output is such a pipe: TtyOpen then fails, and the program says there is no
// terminal rather than draw on a console nobody sees.
bool OnAPtyPipe();

// Takes the console's modes for the whole run, when there is a console: processed output on, VT
// input off, processed input on, and the crash's handlers (a fault, abort, std::terminate) set
// to give the console back. Called by wmain right after TakeInterrupts; every way out gives the
// modes back as they were. TtyOpen takes them itself when they are not taken yet.
void TakeConsoleModes();

// The rows of a frame's rectangle written in one call when the whole does not go in one: bands
// of at most this many cells (and at least one row).
constexpr int BAND_CELLS = 4096;

// What the console shows for the screen's cell at: a byte as its code page 437 glyph, a text cell
// as its character, a two-cell character as the console's pair of a leading and a trailing half
// (COMMON_LVB_LEADING_BYTE, COMMON_LVB_TRAILING_BYTE). A character that one UTF-16 unit cannot
// hold shows as '?'. The attribute is the cell's.
CHAR_INFO ConsoleCellAt(std::size_t at);

// The console's size as the program sees it: the window, which is the part of the buffer shown.
USHORT ConsoleRows();
USHORT ConsoleCols();

}  // namespace sys

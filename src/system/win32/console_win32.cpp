// The Windows console: taking it and giving it back, frames through the cell API, keys from
// input records, the bell, the control handler that gives the console back when Ctrl+Break or
// the closing of its window ends the program, and the filter that gives it back on a crash.
#include "system/win32/console_win32.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "system/cp437.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"

namespace sys {

ConsoleState Console;

namespace {

// The control handler runs on a thread of its own: it and the program's thread take turns at the
// console, so a frame is never cut by the handler's restore.
std::mutex ConsoleLock;

constexpr Cell OUTSIDE_CELL{' ', OUTSIDE_ATTRIBUTE};

// Only key records and size changes are wanted: no mouse, and processed input off so that Ctrl+C
// is a key. Quick edit and insert mode are the user's settings and stay as they were.
constexpr DWORD USER_INPUT_FLAGS = ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;

int WindowRows() {
    return Console.Window.Bottom - Console.Window.Top + 1;
}

int WindowCols() {
    return Console.Window.Right - Console.Window.Left + 1;
}

bool Fits() {
    return WindowRows() >= SCREEN_ROWS && WindowCols() >= SCREEN_COLS;
}

// The crash filter that was there before ours, which ours hands the crash on to.
LPTOP_LEVEL_EXCEPTION_FILTER EarlierFilter = nullptr;
bool CrashHandlersSet = false;

void MeasureFrom(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    Console.Window = info.srWindow;
    Console.BufferSize = info.dwSize;
    Console.FrontValid = false;
    Console.NoticeShown = false;
    Console.Frame.assign(
        static_cast<std::size_t>(WindowRows()) * static_cast<std::size_t>(WindowCols()),
        CHAR_INFO{});
}

void Measure() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(Console.Output, &info) != 0) MeasureFrom(info);
}

// A window of the new size moved back to the page's top left, as far as the buffer allows.
void BringBackResized(CONSOLE_SCREEN_BUFFER_INFO* info) {
    const SMALL_RECT& now = info->srWindow;
    const int rows = now.Bottom - now.Top + 1;
    const int cols = now.Right - now.Left + 1;
    const auto top =
        static_cast<SHORT>(std::max(0, std::min<int>(Console.Window.Top, info->dwSize.Y - rows)));
    const auto left =
        static_cast<SHORT>(std::max(0, std::min<int>(Console.Window.Left, info->dwSize.X - cols)));
    if (top == now.Top && left == now.Left) return;
    const SMALL_RECT back{left, top, static_cast<SHORT>(left + cols - 1),
                          static_cast<SHORT>(top + rows - 1)};
    if (SetConsoleWindowInfo(Console.Output, TRUE, &back) != 0) {
        (void)GetConsoleScreenBufferInfo(Console.Output, info);
    }
}

// Looks at the window before a frame, since no record can be trusted to tell: older consoles send
// none when only the window changes size, newer ones send one when it merely scrolls. A new size
// is brought back to the page first, then measured and repainted, page or notice: measured where
// it was scrolled to, the page would be painted over the scrollback there and the next key would
// not go back. A window scrolled away from the page does not take the page along either: the page
// stays where it was drawn, and the frame after a keystroke (bringBack) brings the window back
// to it. False when the window is away and stays away: nothing is drawn, and the cursor, which
// the console would follow, is not moved.
bool FollowWindow(bool bringBack) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(Console.Output, &info) == 0) return true;  // as last measured
    const SMALL_RECT& now = info.srWindow;
    const bool sameSize = now.Bottom - now.Top == Console.Window.Bottom - Console.Window.Top &&
                          now.Right - now.Left == Console.Window.Right - Console.Window.Left;
    const bool pageInBuffer =
        Console.Window.Bottom < info.dwSize.Y && Console.Window.Right < info.dwSize.X;
    if (!sameSize || !pageInBuffer) {
        BringBackResized(&info);
        MeasureFrom(info);
        return true;
    }
    Console.BufferSize = info.dwSize;
    if (now.Top == Console.Window.Top && now.Left == Console.Window.Left) return true;
    if (!bringBack) return false;
    if (SetConsoleWindowInfo(Console.Output, TRUE, &Console.Window) == 0) MeasureFrom(info);
    return true;
}

// A cell of the program's own (the surround, the notice): a byte.
CHAR_INFO CharInfoOf(const Cell& cell) {
    CHAR_INFO c{};
    c.Char.UnicodeChar = static_cast<wchar_t>(CP437[cell.Char]);
    c.Attributes = cell.Attribute;  // the PC's nibbles are the console's, in the same order
    return c;
}

bool OneUnit(char32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c <= 0xFFFF);
}

// The console's cell for cell at of a grid and its text: see ConsoleCellAt.
CHAR_INFO CellOf(const std::array<Cell, SCREEN_CELLS>& cells,
                 const std::array<char32_t, SCREEN_CELLS>& text, std::size_t at) {
    const Cell& cell = cells[at];
    CHAR_INFO c = CharInfoOf(cell);
    const bool firstColumn = at % SCREEN_COLS == 0;
    const bool lastColumn = at % SCREEN_COLS == SCREEN_COLS - 1;
    if (cell.Kind == TEXT_CELL) {
        const char32_t ch = text[at];
        c.Char.UnicodeChar = OneUnit(ch) ? static_cast<wchar_t>(ch) : L'?';
        if (OneUnit(ch) && !lastColumn && cells[at + 1].Kind == HALF_CELL) {
            c.Attributes |= COMMON_LVB_LEADING_BYTE;
        }
    } else if (cell.Kind == HALF_CELL && !firstColumn && cells[at - 1].Kind == TEXT_CELL &&
               OneUnit(text[at - 1])) {
        c.Char.UnicodeChar = static_cast<wchar_t>(text[at - 1]);
        c.Attributes |= COMMON_LVB_TRAILING_BYTE;
    }
    return c;
}

// The screen's cell at differs from what the console shows.
bool Changed(std::size_t at) {
    const Cell& cell = Screen.Cells[at];
    return cell != Console.Front[at] ||
           (cell.Kind == TEXT_CELL && Screen.Text[at] != Console.FrontText[at]);
}

CHAR_INFO& FrameAt(int row, int col) {
    return Console.Frame[static_cast<std::size_t>(row) * static_cast<std::size_t>(WindowCols()) +
                         static_cast<std::size_t>(col)];
}

// Writes the frame's rectangle [top, bottom] x [left, right], in window cells, in one call.
bool WriteRectangle(int top, int left, int bottom, int right) {
    SMALL_RECT region{static_cast<SHORT>(Console.Window.Left + left),
                      static_cast<SHORT>(Console.Window.Top + top),
                      static_cast<SHORT>(Console.Window.Left + right),
                      static_cast<SHORT>(Console.Window.Top + bottom)};
    return Console.WriteOutput(
               Console.Output, Console.Frame.data(),
               COORD{static_cast<SHORT>(WindowCols()), static_cast<SHORT>(WindowRows())},
               COORD{static_cast<SHORT>(left), static_cast<SHORT>(top)}, &region) != 0;
}

// Writes the frame's rectangle, in one call if it goes, else in bands of rows, else row by row:
// older Windows gave console calls a heap of 64 KB a process, so a large window's cells may not
// go in one. False when some row did not go at all: what the console shows is then not known.
bool WriteFrame(int top, int left, int bottom, int right) {
    if (WriteRectangle(top, left, bottom, right)) return true;
    const int band = std::max(1, BAND_CELLS / (right - left + 1));
    bool whole = true;
    for (int first = top; first <= bottom; first += band) {
        const int last = std::min(bottom, first + band - 1);
        if (WriteRectangle(first, left, last, right)) continue;
        for (int r = first; r <= last; ++r)
            whole = WriteRectangle(r, left, r, right) && whole;
    }
    return whole;
}

void Park(int row, int col) {
    SetConsoleCursorPosition(Console.Output, COORD{static_cast<SHORT>(Console.Window.Left + col),
                                                   static_cast<SHORT>(Console.Window.Top + row)});
}

void PaintEverything() {
    for (int r = 0; r < WindowRows(); ++r) {
        for (int c = 0; c < WindowCols(); ++c) {
            const bool inside = r < SCREEN_ROWS && c < SCREEN_COLS;
            FrameAt(r, c) = inside ? CellOf(Screen.Cells, Screen.Text, CellIndex(r, c))
                                   : CharInfoOf(OUTSIDE_CELL);
        }
    }
    Console.Front = Screen.Cells;
    Console.FrontText = Screen.Text;
    Console.FrontValid = WriteFrame(0, 0, WindowRows() - 1, WindowCols() - 1);
}

void PaintNotice() {
    char notice[NOTICE_MAX];
    const auto length = static_cast<int>(
        SizeNotice(static_cast<USHORT>(WindowRows()), static_cast<USHORT>(WindowCols()), notice));
    const int noticeRow = WindowRows() / 2;
    const int noticeCol = (WindowCols() - length) / 2;
    for (int r = 0; r < WindowRows(); ++r) {
        for (int c = 0; c < WindowCols(); ++c) {
            Cell cell = OUTSIDE_CELL;
            const int k = c - noticeCol;
            if (r == noticeRow && k >= 0 && k < length) {
                cell.Char = static_cast<std::uint8_t>(notice[static_cast<std::size_t>(k)]);
            }
            FrameAt(r, c) = CharInfoOf(cell);
        }
    }
    Console.NoticeShown = WriteFrame(0, 0, WindowRows() - 1, WindowCols() - 1);
}

// One write of the rectangle around every cell that changed since the last frame. A changed
// half of a two-cell character brings the other half along: the console keeps them as a pair.
void PaintChanges() {
    int top = SCREEN_ROWS;
    int bottom = -1;
    int left = SCREEN_COLS;
    int right = -1;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            const auto at = CellIndex(r, c);
            if (!Changed(at)) continue;
            const bool halfBefore = Screen.Cells[at].Kind == HALF_CELL && c > 0;
            const bool halfAfter = c + 1 < SCREEN_COLS && Screen.Cells[at + 1].Kind == HALF_CELL;
            top = std::min(top, r);
            bottom = r;
            left = std::min(left, halfBefore ? c - 1 : c);
            right = std::max(right, halfAfter ? c + 1 : c);
        }
    }
    if (bottom < 0) return;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            FrameAt(r, c) = CellOf(Screen.Cells, Screen.Text, CellIndex(r, c));
    }
    Console.Front = Screen.Cells;
    Console.FrontText = Screen.Text;
    if (!WriteFrame(top, left, bottom, right)) Console.FrontValid = false;
}

// Shows the screen; bringBack: after a key, when a window scrolled away comes back to the page.
void PresentLocked(bool bringBack) {
    if (!Console.Attached) return;
    if (!FollowWindow(bringBack) || Console.Frame.empty()) return;
    if (!Fits()) {
        if (Console.NoticeShown) return;
        PaintNotice();
        Park(0, WindowCols() - 1);  // a corner that never holds text
        return;
    }
    if (Console.FrontValid) {
        PaintChanges();
    } else {
        PaintEverything();
    }
    Park(0, SCREEN_COLS - 1);  // the header's last blank
}

// Pushes what the window showed up into the scrollback, as a terminal program does on entry:
// line feeds on the window's last row scroll it out of sight (and into a terminal's history
// behind a pseudo console) instead of painting over it.
void ScrollIntoScrollback() {
    Park(WindowRows() - 1, 0);
    const std::wstring feeds(static_cast<std::size_t>(WindowRows()), L'\n');
    DWORD n = 0;
    Console.WriteText(Console.Output, feeds.data(), static_cast<DWORD>(feeds.size()), &n, nullptr);
}

// The cursor where the end leaves it: below the page, a line feed making the row when the buffer
// has none; at the window's top left when no page was shown. Neither allocates nor locks, for the
// crash's handlers.
void ParkAtTheEnd(bool page) {
    if (!page) {
        Park(0, 0);
    } else if (Console.Window.Top + SCREEN_ROWS < Console.BufferSize.Y) {
        Park(SCREEN_ROWS, 0);
    } else {
        SetConsoleCursorPosition(
            Console.Output,
            COORD{Console.Window.Left, static_cast<SHORT>(Console.BufferSize.Y - 1)});
        DWORD n = 0;
        Console.WriteText(Console.Output, L"\n", 1, &n, nullptr);
    }
}

// The end: the page stays as the console shows it, every other cell of the window takes the
// console's own colours, and the cursor goes below the page, a line feed making the row where
// there is none. Only the program's own thread presents its last frame first: the control
// handler's thread must not read a screen that is being drawn.
void LeaveLocked(bool presentFirst) {
    if (presentFirst) PresentLocked(true);
    const bool page = Fits() && Console.FrontValid;
    const CHAR_INFO blank = [] {
        CHAR_INFO c{};
        c.Char.UnicodeChar = L' ';
        c.Attributes = Console.SavedAttributes;
        return c;
    }();
    for (int r = 0; r < WindowRows(); ++r) {
        for (int c = 0; c < WindowCols(); ++c) {
            const bool inside = page && r < SCREEN_ROWS && c < SCREEN_COLS;
            FrameAt(r, c) =
                inside ? CellOf(Console.Front, Console.FrontText, CellIndex(r, c)) : blank;
        }
    }
    (void)WriteFrame(0, 0, WindowRows() - 1, WindowCols() - 1);
    ParkAtTheEnd(page);
}

// The console's modes as they were before the run, and the handles closed. The modes go back
// last: the line feed of the end needs processed output.
void GiveModesBack() {
    if (!Console.ModesTaken) return;
    Console.ModesTaken = false;
    SetConsoleMode(Console.Output, Console.SavedOutputMode);
    SetConsoleMode(Console.Input, Console.SavedInputMode);
}

void ReleaseLocked(bool presentFirst) {
    if (Console.Attached) {
        LeaveLocked(presentFirst);
        SetConsoleCursorInfo(Console.Output, &Console.SavedCursor);
        SetConsoleTextAttribute(Console.Output, Console.SavedAttributes);
        Console.Attached = false;
    }
    if (!Console.ModesTaken) return;
    GiveModesBack();
    CloseHandle(Console.Input);
    CloseHandle(Console.Output);
    Console.Input = INVALID_HANDLE_VALUE;
    Console.Output = INVALID_HANDLE_VALUE;
}

// Gives the console back and ends the process as Windows' own handler would have.
[[noreturn]] void EndByInterrupt(bool presentFirst) {
    {
        const std::lock_guard<std::mutex> hold(ConsoleLock);
        ReleaseLocked(presentFirst);
    }
    ExitProcess(CTRL_C_EXIT_CODE);
}

HANDLE OpenDevice(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Pressed(DWORD state, DWORD keys) {
    return (state & keys) != 0;
}

// Puts back what a crash would leave behind, from what was saved: the cursor below the page as
// the end leaves it, so that the crash's text and the prompt come after the page, the cursor's
// shape, the colours and the modes. Nothing here allocates or takes the lock: the thread that
// crashed may hold either. Once only: the crash's handlers may follow one another.
void GiveBackInACrash() {
    if (Console.Attached) {
        Console.Attached = false;
        ParkAtTheEnd(Fits() && Console.FrontValid);
        SetConsoleCursorInfo(Console.Output, &Console.SavedCursor);
        SetConsoleTextAttribute(Console.Output, Console.SavedAttributes);
    }
    GiveModesBack();
}

// A fault or an exception of the system's: given back, then handed on.
::LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
    GiveBackInACrash();
    return EarlierFilter != nullptr ? EarlierFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort, which raises SIGABRT: given back, then the runtime ends the process as it would have.
void OnAbort(int signal) {
    (void)signal;
    GiveBackInACrash();
}

// std::terminate, an exception that nothing caught among them: given back, then abort.
[[noreturn]] void OnTerminate() {
    GiveBackInACrash();
    std::abort();
}

// Opens the console and changes its modes for the run, once, with the crash's handlers set:
// processed output, for the line feeds that scroll and end the messages; VT input off, so that
// keys stay key records however early they are typed (the console turns them into VT text as
// they arrive); processed input on, so that Ctrl+C interrupts until the console is taken. False
// without a console.
bool TakeModesLocked() {
    if (Console.ModesTaken) return true;
    if (Console.WriteText == nullptr) Console.WriteText = ::WriteConsoleW;
    if (Console.WriteOutput == nullptr) Console.WriteOutput = ::WriteConsoleOutputW;
    const HANDLE input = OpenDevice(L"CONIN$");
    const HANDLE output = OpenDevice(L"CONOUT$");
    DWORD inputMode = 0;
    DWORD outputMode = 0;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        GetConsoleMode(input, &inputMode) == 0 || GetConsoleMode(output, &outputMode) == 0) {
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        return false;
    }
    Console.Input = input;
    Console.Output = output;
    Console.SavedInputMode = inputMode;
    Console.SavedOutputMode = outputMode;
    Console.ModesTaken = true;
    SetConsoleMode(output, outputMode | ENABLE_PROCESSED_OUTPUT);
    SetConsoleMode(input, (inputMode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                              ENABLE_PROCESSED_INPUT);
    if (!CrashHandlersSet) {
        EarlierFilter = SetUnhandledExceptionFilter(OnCrash);
        (void)std::signal(SIGABRT, OnAbort);
        std::set_terminate(OnTerminate);
        CrashHandlersSet = true;
    }
    return true;
}

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            EndByInterrupt(false);
        default:
            return FALSE;  // logoff and shutdown: Windows' own handling
    }
}

void TakeInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void ResetConsole() {
    Console = ConsoleState{};
    Console.Input = INVALID_HANDLE_VALUE;
    Console.Output = INVALID_HANDLE_VALUE;
    Console.WriteText = ::WriteConsoleW;
    Console.WriteOutput = ::WriteConsoleOutputW;
}

CHAR_INFO ConsoleCellAt(std::size_t at) {
    return CellOf(Screen.Cells, Screen.Text, at);
}

USHORT VioGetCp(USHORT reserved, USHORT* codePage, USHORT handle) {
    (void)reserved;
    (void)handle;
    *codePage = CODE_PAGE_UTF8;  // the console takes every character as UTF-16
    return NO_ERROR;
}

USHORT ConsoleRows() {
    return static_cast<USHORT>(WindowRows());
}

USHORT ConsoleCols() {
    return static_cast<USHORT>(WindowCols());
}

bool IsCtrlC(const KEY_EVENT_RECORD& record) {
    const DWORD state = record.dwControlKeyState;
    return record.bKeyDown != 0 && (record.uChar.UnicodeChar == 0x03 ||
                                    (record.wVirtualKeyCode == 'C' &&
                                     Pressed(state, LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED) &&
                                     !Pressed(state, LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)));
}

bool KeyOfRecord(const KEY_EVENT_RECORD& record, KBDKEYINFO* key) {
    if (record.bKeyDown == 0) return false;
    const DWORD state = record.dwControlKeyState;
    const bool ctrl = Pressed(state, LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    const bool alt = Pressed(state, LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    // The grey keys have a character code of 0xE0, their keypad twins 0; both page.
    const std::uint8_t pageChar = Pressed(state, ENHANCED_KEY) ? EXTENDED : 0;
    const wchar_t ch = record.uChar.UnicodeChar;
    *key = KBDKEYINFO{
        0, static_cast<std::uint8_t>(record.wVirtualScanCode), 0x40, 0, 0, GetTickCount()};
    switch (record.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return false;  // a shift key on its own is no keystroke
        case VK_ESCAPE:
            key->chChar = KEY_ESC;
            key->chScan = SCAN_ESC;
            return true;
        case VK_PRIOR:
            key->chChar = alt ? 0 : pageChar;
            key->chScan = alt ? SCAN_ALT_PGUP : ctrl ? SCAN_CTRL_PGUP : SCAN_PGUP;
            return true;
        case VK_NEXT:
            key->chChar = alt ? 0 : pageChar;
            key->chScan = alt ? SCAN_ALT_PGDN : ctrl ? SCAN_CTRL_PGDN : SCAN_PGDN;
            return true;
        default:
            // Ctrl+[ is ESC, as on a terminal; other characters keep their code if it fits.
            if (ch == KEY_ESC) key->chScan = SCAN_ESC;
            key->chChar = ch < 0x100 ? static_cast<std::uint8_t>(ch) : 0;
            return true;
    }
}

bool IsPtyPipeName(std::wstring_view name) {
    const bool cygwin = name.rfind(L"\\cygwin-", 0) == 0 || name.rfind(L"\\msys-", 0) == 0;
    return cygwin && name.find(L"-pty") != std::wstring_view::npos;
}

bool OnAPtyPipe() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE}) {
        const HANDLE h = GetStdHandle(which);
        if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) {
            continue;
        }
        struct {
            FILE_NAME_INFO Info;
            wchar_t Rest[MAX_PATH];  // the name goes on past the one unit Info holds
        } name{};
        if (GetFileInformationByHandleEx(h, FileNameInfo, &name, sizeof name) == 0) continue;
        const std::wstring_view text(name.Info.FileName,
                                     name.Info.FileNameLength / sizeof(wchar_t));
        if (IsPtyPipeName(text)) return true;
    }
    return false;
}

void TakeConsoleModes() {
    const std::lock_guard<std::mutex> hold(ConsoleLock);
    (void)TakeModesLocked();
}

USHORT TtyOpen() {
    if (OnAPtyPipe()) return ERROR_OPEN_FAILED;  // the console is not the one the user sees
    const std::lock_guard<std::mutex> hold(ConsoleLock);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    CONSOLE_CURSOR_INFO cursor{};
    if (!TakeModesLocked() || GetConsoleScreenBufferInfo(Console.Output, &info) == 0 ||
        GetConsoleCursorInfo(Console.Output, &cursor) == 0) {
        return ERROR_OPEN_FAILED;  // the modes, if taken, go back at the end
    }
    Console.SavedCursor = cursor;
    Console.SavedAttributes = info.wAttributes;
    Console.RepeatsLeft = 0;
    Console.KeyboardEnded = false;
    SetConsoleMode(Console.Input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
                                      (Console.SavedInputMode & USER_INPUT_FLAGS));
    Console.Attached = true;
    Measure();
    ScrollIntoScrollback();
    Measure();  // a console with room below moved its window down to follow the cursor
    ResetScreen();
    return NO_ERROR;
}

void TtyPresent() {
    const std::lock_guard<std::mutex> hold(ConsoleLock);
    PresentLocked(true);
}

// The control handler stays: an interrupt after the close still ends the run as interrupted.
void TtyClose() {
    const std::lock_guard<std::mutex> hold(ConsoleLock);
    ReleaseLocked(true);
}

USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT handle) {
    (void)wait;  // always waits
    (void)handle;
    bool afterKey = true;  // a call comes after the key before it, or at the start
    for (;;) {
        if (!Console.Attached || Console.KeyboardEnded) {
            *key = KBDKEYINFO{KEY_ESC, SCAN_ESC, 0x40, 0, 0, GetTickCount()};
            return NO_ERROR;
        }
        // A held key's copies go on while each changes the page; one that changed nothing (the
        // last page reached, a key without a use) ends them, so a record of 65535 copies cannot
        // keep the next key waiting.
        if (Console.RepeatsLeft > 0 && Screen.Cells != Console.RepeatFrom) {
            --Console.RepeatsLeft;
            Console.RepeatFrom = Screen.Cells;
            *key = Console.RepeatKey;
            return NO_ERROR;
        }
        Console.RepeatsLeft = 0;
        {
            const std::lock_guard<std::mutex> hold(ConsoleLock);
            PresentLocked(afterKey);
        }
        INPUT_RECORD record{};
        DWORD n = 0;
        if (ReadConsoleInputW(Console.Input, &record, 1, &n) == 0) {
            Console.KeyboardEnded = true;
            continue;
        }
        // A size record only wakes the wait: the frame before the next wait measures the window.
        // Only a keystroke brings a window scrolled away back: a key-up (conhost's own scrolling
        // keys end in one) or a shift key on its own leaves it where the user put it.
        afterKey = false;
        if (n != 0 && record.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
            if (IsCtrlC(k)) EndByInterrupt(true);
            if (KeyOfRecord(k, key)) {
                Console.RepeatKey = *key;
                Console.RepeatsLeft =
                    k.wRepeatCount > 1 ? static_cast<WORD>(k.wRepeatCount - 1) : 0;
                Console.RepeatFrom = Screen.Cells;
                return NO_ERROR;
            }
        }
    }
}

// The console's bell, as a terminal's: the console, Windows Terminal or the SSH client behind a
// pseudo console decides how it sounds (a tone, a flash, nothing), and writing it never waits for
// a tone. One bell for each beep asked for; the frequency and length are not the console's to set.
USHORT DosBeep(USHORT frequency, USHORT duration) {
    (void)frequency;
    (void)duration;
    const std::lock_guard<std::mutex> hold(ConsoleLock);
    if (!Console.Attached) return NO_ERROR;
    PresentLocked(true);  // the page the beep is about is on the screen first
    DWORD n = 0;
    Console.WriteText(Console.Output, L"\a", 1, &n, nullptr);
    return NO_ERROR;
}

}  // namespace sys

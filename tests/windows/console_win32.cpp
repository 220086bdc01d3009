// Console helpers for tests.
#include "console_win32.hpp"

#include <thread>

#include "system/win32/dos_win32.hpp"

namespace support {

namespace {

// Lets a test play the user at its own console: input records go into the input queue, and cells
// are read back from the visible window. Both directions rest on two handles opened by device name
// on first use, so redirected standard streams do not matter. Key presses and size events end in
// the same one-record write, while row text is built from a full window read. Resizing and polling
// let a test change the window and wait for another thread's effect.
HANDLE OpenDevice(const wchar_t* name) {
    // Each handle needs both rights: cells are read through the output handle, and records are
    // written through the input one.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The static is set by the first call, so a failed open stays INVALID_HANDLE_VALUE for the rest of
// the process.
HANDLE ConsoleIn() {
    static const HANDLE h = OpenDevice(L"CONIN$");
    return h;
}

HANDLE ConsoleOut() {
    static const HANDLE h = OpenDevice(L"CONOUT$");
    return h;
}

INPUT_RECORD KeyRecord(WORD virtualKey, WORD scan, wchar_t ch, DWORD state, bool down,
                       WORD repeat) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = repeat;
    r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

void Inject(const INPUT_RECORD& record) {
    DWORD n = 0;
    WriteConsoleInputW(ConsoleIn(), &record, 1, &n);
}

void Type(WORD virtualKey, WORD scan, wchar_t ch, DWORD state) {
    Inject(KeyRecord(virtualKey, scan, ch, state, true));
    Inject(KeyRecord(virtualKey, scan, ch, state, false));
}

void InjectSizeEvent(SHORT cols, SHORT rows) {
    INPUT_RECORD r{};
    r.EventType = WINDOW_BUFFER_SIZE_EVENT;
    r.Event.WindowBufferSizeEvent.dwSize = COORD{cols, rows};
    Inject(r);
}

SMALL_RECT ConsoleWindow() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    return info.srWindow;
}

std::vector<CHAR_INFO> ReadWindow() {
    SMALL_RECT window = ConsoleWindow();
    // The edges are inclusive: Left 0 and Right 79 make 80 columns.
    const SHORT cols = static_cast<SHORT>(window.Right - window.Left + 1);
    const SHORT rows = static_cast<SHORT>(window.Bottom - window.Top + 1);
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols * rows));
    ReadConsoleOutputW(ConsoleOut(), cells.data(), COORD{cols, rows}, COORD{0, 0}, &window);
    return cells;
}

std::string WindowRow(int row) {
    const SMALL_RECT window = ConsoleWindow();
    const int cols = window.Right - window.Left + 1;
    const std::vector<CHAR_INFO> cells = ReadWindow();
    std::wstring text;
    // A row past the window yields an empty string: in 80 x 25, row 25 starts at index 2000, the
    // size of cells.
    for (int c = 0; c < cols && row * cols + c < static_cast<int>(cells.size()); ++c) {
        const CHAR_INFO& cell = cells[static_cast<std::size_t>(row * cols + c)];
        if ((cell.Attributes & COMMON_LVB_TRAILING_BYTE) == 0)
            text.push_back(cell.Char.UnicodeChar);
    }
    return sys::Utf8Of(text);
}

bool ResizeWindow(SHORT cols, SHORT rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    // The window must fit the buffer at every step: shrink the window first, grow the buffer
    // first.
    const SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    // A buffer already large enough keeps its size: 60 x 20 in an 80 x 25 buffer changes only the
    // window.
    if (cols <= info.dwSize.X && rows <= info.dwSize.Y) {
        return SetConsoleWindowInfo(ConsoleOut(), TRUE, &window) != 0;
    }
    return SetConsoleScreenBufferSize(ConsoleOut(), COORD{cols, rows}) != 0 &&
           SetConsoleWindowInfo(ConsoleOut(), TRUE, &window) != 0;
}

// The test comes before the deadline check, so pred runs at least once, even with a timeout of 0.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (GetTickCount64() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace support

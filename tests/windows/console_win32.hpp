// Helpers for tests that run inside a console (the pseudo console of the test launcher): this
// process's own handles to it, key and size records to inject, and the cells read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/win32/win32.hpp"

namespace support {

// CONIN$ and CONOUT$ of the console the test runs in, opened once.
HANDLE ConsoleIn();
HANDLE ConsoleOut();

// A key record as the console makes it.
INPUT_RECORD KeyRecord(WORD virtualKey, WORD scan, wchar_t ch, DWORD state, bool down = true,
                       WORD repeat = 1);

// The records of one key press: down, then up.
void Type(WORD virtualKey, WORD scan, wchar_t ch = 0, DWORD state = 0);
void Inject(const INPUT_RECORD& record);
void InjectSizeEvent(SHORT cols, SHORT rows);

// The window of the active screen buffer, and the cells in it, row-major.
SMALL_RECT ConsoleWindow();
std::vector<CHAR_INFO> ReadWindow();
// The glyphs of one row of the window, as UTF-8; a two-cell character once, from its leading half.
std::string WindowRow(int row);

// Shrinks or grows the window (and buffer) to cols x rows, without a size event.
bool ResizeWindow(SHORT cols, SHORT rows);

// Polls until pred holds (true) or timeoutMs passes (false).
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000);

}  // namespace support

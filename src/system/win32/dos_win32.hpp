// The Windows side of the file and process services: the handles behind HFILE, the command line
// as Windows hands it over, and the conversions between the program's UTF-8 and Windows' UTF-16.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "system/dos.hpp"
#include "system/win32/win32.hpp"

namespace sys {

// HFILE 0, 1 and 2 are the standard handles; opened files get the numbers from here on.
constexpr HFILE FIRST_FILE_HANDLE = 3;
constexpr std::size_t FILE_SLOTS = 8;

// Makes the full path of a name: GetFullPathNameW, or a test's stand-in that answers as another
// version of Windows does.
using FullPathFunction = DWORD(WINAPI*)(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file);

struct WindowsFilesState {
    std::array<HANDLE, FILE_SLOTS> Open;  // the file behind HFILE FIRST_FILE_HANDLE + i; null: free
    FullPathFunction FullPath;            // how a name's full path is asked of Windows
};

extern WindowsFilesState WindowsFiles;

// Closes every file still open and frees its number; Windows' own GetFullPathNameW again.
void ResetWindowsFiles();

// Splits a command line as the Windows C runtime does: blanks and tabs separate; double quotes
// group and are dropped; 2n backslashes before a quote are n backslashes and the quote groups,
// 2n + 1 are n backslashes and a literal quote; "" inside quotes is a literal quote; other
// backslashes are themselves. The program name, the first element, only knows quotes. The
// arguments come back as UTF-8.
std::vector<std::string> SplitCommandLine(std::wstring_view line);

// Builds the program's command line from GetCommandLineW, as SetCommandLine does from argv.
// Called once by wmain before anything else.
void TakeCommandLine();

// UTF-16 to UTF-8. An unpaired surrogate, which names no file that UTF-8 can spell, becomes the
// three bytes its number would take (as in WTF-8): not UTF-8, so that the name is refused whole
// by Utf16Of, never turned into U+FFFD and the name of another file.
std::string Utf8Of(std::wstring_view text);

// UTF-8 to UTF-16. False, with *wide empty, when text is not valid UTF-8.
bool Utf16Of(std::string_view text, std::wstring* wide);

// The name check that DosOpen makes before anything is opened: true for what names no file but a
// device, a pipe or a mailslot. The device namespace (\\.\, \\?\ but for the long form of a
// drive path, \??\, a server's pipes and mailslots) by the name's own letters; after \\?\ nothing
// more, since Windows parses no name there; CONIN$ and CONOUT$; and what Windows' full path of
// the name (GetFullPathNameW) puts in the device namespace, \\.\NAME for a reserved name as
// this version of Windows reserves them.
bool IsDeviceName(std::wstring_view name);

// The Win32 handle behind an HFILE; INVALID_HANDLE_VALUE for a number that is not open.
HANDLE HandleOf(HFILE handle);

}  // namespace sys

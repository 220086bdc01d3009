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

// What a reparse point is to the open: a link (a symbolic link, a junction), judged by where it
// points; another kind, which the file system resolves to the file itself; or a link whose
// target cannot be told, which is refused.
enum class LinkKind { NotALink, Link, Unknown };

// Reads where the link of a name points without following it: ReadLinkTarget, or a test's
// stand-in (Wine's links are not those of Windows).
using LinkTargetFunction = LinkKind (*)(const wchar_t* name, std::wstring* target);

// A name's attributes: GetFileAttributesW, or a test's stand-in that makes a file a link.
using AttributesFunction = DWORD(WINAPI*)(LPCWSTR name);

struct WindowsFilesState {
    std::array<HANDLE, FILE_SLOTS> Open;  // the file behind HFILE FIRST_FILE_HANDLE + i; null: free
    FullPathFunction FullPath;            // how a name's full path is asked of Windows
    AttributesFunction Attributes;        // how a name's attributes are
    LinkTargetFunction LinkTarget;        // and a link's target
};

extern WindowsFilesState WindowsFiles;

// Closes every file still open and frees its number; Windows' own GetFullPathNameW,
// GetFileAttributesW and ReadLinkTarget again.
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

// Windows follows at most this many links in a row; a longer chain is refused.
constexpr int MOST_LINKS = 63;

// The target of the link whose reparse data (a REPARSE_DATA_BUFFER of size bytes, as
// FSCTL_GET_REPARSE_POINT gives it) is given, as a name to judge again: \??\X:\... as
// \\?\X:\..., \??\UNC\SERVER\... as \\SERVER\..., \??\pipe\NAME as \\?\pipe\NAME (the device
// namespace, refused), a relative target from name's folder. Another NT path, another kind of
// link or data cut short: Unknown.
LinkKind TargetOfReparseData(const unsigned char* data, std::size_t size, std::wstring_view name,
                             std::wstring* target);

// The link itself opened (FILE_FLAG_OPEN_REPARSE_POINT, attributes only, never followed) and its
// reparse data read.
LinkKind ReadLinkTarget(const wchar_t* name, std::wstring* target);

// The Win32 handle behind an HFILE; INVALID_HANDLE_VALUE for a number that is not open.
HANDLE HandleOf(HFILE handle);

}  // namespace sys

// Windows behind the file, memory and write services, and the command line: CreateFileW with
// the deny-write share mode, ReadFile straight into one VirtualAlloc block, UTF-16 throughout.
#include "system/win32/dos_win32.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <winioctl.h>

namespace sys {

WindowsFilesState WindowsFiles{{}, ::GetFullPathNameW, ::GetFileAttributesW, ReadLinkTarget};

namespace {

// ReadFile is given at most this much a call: large enough to run at the disk's speed, small
// enough that no one request is out of proportion.
constexpr DWORD READ_PIECE = 64u << 20;

constexpr std::uint64_t LARGEST_POSITION = 0xFFFFFFFFu;

HANDLE StandardHandle(HFILE handle) {
    constexpr DWORD WHICH[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE h = GetStdHandle(WHICH[handle]);
    return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// Writes UTF-8 text to a console as UTF-16, so that a name shows as the characters it spells
// whatever the console's code page.
bool WriteConsoleText(HANDLE h, const char* text, ULONG length) {
    std::wstring wide;
    if (!Utf16Of(std::string_view(text, length), &wide)) {
        // Not UTF-8 (a name with an unpaired surrogate): U+FFFD where it cannot be spelled.
        const auto n = static_cast<int>(length);
        wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0)));
        MultiByteToWideChar(CP_UTF8, 0, text, n, wide.data(), static_cast<int>(wide.size()));
    }
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD n = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
        if (WriteConsoleW(h, wide.data() + done, piece, &n, nullptr) == 0 || n == 0) return false;
        done += n;
    }
    return true;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

wchar_t AsciiUpper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool SameLetters(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// "X:\" or "X:/": the start of a full path on a drive.
bool IsDriveRoot(std::wstring_view s) {
    return s.size() >= 3 && AsciiUpper(s[0]) >= L'A' && AsciiUpper(s[0]) <= L'Z' && s[1] == L':' &&
           IsSeparator(s[2]);
}

// Names in Windows' device namespace: \\.\ and \\?\ (either slash), and the NT \??\, of which
// only the long form of a drive path, \\?\X:\, names a file; and the pipes and mailslots of a
// server, \\SERVER\pipe\NAME, which opening would connect to.
bool InDeviceNamespace(std::wstring_view name) {
    const bool twoSeparators = name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1]);
    if (twoSeparators && name.size() >= 4 && (name[2] == L'.' || name[2] == L'?') &&
        IsSeparator(name[3])) {
        return name[2] == L'.' || !IsDriveRoot(name.substr(4));
    }
    if (name.size() >= 4 && name[0] == L'\\' && name[1] == L'?' && name[2] == L'?' &&
        name[3] == L'\\') {
        return !IsDriveRoot(name.substr(4));
    }
    if (!twoSeparators) return false;
    const auto server = std::find_if(name.begin() + 2, name.end(), IsSeparator);
    if (server == name.end()) return false;
    const auto shareStart = server + 1;
    const std::wstring_view share(shareStart, std::find_if(shareStart, name.end(), IsSeparator));
    return SameLetters(share, L"pipe") || SameLetters(share, L"mailslot");
}

// "\\?\": the prefix under which Windows parses no name, device names included.
bool Unparsed(std::wstring_view name) {
    return name.size() >= 4 && name[0] == L'\\' && name[1] == L'\\' && name[2] == L'?' &&
           name[3] == L'\\';
}

USHORT OpenErrorOf(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_OPEN_FAILED;
}

}  // namespace

void ResetWindowsFiles() {
    for (HANDLE& h : WindowsFiles.Open) {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
    WindowsFiles.FullPath = ::GetFullPathNameW;
    WindowsFiles.Attributes = ::GetFileAttributesW;
    WindowsFiles.LinkTarget = ReadLinkTarget;
}

bool IsDeviceName(std::wstring_view name) {
    if (InDeviceNamespace(name)) return true;
    if (Unparsed(name)) return false;
    // The console's own two, which CreateFileW itself opens as the console for the bare name.
    if (SameLetters(name, L"CONIN$") || SameLetters(name, L"CONOUT$")) return true;
    // Which names are devices changes with the version (since Windows 11 only the bare name is
    // one, not NUL.txt or DIR\AUX): Windows says, as the full path it makes of the name.
    const std::wstring given(name);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = WindowsFiles.FullPath(given.c_str(), static_cast<DWORD>(full.size()),
                                              full.data(), nullptr);
        if (n == 0) return true;  // no path Windows can make: nothing to open either
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    return InDeviceNamespace(full);
}

HANDLE HandleOf(HFILE handle) {
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) return StandardHandle(handle);
    const auto slot = static_cast<std::size_t>(handle - FIRST_FILE_HANDLE);
    if (handle < FIRST_FILE_HANDLE || slot >= FILE_SLOTS || WindowsFiles.Open[slot] == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    return WindowsFiles.Open[slot];
}

namespace {

// Appends well-formed UTF-16 as UTF-8; false, with nothing appended, for an unpaired surrogate.
bool AppendUtf8(std::wstring_view text, std::string* out) {
    if (text.empty()) return true;
    const auto length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    const std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out->data() + at, bytes,
                        nullptr, nullptr);
    return true;
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string Utf8Of(std::wstring_view text) {
    std::string out;
    if (AppendUtf8(text, &out)) return out;
    // Piece by piece: every pair and every other unit as UTF-8, an unpaired surrogate as the
    // three bytes its number would take, which no UTF-8 decoder accepts.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool paired =
            IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
        if (paired || (!IsHighSurrogate(c) && !IsLowSurrogate(c))) {
            AppendUtf8(text.substr(i, paired ? 2 : 1), &out);
            if (paired) ++i;
            continue;
        }
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

bool Utf16Of(std::string_view text, std::wstring* wide) {
    wide->clear();
    if (text.empty()) return true;
    const auto length = static_cast<int>(text.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (units <= 0) return false;
    wide->resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide->data(), units);
    return true;
}

std::vector<std::string> SplitCommandLine(std::wstring_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto at = [&line](std::size_t k) { return k < line.size() ? line[k] : L'\0'; };
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };

    // The program name: quotes group, backslashes are path separators.
    std::wstring word;
    bool quoted = false;
    while (at(i) != L'\0' && (quoted || !blank(at(i)))) {
        if (at(i) == L'"') {
            quoted = !quoted;
        } else {
            word.push_back(at(i));
        }
        ++i;
    }
    args.push_back(Utf8Of(word));

    for (;;) {
        while (blank(at(i)))
            ++i;
        if (at(i) == L'\0') break;
        word.clear();
        quoted = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (at(i) == L'\\') {
                ++backslashes;
                ++i;
            }
            bool literal = true;
            if (at(i) == L'"') {
                if (backslashes % 2 == 0) {
                    if (quoted && at(i + 1) == L'"') {
                        ++i;  // "" inside quotes: one literal quote
                    } else {
                        literal = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            word.append(backslashes, L'\\');
            if (at(i) == L'\0' || (!quoted && blank(at(i)))) break;
            if (literal) word.push_back(at(i));
            ++i;
        }
        args.push_back(Utf8Of(word));
    }
    return args;
}

void TakeCommandLine() {
    const std::vector<std::string> args = SplitCommandLine(GetCommandLineW());
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    SetCommandLine(static_cast<int>(args.size()), argv.data());
}

namespace {

std::uint32_t Read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
           static_cast<std::uint32_t>(p[3]) << 24;
}

std::size_t Read16(const unsigned char* p) {
    return static_cast<std::size_t>(p[0] | p[1] << 8);
}

bool StartsWith(std::wstring_view s, std::wstring_view start) {
    return s.substr(0, start.size()) == start;
}

// Decides a name as the open would find it, before anything is opened: what names no file is
// refused, a link is judged by its target, then that target the same way, up to MOST_LINKS links.
USHORT JudgeName(std::wstring name) {
    for (int links = 0;; ++links) {
        if (IsDeviceName(name)) return ERROR_ACCESS_DENIED;
        const DWORD attributes = WindowsFiles.Attributes(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return OpenErrorOf(GetLastError());
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            return ERROR_ACCESS_DENIED;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return NO_ERROR;
        // The attributes are the link's own; opening the name would follow it, and connect to
        // the pipe or open the port it points to before any check of what was opened.
        std::wstring target;
        const LinkKind kind = WindowsFiles.LinkTarget(name.c_str(), &target);
        if (kind == LinkKind::NotALink) return NO_ERROR;
        if (kind == LinkKind::Unknown || links == MOST_LINKS) return ERROR_ACCESS_DENIED;
        name = std::move(target);
    }
}

}  // namespace

LinkKind TargetOfReparseData(const unsigned char* data, std::size_t size, std::wstring_view name,
                             std::wstring* target) {
    constexpr std::size_t HEADER = 8;  // tag, length, reserved
    if (size < HEADER) return LinkKind::Unknown;
    const std::uint32_t tag = Read32(data);
    if (!IsReparseTagNameSurrogate(tag)) return LinkKind::NotALink;
    const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
    if (!symlink && tag != IO_REPARSE_TAG_MOUNT_POINT) return LinkKind::Unknown;
    const std::size_t paths = HEADER + 8 + (symlink ? 4 : 0);  // names' places, a link's flags
    if (size < paths) return LinkKind::Unknown;
    const std::size_t offset = Read16(data + HEADER);
    const std::size_t length = Read16(data + HEADER + 2);
    const bool relative = symlink && (Read32(data + HEADER + 8) & SYMLINK_FLAG_RELATIVE) != 0;
    if (offset % 2 != 0 || length % 2 != 0 || paths + offset + length > size) {
        return LinkKind::Unknown;
    }
    std::wstring substitute(length / 2, L'\0');
    std::memcpy(substitute.data(), data + paths + offset, length);
    if (relative) {
        const std::size_t folder = name.find_last_of(L"\\/");
        *target = std::wstring(name.substr(0, folder == std::wstring_view::npos ? 0 : folder + 1)) +
                  substitute;
    } else if (StartsWith(substitute, L"\\??\\UNC\\")) {
        *target = L"\\\\" + substitute.substr(8);
    } else if (StartsWith(substitute, L"\\??\\")) {
        *target = L"\\\\?\\" + substitute.substr(4);
    } else {
        return LinkKind::Unknown;  // an NT path with no Win32 name (\Device\...)
    }
    return LinkKind::Link;
}

LinkKind ReadLinkTarget(const wchar_t* name, std::wstring* target) {
    const HANDLE link = CreateFileW(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return LinkKind::Unknown;
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD n = 0;
    const BOOL read = DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                      static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(link);
    if (read == 0) return LinkKind::Unknown;
    return TargetOfReparseData(data.data(), n, name, target);
}

USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT openFlag, USHORT openMode, ULONG reserved) {
    // Only the values the program passes are supported; anything else is a caller's mistake.
    if (size != 0 || attribute != 0 || openFlag != FILE_OPEN || reserved != 0 ||
        (openMode & 0x0007) != OPEN_ACCESS_READONLY) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto free = std::find(WindowsFiles.Open.begin(), WindowsFiles.Open.end(), nullptr);
    if (free == WindowsFiles.Open.end()) return ERROR_OPEN_FAILED;
    std::wstring wide;
    if (!Utf16Of(name, &wide) || wide.empty()) return ERROR_OPEN_FAILED;
    // Decided before anything is opened: opening a pipe connects to its server, opening a device
    // can change it. Only what is a file's by its attributes, and by its target's, is opened.
    const USHORT judged = JudgeName(wide);
    if (judged != NO_ERROR) return judged;
    // Read access, and a share mode that lets others read and nobody write while it is open.
    const DWORD share = (openMode & OPEN_SHARE_DENYWRITE) != 0 ? FILE_SHARE_READ
                                                               : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return OpenErrorOf(GetLastError());
    // Checked again on what was opened, for a name swapped in between: a device, pipe or console
    // is sent back before anything waits on it. Only what can be measured goes on.
    LARGE_INTEGER length{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileSizeEx(h, &length) == 0) {
        CloseHandle(h);
        return ERROR_ACCESS_DENIED;
    }
    *free = h;
    *handle = FIRST_FILE_HANDLE + static_cast<HFILE>(free - WindowsFiles.Open.begin());
    *action = 1;  // the file existed
    return NO_ERROR;
}

USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* newPosition) {
    const HANDLE h = HandleOf(handle);
    std::int64_t target = distance;
    if (method == FILE_END) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(h, &size) == 0) return ERROR_SEEK;
        target += size.QuadPart;
    } else if (method != FILE_BEGIN) {
        LARGE_INTEGER now{};
        if (SetFilePointerEx(h, LARGE_INTEGER{}, &now, FILE_CURRENT) == 0) return ERROR_SEEK;
        target += now.QuadPart;
    }
    if (target < 0) return ERROR_SEEK;
    if (static_cast<std::uint64_t>(target) > LARGEST_POSITION) return ERROR_FILE_TOO_LARGE;
    LARGE_INTEGER to{};
    to.QuadPart = target;
    if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN) == 0) return ERROR_SEEK;
    *newPosition = static_cast<ULONG>(target);
    return NO_ERROR;
}

USHORT DosAllocHuge(std::uint64_t size, std::uint8_t** block) {
    if (size == 0 || size > SIZE_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    // Committed pages read as zero, as the loader relies on for the slack.
    void* p =
        VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    *block = static_cast<std::uint8_t*>(p);
    return NO_ERROR;
}

USHORT DosReallocHuge(std::uint64_t size, std::uint8_t** block, std::uint64_t currentSize) {
    if (size == 0 || size > SIZE_MAX || currentSize == 0 || currentSize > SIZE_MAX) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const auto pagesOf = [page](std::uint64_t bytes) {
        return (static_cast<std::size_t>(bytes) + page - 1) / page * page;
    };
    const std::size_t keep = pagesOf(size);
    const std::size_t had = pagesOf(currentSize);
    if (keep <= had) {
        // In place: the pages past the new end are decommitted, so their memory goes back.
        if (keep < had) (void)VirtualFree(*block + keep, had - keep, MEM_DECOMMIT);
        return NO_ERROR;
    }
    void* p = VirtualAlloc(nullptr, keep, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(p, *block, had);
    VirtualFree(*block, 0, MEM_RELEASE);
    *block = static_cast<std::uint8_t*>(p);
    return NO_ERROR;
}

USHORT DosRead(HFILE handle, void* buffer, ULONG count, ULONG* bytesRead) {
    const HANDLE h = HandleOf(handle);
    auto* dest = static_cast<unsigned char*>(buffer);
    ULONG done = 0;
    while (done < count) {
        // Never more than the room left: Windows may check the whole length it is given.
        const DWORD piece = std::min<DWORD>(count - done, READ_PIECE);
        DWORD n = 0;
        if (ReadFile(h, dest + done, piece, &n, nullptr) == 0) {
            *bytesRead = done;
            return ERROR_READ_FAULT;
        }
        if (n == 0) break;  // the end of the file
        done += n;
    }
    *bytesRead = done;
    return NO_ERROR;
}

USHORT DosClose(HFILE handle) {
    const auto slot = static_cast<std::size_t>(handle - FIRST_FILE_HANDLE);
    if (handle < FIRST_FILE_HANDLE || slot >= FILE_SLOTS || WindowsFiles.Open[slot] == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    CloseHandle(WindowsFiles.Open[slot]);
    WindowsFiles.Open[slot] = nullptr;
    return NO_ERROR;
}

USHORT DosWrite(HFILE handle, const void* text, ULONG length, ULONG* written) {
    const HANDLE h = HandleOf(handle);
    const auto* src = static_cast<const char*>(text);
    *written = 0;
    if (h == INVALID_HANDLE_VALUE) return ERROR_ACCESS_DENIED;
    if (length == 0) return NO_ERROR;
    if (IsConsole(h)) {
        if (!WriteConsoleText(h, src, length)) return ERROR_ACCESS_DENIED;
        *written = length;
        return NO_ERROR;
    }
    ULONG done = 0;
    while (done < length) {
        DWORD n = 0;
        if (WriteFile(h, src + done, length - done, &n, nullptr) == 0 || n == 0) break;
        done += n;
    }
    *written = done;
    return done == length ? NO_ERROR : ERROR_ACCESS_DENIED;
}

bool IsTerminal(HFILE handle) {
    return IsConsole(HandleOf(handle));
}

}  // namespace sys

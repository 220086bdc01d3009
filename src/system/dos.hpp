// The file, memory and process services the program calls, by the names and values it was
// written against. dos.cpp holds what is the same everywhere, dos_posix.cpp the POSIX rest.
// Results are 0 for success; nothing here throws or ends the process except DosExit.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace sys {

using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using HFILE = int;

constexpr HFILE STDERR_HANDLE = 2;
constexpr HFILE NO_HANDLE = -1;

constexpr USHORT NO_ERROR = 0;
constexpr USHORT ERROR_FILE_NOT_FOUND = 2;
constexpr USHORT ERROR_ACCESS_DENIED = 5;
constexpr USHORT ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr USHORT ERROR_SEEK = 25;
constexpr USHORT ERROR_READ_FAULT = 30;
constexpr USHORT ERROR_INVALID_PARAMETER = 87;
constexpr USHORT ERROR_OPEN_FAILED = 110;
constexpr USHORT ERROR_FILE_TOO_LARGE = 223;
// A read that would wait: nothing more has come (not named as Win32 names its 232, a macro).
constexpr USHORT ERROR_NO_DATA_NOW = 232;

// DosOpen open flag and mode.
constexpr USHORT FILE_OPEN = 0x0001;             // open an existing file, fail if there is none
constexpr USHORT OPEN_ACCESS_READONLY = 0x0000;  // read only
constexpr USHORT OPEN_SHARE_DENYWRITE = 0x0020;  // advisory only here: POSIX has no share modes

// DosChgFilePtr methods.
constexpr USHORT FILE_BEGIN = 0;
constexpr USHORT FILE_END = 2;

// DosExit action.
constexpr USHORT EXIT_PROCESS = 1;

// The longest file name the system opens, its NUL included: PATH_MAX, 4096 bytes on Linux. On
// Windows the name goes to Windows whole and Windows decides, by the full path: 259 UTF-16
// characters, or 32,767 where long paths are enabled (the program declares itself long-path
// aware). The program's own limit is what a name's length can count, 65535 bytes of UTF-8: a
// longer name is refused whole, never cut to another file's.
#if defined(_WIN32)
constexpr std::size_t PATH_LIMIT = 0xFFFF + 1;
#elif defined(PATH_MAX)
constexpr std::size_t PATH_LIMIT = PATH_MAX;
#else
constexpr std::size_t PATH_LIMIT = 4096;
#endif

// Builds the command line the program sees, from argv: argv[0], NUL, argv[1] whole as the
// argument text, NUL. Later arguments are not part of it: the shell has already split the words,
// and joining them again would make one name of several. Called once by main before anything.
void SetCommandLine(int argc, const char* const* argv);

// Points *commandLine at the command line SetCommandLine built ("" NUL "" NUL before that).
USHORT DosGetEnv(const char** commandLine);

// Opens an existing file read-only without blocking. Only what can be measured is accepted:
// regular files and block devices; directories, FIFOs, sockets and character devices fail. A
// regular file that reports no size (procfs, sysfs) stays non-blocking, so that a read of one
// whose data only comes later (/proc/kmsg) cannot wait: it ends with ERROR_NO_DATA_NOW instead.
[[nodiscard]] USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size,
                             USHORT attribute, USHORT openFlag, USHORT openMode, ULONG reserved);

// Moves the file pointer; *newPosition receives it. Fails with ERROR_FILE_TOO_LARGE when the
// position does not fit 32 bits.
[[nodiscard]] USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* newPosition);

// Allocates one zeroed flat block of size bytes (not 0). On Linux it is an anonymous mapping
// advised for transparent huge pages, since 4 KiB faults dominate a large load.
[[nodiscard]] USHORT DosAllocHuge(std::uint64_t size, std::uint8_t** block);

// Resizes a block from DosAllocHuge (or from here) of currentSize bytes to size bytes (neither
// 0), keeping its bytes up to the smaller size; bytes it gains are zero. Shrinking never moves
// the block and gives the whole pages past its new end back to the system; growing may move it.
[[nodiscard]] USHORT DosReallocHuge(std::uint64_t size, std::uint8_t** block,
                                    std::uint64_t currentSize);

// Reads up to count bytes from the file pointer on, looping over partial reads and EINTR;
// *bytesRead is short only at the end of the file, or with ERROR_NO_DATA_NOW when a non-blocking
// handle has nothing more now. Any other failure returns ERROR_READ_FAULT with *bytesRead what
// arrived. A large read of a seekable file is shared out among a few
// threads, each reading its own stripe, all joined before it returns; when no thread can be
// started it reads alone. Bytes past what counts that a stripe wrote are zeroed again; the rest of
// the buffer is not touched.
[[nodiscard]] USHORT DosRead(HFILE handle, void* buffer, ULONG count, ULONG* bytesRead);

USHORT DosClose(HFILE handle);

// Writes all of the bytes, looping over partial writes and EINTR.
USHORT DosWrite(HFILE handle, const void* text, ULONG length, ULONG* written);

// Ends the process with the result code, putting the terminal back first if it was taken.
[[noreturn]] void DosExit(USHORT action, USHORT result);

// True when the handle is a terminal.
bool IsTerminal(HFILE handle);

}  // namespace sys

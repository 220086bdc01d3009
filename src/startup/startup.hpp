// The first stage: the file name from the command line, and the open. The name and the open
// file are kept here for the stages after it.
#pragma once

#include <array>
#include <cstdint>

#include "system/dos.hpp"

namespace startup {

constexpr std::uint8_t STAGE_OK = 0;
constexpr std::uint8_t STAGE_FAILED = 255;

// The longest name copied: all the system opens, less its NUL.
constexpr std::uint16_t FILE_NAME_LIMIT = sys::PATH_LIMIT - 1;
static_assert(sys::PATH_LIMIT - 1 <= 0xFFFF, "a name's length fits FileNameLength");

// Exit statuses: a failure shows in the status, as scripts expect.
constexpr sys::USHORT EXIT_OK = 0;
constexpr sys::USHORT EXIT_FAILED = 1;

struct StartupState {
    std::array<char, FILE_NAME_LIMIT + 1> FileNameBuffer;  // the name, then its NUL
    std::uint16_t FileNameLength;                          // bytes of the name, 0-FILE_NAME_LIMIT
    sys::HFILE FileHandle;                                 // the open file, until loaded
};

extern StartupState Startup;

// Back to the state at program start: an empty name and no file.
void ResetStartup();

// Copies the argument text of commandLine (program name, NUL, argument text, NUL) to destination:
// its leading blanks are skipped, then bytes are copied up to its NUL or limit bytes. Blanks
// after the first other byte are copied like any byte. Writes no terminator; returns the count
// copied.
std::uint16_t CopyArgumentText(const char* commandLine, char* destination, std::uint16_t limit);

// Takes the file name from the command line (the argument text whole, less its leading blanks)
// and opens the file; on failure the message is on standard error. A name longer than
// FILE_NAME_LIMIT is not opened: it is an open error, reported with the whole name. STAGE_OK or
// STAGE_FAILED.
std::uint8_t OpenNamedFile();

// Writes text, the file name and, on POSIX, a line feed to standard error. On a terminal every
// control in the name shows as '?', so a crafted name cannot drive the terminal: C0 and DEL
// always; in a UTF-8 locale also C1 (U+0080-U+009F), the format characters that the header masks
// too (direction overrides, zero-width characters: sys::NameWidth) and every byte that is not
// part of a well-formed character, while other characters pass whole; in any other locale also
// the bytes 0x80-0x9F, which 8-bit terminals take as C1 controls.
void ReportWithName(const char* text);

}  // namespace startup

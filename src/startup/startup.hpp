// The first stage: the file name from the command line, and the open. The name and the open
// file are kept here for the stages after it.
#pragma once

#include <array>
#include <cstdint>

#include "system/dos.hpp"

namespace startup {

constexpr std::uint8_t STAGE_OK = 0;
constexpr std::uint8_t STAGE_FAILED = 255;

constexpr std::uint16_t FILE_NAME_LIMIT = 63;  // characters of argument text copied
constexpr std::uint16_t ARGUMENT_WINDOW = 64;  // leading blanks looked through

// Exit statuses: a failure shows in the status, as scripts expect.
constexpr sys::USHORT EXIT_OK = 0;
constexpr sys::USHORT EXIT_FAILED = 1;

struct StartupState {
    std::array<char, FILE_NAME_LIMIT + 1> FileNameBuffer;  // argument text; the name's NUL
    std::uint16_t FileNameLength;                          // characters of the name, 0-63
    sys::HFILE FileHandle;                                 // the open file, until loaded
};

extern StartupState Startup;

// Back to the state at program start: an empty name and no file.
void ResetStartup();

// Copies the argument text of commandLine (program name, NUL, argument text, NUL) to destination:
// the leading blanks within the first 64 bytes of the argument text are skipped (if all 64 are
// blanks, copying starts at its index 63), then bytes are copied up to a NUL or limit bytes.
// Writes no terminator; returns the count copied.
std::uint16_t CopyArgumentText(const char* commandLine, char* destination, std::uint16_t limit);

// Takes the file name from the command line and opens the file; on failure the message is on
// standard error. STAGE_OK or STAGE_FAILED.
std::uint8_t OpenNamedFile();

// Writes text and then the file name to standard error. On a terminal the name's control bytes
// show as '?', so a crafted name cannot drive the terminal.
void ReportWithName(const char* text);

}  // namespace startup

// The file name from the command line, and the open of the file.
#include <cstring>

#include "startup/startup.hpp"

namespace startup {

StartupState Startup;

namespace {

constexpr char NO_NAME_MESSAGE[] = "You must enter a file name\n\r";
constexpr char OPEN_ERROR_MESSAGE[] = "Open error on file name : ";
static_assert(sizeof NO_NAME_MESSAGE - 1 == 28, "the message is 28 bytes, LF before CR");

void WriteError(const char* text, sys::ULONG length) {
    sys::ULONG written = 0;  // a message that cannot be written has nowhere else to go
    sys::DosWrite(sys::STDERR_HANDLE, text, length, &written);
}

}  // namespace

void ResetStartup() {
    Startup.FileNameBuffer.fill('\0');
    Startup.FileNameLength = 0;
    Startup.FileHandle = sys::NO_HANDLE;
}

std::uint16_t CopyArgumentText(const char* commandLine, char* destination, std::uint16_t limit) {
    const char* p = commandLine;
    while (*p != '\0')
        ++p;  // the program name
    const char* argument = p + 1;
    // The window counts from the argument text, so a long program path cannot eat the name.
    std::uint16_t start = 0;
    while (start < ARGUMENT_WINDOW && argument[start] == ' ')
        ++start;
    if (start == ARGUMENT_WINDOW) start = ARGUMENT_WINDOW - 1;
    std::uint16_t count = 0;
    while (count < limit && argument[start + count] != '\0') {
        destination[count] = argument[start + count];
        ++count;
    }
    return count;
}

void ReportWithName(const char* text) {
    WriteError(text, static_cast<sys::ULONG>(std::strlen(text)));
    std::array<char, FILE_NAME_LIMIT> name{};
    std::memcpy(name.data(), Startup.FileNameBuffer.data(), Startup.FileNameLength);
    if (sys::IsTerminal(sys::STDERR_HANDLE)) {
        for (std::uint16_t i = 0; i < Startup.FileNameLength; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || c == 0x7F) name[i] = '?';
        }
    }
    WriteError(name.data(), Startup.FileNameLength);
}

std::uint8_t OpenNamedFile() {
    const char* commandLine = nullptr;
    sys::DosGetEnv(&commandLine);
    const std::uint16_t copied =
        CopyArgumentText(commandLine, Startup.FileNameBuffer.data(), FILE_NAME_LIMIT);
    if (copied == 0) {
        WriteError(NO_NAME_MESSAGE, sizeof NO_NAME_MESSAGE - 1);
        return STAGE_FAILED;
    }
    std::uint16_t length = 0;
    while (length < copied && Startup.FileNameBuffer[length] != ' ')
        ++length;
    Startup.FileNameBuffer[length] = '\0';
    Startup.FileNameLength = length;

    sys::USHORT action = 0;
    const sys::USHORT rc =
        sys::DosOpen(Startup.FileNameBuffer.data(), &Startup.FileHandle, &action, 0, 0,
                     sys::FILE_OPEN, sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0);
    if (rc == sys::NO_ERROR) return STAGE_OK;
    Startup.FileHandle = sys::NO_HANDLE;
    ReportWithName(OPEN_ERROR_MESSAGE);
    return STAGE_FAILED;
}

}  // namespace startup

// The file name from the command line, the open of the file, and the messages that name it.
#include <array>
#include <cstring>

#include "startup/startup.hpp"
#include "system/locale.hpp"
#include "system/utf8.hpp"
#include "system/width.hpp"

namespace startup {

StartupState Startup;

namespace {

constexpr char NO_NAME_MESSAGE[] = "You must enter a file name\n\r";
constexpr char OPEN_ERROR_MESSAGE[] = "Open error on file name : ";
// What ends a message that names the file. POSIX shells start their prompt where the cursor is,
// so the line is ended here; the Windows console's shell begins a new line itself.
#ifdef _WIN32
constexpr char NAME_MESSAGE_END[] = "";
#else
constexpr char NAME_MESSAGE_END[] = "\n";
#endif
static_assert(sizeof NO_NAME_MESSAGE - 1 == 28, "the message is 28 bytes, LF before CR");

void WriteError(const char* text, std::size_t length) {
    sys::ULONG written = 0;  // a message that cannot be written has nowhere else to go
    sys::DosWrite(sys::STDERR_HANDLE, text, static_cast<sys::ULONG>(length), &written);
}

// The argument text of commandLine, behind its leading blanks.
const char* ArgumentText(const char* commandLine) {
    const char* p = commandLine + std::strlen(commandLine) + 1;  // past the program name's NUL
    while (*p == ' ')
        ++p;
    return p;
}

bool IsC0OrDel(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

bool IsC1(char32_t c) {
    return c >= 0x80 && c <= 0x9F;
}

// Writes name to standard error as ReportWithName describes, in pieces of a small buffer: an
// over-long name may be of any length.
void WriteName(const char* name, std::size_t length) {
    const bool terminal = sys::IsTerminal(sys::STDERR_HANDLE);
    if (!terminal) {
        WriteError(name, length);
        return;
    }
    const bool utf8 = sys::LocaleIsUtf8();
    std::array<char, 256> out{};
    std::size_t n = 0;
    for (std::size_t at = 0; at < length;) {
        char32_t c = 0;
        std::size_t used = utf8 ? sys::DecodeUtf8(name + at, length - at, &c) : 0;
        if (used == 0) {  // a byte on its own: not UTF-8, or not well-formed
            used = 1;
            c = static_cast<unsigned char>(name[at]);
        }
        const bool masked =
            utf8 ? (c >= 0x80 && used == 1) || sys::NameWidth(c) < 0 : IsC0OrDel(c) || IsC1(c);
        if (masked) {
            out[n++] = '?';
        } else {
            std::memcpy(&out[n], name + at, used);
            n += used;
        }
        at += used;
        if (n > out.size() - sys::UTF8_MAX || at == length) {
            WriteError(out.data(), n);
            n = 0;
        }
    }
}

void ReportName(const char* text, const char* name, std::size_t length) {
    WriteError(text, std::strlen(text));
    WriteName(name, length);
    if (sizeof NAME_MESSAGE_END > 1) WriteError(NAME_MESSAGE_END, sizeof NAME_MESSAGE_END - 1);
}

}  // namespace

void ResetStartup() {
    Startup.FileNameBuffer.fill('\0');
    Startup.FileNameLength = 0;
    Startup.FileHandle = sys::NO_HANDLE;
}

std::uint16_t CopyArgumentText(const char* commandLine, char* destination, std::uint16_t limit) {
    const char* argument = ArgumentText(commandLine);
    std::uint16_t count = 0;
    while (count < limit && argument[count] != '\0') {
        destination[count] = argument[count];
        ++count;
    }
    return count;
}

void ReportWithName(const char* text) {
    ReportName(text, Startup.FileNameBuffer.data(), Startup.FileNameLength);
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
    Startup.FileNameBuffer[copied] = '\0';
    Startup.FileNameLength = copied;
    const char* argument = ArgumentText(commandLine);
    if (argument[copied] != '\0') {
        // Longer than any name the system opens: opening its first part could show another file.
        ReportName(OPEN_ERROR_MESSAGE, argument, std::strlen(argument));
        return STAGE_FAILED;
    }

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

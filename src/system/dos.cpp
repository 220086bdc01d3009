// The services that are the same on every system: the command line as the program sees it, and
// the end of the process.
#include <cstdlib>
#include <string>

#include "system/dos.hpp"
#include "system/tty.hpp"

namespace sys {

namespace {

// The command line as the program expects it: program name, NUL, argument text, NUL.
std::string CommandLineText(2, '\0');

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
    CommandLineText.assign(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    CommandLineText.push_back('\0');
    if (argc > 1 && argv[1] != nullptr) CommandLineText.append(argv[1]);
    CommandLineText.push_back('\0');
}

USHORT DosGetEnv(const char** commandLine) {
    *commandLine = CommandLineText.data();
    return NO_ERROR;
}

void DosExit(USHORT action, USHORT result) {
    (void)action;  // one thread: ending the thread ends the process
    TtyClose();
    std::exit(result);
}

}  // namespace sys

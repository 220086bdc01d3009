// tarvole: a full-screen hex viewer. The driver: the stages in order (open the named file, load
// it, view it), the first failure skipping the rest, and the end of the process.
#include <new>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/dos.hpp"
#include "system/tty.hpp"
#include "view/viewer.hpp"

#ifndef _WIN32
#include "system/posix/early_posix.hpp"
#endif

namespace {

constexpr char NO_TERMINAL_MESSAGE[] = "No terminal for file name : ";

#ifdef _WIN32
void Quiet() {}
void Unquiet() {}
#else
// Keys typed while the file loads are kept for the viewer rather than echoed onto the shell's
// screen; before the viewer, they are given back with the terminal's modes.
void Quiet() {
    sys::TtyQuiet();
}
void Unquiet() {
    sys::TtyUnquiet();
}
#endif

// Runs the stages and returns the process's exit status.
sys::USHORT RunProgram() {
    if (startup::OpenNamedFile() != startup::STAGE_OK) return startup::EXIT_FAILED;
    Quiet();
    if (image::LoadFileImage() != startup::STAGE_OK) {
        Unquiet();
        return startup::EXIT_FAILED;
    }
    // The terminal is taken only once the file is in memory: it is the viewer's alone. Failing,
    // the open gives back the load's quiet itself.
    if (sys::TtyOpen() != sys::NO_ERROR) {
        startup::ReportWithName(NO_TERMINAL_MESSAGE);
        return startup::EXIT_FAILED;
    }
    view::RunViewer();
    return startup::EXIT_OK;
}

// Runs the stages; should memory still run out somewhere (nothing allocates once the terminal is
// taken), the run fails, and DosExit puts the terminal back all the same.
sys::USHORT RunGuarded() {
    try {
        return RunProgram();
    } catch (const std::bad_alloc&) {
        Unquiet();
        return startup::EXIT_FAILED;
    }
}

}  // namespace

#ifdef _WIN32
#include "system/win32/console_win32.hpp"
#include "system/win32/dos_win32.hpp"

// The arguments come from GetCommandLineW rather than from the runtime, which would split them
// in the console's code page. The control handler and the console's modes come first: Ctrl+C
// during the open or the load then ends the run as interrupted, not with the status of a
// success, and keys typed during the load stay keys.
int wmain(int, wchar_t**) {
    sys::TakeInterrupts();
    sys::TakeConsoleModes();
    sys::TakeCommandLine();
    sys::DosExit(sys::EXIT_PROCESS, RunGuarded());
}
#else
int main(int argc, char** argv) {
    sys::SetCommandLine(argc, argv);
    sys::DosExit(sys::EXIT_PROCESS, RunGuarded());
}
#endif

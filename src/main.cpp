// tarvole: a full-screen hex viewer. main only hands argv to the system layer and runs the stages.
#include "startup/startup.hpp"
#include "system/dos.hpp"

int main(int argc, char** argv) {
    sys::SetCommandLine(argc, argv);
    sys::DosExit(sys::EXIT_PROCESS, startup::RunProgram());
}

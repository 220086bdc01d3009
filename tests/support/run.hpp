// Runs the real tarvole binary in a child process without a controlling terminal, and collects
// its standard error and exit status.
#pragma once

#include <string>
#include <vector>

namespace support {

struct RunResult {
    std::string Stderr;
    int Status = -1;  // exit status, or -1 if it did not exit
    int Signal = 0;   // the signal that ended it, if one did
    bool TimedOut = false;
};

struct RunOptions {
    bool StderrIsTerminal = false;  // give it a pseudo-terminal as standard error
    bool DropPrivileges = false;    // run as nobody (for a test that needs permissions to count)
    int TimeoutMs = 10000;
    std::string Program;    // run under this path (argv[0]) instead of the build's
    std::string Directory;  // run in this folder instead of the test's
    // Changes to the environment, in order: "NAME=value" sets a variable, "NAME" unsets it.
    std::vector<std::string> Environment;
    unsigned long long AddressSpaceLimit = 0;  // RLIMIT_AS for the child, in bytes; 0 none
};

RunResult RunTarvole(const std::vector<std::string>& args, const RunOptions& options = {});

// The program's path, for tests that run it.
const char* TarvolePath();
// Copies the program into a folder, with whatever it needs to run from there, for a test that
// runs it as a user who may not reach the build; returns the copy's path.
std::string CopyProgram(const std::string& dir);

// What the tests need of the system that not every system has, for tests to skip themselves
// (saying why) where it is missing.
// The emulator the tests run under (TARVOLE_EMULATOR, which the cross builds that run them under
// qemu-user set), or nullptr on the machine itself.
const char* Emulator();
// Whether /proc is there: not on macOS or OpenBSD, and optional on FreeBSD.
bool HaveProc();
// Whether the kernel holds a process to its RLIMIT_AS: Linux does; macOS and OpenBSD do not.
bool AddressSpaceLimitHolds();

}  // namespace support

// Windows child processes for tests: the real tarvole.exe (or a helper) started with a command
// line exactly as given, its standard error collected and its exit code taken; and the large
// files they are given.
#pragma once

#include <string>

#include "support/temp_dir.hpp"
#include "system/win32/win32.hpp"

namespace support {

struct Child {
    HANDLE Process = nullptr;  // null when it could not be started
    HANDLE Stderr = nullptr;   // the read end of its standard error
};

// Starts commandLine with standard input and output on NUL (or on the inheritable handles
// given) and standard error on a pipe. The child shares this process's console, if there is one;
// flags go to CreateProcessW.
Child StartChild(const std::wstring& commandLine, DWORD flags = 0, HANDLE input = nullptr,
                 HANDLE output = nullptr);

struct ChildResult {
    std::string Stderr;       // everything it wrote there
    DWORD Code = 0xFFFFFFFF;  // its exit code
    bool TimedOut = false;    // it was still running after the timeout, and was ended
};

// Waits for the child to end (up to timeoutMs) and collects what it left.
ChildResult FinishChild(Child& child, int timeoutMs = 30000);

// Starts and finishes in one.
ChildResult RunChild(const std::wstring& commandLine, int timeoutMs = 30000);

// The path of tarvole.exe, quoted for a command line.
std::wstring QuotedTarvole();

// UTF-8 to UTF-16, for names in tests.
std::wstring Wide(const std::string& utf8);

// Makes a sparse file of size bytes named name in the folder, through the Win32 API (so a child
// may be given a file of gigabytes that takes no room), and returns its path.
std::string SparseFile(const TempDir& dir, const char* name, long long size);

}  // namespace support

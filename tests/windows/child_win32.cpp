// Windows child processes for tests.
#include "child_win32.hpp"

#include <thread>

#include "system/win32/dos_win32.hpp"

#include <winioctl.h>

namespace support {

std::wstring Wide(const std::string& utf8) {
    std::wstring wide;
    sys::Utf16Of(utf8, &wide);
    return wide;
}

// The file is made empty and marked sparse before it is extended, so the new range is a hole and
// takes no disk space. It is opened unshared, so the handle must be closed before a child can open
// the file.
std::string SparseFile(const TempDir& dir, const char* name, long long size) {
    const std::string path = dir.Write(name, "");
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD unused = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    SetFilePointerEx(h, end, nullptr, sys::FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    return path;
}

std::wstring QuotedTarvole() {
    return L"\"" + Wide(TARVOLE_BINARY) + L"\"";
}

// On success the caller owns both handles and gives them up through FinishChild. The input and
// output handles passed in stay the caller's.
Child StartChild(const std::wstring& commandLine, DWORD flags, HANDLE input, HANDLE output) {
    Child child;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, &inherit, 0) == 0) return child;
    // The child needs only the write end, so the read end is kept from it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input != nullptr ? input : null;
    start.hStdOutput = output != nullptr ? output : null;
    start.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring line = commandLine;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &start, &process);
    // While this process holds a write end, the reader in FinishChild would never see the pipe's
    // end.
    CloseHandle(writeEnd);
    CloseHandle(null);
    if (started == 0) {
        CloseHandle(readEnd);
        return child;
    }
    CloseHandle(process.hThread);
    child.Process = process.hProcess;
    child.Stderr = readEnd;
    return child;
}

ChildResult FinishChild(Child& child, int timeoutMs) {
    ChildResult result;
    // A child that did not start gives the default result: code 0xFFFFFFFF, no text and no
    // timeout.
    if (child.Process == nullptr) return result;
    // Drained on the side, so that a chatty child cannot block on a full pipe.
    std::thread drain([&child, &result] {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(child.Stderr, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0)
            result.Stderr.append(buffer, n);
    });
    if (WaitForSingleObject(child.Process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        result.TimedOut = true;
        TerminateProcess(child.Process, 255);
        // TerminateProcess returns before the process is gone; its exit code, 255, is final only
        // after this wait.
        WaitForSingleObject(child.Process, INFINITE);
    }
    // The thread uses the pipe handle and the result, so it must end before either is closed or
    // returned.
    drain.join();
    GetExitCodeProcess(child.Process, &result.Code);
    CloseHandle(child.Process);
    CloseHandle(child.Stderr);
    // Cleared so that a second call returns at once and does not use closed handles.
    child = Child{};
    return result;
}

ChildResult RunChild(const std::wstring& commandLine, int timeoutMs) {
    Child child = StartChild(commandLine);
    return FinishChild(child, timeoutMs);
}

}  // namespace support

// Runs one program inside a pseudo console of 80 x 25 cells and ends with its exit code, so that
// console tests run where there is no terminal (CI). The program's standard handles are this
// process's own, passed through, so ctest reads its output and test discovery its list; only
// CONIN$ and CONOUT$ reach the pseudo console. Whatever the console writes is drained and
// dropped: a console whose output is not read stops the program writing to it.
//
// pseudo_console PROGRAM [ARGUMENT...]
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr SHORT COLS = 80;
constexpr SHORT ROWS = 25;

// Quotes one argument so that the C runtime's splitter gives it back unchanged: backslashes are
// literal except before a quote, where each one and the quote are escaped.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

void Drain(HANDLE output) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(output, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
}

int Fail(const char* what) {
    std::fprintf(stderr, "pseudo_console: %s failed (error %lu)\n", what, GetLastError());
    return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pseudo_console PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    std::wstring commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine.push_back(L' ');
        commandLine += Quote(argv[i]);
    }

    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, nullptr, 0) ||
        !CreatePipe(&outputRead, &outputWrite, nullptr, 0)) {
        return Fail("CreatePipe");
    }
    HPCON console = nullptr;
    if (FAILED(CreatePseudoConsole(COORD{COLS, ROWS}, inputRead, outputWrite, 0, &console))) {
        return Fail("CreatePseudoConsole");
    }
    // The console holds its own copies; ours would keep the pipes open after it closes.
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    std::thread drain(Drain, outputRead);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                   sizeof console, nullptr, nullptr)) {
        return Fail("the attribute list");
    }
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &start.StartupInfo,
                        &process)) {
        return Fail("CreateProcessW");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ClosePseudoConsole(console);
    CloseHandle(inputWrite);
    drain.join();
    CloseHandle(outputRead);
    DeleteProcThreadAttributeList(list);
    return static_cast<int>(code);
}

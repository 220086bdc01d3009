// A second Windows process for the share-mode tests: asks to open the file for writing, and
// exits with 0 when it may, or with the error it got.
//
// try_write FILE
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 87;
    const HANDLE h = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 0;
}

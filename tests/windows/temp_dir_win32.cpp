// Temporary folders for tests on Windows: under the user's temporary folder, names in UTF-8.
#include <string>

#include "support/temp_dir.hpp"
#include "system/win32/dos_win32.hpp"

namespace support {

namespace {

std::wstring Wide(const std::string& utf8) {
    std::wstring wide;
    sys::Utf16Of(utf8, &wide);
    return wide;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder: files and subfolders go
// before the folder that holds them.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse without end or climb into the parent
            // folder.
            if (name == L"." || name == L"..") continue;
            const std::wstring full = path + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &found) != 0);
        // An open search handle would keep the folder from being removed below.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    // Shared by all TempDir objects of the process; the process ID keeps test processes running at
    // once apart.
    static unsigned counter = 0;
    for (;;) {
        const std::wstring candidate = std::wstring(base) + L"tarvole-test-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(++counter);
        // Creation fails on a name that exists, so a folder left by an earlier process with the
        // same ID is passed over for the next number.
        if (CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
            path_ = sys::Utf8Of(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    RemoveTree(Wide(path_));
}

// Replaces a file of that name, and closes it before returning so that the caller can open it in
// any share mode.
std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
    const std::string file = path_ + "\\" + std::string(name);
    const HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
    }
    return file;
}

// Gives an empty string for a file that cannot be opened, just as for an empty one.
std::string ReadFile(const std::string& path) {
    std::string out;
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buffer[4096];
    DWORD n = 0;
    // The :: picks the Win32 call over this function. 10000 bytes arrive as 4096, 4096 and 1808;
    // the next read gives 0 and ends the loop.
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0)
        out.append(buffer, n);
    CloseHandle(h);
    return out;
}

}  // namespace support

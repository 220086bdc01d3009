// The file, memory and write services on Windows: the deny-write share mode against a second
// Windows process, what is not a disk file, UTF-8 names, sizes at the 32-bit limit, reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "child_win32.hpp"
#include "support/temp_dir.hpp"
#include "system/win32/dos_win32.hpp"

#include <winioctl.h>

namespace {

// The answer is the service's own code, and the reported action is dropped because no test needs
// it. Refused opens are expected to leave the caller's handle at NO_HANDLE, so tests set it to
// that first.
sys::USHORT Open(const std::string& name, sys::HFILE* handle) {
    sys::USHORT action = 0;
    return sys::DosOpen(name.c_str(), handle, &action, 0, 0, sys::FILE_OPEN,
                        sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0);
}

// What a second Windows process gets when it asks to write the file: 0 or its error.
DWORD SecondProcessWrites(const std::string& path) {
    // Both the program and the path are quoted, so a space in either does not split it into two
    // arguments. The child reports through its exit code.
    const support::ChildResult r = support::RunChild(L"\"" + support::Wide(TRY_WRITE) + L"\" \"" +
                                                     support::Wide(path) + L"\"");
    // An ASSERT cannot stand here, since it returns nothing and this function returns a value. On
    // a timeout the test is marked as failed and the code is still handed back.
    EXPECT_FALSE(r.TimedOut);
    return r.Code;
}

// GoogleTest builds a new fixture object for each test, so files of the same name in two tests do
// not meet. What the tests do share is the global sys::WindowsFiles, with its open slots and its
// replaceable functions.
class WindowsFiles : public testing::Test {
  protected:
    void TearDown() override { sys::ResetWindowsFiles(); }
    support::TempDir dir_;
};

TEST_F(WindowsFiles, WhileOpenNoOtherProcessMayWriteAndAfterTheCloseItMay) {
    const std::string path = dir_.Write("shared.bin", "data");
    // This first try shows that the child can write at all. Without it, a child that fails for
    // some other reason could not be told from one that the open keeps out.
    ASSERT_EQ(SecondProcessWrites(path), 0u) << "writable before the open";
    sys::HFILE h = sys::NO_HANDLE;
    ASSERT_EQ(Open(path, &h), sys::NO_ERROR);
    EXPECT_EQ(SecondProcessWrites(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Others may still read it.
    const HANDLE reader =
        CreateFileW(support::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The reader has to share reading, because the service's handle already reads. It succeeds
    // because that handle denies writing only.
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(sys::DosClose(h), sys::NO_ERROR);
    EXPECT_EQ(SecondProcessWrites(path), 0u);
}

TEST_F(WindowsFiles, AFileSomeoneIsWritingCannotBeOpened) {
    const std::string path = dir_.Write("busy.bin", "data");
    // The writer itself shares both reading and writing, so the refusal below does not come from
    // its share mode. It comes from the service asking to deny a kind of access that is already in
    // use.
    const HANDLE writer =
        CreateFileW(support::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    sys::HFILE h = sys::NO_HANDLE;
    EXPECT_NE(Open(path, &h), sys::NO_ERROR) << "it could not keep writers out";
    CloseHandle(writer);
}

TEST_F(WindowsFiles, MissingFilesAndFolders) {
    sys::HFILE h = sys::NO_HANDLE;
    EXPECT_EQ(Open(dir_.Path() + "\\none.bin", &h), sys::ERROR_FILE_NOT_FOUND);
    // A missing folder is expected to give the same code as a missing file, although Windows has a
    // separate error for a path that is not found.
    EXPECT_EQ(Open(dir_.Path() + "\\none\\f.bin", &h), sys::ERROR_FILE_NOT_FOUND);
    EXPECT_NE(Open("", &h), sys::NO_ERROR);
    EXPECT_EQ(h, sys::NO_HANDLE);
}

TEST_F(WindowsFiles, WhatIsNotADiskFileIsRefusedWithoutWaiting) {
    // A pipe with a server that never writes: a read of it would wait for ever.
    const std::wstring pipe =
        L"\\\\.\\pipe\\tarvole-test-" + std::to_wstring(GetCurrentProcessId());
    // A client can connect as soon as the pipe exists, even though ConnectNamedPipe is not called
    // here. An open that got through would therefore succeed and leave the later read hanging.
    const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The pipe's name is built as UTF-16 for the Windows call and turned into UTF-8 here, which is
    // the form the service takes.
    const std::string names[] = {dir_.Path(), ".", "NUL", "CON", "CONIN$", sys::Utf8Of(pipe)};
    for (const std::string& name : names) {
        const auto start = std::chrono::steady_clock::now();
        sys::HFILE h = sys::NO_HANDLE;
        EXPECT_NE(Open(name, &h), sys::NO_ERROR) << name;
        // Five seconds is a generous bound for a refusal, and the steady clock is not moved by a
        // change of the system time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
    }
    CloseHandle(server);
    // This looks into the service's own table, because a slot still taken after a refusal would
    // not show in the returned code.
    for (HANDLE slot : sys::WindowsFiles.Open)
        EXPECT_EQ(slot, nullptr) << "every refused handle is closed";
}

// A pipe server of the test's own, waiting for a client that must never come.
class PipeServer {
  public:
    // The process id in the name keeps two runs at the same time apart. The pending connect holds
    // the address of connected_, so the object must stay where it was built until it is destroyed.
    PipeServer() {
        Name = L"\\\\.\\pipe\\tarvole-unconnected-" + std::to_wstring(GetCurrentProcessId());
        server_ =
            CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        connected_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // On an overlapped pipe the call returns at once with 0 and ERROR_IO_PENDING while no
        // client is there. Without the overlapped flag the constructor would block here. Any other
        // outcome, such as a client already connected, leaves Waiting false.
        Waiting = server_ != INVALID_HANDLE_VALUE && ConnectNamedPipe(server_, &connected_) == 0 &&
                  GetLastError() == ERROR_IO_PENDING;
    }
    ~PipeServer() {
        // The pipe is closed before the event, because closing it ends the pending connect that
        // still refers to the event.
        CloseHandle(server_);
        CloseHandle(connected_.hEvent);
    }
    // A timeout of 0 asks without waiting. The event is of the manual-reset kind, so once a client
    // has come the answer stays true however often it is asked.
    bool SawAClient() const { return WaitForSingleObject(connected_.hEvent, 0) == WAIT_OBJECT_0; }
    std::wstring Name;     // \\.\pipe\NAME
    bool Waiting = false;  // the server is listening
  private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    // The structure has to be zeroed before its first use, and the constructor then fills in only
    // the event.
    OVERLAPPED connected_{};
};

TEST_F(WindowsFiles, APipeIsNeverConnectedTo) {
    PipeServer server;
    ASSERT_TRUE(server.Waiting);
    const std::string pipe = sys::Utf8Of(server.Name.substr(9));  // NAME alone
    const std::string names[] = {
        "\\\\.\\pipe\\" + pipe,
        "//./pipe/" + pipe,
        "\\\\?\\pipe\\" + pipe,
        "\\??\\pipe\\" + pipe,
        "\\\\.\\PIPE\\" + pipe,
        "\\\\localhost\\pipe\\" + pipe,
        "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + pipe,
    };
    for (const std::string& name : names) {
        sys::HFILE h = sys::NO_HANDLE;
        EXPECT_EQ(Open(name, &h), sys::ERROR_ACCESS_DENIED) << name;
        // Asked after each name, so the first failure shows which spelling got through. The
        // refusal code alone would not tell whether the pipe had been touched on the way.
        EXPECT_FALSE(server.SawAClient()) << name;
    }
    // The server does take clients: one that opens it is seen.
    const HANDLE client =
        CreateFileW(server.Name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(server.SawAClient());
    CloseHandle(client);
}

// What this Windows makes of a name as a full path.
std::wstring FullPathOf(const std::string& name) {
    wchar_t full[4096];
    const DWORD n = GetFullPathNameW(support::Wide(name).c_str(), 4096, full, nullptr);
    // On success the count leaves out the closing null. When the buffer is too small, it is the
    // size needed with the null, so 4096 or more means that nothing usable was written.
    return n == 0 || n >= 4096 ? std::wstring() : std::wstring(full, n);
}

bool WindowsSaysDevice(const std::string& name) {
    return FullPathOf(name).rfind(L"\\\\.\\", 0) == 0;
}

// The bare device names, which are devices on every version of Windows, in any folder.
const char* const DEVICE_NAMES[] = {"NUL", "CON", "AUX:", "PRN", "COM1", "COM9", "LPT1", "NUL "};

// Names that only look like device names, and names that some versions take for devices and
// others for files (before Windows 11 a reserved name with any extension, and the superscript
// digits, which Wine does not reserve): whatever this Windows says decides.
const char* const FILE_OR_DEVICE_NAMES[] = {
    "nul.txt",     "con .bin",        "PRN.x.y",       "com9.bin", "lpt5.log",
    "COM\xC2\xB9", "LPT\xC2\xB3.bin", "NULL.bin",      "CONSOLE",  "COM10",
    "LPT",         "x.NUL",           "AUXILIARY.txt", "COMA",     "com1x.bin",
};

TEST_F(WindowsFiles, DeviceNamesAreRefusedInAnyFolderAsWindowsDecidesThem) {
    for (const char* name : DEVICE_NAMES) {
        // The name is tried alone and inside an existing folder, since a folder in front does not
        // turn a device into a file.
        for (const std::string& path : {std::string(name), dir_.Path() + "\\" + name}) {
            EXPECT_TRUE(WindowsSaysDevice(path)) << path << ": a device on every version";
            sys::HFILE h = sys::NO_HANDLE;
            EXPECT_EQ(Open(path, &h), sys::ERROR_ACCESS_DENIED) << path;
        }
    }
    for (const char* name : FILE_OR_DEVICE_NAMES) {
        const std::string path = dir_.Path() + "\\" + name;
        sys::HFILE h = sys::NO_HANDLE;
        // The expected result is computed on the running system, so one table serves versions that
        // disagree.
        if (WindowsSaysDevice(path)) {
            EXPECT_EQ(Open(path, &h), sys::ERROR_ACCESS_DENIED) << path;
            continue;
        }
        // The file is made only after Windows has said that the name is a file. Otherwise the
        // write would go to a device.
        dir_.Write(name, "file");
        EXPECT_EQ(Open(path, &h), sys::NO_ERROR) << path;
        sys::DosClose(h);
    }
    sys::HFILE h = sys::NO_HANDLE;
    // A drive and a colon without a backslash is a path relative to that drive's current folder, a
    // form that the loops above do not build.
    EXPECT_EQ(Open("C:NUL", &h), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("CONIN$", &h), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("conout$", &h), sys::ERROR_ACCESS_DENIED);
}

// Under \\?\ Windows parses no name: con.txt there is the file of that name, on every version.
TEST_F(WindowsFiles, AfterTheUnparsedPrefixAReservedNameIsAFile) {
    for (const char* name : {"con.txt", "aux.c", "nul"}) {
        const std::string path = "\\\\?\\" + dir_.Path() + "\\" + name;
        // The file is made through the same prefix. Without it Windows could take the name for the
        // device and no file would appear.
        const HANDLE made = CreateFileW(support::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE) << path;
        DWORD n = 0;
        WriteFile(made, "abc", 3, &n, nullptr);
        CloseHandle(made);
        EXPECT_FALSE(sys::IsDeviceName(support::Wide(path))) << path;
        sys::HFILE h = sys::NO_HANDLE;
        ASSERT_EQ(Open(path, &h), sys::NO_ERROR) << path;
        sys::ULONG size = 0;
        EXPECT_EQ(sys::DosChgFilePtr(h, 0, sys::FILE_END, &size), sys::NO_ERROR);
        // The three bytes are the "abc" written above, so the size ties the handle to this very
        // file.
        EXPECT_EQ(size, 3u) << "the file, not the device";
        sys::DosClose(h);
        // Deleted here by its prefixed name, because an ordinary path to a file called nul can
        // lead to the device instead.
        DeleteFileW(support::Wide(path).c_str());
    }
}

// Windows 11's answers: a reserved name with an extension (aux.c, nul.txt) is a file. Every
// other name as this Windows answers.
DWORD WINAPI Windows11FullPath(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file) {
    const std::wstring_view given(name);
    // With no separator in the name the search gives npos, and adding 1 wraps it to 0, so the
    // whole name is the last part. For C:\d\aux.c it is aux.c.
    const std::wstring_view last = given.substr(given.find_last_of(L"\\/") + 1);
    const bool full = given.size() > 2 && given[1] == L':';
    if (!full || last.find(L'.') == std::wstring_view::npos) {
        return GetFullPathNameW(name, size, buffer, file);
    }
    // The length leaves out the closing null, so a name of 10 characters needs room for 11. With a
    // size of 10 the answer is 11, as Windows reports a buffer that is too small.
    if (given.size() >= size) return static_cast<DWORD>(given.size() + 1);
    given.copy(buffer, given.size());  // a full path stays as it is
    buffer[given.size()] = L'\0';
    return static_cast<DWORD>(given.size());
}

// The name check itself, where Wine's later checks would hide it: what Windows says is decided,
// never a list of names kept in step with its versions.
TEST_F(WindowsFiles, TheNameCheckAsksWindowsWhatIsADevice) {
    const std::wstring dir = support::Wide(dir_.Path());
    const struct {
        std::wstring Name;
        bool Windows10;  // a device by the answers of Windows 10 (and Wine)
        bool Windows11;
    } cases[] = {
        {dir + L"\\aux.c", true, false},
        {dir + L"\\nul.txt", true, false},
        {dir + L"\\COM1", true, true},
        {L"NUL", true, true},
        {L"COM1:", true, true},  // the colon a device name may end in
        {L"\\\\SERVER\\mailslot\\NAME", true, true},
        {L"\\\\server\\PIPE\\name", true, true},
        {L"\\\\?\\" + dir + L"\\con.txt", false, false},
        {dir + L"\\file.bin", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sys::IsDeviceName(c.Name), c.Windows10) << sys::Utf8Of(c.Name);
        sys::WindowsFiles.FullPath = Windows11FullPath;
        EXPECT_EQ(sys::IsDeviceName(c.Name), c.Windows11) << sys::Utf8Of(c.Name) << ", Windows 11";
        // Put back inside the loop, so that the next case begins with the real function again.
        sys::WindowsFiles.FullPath = GetFullPathNameW;
    }
}

// The reparse data of a link as FSCTL_GET_REPARSE_POINT gives it: a symbolic link (flags) or a
// junction, its substitute name and its print name.
std::vector<unsigned char> ReparseData(DWORD tag, const std::wstring& substitute, DWORD flags = 0) {
    const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
    const std::wstring print = L"shown";
    std::vector<unsigned char> data;
    // Appends the low bytes of the value, lowest first: put(0x1234, 2) adds 34 and then 12.
    const auto put = [&data](std::size_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const std::size_t names = (substitute.size() + print.size()) * 2;
    put(tag, 4);
    put(8 + (symlink ? 4 : 0) + names, 2);
    put(0, 2);
    put(0, 2);                      // the substitute name's offset
    put(substitute.size() * 2, 2);  // and length
    put(substitute.size() * 2, 2);  // the print name's
    put(print.size() * 2, 2);
    if (symlink) put(flags, 4);
    // The order must match the offsets above: the substitute name at 0 and the print name right
    // behind it, with no null between them.
    for (const std::wstring* name : {&substitute, &print}) {
        for (const wchar_t c : *name)
            put(static_cast<std::size_t>(c), 2);
    }
    return data;
}

TEST(ReparseData, ALinksTargetIsANameToJudgeAgain) {
    const std::wstring link = L"C:\\dir\\sub\\link.bin";
    const struct {
        const char* Label;
        std::vector<unsigned char> Data;
        sys::LinkKind Kind;
        std::wstring Target;
    } cases[] = {
        {"to a file", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\dir\\t.bin"),
         sys::LinkKind::Link, L"\\\\?\\C:\\dir\\t.bin"},
        {"relative", ReparseData(IO_REPARSE_TAG_SYMLINK, L"..\\t.bin", SYMLINK_FLAG_RELATIVE),
         sys::LinkKind::Link, L"C:\\dir\\sub\\..\\t.bin"},
        {"to a pipe", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\pipe\\name"), sys::LinkKind::Link,
         L"\\\\?\\pipe\\name"},
        {"to a port", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\COM1"), sys::LinkKind::Link,
         L"\\\\?\\COM1"},
        {"to a server's file", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\UNC\\srv\\share\\f"),
         sys::LinkKind::Link, L"\\\\srv\\share\\f"},
        {"a junction", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\target\\"),
         sys::LinkKind::Link, L"\\\\?\\C:\\target\\"},
        {"an NT path", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\Device\\NamedPipe\\name"),
         sys::LinkKind::Unknown, L""},
        {"a WSL link", ReparseData(0xA000001D, L"/mnt/c/x"), sys::LinkKind::Unknown, L""},
        {"not a link", ReparseData(IO_REPARSE_TAG_DEDUP, L"data"), sys::LinkKind::NotALink, L""},
    };
    for (const auto& c : cases) {
        std::wstring target;
        EXPECT_EQ(sys::TargetOfReparseData(c.Data.data(), c.Data.size(), link, &target), c.Kind)
            << c.Label;
        // Compared as UTF-8 so that a failure prints readable text. For the kinds other than Link
        // the target has to stay empty.
        EXPECT_EQ(sys::Utf8Of(target), sys::Utf8Of(c.Target)) << c.Label;
    }
    // Cut short anywhere: never read past the end.
    const std::vector<unsigned char> whole = ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\x");
    // The substitute name starts at byte 20 and its 8 characters end at byte 36. Sizes 0 to 33
    // therefore all stop before its end, and none of them may yield a target.
    for (std::size_t size = 0; size < 20 + 14; ++size) {
        // The copy is exactly as long as the size passed on, so a read beyond it leaves the vector
        // instead of finding the rest of the data.
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(size));
        std::wstring target;
        EXPECT_EQ(sys::TargetOfReparseData(cut.data(), cut.size(), link, &target),
                  sys::LinkKind::Unknown)
            << size;
    }
}

// Links as the stand-ins make them: every name whose last part begins with "link" is a link, to
// the target the test gives it. Wine's own links do not behave as Windows' do.
std::wstring LinkTargets[2];  // of "link.bin" and "link2.bin"
sys::LinkKind LinkKindOfAll = sys::LinkKind::Link;

// Tells whether the name ends in the given text, with case counting. The callers include the
// backslash, so C:\d\link.bin matches and C:\d\mylink.bin does not.
bool IsLinkName(std::wstring_view name, std::wstring_view last) {
    return name.size() >= last.size() && name.substr(name.size() - last.size()) == last;
}

DWORD WINAPI LinkAttributes(LPCWSTR name) {
    const DWORD real = GetFileAttributesW(name);
    const bool link = IsLinkName(name, L"\\link.bin") || IsLinkName(name, L"\\link2.bin");
    // The link bit is added to the file's real attributes. A failed query is passed on unchanged,
    // so a link that does not exist is still reported as missing.
    return real != INVALID_FILE_ATTRIBUTES && link ? real | FILE_ATTRIBUTE_REPARSE_POINT : real;
}

sys::LinkKind StandInTarget(const wchar_t* name, std::wstring* target) {
    *target = LinkTargets[IsLinkName(name, L"\\link2.bin") ? 1 : 0];
    return LinkKindOfAll;
}

TEST_F(WindowsFiles, ALinkIsJudgedByItsTargetBeforeItIsOpened) {
    PipeServer server;
    ASSERT_TRUE(server.Waiting);
    const std::wstring dir = support::Wide(dir_.Path());
    // Both links are ordinary files on the disk, because LinkAttributes marks only names that
    // really exist.
    dir_.Write("link.bin", "the link's own data");
    dir_.Write("link2.bin", "the second link's own data");
    dir_.Write("target.bin", "x");
    sys::WindowsFiles.Attributes = LinkAttributes;
    sys::WindowsFiles.LinkTarget = StandInTarget;
    // Link chains are covered through link2.bin, whose own target must be judged as well. The link
    // to itself has no end, so following it has to stop with a refusal.
    const struct {
        const char* Label;
        std::wstring Target;
        std::wstring Second;  // link2.bin's
        sys::LinkKind Kind;
        sys::USHORT Result;
    } cases[] = {
        {"to a file", dir + L"\\target.bin", L"", sys::LinkKind::Link, sys::NO_ERROR},
        {"to a pipe", server.Name, L"", sys::LinkKind::Link, sys::ERROR_ACCESS_DENIED},
        {"to a pipe, as stored", L"\\\\?\\pipe" + server.Name.substr(8), L"", sys::LinkKind::Link,
         sys::ERROR_ACCESS_DENIED},
        {"to a port", L"\\\\.\\COM1", L"", sys::LinkKind::Link, sys::ERROR_ACCESS_DENIED},
        {"to a device name", dir + L"\\NUL", L"", sys::LinkKind::Link, sys::ERROR_ACCESS_DENIED},
        {"to a folder", dir, L"", sys::LinkKind::Link, sys::ERROR_ACCESS_DENIED},
        {"to nothing", dir + L"\\none.bin", L"", sys::LinkKind::Link, sys::ERROR_FILE_NOT_FOUND},
        {"to a link to a pipe", dir + L"\\link2.bin", server.Name, sys::LinkKind::Link,
         sys::ERROR_ACCESS_DENIED},
        {"to a link to a file", dir + L"\\link2.bin", dir + L"\\target.bin", sys::LinkKind::Link,
         sys::NO_ERROR},
        {"to itself", dir + L"\\link.bin", L"", sys::LinkKind::Link, sys::ERROR_ACCESS_DENIED},
        {"whose target cannot be told", L"", L"", sys::LinkKind::Unknown, sys::ERROR_ACCESS_DENIED},
        {"another kind of reparse point", L"", L"", sys::LinkKind::NotALink, sys::NO_ERROR},
    };
    for (const auto& c : cases) {
        LinkTargets[0] = c.Target;
        LinkTargets[1] = c.Second;
        LinkKindOfAll = c.Kind;
        sys::HFILE h = sys::NO_HANDLE;
        EXPECT_EQ(Open(dir_.Path() + "\\link.bin", &h), c.Result) << c.Label;
        if (h != sys::NO_HANDLE) sys::DosClose(h);
        // The event stays set once a client has come, so the first label that fails here is the
        // case that touched the pipe.
        EXPECT_FALSE(server.SawAClient()) << c.Label;
    }
}

TEST_F(WindowsFiles, OnlyTheLongFormOfADrivePathIsOpenedFromTheDeviceNamespace) {
    const std::string path = dir_.Write("long.bin", "x");
    sys::HFILE h = sys::NO_HANDLE;
    ASSERT_EQ(Open("\\\\?\\" + path, &h), sys::NO_ERROR) << path;
    sys::DosClose(h);
    // The same file is reachable by this spelling too, yet it is refused: the prefix decides, not
    // what lies behind it.
    EXPECT_EQ(Open("\\\\.\\" + path, &h), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("\\\\?\\UNC\\localhost\\c$\\x.bin", &h), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("\\\\.\\C:", &h), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("\\\\.\\PhysicalDrive0", &h), sys::ERROR_ACCESS_DENIED);
}

TEST_F(WindowsFiles, NamesAreUtf8) {
    // The name holds characters of two, three and four bytes. The last lies beyond 16 bits and
    // becomes a surrogate pair in UTF-16, so a conversion made for single units would miss the
    // file.
    const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.bin";
    const std::string path = dir_.Write(name, "x");
    sys::HFILE h = sys::NO_HANDLE;
    ASSERT_EQ(Open(path, &h), sys::NO_ERROR);
    sys::ULONG size = 0;
    EXPECT_EQ(sys::DosChgFilePtr(h, 0, sys::FILE_END, &size), sys::NO_ERROR);
    EXPECT_EQ(size, 1u);
    // The byte FF occurs in no valid UTF-8 text, so this name has no proper UTF-16 form and must
    // be refused.
    EXPECT_NE(Open(dir_.Path() + "\\\xFF.bin", &h), sys::NO_ERROR) << "not UTF-8";
}

TEST_F(WindowsFiles, SizesUpTo32BitsAndNotOneMore) {
    // The first size is the largest that a ULONG holds. Cut to 32 bits, the second would read as 0
    // and the third, 5 GiB, as a believable 1 GiB, which is why an error is required.
    const struct {
        long long Size;
        bool Fits;
    } cases[] = {{0xFFFFFFFFll, true}, {0x100000000ll, false}, {5ll << 30, false}};
    for (const auto& c : cases) {
        const std::string path = support::SparseFile(dir_, "sparse.bin", c.Size);
        sys::HFILE h = sys::NO_HANDLE;
        // Opening succeeds even for the sizes that do not fit. The limit shows only when the
        // position at the end is asked for.
        ASSERT_EQ(Open(path, &h), sys::NO_ERROR);
        sys::ULONG position = 0;
        const sys::USHORT rc = sys::DosChgFilePtr(h, 0, sys::FILE_END, &position);
        if (c.Fits) {
            EXPECT_EQ(rc, sys::NO_ERROR) << c.Size;
            EXPECT_EQ(position, static_cast<sys::ULONG>(c.Size));
            EXPECT_EQ(sys::DosChgFilePtr(h, 0, sys::FILE_BEGIN, &position), sys::NO_ERROR);
            EXPECT_EQ(position, 0u);
        } else {
            EXPECT_EQ(rc, sys::ERROR_FILE_TOO_LARGE) << c.Size;
        }
        // The next round makes a file of the same name, which the handle's deny-write mode would
        // block if it were still open.
        sys::DosClose(h);
    }
}

TEST_F(WindowsFiles, AReadLargerThanOnePieceIsWholeAndShortOnlyAtTheEnd) {
    const std::size_t size = (64u << 20) + 3;  // one more piece of ReadFile than a round size
    std::string bytes(size, '\0');
    // The first term alone repeats every 256 bytes, so a piece read from the wrong round offset
    // would look right. The second term shifts the pattern every 4099 bytes, which no power of two
    // matches.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 4099) & 0xFF);
    const std::string path = dir_.Write("big.bin", bytes);
    sys::HFILE h = sys::NO_HANDLE;
    ASSERT_EQ(Open(path, &h), sys::NO_ERROR);
    std::uint8_t* block = nullptr;
    ASSERT_EQ(sys::DosAllocHuge(size + 100, &block), sys::NO_ERROR);
    sys::ULONG got = 0;
    // The request goes 100 bytes beyond the end of the file. That is no error, and the count alone
    // tells how much arrived.
    ASSERT_EQ(sys::DosRead(h, block, static_cast<sys::ULONG>(size + 100), &got), sys::NO_ERROR);
    EXPECT_EQ(got, size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(block)));
    for (std::size_t i = size; i < size + 100; ++i)
        ASSERT_EQ(block[i], 0) << "the block is zeroed where the file did not reach";
    // The first read left the position at the end, so this one succeeds with a count of 0.
    EXPECT_EQ(sys::DosRead(h, block, 10, &got), sys::NO_ERROR);
    EXPECT_EQ(got, 0u) << "at the end of the file";
    // MEM_RELEASE requires a size of 0 and the very address that was allocated, so block must not
    // be moved on while reading.
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST_F(WindowsFiles, HandlesThatAreNotOpen) {
    sys::ULONG n = 0;
    char byte = 0;
    // Nothing is opened in this test, so even the first file number has no file behind it.
    EXPECT_NE(sys::DosClose(sys::FIRST_FILE_HANDLE), sys::NO_ERROR);
    EXPECT_NE(sys::DosRead(sys::FIRST_FILE_HANDLE + 1, &byte, 1, &n), sys::NO_ERROR);
    EXPECT_NE(sys::DosChgFilePtr(sys::NO_HANDLE, 0, sys::FILE_END, &n), sys::NO_ERROR);
    std::uint8_t* block = nullptr;
    EXPECT_EQ(sys::DosAllocHuge(0, &block), sys::ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(WindowsFiles, EveryNumberIsFreedAgain) {
    const std::string path = dir_.Write("f.bin", "x");
    // If a close did not give its slot back, the table would be full after FILE_SLOTS rounds and
    // the next open would fail. Three times that number goes well past this point.
    for (std::size_t round = 0; round < 3 * sys::FILE_SLOTS; ++round) {
        sys::HFILE h = sys::NO_HANDLE;
        ASSERT_EQ(Open(path, &h), sys::NO_ERROR) << round;
        ASSERT_EQ(sys::DosClose(h), sys::NO_ERROR);
    }
}

}  // namespace

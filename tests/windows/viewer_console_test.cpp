// The real tarvole.exe in the test's console: keys and size changes injected as input records,
// the screen read back, the exit codes and the console as it is left.
#include <gtest/gtest.h>

#include <string>

#include "child_win32.hpp"
#include "console_win32.hpp"
#include "support/temp_dir.hpp"
#include "system/win32/dos_win32.hpp"

namespace {

using support::ConsoleIn;
using support::ConsoleOut;

const std::string FIXTURE("Hex view test\x00\x01\x1b[31m\x7f\x80\xb0\xfe\xff:end\n", 30);

const char* const FIXTURE_ROWS[] = {
    "TARVOLE: fixture.bin                      <PgUp> <PgDn> <ESC> Page    0 of    0 ",
    "     00000000    48657820 76696577    20746573 7400011B     *Hex view test ☺←*  ",
    "     00000010    5B33316D 7F80B0FE    FF3A656E 640A         *[31m⌂Ç░■\u00A0:end◙  *  ",
};

bool ShowsPage(int page, int last) {
    char text[32];
    std::snprintf(text, sizeof text, "Page %4d of %4d", page, last);
    return support::WindowRow(0).find(text) != std::string::npos;
}

// The console's state that the program must give back.
struct ConsoleModes {
    DWORD Input = 0;
    DWORD Output = 0;
    CONSOLE_CURSOR_INFO Cursor{};
    WORD Attributes = 0;
    friend bool operator==(const ConsoleModes& a, const ConsoleModes& b) {
        return a.Input == b.Input && a.Output == b.Output &&
               a.Cursor.bVisible == b.Cursor.bVisible && a.Cursor.dwSize == b.Cursor.dwSize &&
               a.Attributes == b.Attributes;
    }
};

ConsoleModes Modes() {
    ConsoleModes m;
    GetConsoleMode(ConsoleIn(), &m.Input);
    GetConsoleMode(ConsoleOut(), &m.Output);
    GetConsoleCursorInfo(ConsoleOut(), &m.Cursor);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    m.Attributes = info.wAttributes;
    return m;
}

class ViewerInConsole : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ConsoleIn(), INVALID_HANDLE_VALUE) << "run inside a console";
        FlushConsoleInputBuffer(ConsoleIn());
        before_ = Modes();
    }
    // Starts the program on a file of the temporary folder, from the folder itself.
    void Start(const std::string& name, const std::string& bytes, DWORD flags = 0) {
        dir_.Write(name, bytes);
        SetCurrentDirectoryW(support::Wide(dir_.Path()).c_str());
        child_ = support::StartChild(support::QuotedTarvole() + L" " + support::Wide(name), flags);
        ASSERT_NE(child_.Process, nullptr);
    }
    support::ChildResult Finish() { return support::FinishChild(child_); }
    void TearDown() override {
        if (child_.Process != nullptr) {
            TerminateProcess(child_.Process, 255);
            Finish();
        }
    }
    support::TempDir dir_;
    support::Child child_;
    ConsoleModes before_;
};

TEST_F(ViewerInConsole, TheFirstPageCellByCell) {
    Start("fixture.bin", FIXTURE);
    ASSERT_TRUE(support::WaitFor([] { return support::WindowRow(0) == FIXTURE_ROWS[0]; }))
        << support::WindowRow(0);
    const std::vector<CHAR_INFO> cells = support::ReadWindow();
    ASSERT_EQ(cells.size(), 80u * 25u);
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(support::WindowRow(r), r < 3 ? FIXTURE_ROWS[r] : std::string(80, ' '))
            << "row " << r;
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(cells[static_cast<std::size_t>(r * 80 + c)].Attributes, r == 0 ? 0x2F : 0x1F)
                << r << "," << c;
        }
    }
    support::Type(VK_ESCAPE, 0x01);
    const support::ChildResult r = Finish();
    EXPECT_EQ(r.Code, 0u);
    EXPECT_EQ(r.Stderr, "");
}

TEST_F(ViewerInConsole, PagesOnPgDnAndPgUpAndEndsOnEscGivingTheConsoleBack) {
    Start("f.bin", std::string(1000, 'x'));
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(0, 2); }));
    ConsoleModes during = Modes();
    EXPECT_EQ(during.Input & ENABLE_PROCESSED_INPUT, 0u);
    support::Type(VK_NEXT, 0x51);  // as Wine sends it: no enhanced-key flag
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(1, 2); }));
    support::Type(VK_NEXT, 0x51, 0, ENHANCED_KEY | SHIFT_PRESSED);  // as Windows sends Shift+PgDn
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(2, 2); }));
    EXPECT_EQ(support::WindowRow(15).substr(60, 18), "*xxxxxxxx        *");
    support::Type(VK_PRIOR, 0x49, 0, ENHANCED_KEY);
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(1, 2); }));
    support::Type(VK_ESCAPE, 0x01);
    const support::ChildResult r = Finish();
    EXPECT_EQ(r.Code, 0u);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_TRUE(Modes() == before_);
    // No row below the window: the page moved up one, and the cursor is on the row it made.
    EXPECT_EQ(support::WindowRow(0).substr(5, 8), "00000180");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.dwCursorPosition.Y, 24);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
}

TEST_F(ViewerInConsole, ASizeEventShowsTheNoticeUntilTheWindowFitsAgain) {
    Start("fixture.bin", FIXTURE);
    ASSERT_TRUE(support::WaitFor([] { return support::WindowRow(0) == FIXTURE_ROWS[0]; }));
    ASSERT_TRUE(support::ResizeWindow(70, 25));
    support::InjectSizeEvent(70, 25);
    ASSERT_TRUE(support::WaitFor([] {
        return support::WindowRow(12).find("TARVOLE needs 80 x 25; the terminal is 70 x 25") !=
               std::string::npos;
    })) << support::WindowRow(12);
    ASSERT_TRUE(support::ResizeWindow(80, 25));
    support::InjectSizeEvent(80, 25);
    ASSERT_TRUE(support::WaitFor([] { return support::WindowRow(1) == FIXTURE_ROWS[1]; }));
    support::Type(VK_ESCAPE, 0x01);
    EXPECT_EQ(Finish().Code, 0u);
}

TEST_F(ViewerInConsole, CtrlCEndsItAsWindowsWouldWithTheConsoleGivenBack) {
    Start("fixture.bin", FIXTURE);
    ASSERT_TRUE(support::WaitFor([] { return support::WindowRow(0) == FIXTURE_ROWS[0]; }));
    support::Type('C', 0x2E, 0x03, LEFT_CTRL_PRESSED);
    const support::ChildResult r = Finish();
    EXPECT_EQ(r.Code, 0xC000013Au);
    EXPECT_TRUE(Modes() == before_);
    EXPECT_EQ(support::WindowRow(0).substr(5, 8), "00000000") << "the page stays";
}

// The test's own process shares the console and hears its Ctrl+C too: it goes on.
BOOL WINAPI KeepGoing(DWORD event) {
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// True while another process holds the file open with writers denied.
bool HeldOpen(const std::string& path) {
    const HANDLE h =
        CreateFileW(support::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Starts the program on large.bin of the current folder and waits until it holds the file open:
// past the start of wmain, during the load. The probe asks for write access for a moment, so a
// start whose open meets it fails with the open error (a sharing violation), and is made again.
bool StartLoading(support::Child* child, const std::string& path) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        *child = support::StartChild(support::QuotedTarvole() + L" large.bin");
        if (child->Process == nullptr) return false;
        bool ended = false;
        const HANDLE process = child->Process;
        const bool held = support::WaitFor([&path, &ended, process] {
            if (HeldOpen(path)) return true;
            ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            return ended;
        });
        if (!ended) return held;
        support::FinishChild(*child);
    }
    return false;
}

TEST_F(ViewerInConsole, CtrlCDuringTheLoadEndsItAsInterruptedNotAsASuccess) {
    // A sparse file of 1 GiB: its load takes long enough to be interrupted.
    const std::string path = support::SparseFile(dir_, "large.bin", 1ll << 30);
    ASSERT_NE(SetConsoleCtrlHandler(KeepGoing, TRUE), 0);
    SetCurrentDirectoryW(support::Wide(dir_.Path()).c_str());
    // Open, so past the start of wmain, and not yet loaded: the console is not taken, processed
    // input is on, and the console turns the keys into an interrupt.
    const bool opened = StartLoading(&child_, path);
    ASSERT_NE(child_.Process, nullptr);
    support::Type('C', 0x2E, 0x03, LEFT_CTRL_PRESSED);
    const support::ChildResult r = Finish();
    SetConsoleCtrlHandler(KeepGoing, FALSE);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Code, 0xC000013Au);
    EXPECT_TRUE(Modes() == before_);
}

// A console left by its last program without processed input or output and with VT input on:
// from the start of the run, the line ends work, keys stay key records and Ctrl+C interrupts;
// the end gives the modes back as they were.
TEST_F(ViewerInConsole, FromTheStartProcessedInputAndOutputAreOnAndVtInputOff) {
    // A sparse file of 1 GiB: its load takes long enough to be interrupted.
    const std::string path = support::SparseFile(dir_, "large.bin", 1ll << 30);
    const DWORD leftIn = (before_.Input | ENABLE_VIRTUAL_TERMINAL_INPUT) &
                         ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
    const DWORD leftOut = before_.Output & ~static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT);
    ASSERT_NE(SetConsoleMode(ConsoleIn(), leftIn), 0);
    ASSERT_NE(SetConsoleMode(ConsoleOut(), leftOut), 0);
    ASSERT_NE(SetConsoleCtrlHandler(KeepGoing, TRUE), 0);
    SetCurrentDirectoryW(support::Wide(dir_.Path()).c_str());
    const bool opened = StartLoading(&child_, path);
    ASSERT_NE(child_.Process, nullptr);
    const ConsoleModes during = Modes();
    support::Type('C', 0x2E, 0x03, LEFT_CTRL_PRESSED);
    const support::ChildResult r = Finish();
    SetConsoleCtrlHandler(KeepGoing, FALSE);
    const ConsoleModes after = Modes();
    SetConsoleMode(ConsoleIn(), before_.Input);
    SetConsoleMode(ConsoleOut(), before_.Output);
    ASSERT_TRUE(opened);
    EXPECT_NE(during.Input & ENABLE_PROCESSED_INPUT, 0u);
    EXPECT_EQ(during.Input & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u);
    EXPECT_NE(during.Output & ENABLE_PROCESSED_OUTPUT, 0u);
    EXPECT_EQ(r.Code, 0xC000013Au) << "Ctrl+C interrupted the load";
    EXPECT_EQ(after.Input, leftIn);
    EXPECT_EQ(after.Output, leftOut);
}

// Git Bash's mintty without a pseudo console: standard input and output are pipes of an MSYS
// pty, and the console is hidden. The page would go where nobody sees it and the keys typed to
// the pipe: no terminal, rather than a program that looks hung.
TEST_F(ViewerInConsole, OnAnMsysPtysPipeThereIsNoTerminal) {
    dir_.Write("f.bin", "data");
    SetCurrentDirectoryW(support::Wide(dir_.Path()).c_str());
    for (const bool onInput : {true, false}) {
        SCOPED_TRACE(onInput ? "standard input" : "standard output");
        const std::wstring name = L"\\\\.\\pipe\\msys-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"a0-pty0-" + (onInput ? L"from" : L"to") + L"-master";
        const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                               4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        child_ = support::StartChild(support::QuotedTarvole() + L" f.bin", 0,
                                     onInput ? client : nullptr, onInput ? nullptr : client);
        CloseHandle(client);
        const support::ChildResult r = Finish();
        CloseHandle(server);
        EXPECT_FALSE(r.TimedOut) << "the viewer waited for keys on a hidden console";
        EXPECT_EQ(r.Stderr, "No terminal for file name : f.bin");
        EXPECT_EQ(r.Code, 1u);
        EXPECT_TRUE(Modes() == before_);
    }
}

TEST_F(ViewerInConsole, OtherKeysAndKeyUpsAreIgnored) {
    Start("f.bin", std::string(1000, 'x'));
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(0, 2); }));
    support::Type('Q', 0x10, L'q');
    support::Type(VK_DOWN, 0x50, 0, ENHANCED_KEY);
    support::Type(VK_NEXT, 0x51, 0, LEFT_CTRL_PRESSED);  // Ctrl+PgDn is another key
    support::Inject(support::KeyRecord(VK_NEXT, 0x51, 0, 0, false));
    support::Type(VK_NEXT, 0x51);
    ASSERT_TRUE(support::WaitFor([] { return ShowsPage(1, 2); }));
    support::Type(VK_ESCAPE, 0x01);
    EXPECT_EQ(Finish().Code, 0u);
}

TEST_F(ViewerInConsole, TheNameInTheHeaderIsText) {
    Start("caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.bin", FIXTURE);
    ASSERT_TRUE(support::WaitFor([] {
        return support::WindowRow(0).rfind("TARVOLE: caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.bin  ",
                                           0) == 0;
    })) << support::WindowRow(0);
    support::Type(VK_ESCAPE, 0x01);
    EXPECT_EQ(Finish().Code, 0u);
}

TEST_F(ViewerInConsole, ATwoCellNameIsPairsOfHalvesAndNothingElseMoves) {
    Start("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.bin", FIXTURE);
    ASSERT_TRUE(support::WaitFor([] { return support::WindowRow(1) == FIXTURE_ROWS[1]; }));
    const std::vector<CHAR_INFO> cells = support::ReadWindow();
    ASSERT_EQ(cells.size(), 80u * 25u);
    const std::wstring header = std::wstring(L"TARVOLE: \u65E5\u65E5\u672C\u672C\u8A9E\u8A9E.bin") +
                                std::wstring(23, L' ') +
                                support::Wide(std::string(FIXTURE_ROWS[0]).substr(42));
    ASSERT_EQ(header.size(), 80u);
    for (int c = 0; c < 80; ++c) {
        const CHAR_INFO& cell = cells[static_cast<std::size_t>(c)];
        EXPECT_EQ(cell.Char.UnicodeChar, header[static_cast<std::size_t>(c)]) << c;
        const WORD half = c >= 9 && c < 15
                              ? (c % 2 == 1 ? COMMON_LVB_LEADING_BYTE : COMMON_LVB_TRAILING_BYTE)
                              : 0;
        EXPECT_EQ(cell.Attributes, 0x2F | half) << c;
    }
    for (int r = 1; r < 25; ++r) {
        EXPECT_EQ(support::WindowRow(r), r < 3 ? FIXTURE_ROWS[r] : std::string(80, ' ')) << r;
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(cells[static_cast<std::size_t>(r * 80 + c)].Attributes, 0x1F)
                << r << "," << c;
    }
    support::Type(VK_ESCAPE, 0x01);
    EXPECT_EQ(Finish().Code, 0u);
}

TEST_F(ViewerInConsole, AMissingFileLeavesTheConsoleAlone) {
    const CHAR_INFO marker{{L'#'}, 0x4E};
    SMALL_RECT at{3, 3, 3, 3};
    WriteConsoleOutputW(ConsoleOut(), &marker, COORD{1, 1}, COORD{0, 0}, &at);
    SetCurrentDirectoryW(support::Wide(dir_.Path()).c_str());
    const support::ChildResult r = support::RunChild(support::QuotedTarvole() + L" missing.bin");
    EXPECT_EQ(r.Code, 1u);
    EXPECT_EQ(r.Stderr, "Open error on file name : missing.bin");
    EXPECT_EQ(support::WindowRow(3).substr(3, 1), "#");
    EXPECT_TRUE(Modes() == before_);
}

}  // namespace

// The console backend against the real console API: frames read back cell by cell, keys and
// size changes injected as input records, the window measured before each frame, failed writes,
// the bell, and the console given back, on a crash too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console_win32.hpp"
#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/cp437.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "system/win32/console_win32.hpp"
#include "system/win32/dos_win32.hpp"
#include "view/viewer.hpp"

namespace {

using support::ConsoleOut;

class Console : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(support::ConsoleIn(), INVALID_HANDLE_VALUE) << "run inside a console";
        FlushConsoleInputBuffer(support::ConsoleIn());
        sys::ResetConsole();
        ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    }
    void TearDown() override { sys::TtyClose(); }
};

// Every byte value in every cell, with a spread of attributes.
void FillScreen() {
    for (std::size_t i = 0; i < sys::SCREEN_CELLS; ++i) {
        sys::Screen.Cells[i] = sys::Cell{static_cast<std::uint8_t>(i & 0xFF),
                                         static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF)};
    }
}

// The cells of the console's 80 x 25 from buffer row top on (the window's top by default) that
// differ from the in-memory screen, as "row,col" texts.
std::vector<std::string> Differences(int top = -1) {
    std::vector<std::string> out;
    std::vector<CHAR_INFO> cells(sys::SCREEN_CELLS);
    const auto first = static_cast<SHORT>(top < 0 ? support::ConsoleWindow().Top : top);
    SMALL_RECT region{0, first, sys::SCREEN_COLS - 1,
                      static_cast<SHORT>(first + sys::SCREEN_ROWS - 1)};
    ReadConsoleOutputW(ConsoleOut(), cells.data(), COORD{sys::SCREEN_COLS, sys::SCREEN_ROWS},
                       COORD{0, 0}, &region);
    for (int r = 0; r < sys::SCREEN_ROWS; ++r) {
        for (int c = 0; c < sys::SCREEN_COLS; ++c) {
            const CHAR_INFO& got = cells[sys::CellIndex(r, c)];
            const sys::Cell& want = sys::Screen.Cells[sys::CellIndex(r, c)];
            if (got.Char.UnicodeChar != static_cast<wchar_t>(sys::CP437[want.Char]) ||
                got.Attributes != want.Attribute) {
                out.push_back(std::to_string(r) + "," + std::to_string(c));
            }
        }
    }
    return out;
}

void Poison(SHORT row, SHORT col) {
    const CHAR_INFO marker{{L'#'}, 0x4E};
    SMALL_RECT at{col, row, col, row};
    WriteConsoleOutputW(ConsoleOut(), &marker, COORD{1, 1}, COORD{0, 0}, &at);
}

wchar_t GlyphAt(SHORT row, SHORT col) {
    wchar_t ch = 0;
    DWORD n = 0;
    ReadConsoleOutputCharacterW(ConsoleOut(), &ch, 1, COORD{col, row}, &n);
    return ch;
}

TEST_F(Console, EveryCellReadsBackAsItsGlyphAndAttribute) {
    FillScreen();
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{});
}

TEST_F(Console, AFrameWritesOnlyTheRectangleOfWhatChanged) {
    FillScreen();
    sys::TtyPresent();
    Poison(10, 10);
    Poison(3, 40);
    sys::ScreenCell(3, 5) = sys::Cell{'A', 0x1F};
    sys::ScreenCell(4, 8) = sys::Cell{'B', 0x2F};
    sys::TtyPresent();
    EXPECT_EQ(GlyphAt(3, 5), L'A');
    EXPECT_EQ(GlyphAt(4, 8), L'B');
    EXPECT_EQ(GlyphAt(10, 10), L'#') << "outside the rectangle: not written";
    EXPECT_EQ(GlyphAt(3, 40), L'#') << "outside the rectangle: not written";
    Poison(3, 5);
    sys::TtyPresent();
    EXPECT_EQ(GlyphAt(3, 5), L'#') << "nothing changed: nothing written";
}

TEST_F(Console, TextCellsShowTheirCharactersAndTwoCellOnesAsAPair) {
    const char32_t text[] = {U'c',         U'a', U'f', U'\u00E9', U' ', U'\u65E5', sys::RIGHT_HALF,
                             U'\U0001D400'};
    sys::VioWrtText(text, 8, 0, 9, 0);
    sys::TtyPresent();
    std::vector<CHAR_INFO> row(80);
    SMALL_RECT region{0, support::ConsoleWindow().Top, 79, support::ConsoleWindow().Top};
    ReadConsoleOutputW(ConsoleOut(), row.data(), COORD{80, 1}, COORD{0, 0}, &region);
    EXPECT_EQ(row[12].Char.UnicodeChar, L'\u00E9');
    EXPECT_EQ(row[12].Attributes & (COMMON_LVB_LEADING_BYTE | COMMON_LVB_TRAILING_BYTE), 0);
    EXPECT_EQ(row[14].Char.UnicodeChar, L'\u65E5');
    EXPECT_EQ(row[14].Attributes & 0xFF00, COMMON_LVB_LEADING_BYTE);
    EXPECT_EQ(row[15].Char.UnicodeChar, L'\u65E5');
    EXPECT_EQ(row[15].Attributes & 0xFF00, COMMON_LVB_TRAILING_BYTE);
    EXPECT_EQ(row[16].Char.UnicodeChar, L'?') << "one UTF-16 unit cannot hold it";
    // The pair's character changes, its cells' bytes and colours do not: both halves follow.
    const char32_t other[] = {U'\u672C', sys::RIGHT_HALF};
    sys::VioWrtText(other, 2, 0, 14, 0);
    sys::TtyPresent();
    ReadConsoleOutputW(ConsoleOut(), row.data(), COORD{80, 1}, COORD{0, 0}, &region);
    EXPECT_EQ(row[14].Char.UnicodeChar, L'\u672C');
    EXPECT_EQ(row[15].Char.UnicodeChar, L'\u672C');
    EXPECT_EQ(support::WindowRow(0).substr(9, 10), "caf\xC3\xA9 \xE6\x9C\xAC?");
}

TEST_F(Console, TheCursorRestsOnTheHeadersLastBlank) {
    CONSOLE_CURSOR_INFO before{};
    GetConsoleCursorInfo(ConsoleOut(), &before);
    FillScreen();
    sys::TtyPresent();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.dwCursorPosition.X, 79);
    EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top);
    CONSOLE_CURSOR_INFO during{};
    GetConsoleCursorInfo(ConsoleOut(), &during);
    EXPECT_EQ(during.bVisible, before.bVisible);
}

TEST_F(Console, ProcessedInputIsOffWhileTheConsoleIsTaken) {
    DWORD mode = 0;
    GetConsoleMode(support::ConsoleIn(), &mode);
    EXPECT_EQ(mode & ENABLE_PROCESSED_INPUT, 0u);
    EXPECT_NE(mode & ENABLE_WINDOW_INPUT, 0u) << "size changes arrive";
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT), 0u);
}

struct KeyCase {
    const char* Label;
    WORD VirtualKey;
    WORD Scan;
    wchar_t Char;
    DWORD State;
    std::uint8_t WantChar;
    std::uint8_t WantScan;
};

const KeyCase KEY_CASES[] = {
    {"PgDn, grey", VK_NEXT, 0x51, 0, ENHANCED_KEY, 0xE0, 0x51},
    {"PgDn, keypad", VK_NEXT, 0x51, 0, 0, 0x00, 0x51},
    {"Shift PgDn", VK_NEXT, 0x51, 0, ENHANCED_KEY | SHIFT_PRESSED, 0xE0, 0x51},
    {"Ctrl PgDn", VK_NEXT, 0x51, 0, ENHANCED_KEY | LEFT_CTRL_PRESSED, 0xE0, 0x76},
    {"Alt PgDn", VK_NEXT, 0x51, 0, ENHANCED_KEY | LEFT_ALT_PRESSED, 0x00, 0xA1},
    {"PgUp, grey", VK_PRIOR, 0x49, 0, ENHANCED_KEY, 0xE0, 0x49},
    {"PgUp, keypad", VK_PRIOR, 0x49, 0, 0, 0x00, 0x49},
    {"Shift PgUp", VK_PRIOR, 0x49, 0, SHIFT_PRESSED, 0x00, 0x49},
    {"Ctrl PgUp", VK_PRIOR, 0x49, 0, RIGHT_CTRL_PRESSED, 0x00, 0x84},
    {"Esc as Wine sends it", VK_ESCAPE, 0x01, 0, 0, 0x1B, 0x01},
    {"Esc as Windows sends it", VK_ESCAPE, 0x01, 0x1B, 0, 0x1B, 0x01},
    {"Ctrl and the left bracket", VK_OEM_4, 0x1A, 0x1B, LEFT_CTRL_PRESSED, 0x1B, 0x01},
    {"a letter", 'A', 0x1E, L'a', 0, 'a', 0x1E},
    {"a character past Latin-1", 'E', 0x12, L'\u20AC', RIGHT_ALT_PRESSED, 0x00, 0x12},
};

class ConsoleKeys : public Console, public testing::WithParamInterface<KeyCase> {};

TEST_P(ConsoleKeys, DecidedOnTheVirtualKeyCodeKeyUpsAndShiftsIgnored) {
    const KeyCase& c = GetParam();
    support::Inject(support::KeyRecord('Q', 0x10, L'q', 0, false));  // a key-up
    support::Inject(support::KeyRecord(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED));
    support::Inject(support::KeyRecord(VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED));
    support::Type(c.VirtualKey, c.Scan, c.Char, c.State);
    sys::KBDKEYINFO key{};
    ASSERT_EQ(sys::KbdCharIn(&key, 0, 0), sys::NO_ERROR);
    EXPECT_EQ(key.chChar, c.WantChar);
    EXPECT_EQ(key.chScan, c.WantScan);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleKeys, testing::ValuesIn(KEY_CASES),
                         [](const testing::TestParamInfo<KeyCase>& p) {
                             std::string name;
                             for (const char ch : std::string(p.param.Label))
                                 name.push_back(
                                     std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_');
                             return name;
                         });

TEST_F(Console, AHeldKeysRepeatsAreKeystrokesEachWhileEachChangesThePage) {
    support::Inject(support::KeyRecord(VK_NEXT, 0x51, 0, 0, true, 3));
    support::Type(VK_ESCAPE, 0x01);
    sys::KBDKEYINFO key{};
    for (int i = 0; i < 3; ++i) {
        sys::KbdCharIn(&key, 0, 0);
        EXPECT_EQ(key.chScan, 0x51) << i;
        sys::ScreenCell(1, 0) = sys::Cell{static_cast<std::uint8_t>('0' + i), 0x1F};  // paged
    }
    sys::KbdCharIn(&key, 0, 0);
    EXPECT_EQ(key.chChar, 0x1B);
}

TEST_F(Console, AHeldKeysRepeatsEndWithTheFirstThatChangesNothing) {
    support::Inject(support::KeyRecord(VK_NEXT, 0x51, 0, 0, true, 65535));
    support::Type(VK_ESCAPE, 0x01);
    sys::KBDKEYINFO key{};
    sys::KbdCharIn(&key, 0, 0);
    EXPECT_EQ(key.chScan, 0x51);
    sys::ScreenCell(1, 0) = sys::Cell{'1', 0x1F};  // the first paged
    sys::KbdCharIn(&key, 0, 0);
    EXPECT_EQ(key.chScan, 0x51) << "a copy, after a key that changed the page";
    sys::KbdCharIn(&key, 0, 0);  // the copy changed nothing: the ones left go
    EXPECT_EQ(key.chChar, 0x1B);
}

TEST_F(Console, TheFrameIsShownBeforeTheKeyWait) {
    sys::ScreenCell(2, 2) = sys::Cell{'K', 0x1F};
    support::Type('A', 0x1E, L'a');
    sys::KBDKEYINFO key{};
    sys::KbdCharIn(&key, 0, 0);
    EXPECT_EQ(GlyphAt(2, 2), L'K');
}

// What the console was sent as text, bells counted, and what it showed at the first bell.
struct HeardText {
    std::mutex Lock;
    int Bells = 0;
    wchar_t ShownAtTheBell = 0;
} Heard;

BOOL WINAPI HearText(HANDLE output, const void* text, DWORD length, LPDWORD written,
                     LPVOID reserved) {
    const auto* units = static_cast<const wchar_t*>(text);
    {
        const std::lock_guard<std::mutex> hold(Heard.Lock);
        for (DWORD i = 0; i < length; ++i) {
            if (units[i] != L'\a') continue;
            if (Heard.Bells++ == 0) Heard.ShownAtTheBell = GlyphAt(5, 5);
        }
    }
    return WriteConsoleW(output, text, length, written, reserved);
}

int BellsHeard() {
    const std::lock_guard<std::mutex> hold(Heard.Lock);
    return Heard.Bells;
}

void ListenForBells() {
    const std::lock_guard<std::mutex> hold(Heard.Lock);
    Heard.Bells = 0;
    Heard.ShownAtTheBell = 0;
    sys::Console.WriteText = HearText;
}

TEST_F(Console, TheBeepIsTheConsolesBellAfterTheFrameIsShown) {
    ListenForBells();
    sys::ScreenCell(5, 5) = sys::Cell{'Z', 0x1F};
    sys::DosBeep(1000, 200);
    EXPECT_EQ(BellsHeard(), 1) << "written before the beep returns";
    EXPECT_EQ(Heard.ShownAtTheBell, L'Z');
    // The bell is no glyph: the page and the cursor stay as they were.
    EXPECT_EQ(Differences(), std::vector<std::string>{});
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.dwCursorPosition.X, 79);
    EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top);
}

TEST_F(Console, EveryBeepIsABellOfItsOwnAndNoneOnceTheConsoleIsGivenBack) {
    ListenForBells();
    for (int i = 0; i < 10; ++i)
        sys::DosBeep(1000, 200);
    EXPECT_EQ(BellsHeard(), 10);
    sys::TtyClose();
    sys::DosBeep(1000, 200);
    EXPECT_EQ(BellsHeard(), 10);
}

// The viewer over an image of the bytes, as the program runs it once the file is loaded.
std::vector<std::uint8_t> ViewedBytes;
void UseImage(std::size_t size) {
    ViewedBytes.assign(size + image::SLACK_BYTES, 'x');
    image::ResetImage();
    image::Image.FileImage = ViewedBytes.data();
    image::Image.FileSize = static_cast<sys::ULONG>(size);
    startup::ResetStartup();
    view::ResetViewer();
}

// Runs the viewer on a thread of its own over the keys injected; true when it ended within the
// deadline. Once the wait gives up, a viewer that hangs shows as the test's own timeout.
bool ViewerEndsInTime() {
    std::atomic<bool> ended{false};
    std::thread viewer([&ended] {
        view::RunViewer();
        ended = true;
    });
    const bool endedInTime = support::WaitFor([&ended] { return ended.load(); });
    viewer.join();
    return endedInTime;
}

TEST_F(Console, SixtyPgDnAtTheLastPageAreSixtyBellsAndEscIsNotKeptWaiting) {
    UseImage(100);  // one page: every PgDn beeps
    ListenForBells();
    for (int i = 0; i < 60; ++i)
        support::Type(VK_NEXT, 0x51, 0, ENHANCED_KEY);
    support::Type(VK_ESCAPE, 0x01);
    ASSERT_TRUE(ViewerEndsInTime()) << "the ESC waited";
    EXPECT_EQ(BellsHeard(), 60);
}

TEST_F(Console, AKeyHeldForLongPagesToTheEndBeepsOnceAndEscIsNext) {
    UseImage(1000);  // pages 0 to 2
    ListenForBells();
    support::Inject(support::KeyRecord(VK_NEXT, 0x51, 0, ENHANCED_KEY, true, 65535));
    support::Type(VK_ESCAPE, 0x01);
    ASSERT_TRUE(ViewerEndsInTime());
    EXPECT_NE(support::WindowRow(0).find("Page    2 of    2"), std::string::npos);
    EXPECT_EQ(BellsHeard(), 1) << "the copy on the last page changed nothing: the rest went";
}

TEST_F(Console, TheWindowIsMeasuredBeforeEachFrameWithNoRecordToSaySo) {
    FillScreen();
    sys::TtyPresent();
    // As older consoles do: the window shrinks and no record comes.
    ASSERT_TRUE(support::ResizeWindow(60, 20));
    FlushConsoleInputBuffer(support::ConsoleIn());
    sys::TtyPresent();
    EXPECT_EQ(sys::ConsoleCols(), 60);
    EXPECT_EQ(sys::ConsoleRows(), 20);
    EXPECT_EQ(support::WindowRow(10),
              " TARVOLE needs 80 x 25; the terminal is 60 x 20. ESC quits. ");
    EXPECT_EQ(support::WindowRow(0), std::string(60, ' '));

    ASSERT_TRUE(support::ResizeWindow(80, 25));
    FlushConsoleInputBuffer(support::ConsoleIn());
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{}) << "the page is whole again";
}

TEST_F(Console, ASizeRecordWakesTheKeyWaitAndTheWindowIsMeasured) {
    FillScreen();
    sys::TtyPresent();
    ASSERT_TRUE(support::ResizeWindow(60, 20));
    support::InjectSizeEvent(60, 20);
    support::Type('A', 0x1E, L'a');
    sys::KBDKEYINFO key{};
    sys::KbdCharIn(&key, 0, 0);
    EXPECT_EQ(support::WindowRow(10),
              " TARVOLE needs 80 x 25; the terminal is 60 x 20. ESC quits. ");
    ASSERT_TRUE(support::ResizeWindow(80, 25));
    support::InjectSizeEvent(80, 25);
    support::Type('A', 0x1E, L'a');
    sys::KbdCharIn(&key, 0, 0);
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{});
}

TEST(ConsoleWindow, ScrolledAwayItLeavesThePageWhereItIsAndAKeyBringsItBack) {
    FlushConsoleInputBuffer(support::ConsoleIn());
    ASSERT_NE(SetConsoleScreenBufferSize(ConsoleOut(), COORD{80, 100}), 0);
    sys::ResetConsole();
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    const SHORT top = support::ConsoleWindow().Top;
    ASSERT_GE(top, 20);
    FillScreen();
    sys::TtyPresent();
    // The cursor moved off the header, so that the frame the key wait shows first can be seen.
    SetConsoleCursorPosition(ConsoleOut(), COORD{0, static_cast<SHORT>(top + 24)});
    sys::KBDKEYINFO key{};
    std::thread wait([&key] { sys::KbdCharIn(&key, 0, 0); });
    ASSERT_TRUE(support::WaitFor([top] {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(ConsoleOut(), &info);
        return info.dwCursorPosition.X == 79 && info.dwCursorPosition.Y == top;
    }));
    // Scrolled up into the scrollback, as a mouse wheel does; newer consoles then send a size
    // record, and a key comes after it.
    const SMALL_RECT away{0, static_cast<SHORT>(top - 20), 79, static_cast<SHORT>(top + 4)};
    ASSERT_NE(SetConsoleWindowInfo(ConsoleOut(), TRUE, &away), 0);
    Poison(static_cast<SHORT>(top - 20), 0);
    Poison(static_cast<SHORT>(top - 1), 79);
    support::InjectSizeEvent(80, 100);
    support::Type('A', 0x1E, L'a');
    wait.join();
    EXPECT_EQ(key.chChar, 'a');
    EXPECT_EQ(support::ConsoleWindow().Top, top - 20) << "the record alone moves nothing";
    EXPECT_EQ(GlyphAt(static_cast<SHORT>(top - 20), 0), L'#') << "no page in the scrollback";
    EXPECT_EQ(GlyphAt(static_cast<SHORT>(top - 1), 79), L'#') << "no page in the scrollback";
    EXPECT_EQ(Differences(top), std::vector<std::string>{}) << "the page stays where it was";
    sys::TtyPresent();  // the frame after the key
    EXPECT_EQ(support::ConsoleWindow().Top, top) << "the key brought the window back";
    EXPECT_EQ(Differences(), std::vector<std::string>{});
    sys::TtyClose();
}

// A window scrolled away from the page, as in the test before: the page is up at top, the window
// 20 rows above it, and a thread waits for a key with the frame before the wait shown.
class ScrolledWindow : public testing::Test {
  protected:
    void SetUp() override {
        FlushConsoleInputBuffer(support::ConsoleIn());
        ASSERT_NE(SetConsoleScreenBufferSize(ConsoleOut(), COORD{80, 100}), 0);
        sys::ResetConsole();
        ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
        top_ = support::ConsoleWindow().Top;
        ASSERT_GE(top_, 20);
        FillScreen();
        sys::TtyPresent();
        const SMALL_RECT away{0, static_cast<SHORT>(top_ - 20), 79, static_cast<SHORT>(top_ + 4)};
        ASSERT_NE(SetConsoleWindowInfo(ConsoleOut(), TRUE, &away), 0);
        Poison(static_cast<SHORT>(top_ - 20), 0);
        Poison(static_cast<SHORT>(top_ - 1), 79);
    }
    void TearDown() override {
        sys::TtyClose();
        support::ResizeWindow(80, 25);
    }
    // The scrollback above the page is as the user left it.
    void ExpectNoPageInTheScrollback() const {
        EXPECT_EQ(GlyphAt(static_cast<SHORT>(top_ - 20), 0), L'#');
        EXPECT_EQ(GlyphAt(static_cast<SHORT>(top_ - 1), 79), L'#');
    }
    SHORT top_ = 0;
};

TEST_F(ScrolledWindow, OnlyAKeystrokeBringsItBackNotAKeyUpOrALoneShift) {
    // The wait's first frame comes after the key before it, and may bring the window back: it
    // is shown (the cursor back on the header) before the records come.
    const SMALL_RECT away = support::ConsoleWindow();
    SetConsoleCursorPosition(ConsoleOut(), COORD{0, static_cast<SHORT>(top_ + 24)});
    const SMALL_RECT page{0, top_, 79, static_cast<SHORT>(top_ + 24)};
    ASSERT_NE(SetConsoleWindowInfo(ConsoleOut(), TRUE, &page), 0);
    sys::KBDKEYINFO key{};
    std::thread wait([&key] { sys::KbdCharIn(&key, 0, 0); });
    const bool shown = support::WaitFor([this] {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(ConsoleOut(), &info);
        return info.dwCursorPosition.X == 79 && info.dwCursorPosition.Y == top_;
    });
    SetConsoleWindowInfo(ConsoleOut(), TRUE, &away);
    support::Inject(support::KeyRecord(VK_UP, 0x48, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY, false));
    support::Inject(support::KeyRecord(VK_CONTROL, 0x1D, 0, 0, false));
    support::Inject(support::KeyRecord(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED));
    support::Inject(support::KeyRecord(VK_MENU, 0x38, 0, LEFT_ALT_PRESSED));
    support::Type('A', 0x1E, L'a');
    wait.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(key.chChar, 'a');
    EXPECT_EQ(support::ConsoleWindow().Top, top_ - 20) << "snapped back before the keystroke";
    ExpectNoPageInTheScrollback();
    sys::TtyPresent();  // the frame after the keystroke
    EXPECT_EQ(support::ConsoleWindow().Top, top_);
    EXPECT_EQ(Differences(), std::vector<std::string>{});
}

TEST_F(ScrolledWindow, ResizedWhileAwayItComesBackToThePageBeforeItIsMeasured) {
    // Made shorter where it was scrolled to: a notice, painted over the page's place only.
    const SMALL_RECT shorter{0, static_cast<SHORT>(top_ - 20), 79, static_cast<SHORT>(top_ - 1)};
    ASSERT_NE(SetConsoleWindowInfo(ConsoleOut(), TRUE, &shorter), 0);
    sys::TtyPresent();
    EXPECT_EQ(support::ConsoleWindow().Top, top_);
    EXPECT_EQ(sys::ConsoleRows(), 20);
    EXPECT_NE(support::WindowRow(10).find(" TARVOLE needs 80 x 25; the terminal is 80 x 20. "),
              std::string::npos);
    ExpectNoPageInTheScrollback();
    // Away again, and grown back: the page at its place, once.
    const SMALL_RECT tall{0, static_cast<SHORT>(top_ - 20), 79, static_cast<SHORT>(top_ + 4)};
    ASSERT_NE(SetConsoleWindowInfo(ConsoleOut(), TRUE, &tall), 0);
    Poison(static_cast<SHORT>(top_ - 20), 0);
    Poison(static_cast<SHORT>(top_ - 1), 79);
    sys::TtyPresent();
    EXPECT_EQ(support::ConsoleWindow().Top, top_);
    EXPECT_EQ(Differences(), std::vector<std::string>{});
    ExpectNoPageInTheScrollback();
}

// A console that takes at most this many cells in one write, as older Windows' console heap did.
int CellsPerWrite = 0;
int LargestWrite = 0;

BOOL WINAPI SmallHeapWrite(HANDLE output, const CHAR_INFO* cells, COORD size, COORD from,
                           PSMALL_RECT region) {
    const int n = (region->Right - region->Left + 1) * (region->Bottom - region->Top + 1);
    if (n > CellsPerWrite) {
        SetLastError(8);  // not enough memory
        return FALSE;
    }
    LargestWrite = std::max(LargestWrite, n);
    return WriteConsoleOutputW(output, cells, size, from, region);
}

struct HeapCase {
    const char* Label;
    SHORT Cols;
    SHORT Rows;
    int Cells;
};

class ConsoleHeap : public testing::TestWithParam<HeapCase> {};

TEST_P(ConsoleHeap, AWriteThatFailsGoesInBandsOfRows) {
    const HeapCase& c = GetParam();
    FlushConsoleInputBuffer(support::ConsoleIn());
    ASSERT_TRUE(support::ResizeWindow(c.Cols, c.Rows));
    sys::ResetConsole();
    CellsPerWrite = c.Cells;
    LargestWrite = 0;
    sys::Console.WriteOutput = SmallHeapWrite;
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    FillScreen();
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{});
    const std::vector<CHAR_INFO> cells = support::ReadWindow();
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.Cols * c.Rows));
    for (int r = 0; r < c.Rows; ++r) {
        for (int col = 0; col < c.Cols; ++col) {
            if (r < sys::SCREEN_ROWS && col < sys::SCREEN_COLS) continue;
            ASSERT_EQ(cells[static_cast<std::size_t>(r * c.Cols + col)].Attributes,
                      sys::OUTSIDE_ATTRIBUTE)
                << r << "," << col;
        }
    }
    EXPECT_LE(LargestWrite, c.Cells);
    sys::TtyClose();
    ASSERT_TRUE(support::ResizeWindow(80, 25));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleHeap,
                         testing::Values(HeapCase{"Window240x70", 240, 70, 16384},
                                         HeapCase{"OneRowAtATime", 100, 30, 100}),
                         [](const testing::TestParamInfo<HeapCase>& p) { return p.param.Label; });

TEST_F(Console, AFrameThatDidNotGoIsWrittenWholeByTheNext) {
    CellsPerWrite = 0;  // nothing goes
    sys::Console.WriteOutput = SmallHeapWrite;
    FillScreen();
    sys::TtyPresent();
    EXPECT_NE(Differences(), std::vector<std::string>{});
    sys::Console.WriteOutput = WriteConsoleOutputW;
    sys::ScreenCell(0, 0) = sys::Cell{'Q', 0x2F};
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{}) << "not only what changed since";
}

// A console that fails every write holding one row of the window, as a row of the buffer that
// cannot be written would, until told otherwise.
SHORT FailingRow = -1;
BOOL WINAPI RowFailsWrite(HANDLE output, const CHAR_INFO* cells, COORD size, COORD from,
                          PSMALL_RECT region) {
    if (region->Top <= FailingRow && FailingRow <= region->Bottom) {
        SetLastError(8);
        return FALSE;
    }
    return WriteConsoleOutputW(output, cells, size, from, region);
}

TEST_F(Console, ARowThatFailsLeavesTheRowsAfterItWrittenAndIsRepaintedByTheNextFrame) {
    const SHORT top = support::ConsoleWindow().Top;
    FailingRow = static_cast<SHORT>(top + 5);
    sys::Console.WriteOutput = RowFailsWrite;
    FillScreen();
    sys::TtyPresent();
    std::vector<std::string> rows;
    for (const std::string& at : Differences())
        rows.push_back(at.substr(0, at.find(',')));
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows, std::vector<std::string>{"5"}) << "every other row went, those after it too";
    FailingRow = -1;
    sys::ScreenCell(0, 0) = sys::Cell{'Q', 0x2F};  // a frame that changes one cell elsewhere
    sys::TtyPresent();
    EXPECT_EQ(Differences(), std::vector<std::string>{}) << "the failed row is repainted";
}

TEST(ConsoleEnd, ModesCursorAndColoursComeBackAndThePageStays) {
    const HANDLE in = support::ConsoleIn();
    FlushConsoleInputBuffer(in);
    DWORD inputBefore = 0;
    DWORD outputBefore = 0;
    GetConsoleMode(in, &inputBefore);
    GetConsoleMode(ConsoleOut(), &outputBefore);
    CONSOLE_CURSOR_INFO cursorBefore{};
    GetConsoleCursorInfo(ConsoleOut(), &cursorBefore);
    CONSOLE_SCREEN_BUFFER_INFO infoBefore{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &infoBefore);
    // A buffer with room below the window, as a console with scrollback has: the cursor goes
    // below the page and nothing moves.
    ASSERT_NE(SetConsoleScreenBufferSize(ConsoleOut(), COORD{80, 100}), 0);

    sys::ResetConsole();
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    const SHORT top = support::ConsoleWindow().Top;
    EXPECT_GE(top, 25) << "what the window showed went up out of it";
    FillScreen();
    sys::TtyClose();
    EXPECT_EQ(Differences(top), std::vector<std::string>{}) << "the page stays";
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    EXPECT_EQ(mode, inputBefore);
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_EQ(mode, outputBefore);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(ConsoleOut(), &cursor);
    EXPECT_EQ(cursor.bVisible, cursorBefore.bVisible);
    EXPECT_EQ(cursor.dwSize, cursorBefore.dwSize);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.wAttributes, infoBefore.wAttributes);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, top + 25);
    sys::TtyClose();  // a second close does nothing
    GetConsoleMode(in, &mode);
    EXPECT_EQ(mode, inputBefore);
}

TEST(ConsoleEnd, WithNoRowBelowTheWindowALineFeedMakesOne) {
    sys::ResetConsole();
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    for (int r = 0; r < sys::SCREEN_ROWS; ++r)
        sys::ScreenCell(static_cast<sys::USHORT>(r), 0) =
            sys::Cell{static_cast<std::uint8_t>('a' + r), 0x1F};
    sys::TtyClose();
    // The page moved up one: its first row went into the scrollback, every other row stays.
    EXPECT_EQ(support::WindowRow(0).substr(0, 1), "b");
    EXPECT_EQ(support::WindowRow(23).substr(0, 1), "y");
    EXPECT_EQ(support::WindowRow(24), std::string(80, ' '));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, 24);
}

TEST(ConsoleEnd, FromTheNoticeTheWindowIsLeftErasedInTheConsolesColours) {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &before);
    ASSERT_TRUE(support::ResizeWindow(60, 20));
    sys::ResetConsole();
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    FillScreen();
    sys::TtyPresent();
    ASSERT_NE(support::WindowRow(10).find("TARVOLE needs"), std::string::npos);
    sys::TtyClose();
    const std::vector<CHAR_INFO> cells = support::ReadWindow();
    ASSERT_EQ(cells.size(), 60u * 20u);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(cells[i].Char.UnicodeChar, L' ') << i;
        ASSERT_EQ(cells[i].Attributes, before.wAttributes) << i;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.dwCursorPosition.X, info.srWindow.Left);
    EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top) << "at the window's top left";
}

// Windows raises these on the handler's own thread; Wine's GenerateConsoleCtrlEvent fails inside a
// pseudo console, so the handler is called here as Windows would, in a child that shares the
// console.
class ConsoleControl : public testing::TestWithParam<DWORD> {};

// Takes the console, shows a page and receives the event on a thread of its own.
void ControlInAChild(DWORD event) {
    sys::ResetConsole();
    if (sys::TtyOpen() != sys::NO_ERROR) std::exit(3);
    for (int r = 0; r < sys::SCREEN_ROWS; ++r)
        sys::ScreenCell(static_cast<sys::USHORT>(r), 0) = sys::Cell{'p', 0x1F};
    sys::TtyPresent();
    std::thread([event] { sys::OnConsoleControl(event); }).join();
    std::exit(4);  // not reached: the handler ends the process
}

TEST_P(ConsoleControl, GivesTheConsoleBackAndEndsAsWindowsWould) {
    const HANDLE in = support::ConsoleIn();
    DWORD inputBefore = 0;
    GetConsoleMode(in, &inputBefore);
    CONSOLE_CURSOR_INFO cursorBefore{};
    GetConsoleCursorInfo(ConsoleOut(), &cursorBefore);
    const DWORD event = GetParam();
    EXPECT_EXIT(ControlInAChild(event),
                testing::ExitedWithCode(static_cast<int>(sys::CTRL_C_EXIT_CODE)), "");
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    EXPECT_EQ(mode, inputBefore);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(ConsoleOut(), &cursor);
    EXPECT_EQ(cursor.bVisible, cursorBefore.bVisible);
    EXPECT_EQ(support::WindowRow(0).substr(0, 1), "p") << "the page stays";
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControl,
                         testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT),
                         [](const testing::TestParamInfo<DWORD>& p) {
                             return std::string(p.param == CTRL_C_EVENT       ? "CtrlC"
                                                : p.param == CTRL_BREAK_EVENT ? "CtrlBreak"
                                                                              : "Close");
                         });

// The pipes mintty makes for a pty are told by their names; other pipes are pipes.
TEST(PtyPipes, AreToldByTheirNames) {
    const struct {
        const wchar_t* Name;
        bool Pty;
    } cases[] = {
        {L"\\msys-1888ae32e00d56aa-pty0-from-master", true},
        {L"\\msys-1888ae32e00d56aa-pty12-to-master", true},
        {L"\\cygwin-e022582115c10879-pty4-from-master", true},
        {L"\\cygwin-e022582115c10879-pty4-to-master-cyg", true},
        {L"\\msys-1888ae32e00d56aa-3192-pipe-0x1", false},  // a pipe between two programs
        {L"\\Win32.Pipes.00001712.00000001", false},        // CreatePipe's
        {L"\\tarvole-pty0-from-master", false},
        {L"msys-1888ae32e00d56aa-pty0-from-master", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys::IsPtyPipeName(c.Name), c.Pty) << sys::Utf8Of(c.Name);
}

// The ways a process ends that no handler of the program's runs on the way: a fault, abort,
// std::terminate (an exception that nothing caught), each while the page is up or during the
// load, when only the modes are taken.
enum class Crash { Fault, Abort, Terminate };

struct CrashCase {
    const char* Label;
    Crash Way;
    bool PageUp;  // the console taken for the page; else only the modes, as during the load
    DWORD Code;   // the exit code it ends with
};

// A page reserved and never committed: writing it faults wherever the system maps page 0.
void Fault() {
    auto* volatile nowhere =
        static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
    *nowhere = 1;
}

// Takes the console (or its modes), shows a page, and ends as the case says.
void CrashInAChild(const CrashCase& c) {
    sys::ResetConsole();
    if (c.PageUp) {
        if (sys::TtyOpen() != sys::NO_ERROR) std::exit(5);
        for (int r = 0; r < sys::SCREEN_ROWS; ++r)
            sys::ScreenCell(static_cast<sys::USHORT>(r), 0) = sys::Cell{'p', 0x1F};
        sys::TtyPresent();
    } else {
        sys::TakeConsoleModes();
    }
    switch (c.Way) {
        case Crash::Fault:
            Fault();
            break;
        case Crash::Abort:
            std::abort();
        case Crash::Terminate:
            // An exception leaving a thread's function, which no try of the test's can catch.
            std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
            break;
    }
    std::exit(4);  // not reached
}

class ConsoleCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(ConsoleCrash, GivesTheConsoleBackWithTheCursorBelowThePageAndTheCrashGoesOn) {
    const CrashCase& c = GetParam();
    const HANDLE in = support::ConsoleIn();
    FlushConsoleInputBuffer(in);
    DWORD inputBefore = 0;
    DWORD outputBefore = 0;
    GetConsoleMode(in, &inputBefore);
    GetConsoleMode(ConsoleOut(), &outputBefore);
    ASSERT_NE(inputBefore & ENABLE_PROCESSED_INPUT, 0u) << "the shell's Ctrl+C to give back";
    // Left without processed output, which the run turns on: the crash must turn it off again.
    const DWORD unprocessed = outputBefore & ~static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT);
    ASSERT_NE(SetConsoleMode(ConsoleOut(), unprocessed), 0);
    CONSOLE_CURSOR_INFO cursorBefore{};
    GetConsoleCursorInfo(ConsoleOut(), &cursorBefore);
    CONSOLE_SCREEN_BUFFER_INFO infoBefore{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &infoBefore);
    EXPECT_EXIT(CrashInAChild(c), testing::ExitedWithCode(static_cast<int>(c.Code)), "");
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    EXPECT_EQ(mode, inputBefore);
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_EQ(mode, unprocessed);
    SetConsoleMode(ConsoleOut(), outputBefore);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(ConsoleOut(), &cursor);
    EXPECT_EQ(cursor.bVisible, cursorBefore.bVisible);
    EXPECT_EQ(cursor.dwSize, cursorBefore.dwSize);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(ConsoleOut(), &info);
    EXPECT_EQ(info.wAttributes, infoBefore.wAttributes);
    if (!c.PageUp) return;
    // No row below the window: a line feed made one, as the end does, and the page moved up.
    EXPECT_EQ(info.dwCursorPosition.X, info.srWindow.Left);
    EXPECT_EQ(info.dwCursorPosition.Y, info.srWindow.Top + sys::SCREEN_ROWS - 1);
    EXPECT_EQ(support::WindowRow(0).substr(0, 1), "p") << "the page stays";
    EXPECT_EQ(support::WindowRow(sys::SCREEN_ROWS - 2).substr(0, 1), "p") << "the page stays";
    EXPECT_EQ(support::WindowRow(sys::SCREEN_ROWS - 1).substr(0, 1), " ") << "the row below it";
}

// abort ends the process with 3, as the C runtime does; std::terminate calls abort.
INSTANTIATE_TEST_SUITE_P(
    Ways, ConsoleCrash,
    testing::Values(CrashCase{"Fault", Crash::Fault, true, EXCEPTION_ACCESS_VIOLATION},
                    CrashCase{"Abort", Crash::Abort, true, 3},
                    CrashCase{"Terminate", Crash::Terminate, true, 3},
                    CrashCase{"FaultDuringTheLoad", Crash::Fault, false,
                              EXCEPTION_ACCESS_VIOLATION},
                    CrashCase{"AbortDuringTheLoad", Crash::Abort, false, 3}),
    [](const testing::TestParamInfo<CrashCase>& p) { return std::string(p.param.Label); });

// The line feeds that push the window's rows into the scrollback, and the messages' line ends,
// need processed output, which a console may have been left without.
TEST(ConsoleModes, ProcessedOutputIsOnWhileTakenSoTheLineFeedsScroll) {
    FlushConsoleInputBuffer(support::ConsoleIn());
    DWORD outputBefore = 0;
    GetConsoleMode(ConsoleOut(), &outputBefore);
    const DWORD unprocessed = outputBefore & ~static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT);
    ASSERT_NE(SetConsoleMode(ConsoleOut(), unprocessed), 0);
    ASSERT_NE(SetConsoleScreenBufferSize(ConsoleOut(), COORD{80, 100}), 0);
    const SHORT topBefore = support::ConsoleWindow().Top;
    sys::ResetConsole();
    ASSERT_EQ(sys::TtyOpen(), sys::NO_ERROR);
    DWORD mode = 0;
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_NE(mode & ENABLE_PROCESSED_OUTPUT, 0u);
    EXPECT_GE(support::ConsoleWindow().Top, topBefore + 25) << "the window's rows went up";
    sys::TtyClose();
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_EQ(mode, unprocessed) << "given back as it was";
    SetConsoleMode(ConsoleOut(), outputBefore);
}

TEST(ConsoleModes, TakenBeforeThePageTheyAreGivenBackByTheClose) {
    const HANDLE in = support::ConsoleIn();
    DWORD inputBefore = 0;
    DWORD outputBefore = 0;
    GetConsoleMode(in, &inputBefore);
    GetConsoleMode(ConsoleOut(), &outputBefore);
    const DWORD unprocessedIn = inputBefore & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
    const DWORD unprocessedOut = outputBefore & ~static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT);
    ASSERT_NE(SetConsoleMode(in, unprocessedIn), 0);
    ASSERT_NE(SetConsoleMode(ConsoleOut(), unprocessedOut), 0);
    sys::ResetConsole();
    sys::TakeConsoleModes();  // as wmain does, before the open and the load
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    EXPECT_NE(mode & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl+C interrupts the load";
    EXPECT_EQ(mode & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u);
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_NE(mode & ENABLE_PROCESSED_OUTPUT, 0u);
    sys::TtyClose();  // the end of a run that never showed the page: the open or load failed
    GetConsoleMode(in, &mode);
    EXPECT_EQ(mode, unprocessedIn);
    GetConsoleMode(ConsoleOut(), &mode);
    EXPECT_EQ(mode, unprocessedOut);
    SetConsoleMode(in, inputBefore);
    SetConsoleMode(ConsoleOut(), outputBefore);
}

TEST(ConsoleControl, LogoffAndShutdownAreLeftToWindows) {
    EXPECT_FALSE(sys::OnConsoleControl(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(sys::OnConsoleControl(CTRL_SHUTDOWN_EVENT));
}

}  // namespace

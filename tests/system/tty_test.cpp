// The terminal's lifecycle over the in-memory port: presenting before the wait, the beep, the
// keyboard's end.
#include <gtest/gtest.h>

#include "support/fake_terminal.hpp"
#include "support/replay.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

using support::Fake;

TEST(Tty, TheFrameIsWrittenBeforeWaitingForAKey) {
    support::AttachFake();
    sys::VioWrtCharStr("hello", 5, 3, 3, 0);
    support::QueueRead("x");
    sys::KBDKEYINFO k{};
    sys::KbdCharIn(&k, 0, 0);
    EXPECT_EQ(k.chChar, 'x');
    // What had been written by the time the wait began, not by the time the key came back.
    ASSERT_EQ(Fake.WrittenAtRead.size(), 1U);
    EXPECT_NE(Fake.Output.substr(0, Fake.WrittenAtRead[0]).find("hello"), std::string::npos)
        << "the frame was not on the terminal while waiting for the key";
}

TEST(Tty, TheKeyboardsEndIsEscFromThenOnWithoutReading) {
    support::AttachFake();
    sys::KBDKEYINFO k{};
    sys::KbdCharIn(&k, 0, 0);
    EXPECT_EQ(k.chChar, 0x1B);
    const std::size_t reads = Fake.Timeouts.size();
    for (int i = 0; i < 3; ++i) {
        sys::KbdCharIn(&k, 0, 0);
        EXPECT_EQ(k.chChar, 0x1B);
    }
    EXPECT_EQ(Fake.Timeouts.size(), reads) << "no more reads once ended: it cannot spin";
}

TEST(Tty, TheBeepIsABel) {
    support::AttachFake();
    sys::TtyPresent();
    Fake.Output.clear();
    sys::DosBeep(1000, 200);
    EXPECT_EQ(Fake.Output, "\a");
}

TEST(Tty, OnTheLinuxConsoleTheBeepSetsPitchAndLengthAndPutsThemBack) {
    support::AttachFake(25, 80, true, true);
    sys::TtyPresent();
    Fake.Output.clear();
    sys::DosBeep(1000, 200);
    EXPECT_EQ(Fake.Output, "\x1b[10;1000]\x1b[11;200]\a\x1b[10]\x1b[11]");
}

TEST(Tty, EntryTurnsAutowrapOffAndCloseHandsTheTerminalBack) {
    support::AttachFake();
    sys::TtyPresent();  // a page is up: before it only the modes are given back
    sys::TtyClose();
    EXPECT_NE(Fake.Output.find("\x1b[?7h"), std::string::npos);
    EXPECT_NE(Fake.Output.find("\x1b[0m"), std::string::npos);
    EXPECT_TRUE(Fake.Released);
    Fake.Output.clear();
    sys::TtyClose();  // a second close does nothing
    EXPECT_EQ(Fake.Output, "");
}

TEST(Tty, EntryPutsTheKeypadInNumericMode) {
    support::AttachFake();
    support::Replay r(25, 80);
    r.Feed(Fake.Output);
    EXPECT_TRUE(r.KeypadNumeric());
    EXPECT_TRUE(r.Violations().empty());
}

// A crash writes the exit bytes kept in advance: they must be what a leave writes from the same
// state, after ending a frame the crash may have cut, and keeping them must change nothing.
TEST(Tty, TheExitBytesKeptForACrashAreWhatALeaveWrites) {
    for (const sys::USHORT rows : {sys::USHORT{25}, sys::USHORT{30}}) {
        support::AttachFake(rows, 100);
        sys::VioWrtCharStr("page", 4, 3, 3, 0);
        sys::TtyPresent();
        const std::string kept = Fake.ExitBytes;
        Fake.Output.clear();
        sys::TtyPresent();
        EXPECT_EQ(Fake.Output, "") << "keeping them disturbed what is known of the terminal";
        sys::TtyLeave();
        EXPECT_EQ(kept, "\x1b[?2026l" + Fake.Output) << rows;
    }
}

TEST(Tty, TheKeptExitBytesFollowTheSize) {
    support::AttachFake(30, 80);
    sys::TtyPresent();
    const std::string before = Fake.ExitBytes;
    sys::TtyResize(25, 80);  // no frame yet: a crash now must still fit the new size
    EXPECT_NE(Fake.ExitBytes, before);
    sys::TtyPresent();
    const std::string kept = Fake.ExitBytes;
    Fake.Output.clear();
    sys::TtyLeave();
    EXPECT_EQ(kept, "\x1b[?2026l" + Fake.Output);
}

// Back after a stop of ours the shell's lines go to the scrollback first; back after a stop we
// did not ask for, the page is repainted where it is.
TEST(Tty, ReenteringScrollsOnlyWhenAsked) {
    for (const bool scroll : {true, false}) {
        support::AttachFake();
        sys::VioWrtCharStr("page", 4, 3, 3, 0);
        sys::TtyPresent();
        support::Replay r(25, 80);
        r.Feed(Fake.Output);
        const int scrolls = r.Scrolls();
        Fake.Output.clear();
        sys::TtyReenter(25, 80, scroll);
        sys::TtyPresent();
        r.Feed(Fake.Output);
        EXPECT_EQ(r.Scrolls() - scrolls, scroll ? 25 : 0);
        EXPECT_EQ(r.Text(3, 3, 4), "page") << "repainted whole";
        EXPECT_TRUE(r.KeypadNumeric());
        EXPECT_FALSE(r.Autowrap());
    }
}

}  // namespace

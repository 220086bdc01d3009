// The terminal's lifecycle over the in-memory port: presenting before the wait, the beep, the
// keyboard's end.
#include <gtest/gtest.h>

#include "support/fake_terminal.hpp"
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
    sys::TtyClose();
    EXPECT_NE(Fake.Output.find("\x1b[?7h"), std::string::npos);
    EXPECT_NE(Fake.Output.find("\x1b[0m"), std::string::npos);
    EXPECT_TRUE(Fake.Released);
    Fake.Output.clear();
    sys::TtyClose();  // a second close does nothing
    EXPECT_EQ(Fake.Output, "");
}

}  // namespace

// The Windows build end to end: tarvole.exe under Wine in a tmux pane, whose console Wine draws
// on the pane as a terminal. The screen is read back cell by cell. The bell is not among what is
// seen here: Wine's console host drops the BEL written to it (the console tests hear it through a
// stand-in). Needs the windows preset built; without it the tests are skipped, unless
// TARVOLE_REQUIRE_WINDOWS is set, as the test command does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e/tmux.hpp"

namespace {

using e2e::Tmux;

const std::string BUILD = TARVOLE_WINDOWS_BUILD;

const std::string FIXTURE("Hex view test\x00\x01\x1b[31m\x7f\x80\xb0\xfe\xff:end\n", 30);

const char* const FIXTURE_ROWS[] = {
    "TARVOLE: fixture.bin                      <PgUp> <PgDn> <ESC> Page    0 of    0 ",
    "     00000000    48657820 76696577    20746573 7400011B     *Hex view test ☺←*  ",
    "     00000010    5B33316D 7F80B0FE    FF3A656E 640A         *[31m⌂Ç░■\u00A0:end◙  *  ",
};

class WindowsE2E : public testing::Test {
  protected:
    void SetUp() override {
        if (::access((BUILD + "/tarvole.exe").c_str(), R_OK) != 0 ||
            ::access((BUILD + "/wine-run").c_str(), X_OK) != 0) {
            if (std::getenv("TARVOLE_REQUIRE_WINDOWS") != nullptr) {
                FAIL() << "no Windows build in " << BUILD;
            }
            GTEST_SKIP() << "no Windows build in " << BUILD << " (cmake --preset windows)";
        }
    }
    // Starts tarvole.exe under Wine in the pane with the arguments.
    static void Start(Tmux& tmux, const std::vector<std::string>& args) {
        tmux.UseProgram({BUILD + "/wine-run", BUILD + "/tarvole.exe"});
        tmux.Start(args);
    }
};

bool ShowsPage(const Tmux& tmux, int page, int last) {
    char text[32];
    std::snprintf(text, sizeof text, "Page %4d of %4d", page, last);
    return tmux.Line(0).find(text) != std::string::npos;
}

constexpr int START_MS = 30000;  // a cold Wine takes a few seconds to start

// Wine's console host turns the terminal's echo off a moment after its first output: a key typed
// before then is echoed onto the pane, and moves the cursor that the host's next updates are drawn
// from. Keys wait for it.
[[nodiscard]] bool ReadyForKeys(const Tmux& tmux) {
    return Tmux::WaitFor([&] { return !tmux.Echoes(); }, START_MS);
}

TEST_F(WindowsE2E, TheFirstPageCellByCell) {
    Tmux tmux(80, 25);
    Start(tmux, {tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE:", START_MS));
    ASSERT_TRUE(tmux.WaitFor([&] { return tmux.Line(2) == FIXTURE_ROWS[2]; }));
    const auto cells = tmux.Capture();
    ASSERT_EQ(cells.size(), 25u);
    for (int r = 0; r < 25; ++r) {
        const auto& row = cells[static_cast<std::size_t>(r)];
        ASSERT_EQ(row.size(), 80u) << "row " << r;
        std::string text;
        for (const e2e::PaneCell& cell : row)
            text += cell.Glyph;
        EXPECT_EQ(text, r < 3 ? FIXTURE_ROWS[r] : std::string(80, ' ')) << "row " << r;
        for (int c = 0; c < 80; ++c) {
            const e2e::PaneCell& cell = row[static_cast<std::size_t>(c)];
            ASSERT_EQ(cell.Fg, 97) << r << "," << c;
            ASSERT_EQ(cell.Bg, r == 0 ? 42 : 44) << r << "," << c;
        }
    }
    ASSERT_TRUE(ReadyForKeys(tmux));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
}

TEST_F(WindowsE2E, PagesBeepsAtPage0AndEscLeavesThePage) {
    Tmux tmux(80, 25);
    Start(tmux, {tmux.Write("f.bin", std::string(1000, 'x'))});
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 0, 2); }, START_MS));
    ASSERT_TRUE(ReadyForKeys(tmux));
    tmux.Keys("PageUp");  // on page 0: a beep, and the page stays
    tmux.Keys("PageDown");
    // Wine's first keys can be slow on a loaded machine: every wait has the start-up deadline.
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 1, 2); }, START_MS));
    EXPECT_EQ(tmux.Line(1).substr(5, 8), "00000180");
    tmux.Keys("PageDown");
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 2, 2); }, START_MS));
    EXPECT_EQ(tmux.Line(15).substr(60, 18), "*xxxxxxxx        *");
    tmux.Keys("PageUp");
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 1, 2); }, START_MS));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited(START_MS));
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    // No row to spare below the page: it moved up one, every line of bytes stays.
    const auto rows = tmux.Text();
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(rows[0].substr(5, 8), "00000180");
    EXPECT_EQ(rows[23].substr(5, 8), "000002F0");
    EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_y} #{cursor_x}'"), "24 0\n");
}

TEST_F(WindowsE2E, ALargerPaneShowsThePageInBlueAndTheEndErasesAroundIt) {
    Tmux tmux(100, 30);
    Start(tmux, {tmux.Write("fixture.bin", FIXTURE)});
    ASSERT_TRUE(
        tmux.WaitFor([&] { return tmux.Line(2).rfind(FIXTURE_ROWS[2], 0) == 0; }, START_MS));
    auto cells = tmux.Capture();
    ASSERT_EQ(cells.size(), 30u);
    for (int r = 0; r < 30; ++r) {
        ASSERT_EQ(cells[static_cast<std::size_t>(r)].size(), 100u) << "row " << r;
        for (int c = 80; c < 100; ++c)
            ASSERT_EQ(cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].Bg, 44)
                << r << "," << c;
    }
    ASSERT_TRUE(ReadyForKeys(tmux));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    // tmux leaves out the blanks at a row's end that nothing wrote since they were erased.
    cells = tmux.Capture();
    ASSERT_EQ(cells.size(), 30u);
    const e2e::PaneCell erased;
    for (int r = 0; r < 30; ++r) {
        const auto& row = cells[static_cast<std::size_t>(r)];
        for (int c = 0; c < 100; ++c) {
            const auto at = static_cast<std::size_t>(c);
            const e2e::PaneCell& cell = at < row.size() ? row[at] : erased;
            if (r < 25 && c < 80) {
                ASSERT_EQ(cell.Bg, r == 0 ? 42 : 44) << r << "," << c;
            } else {
                ASSERT_EQ(cell.Bg, -1) << "the console's own colours at " << r << "," << c;
                ASSERT_EQ(cell.Glyph, " ") << r << "," << c;
            }
        }
    }
    EXPECT_EQ(tmux.Line(1).rfind(FIXTURE_ROWS[1], 0), 0u) << "the page stays";
    EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_y} #{cursor_x}'"), "25 0\n");
}

TEST_F(WindowsE2E, AMissingFileIsTheOpenErrorWithStatus1) {
    for (const std::string name : {"missing.bin", "caf\xC3\xA9.bin"}) {
        Tmux tmux(80, 25);
        Start(tmux, {name});
        ASSERT_TRUE(tmux.WaitExited(START_MS));
        EXPECT_EQ(tmux.Status(), 1);
        std::string line = tmux.Line(0);
        line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(line, "Open error on file name : " + name);
        // No line end behind it: the cursor stays on the message's row, right after it.
        const int cells = name == "missing.bin" ? 37 : 34;
        EXPECT_EQ(tmux.Run("display -p -t e2e '#{cursor_y} #{cursor_x}'"),
                  "0 " + std::to_string(cells) + "\n");
        EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
    }
}

TEST_F(WindowsE2E, TheNameInTheHeaderIsText) {
    Tmux tmux(80, 25);
    Start(tmux, {tmux.Write("caf\xC3\xA9.bin", FIXTURE)});
    ASSERT_TRUE(tmux.WaitForText(0, "TARVOLE: caf\xC3\xA9.bin  ", START_MS)) << tmux.Line(0);
    ASSERT_TRUE(ReadyForKeys(tmux));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
}

// True while some process (Wine's server or the program) holds the file open.
bool HeldOpen(const std::string& path) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return false;
    bool held = false;
    while (const dirent* p = ::readdir(processes)) {
        if (held || p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) continue;
        while (const dirent* fd = ::readdir(dir)) {
            char target[4096];
            const ssize_t n =
                ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) held = true;
        }
        ::closedir(dir);
    }
    ::closedir(processes);
    return held;
}

TEST_F(WindowsE2E, CtrlCDuringTheLoadEndsTheRunAsInterrupted) {
    Tmux tmux(80, 25);
    const std::string name = tmux.Write("large.bin", "");
    const std::string path = tmux.Dir() + "/" + name;
    ASSERT_EQ(::truncate(path.c_str(), 1ll << 30), 0);  // sparse: a load long enough to interrupt
    Start(tmux, {name});
    // Open, and the console not yet taken: Ctrl+C is the console's interrupt, not a key.
    ASSERT_TRUE(Tmux::WaitFor([&] { return HeldOpen(path); }, START_MS));
    tmux.Keys("C-c");
    ASSERT_TRUE(tmux.WaitExited(START_MS));
    EXPECT_EQ(tmux.Status(), 0xC000013A & 0xFF) << "Windows' code for Ctrl+C, as Wine ends with it";
    EXPECT_EQ(tmux.ModesAfter(), tmux.ModesBefore());
}

TEST_F(WindowsE2E, SixtyPgDnAtTheLastPageBeepAndEscStillEnds) {
    Tmux tmux(80, 25);
    Start(tmux, {tmux.Write("f.bin", std::string(100, 'x'))});
    ASSERT_TRUE(tmux.WaitFor([&] { return ShowsPage(tmux, 0, 0); }, START_MS));
    std::string keys;
    for (int i = 0; i < 60; ++i)
        keys += " PageDown";
    ASSERT_TRUE(ReadyForKeys(tmux));
    tmux.Keys(keys.substr(1));
    tmux.Keys("Escape");
    ASSERT_TRUE(tmux.WaitExited());
    EXPECT_EQ(tmux.Status(), 0);
    EXPECT_EQ(tmux.Line(0).substr(5, 8), "00000000") << "the page stays, moved up one";
}

}  // namespace

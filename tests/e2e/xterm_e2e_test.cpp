// The viewer end to end, judged by xterm.js (headless, the engine of VS Code's terminal) and by
// Ghostty's engine (ghostty-web): the real binary on a pty of the test's own, everything it wrote
// there replayed byte for byte through each engine (tests/e2e/xterm/judge.mjs), and every cell the
// engine shows, erased cells included, compared with the screen the viewer means to leave, with
// the cursor, the modes and the bells (where the engine tells them).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/judges.hpp"
#include "e2e/recorder.hpp"
#include "support/case_name.hpp"
#include "support/first_page.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::PrintTo;

using e2e::Recorder;

constexpr int OWN = -1;  // the terminal's own colour
constexpr int BRIGHT_WHITE = 15;
constexpr int GREEN = 2;
constexpr int BLUE = 4;

const std::string FIXTURE("Hex view test\x00\x01\x1b[31m\x7f\x80\xb0\xfe\xff:end\n", 30);
constexpr const char* FIXTURE_NAME = "fixture.bin";

const std::string PG_UP = "\x1b[5~";
const std::string PG_DN = "\x1b[6~";

// A cell as the engine shows it.
struct ShownCell {
    int Width = 1;
    int Fg = OWN;
    int Bg = OWN;
    std::string Chars;  // empty: erased, or never written
};

// The engine's state at one look.
struct Shown {
    int Cols = 0;
    int Rows = 0;
    int CursorX = -1;
    int CursorY = -1;
    bool CursorVisible = false;
    bool Autowrap = false;
    bool ApplicationKeypad = true;
    bool SynchronizedOutput = true;
    int Bells = -1;
    std::vector<std::vector<ShownCell>> Cells;
};

int ColourOf(const std::string& word) {
    if (word.rfind('#', 0) == 0) return 0x1000000 + std::stoi(word.substr(1), nullptr, 16);
    return std::stoi(word);
}

// Each look of the judge's output, by its label.
std::map<std::string, Shown> ParseLooks(const std::string& out) {
    std::map<std::string, Shown> looks;
    std::istringstream lines(out);
    std::string line;
    Shown* look = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "dump") {
            std::string label;
            words >> label;
            look = &looks[label];
        } else if (look == nullptr) {
            continue;
        } else if (what == "size") {
            words >> look->Cols >> look->Rows;
        } else if (what == "cursor") {
            words >> look->CursorX >> look->CursorY >> look->CursorVisible;
        } else if (what == "modes") {
            words >> look->Autowrap >> look->ApplicationKeypad >> look->SynchronizedOutput;
        } else if (what == "bells") {
            words >> look->Bells;
        } else if (what == "row") {
            int row = 0;
            words >> row;
            std::vector<ShownCell> cells;
            std::string cell;
            while (words >> cell) {
                std::vector<std::string> parts;
                std::istringstream fields(cell);
                std::string part;
                while (std::getline(fields, part, ':'))
                    parts.push_back(part);
                ShownCell c;
                c.Width = std::stoi(parts.at(0));
                c.Fg = ColourOf(parts.at(1));
                c.Bg = ColourOf(parts.at(2));
                c.Chars = parts.size() > 3 ? e2e::FromHex(parts[3]) : "";
                cells.push_back(c);
            }
            look->Cells.push_back(cells);
        }
    }
    return looks;
}

// The engines the judge runs, each the npm package it comes in.
struct Engine {
    const char* Name;
    const char* Package;
};

const Engine ENGINES[] = {{"xterm", "@xterm/headless"}, {"ghostty", "ghostty-web"}};

// The judge's script and its packages, installed by scripts/install-deps; false when any is
// missing, which fails the test in CI and under ./test.sh (TARVOLE_REQUIRE_XTERM) and skips it
// elsewhere.
bool JudgeInstalled(std::string& why) {
    const std::string judge = TARVOLE_XTERM_JUDGE;
    struct stat st {};
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        why = "node is not installed (scripts/install-deps installs it)";
        return false;
    }
    for (const Engine& engine : ENGINES) {
        const std::string package =
            judge.substr(0, judge.rfind('/')) + "/node_modules/" + engine.Package + "/package.json";
        if (::stat(package.c_str(), &st) != 0) {
            why = package + " is missing: run scripts/install-deps (npm ci)";
            return false;
        }
    }
    return true;
}

// Replays the recording through the engine and returns what it showed at each look.
std::map<std::string, Shown> Judge(const support::TempDir& dir, const std::string& recording,
                                   const Engine& engine) {
    const std::string file = dir.Write("recording", recording);
    return ParseLooks(e2e::RunJudge("node '" + std::string(TARVOLE_XTERM_JUDGE) + "' --engine " +
                                    engine.Name + " '" + file + "'"));
}

// A cell of the screen the viewer means to show.
struct Intended {
    std::string Glyph = " ";
    int Fg = OWN;
    int Bg = OWN;
};

using Screen = std::vector<std::vector<Intended>>;

Screen Blank(int cols, int rows, int bg) {
    return Screen(static_cast<std::size_t>(rows),
                  std::vector<Intended>(static_cast<std::size_t>(cols), Intended{" ", OWN, bg}));
}

void Put(Screen& s, int row, int col, const std::string& text, int fg, int bg) {
    for (const std::string& g : e2e::Glyphs(text))
        s[static_cast<std::size_t>(row)][static_cast<std::size_t>(col++)] = Intended{g, fg, bg};
}

// The fixture's page at the top left, from page row `from` on (the rows above went up).
void PutPage(Screen& s, int from = 0) {
    std::istringstream page(support::FirstPageText(FIXTURE, FIXTURE_NAME));
    std::string text;
    for (int r = 0; std::getline(page, text); ++r) {
        if (r < from || r - from >= static_cast<int>(s.size())) continue;
        text += std::string(80 - e2e::Glyphs(text).size(), ' ');
        Put(s, r - from, 0, text, BRIGHT_WHITE, r == 0 ? GREEN : BLUE);
    }
}

void PutNotice(Screen& s, int cols, int rows) {
    const std::string notice = "TARVOLE needs 80 x 25; the terminal is " + std::to_string(cols) +
                               " x " + std::to_string(rows) + ". ESC quits.";
    Put(s, rows / 2, (cols - static_cast<int>(notice.size())) / 2, notice, BRIGHT_WHITE, BLUE);
}

// The running screen: the page on blank blue, or the notice when the page does not fit.
Screen Running(int cols, int rows) {
    Screen s = Blank(cols, rows, BLUE);
    if (cols >= 80 && rows >= 25) {
        PutPage(s);
    } else {
        PutNotice(s, cols, rows);
    }
    return s;
}

// The end: the page where it was (gone up a row when the terminal has none to spare below it) and
// all else in the terminal's own colours; nothing at all when the notice was up.
Screen Ended(int cols, int rows) {
    Screen s = Blank(cols, rows, OWN);
    if (cols >= 80 && rows >= 25) PutPage(s, rows == 25 ? 1 : 0);
    return s;
}

// Every cell as intended: a written cell its glyph in both colours, an erased one a blank in the
// background it was erased with.
void ExpectScreen(const Shown& shown, const Screen& intended) {
    ASSERT_EQ(shown.Rows, static_cast<int>(intended.size()));
    ASSERT_EQ(shown.Cells.size(), intended.size());
    for (std::size_t r = 0; r < intended.size(); ++r) {
        ASSERT_EQ(shown.Cells[r].size(), intended[r].size()) << "row " << r;
        for (std::size_t c = 0; c < intended[r].size(); ++c) {
            const ShownCell& cell = shown.Cells[r][c];
            const Intended& want = intended[r][c];
            const std::string at = std::to_string(r) + "," + std::to_string(c);
            ASSERT_EQ(cell.Width, 1) << at;
            ASSERT_EQ(cell.Bg, want.Bg) << at << ": background";
            if (cell.Chars.empty()) {
                ASSERT_EQ(want.Glyph, " ") << at << ": erased where a glyph belongs";
                continue;
            }
            ASSERT_EQ(cell.Chars, want.Glyph) << at;
            ASSERT_EQ(cell.Fg, want.Fg) << at << ": foreground";
        }
    }
}

// While it runs: the cursor on the header's last cell (the top right corner when the notice is
// up), autowrap off, the keypad numeric, no synchronized output left open.
void ExpectRunning(const Shown& shown, int cols, int rows) {
    ExpectScreen(shown, Running(cols, rows));
    const bool fits = cols >= 80 && rows >= 25;
    EXPECT_EQ(shown.CursorX, fits ? 79 : cols - 1);
    EXPECT_EQ(shown.CursorY, 0);
    EXPECT_TRUE(shown.CursorVisible);
    EXPECT_FALSE(shown.Autowrap);
    EXPECT_FALSE(shown.ApplicationKeypad);
    EXPECT_FALSE(shown.SynchronizedOutput);
}

// After the end: the cursor at the start of the row below the page (the top left when the notice
// was up), autowrap back on.
void ExpectEnded(const Shown& shown, int cols, int rows) {
    ExpectScreen(shown, Ended(cols, rows));
    const bool fits = cols >= 80 && rows >= 25;
    EXPECT_EQ(shown.CursorX, 0);
    EXPECT_EQ(shown.CursorY, fits ? (rows == 25 ? 24 : 25) : 0);
    EXPECT_TRUE(shown.CursorVisible);
    EXPECT_TRUE(shown.Autowrap);
    EXPECT_FALSE(shown.ApplicationKeypad);
    EXPECT_FALSE(shown.SynchronizedOutput);
}

// Starts the viewer on the fixture in a terminal whose keypad another program left in
// application mode.
void Start(Recorder& rec, const support::TempDir& dir) {
    rec.Before("\x1b=");
    dir.Write(FIXTURE_NAME, FIXTURE);
    rec.Spawn({support::TarvolePath(), FIXTURE_NAME}, dir.Path());
}

struct Size {
    const char* Label;
    int Cols;
    int Rows;
};

struct Ending {
    const char* Label;
    int Cols;
    int Rows;
    int Signal;  // 0: PgUp and PgDn (a beep each on a one-page file), then ESC
};

class XtermE2E : public testing::TestWithParam<Ending> {};

// The first screen, and the end screen after ESC or an ending signal.
TEST_P(XtermE2E, TheScreenTheBeepsAndTheEnd) {
    REQUIRE_JUDGE(JudgeInstalled);
    const Ending& e = GetParam();
    const support::TempDir dir;
    Recorder rec(e.Cols, e.Rows);
    Start(rec, dir);
    ASSERT_TRUE(rec.WaitFrames(1)) << "no frame came";
    rec.Look("running");
    if (e.Signal == 0) {
        rec.Type(PG_UP);
        rec.Type(PG_DN);
        rec.Type("\x1b");
    } else {
        ::kill(rec.Pid(), e.Signal);
    }
    ASSERT_EQ(rec.WaitExit(), e.Signal == 0 ? 0 : 128 + e.Signal);
    rec.Look("ended");
    for (const Engine& engine : ENGINES) {
        SCOPED_TRACE(engine.Name);
        auto looks = Judge(dir, rec.Recording(), engine);
        ASSERT_EQ(looks.size(), 2u);
        ExpectRunning(looks["running"], e.Cols, e.Rows);
        ExpectEnded(looks["ended"], e.Cols, e.Rows);
        if (looks["ended"].Bells < 0) continue;  // Ghostty's core does not count them
        EXPECT_EQ(looks["running"].Bells, 0);
        EXPECT_EQ(looks["ended"].Bells, e.Signal == 0 ? 2 : 0) << "one bell a beep";
    }
}

const Ending ENDINGS[] = {
    {"Exact80x25", 80, 25, 0},
    {"Larger100x30", 100, 30, 0},
    {"Wider100x25", 100, 25, 0},
    {"Short80x24", 80, 24, 0},
    {"Larger100x30BySigterm", 100, 30, SIGTERM},
    {"Short80x24BySighup", 80, 24, SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Endings, XtermE2E, testing::ValuesIn(ENDINGS), support::LabelName());

// The window resized while the viewer runs: from the notice to the page on blank blue, back to
// the notice, then to exactly 80 x 25, and the end there.
TEST(XtermE2EResize, EachSizeShowsItsScreen) {
    REQUIRE_JUDGE(JudgeInstalled);
    const support::TempDir dir;
    const Size steps[] = {{"larger", 100, 30}, {"short", 80, 24}, {"exact", 80, 25}};
    Recorder rec(80, 24);
    Start(rec, dir);
    ASSERT_TRUE(rec.WaitFrames(1)) << "no frame came";
    rec.Look("start");
    int frames = 1;
    for (const Size& step : steps) {
        rec.Resize(step.Cols, step.Rows);
        ASSERT_TRUE(rec.WaitFrames(++frames)) << "no frame after the resize to " << step.Label;
        rec.Look(step.Label);
    }
    rec.Type("\x1b");
    ASSERT_EQ(rec.WaitExit(), 0);
    rec.Look("ended");
    for (const Engine& engine : ENGINES) {
        SCOPED_TRACE(engine.Name);
        auto looks = Judge(dir, rec.Recording(), engine);
        ASSERT_EQ(looks.size(), 5u);
        ExpectRunning(looks["start"], 80, 24);
        for (const Size& step : steps) {
            SCOPED_TRACE(step.Label);
            ExpectRunning(looks[step.Label], step.Cols, step.Rows);
        }
        ExpectEnded(looks["ended"], 80, 25);
        if (looks["ended"].Bells >= 0) {
            EXPECT_EQ(looks["ended"].Bells, 0);
        }
    }
}

}  // namespace

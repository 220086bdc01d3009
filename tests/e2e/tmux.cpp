// The tmux harness.
#include "e2e/tmux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/run.hpp"

namespace e2e {

namespace {

// Drives one private tmux server by shell commands, and talks to the wrapper script in the pane
// through files in a temporary folder. Start builds a command line, opens the session and then
// steps the wrapper on: prepare lets the setup run, waiting says it is done, go starts the
// program. What comes back is read either by asking tmux (the screen, flags, pids) or from the
// files the wrapper and the output pipe leave. Nothing is pushed to the test, so the waiting
// methods poll. Start or StartShell must come before whatever reads the pane.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q.push_back(c);
        }
    }
    return q + "'";
}

// Collects only standard output and drops the exit status, so a command that fails and one that
// prints nothing both give "".
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The wrapper in the pane: run the test's setup when told (it changes the terminal's state), say
// so and wait for the go, record the modes, run, record status and modes, run what a test wants
// the shell to do afterwards (after.sh), then keep the pane open so the last screen can be read.
constexpr const char* WRAPPER = R"SH(#!/bin/sh
cd "$(dirname "$0")"
if [ -e setup.sh ]; then
  while [ ! -e prepare ]; do sleep 0.01; done
  . ./setup.sh
fi
: > waiting
while [ ! -e go ]; do sleep 0.01; done
stty -g < /dev/tty > modes.before
trap 'true' INT QUIT
"$@"
echo $? > status.tmp
if [ -e settle ]; then
  # Wine's console host gives the modes back after the program's process has ended: wait for
  # that, up to 10 s, before reading them.
  i=0
  while [ "$(stty -g < /dev/tty)" != "$(cat modes.before)" ] && [ $i -lt 1000 ]; do
    sleep 0.01
    i=$((i + 1))
  done
fi
stty -g < /dev/tty > modes.after
if [ -f after.sh ]; then . ./after.sh; fi
printf '\033]7777;tarvole-e2e-exited\033\\' > /dev/tty
mv status.tmp status
exec sleep 100000
)SH";

// Written by the wrapper after everything else, as an OSC that tmux ignores: once the pane's raw
// output holds it, tmux has also parsed every byte before it (it passes on what it read only after
// parsing it), so the screen is final. RawOutput leaves it out.
constexpr const char* EXITED_MARK = "\033]7777;tarvole-e2e-exited\033\\";

}  // namespace

// No server runs yet: the first new-session starts it. The temporary stream closes at the end of
// its statement, so the script is complete on disk before a pane can run it.
Tmux::Tmux(int cols, int rows) : cols_(cols), rows_(rows) {
    socket_ = dir_.Path() + "/sock";
    std::ofstream(dir_.Path() + "/wrap.sh") << WRAPPER;
}

// The body runs before the members are destroyed, so the socket's path still exists when tmux is
// told to end.
Tmux::~Tmux() {
    Run("kill-server");
}

// args is a piece of shell text, so callers quote what the shell must not touch. The empty
// configuration keeps the user's own tmux settings out, and error messages are dropped: a failed
// command shows only as missing output.
std::string Tmux::Run(const std::string& args) const {
    return Shell("tmux -S " + Quote(socket_) + " -f /dev/null " + args + " 2>/dev/null");
}

void Tmux::Start(const std::vector<std::string>& args, const std::string& env,
                 const std::string& shellRedirects, const std::string& setup) {
    // Written before the session exists, because the wrapper looks for setup.sh just once, as it
    // starts.
    if (!setup.empty()) std::ofstream(dir_.Path() + "/setup.sh") << setup << "\n";
    // TARVOLE_E2E_PREFIX runs the program under a checker, valgrind say.
    const char* prefix = std::getenv("TARVOLE_E2E_PREFIX");
    // env stays unquoted so that several assignments split into words, and shellRedirects below
    // stays unquoted so that the shell acts on it. The arguments are quoted and reach the program
    // unchanged.
    std::string command = "sh " + Quote(dir_.Path() + "/wrap.sh") + " env " + env + " ";
    if (!program_.empty()) {
        command += program_;
    } else {
        command += (prefix != nullptr ? std::string(prefix) + " " : std::string()) +
                   Quote(support::TarvolePath());
    }
    for (const std::string& a : args)
        command += " " + Quote(a);
    command += " " + shellRedirects;
    // The command is quoted a second time, since one shell reads the tmux call and another runs
    // the pane. The escaped semicolons reach tmux as separators, so session, options and output
    // pipe are set in one call. The wrapper is still held back by go, so the pipe is in place
    // before the program writes.
    Run("new-session -d -s e2e -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " " +
        Quote(command) + " \\; set -g status off \\; set -g escape-time 0 \\; " +
        "set -g remain-on-exit on \\; pipe-pane -o -t e2e " +
        Quote("cat >> " + Quote(dir_.Path() + "/raw")));
    if (!setup.empty()) {
        // The state the setup changes, so the state after it is known to include its effect.
        const std::string fresh = TerminalState();
        std::ofstream(dir_.Path() + "/prepare") << "";
        // A setup that changes none of the fields TerminalState asks for makes this wait run its
        // full time.
        WaitFor([&] { return TerminalState() != fresh; });
    }
    WaitFor([&] { return std::ifstream(dir_.Path() + "/waiting").good(); });
    // Read while the wrapper waits for go, so nothing the program does can be in it.
    stateBefore_ = TerminalState();
    std::ofstream(dir_.Path() + "/go") << "";
}

std::string Tmux::TerminalState() const {
    return Run(
        "display -p -t e2e '#{pane_title}|#{alternate_on}|#{mouse_any_flag}|#{cursor_flag}|"
        "#{insert_flag}|#{keypad_flag}|#{keypad_cursor_flag}|#{origin_flag}|#{wrap_flag}|"
        "#{scroll_region_upper},#{scroll_region_lower}'");
}

// Uses neither the wrapper nor the output pipe, so the files that WaitExited looks for are not
// made.
void Tmux::StartShell(const std::string& shell) {
    Run("new-session -d -s e2e -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " " +
        Quote("env PS1='$ ' LANG=C.UTF-8 " + shell) +
        " \\; set -g status off \\; set -g escape-time 0");
}

void Tmux::UseProgram(const std::vector<std::string>& command) {
    // Only Wine is started this way; its modes come back a moment after its process ends.
    std::ofstream(dir_.Path() + "/settle") << "";
    // A later call replaces the earlier command. The words are quoted one by one: wine and "a
    // b.exe" become 'wine' 'a b.exe'.
    program_.clear();
    for (const std::string& word : command)
        program_ += (program_.empty() ? "" : " ") + Quote(word);
}

// The text passes through the shell first: "'fg' Enter" types fg and then presses Enter.
void Tmux::Keys(const std::string& keys) const {
    Run("send-keys -t e2e " + keys);
}

// cols_ and rows_ keep the size given at construction.
void Tmux::Resize(int cols, int rows) const {
    Run("resize-window -t e2e -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

std::vector<std::vector<PaneCell>> Tmux::Capture() const {
    const std::string out = Run("capture-pane -p -e -N -t e2e");
    std::vector<std::vector<PaneCell>> rows;
    std::vector<PaneCell> row;
    // The colours live outside the row loop because a colour set on one row stays in force on the
    // next until a sequence changes it.
    int fg = -1;
    int bg = -1;
    for (std::size_t i = 0; i < out.size();) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c == '\n') {
            rows.push_back(row);
            row.clear();
            ++i;
        } else if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t j = i + 2;
            // A CSI sequence ends at its first byte from 0x40 to 0x7E. Only those ending in m set
            // colours; the others are skipped whole.
            while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E))
                ++j;
            if (j < out.size() && out[j] == 'm') {
                std::vector<int> params;
                std::stringstream ss(out.substr(i + 2, j - i - 2));
                std::string item;
                while (std::getline(ss, item, ';'))
                    params.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
                // A bare ESC[m has no parameters and means reset, the same as 0.
                if (params.empty()) params.push_back(0);
                for (std::size_t k = 0; k < params.size(); ++k) {
                    const int p = params[k];
                    if (p == 0) {
                        fg = bg = -1;
                    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
                        fg = p;
                    } else if (p == 39) {
                        fg = -1;
                    } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
                        bg = p;
                    } else if (p == 49) {
                        bg = -1;
                    } else if ((p == 38 || p == 48) && k + 2 < params.size() &&
                               params[k + 1] == 5) {
                        const int n = params[k + 2];
                        // Palette entries 0 to 15 are folded onto the plain SGR numbers: 38;5;3
                        // gives 33, 38;5;12 gives 94 and 48;5;12 gives 104. Higher entries give
                        // -2, which differs from the default's -1.
                        const int mapped = n < 8 ? 30 + n : n < 16 ? 90 + n - 8 : -2;
                        if (p == 38) fg = mapped;
                        if (p == 48) bg = mapped < 0 ? mapped : mapped + 10;
                        // Steps over the 5 and the index, or the 31 in 38;5;31 would be read as a
                        // colour code of its own.
                        k += 2;
                    }
                }
            }
            i = j + 1;
        } else {
            // The lead byte gives the length of the UTF-8 character: 0xE2 starts one of three
            // bytes, which together fill one cell.
            std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            row.push_back(PaneCell{out.substr(i, len), fg, bg});
            i += len;
        }
    }
    if (!row.empty()) rows.push_back(row);
    return rows;
}

// A glyph can be several bytes long, so a byte offset in a row's string is not always its column.
std::vector<std::string> Tmux::Text() const {
    std::vector<std::string> rows;
    for (const auto& r : Capture()) {
        std::string s;
        for (const PaneCell& c : r)
            s += c.Glyph;
        rows.push_back(s);
    }
    return rows;
}

std::string Tmux::Line(int row) const {
    const auto rows = Text();
    return row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : "";
}

bool Tmux::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, in case the condition came true during the final sleep.
    return pred();
}

bool Tmux::WaitForText(int row, const std::string& prefix, int timeoutMs) const {
    return WaitFor(
        [&] {
            const auto rows = Text();
            // The row may not exist yet, so its presence is checked first. rfind from position 0
            // matches at the start of the row only.
            return static_cast<int>(rows.size()) > row &&
                   rows[static_cast<std::size_t>(row)].rfind(prefix, 0) == 0;
        },
        timeoutMs);
}

// The wrapper renames status.tmp to status, so the file is whole as soon as it can be seen.
bool Tmux::WaitExited(int timeoutMs) const {
    return WaitFor(
        [&] {
            // The status comes last, after the modes and whatever after.sh printed, and the
            // mark in the raw output says tmux has drawn all of it.
            return std::ifstream(dir_.Path() + "/status").good() &&
                   support::ReadFile(dir_.Path() + "/raw").find(EXITED_MARK) != std::string::npos;
        },
        timeoutMs);
}

// Gives -1 while there is no status. A program ended by a signal shows as 128 plus its number, so
// SIGTERM gives 143.
int Tmux::Status() const {
    const std::string s = support::ReadFile(dir_.Path() + "/status");
    return s.empty() ? -1 : std::atoi(s.c_str());
}

std::string Tmux::ModesBefore() const {
    return support::ReadFile(dir_.Path() + "/modes.before");
}

// Taken before after.sh runs, so what that script changes is not in it.
std::string Tmux::ModesAfter() const {
    return support::ReadFile(dir_.Path() + "/modes.after");
}

bool Tmux::Echoes() const {
    std::string tty = Run("display -p -t e2e '#{pane_tty}'");
    while (!tty.empty() && tty.back() == '\n')
        tty.pop_back();
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A terminal that cannot be opened or asked counts as echoing, so a test waiting for quiet
    // does not take a failure for it.
    if (fd < 0) return true;
    termios modes{};
    const bool echoes = ::tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ECHO) != 0;
    ::close(fd);
    return echoes;
}

std::string Tmux::RawOutput() const {
    std::string raw = support::ReadFile(dir_.Path() + "/raw");
    const std::size_t mark = raw.find(EXITED_MARK);
    if (mark != std::string::npos) raw.erase(mark, std::strlen(EXITED_MARK));
    return raw;
}

int Tmux::HistorySize() const {
    return std::atoi(Run("display -p -t e2e '#{history_size}'").c_str());
}

// No answer from tmux turns into 0, which ProgramPid takes as no pane.
int Tmux::PanePid() const {
    return std::atoi(Run("display -p -t e2e '#{pane_pid}'").c_str());
}

int Tmux::ProgramPid() const {
    const int pane = PanePid();
    if (pane <= 0) return 0;
    // The wrapper's child: the program (or the valgrind running it).
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    int found = 0;
    while (dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold spaces or parentheses, so the last one closes
        // it. In "42 (a) b) S 7" the name is "a) b", the state S and the parent 7. A process that
        // ended meanwhile leaves an empty line and is skipped.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        // The wrapper's polling loops start sleep as a child too, which must not be taken for the
        // program.
        if (ppid == pane && name != "sleep") found = pid;
    }
    ::closedir(proc);
    return found;
}

// The byte at offset i is 'A' + i % 26, so offset 27 holds B and the last, 4999, holds H.
std::string SampleFile(const support::TempDir& dir) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.push_back(static_cast<char>('A' + i % 26));
    return dir.Write("sample.bin", bytes);
}

}  // namespace e2e

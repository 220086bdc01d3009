// A private tmux server for end-to-end tests: one per test, on its own socket, killed at the end
// pass or fail. The program runs in the pane under a small wrapper that records the terminal's
// modes before and after and the exit status, and the pane's raw output is kept in a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace e2e {

// One cell of a captured pane.
struct PaneCell {
    std::string Glyph = " ";  // UTF-8
    int Fg = -1;              // SGR colour numbers as tmux reports them: 30-37, 90-97; -1 default
    int Bg = -1;              // 40-47, 100-107; -1 default
};

class Tmux {
  public:
    Tmux(int cols, int rows);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs the program with the arguments in the pane, under env (for example "LANG=C.UTF-8"),
    // after the raw output capture has started. shellRedirects go behind the command. setup is
    // shell text run in the pane first that changes the terminal's state (printf '\033=', say);
    // its effect is in StateBeforeStart.
    void Start(const std::vector<std::string>& args, const std::string& env = "LANG=C.UTF-8",
               const std::string& shellRedirects = "", const std::string& setup = "");
    // Runs an interactive shell in the pane instead (for job control), with PS1 "$ ".
    void StartShell(const std::string& shell = "bash --norc --noprofile -i");
    // Makes the Start calls that follow run command (a Windows build under Wine) in place of the
    // build's program, without a checker. The modes after it are read once they are back, within
    // 10 s: Wine's console host puts them back after the program's own process has ended.
    void UseProgram(const std::vector<std::string>& command);

    // tmux with these arguments on the private socket; returns what it printed.
    std::string Run(const std::string& args) const;
    void Keys(const std::string& keys) const;  // send-keys by tmux key names
    void Resize(int cols, int rows) const;

    std::vector<std::vector<PaneCell>> Capture() const;
    std::vector<std::string> Text() const;  // the glyphs of each row
    std::string Line(int row) const;        // the glyphs of one row; "" if there is none
    // Polls until pred holds (true) or timeoutMs passes (false).
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000);
    bool WaitForText(int row, const std::string& prefix, int timeoutMs = 10000) const;
    bool WaitExited(int timeoutMs = 10000) const;  // and after.sh, if any, has run

    // The pane's terminal state as tmux keeps it (title, modes, scroll region), and that state
    // just before the program started.
    std::string TerminalState() const;
    const std::string& StateBeforeStart() const { return stateBefore_; }

    int HistorySize() const;  // lines in the pane's scrollback
    int Status() const;       // the program's exit status as the shell saw it
    std::string ModesBefore() const;
    std::string ModesAfter() const;
    bool Echoes() const;            // whether the pane's terminal echoes what is typed, as now set
    std::string RawOutput() const;  // every byte the pane received
    int ProgramPid() const;         // the program's process, while it runs; 0 if none
    int PanePid() const;
    const std::string& Dir() const { return dir_.Path(); }
    // Writes a file in the folder the program runs in; returns its name there.
    std::string Write(const std::string& name, const std::string& bytes) const {
        dir_.Write(name, bytes);
        return name;
    }

  private:
    support::TempDir dir_;
    std::string socket_;
    int cols_;
    int rows_;
    std::string stateBefore_;
    std::string program_;  // the quoted command line that UseProgram set; empty: the build's
};

// The end-to-end tests' sample file in dir: 5000 bytes, the alphabet over and over.
std::string SampleFile(const support::TempDir& dir);

}  // namespace e2e

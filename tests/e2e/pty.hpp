// A pseudo-terminal of the test's own, for what tmux cannot show: output nobody reads (tmux always
// reads), a hang-up with or without SIGHUP, and the exact modes and bytes a crash leaves. The
// program runs in a session of its own with the pty as its controlling terminal; the test holds
// both ends.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace e2e {

// Who leads the program's session, and so gets the SIGHUP of a hang-up.
enum class Leader {
    Program,         // the program itself
    IgnoresHangUp,   // a process that ignores it: the program sees only the end of its input
    PassesHangUpOn,  // a process that passes it on a moment later, as a shell does
};

class Pty {
  public:
    Pty(int cols, int rows);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Runs argv (under TARVOLE_E2E_PREFIX, valgrind say, if it is set) in a session of its own.
    // A leader other than the program ends with the program's status (128 + the signal that
    // ended it). shellSetup runs in a shell just before the program (a trap, say).
    void Spawn(const std::vector<std::string>& argv, Leader leader = Leader::Program,
               const std::string& shellSetup = "");

    termios Modes() const;  // the terminal's modes as they are now
    bool Raw() const;       // echo is off: the program has taken the terminal
    // Writes to the terminal until the kernel takes no more, so the program's next write blocks.
    void FillOutput() const;
    void Type(const std::string& bytes) const;  // as if typed on the keyboard
    // Reads what the program wrote so far (never blocks); returns all of it since the start.
    const std::string& Output();
    void HangUp();  // closes the test's end, as a terminal window that is closed
    int Pid() const { return pid_; }
    char State() const;  // the process's state letter in /proc (S sleeping, T stopped), 0 if none
    // Waits for the spawned process to end: its status as a shell shows it (128 + signal), or -1
    // if it is still running after timeoutMs.
    int WaitExit(int timeoutMs);

  private:
    int master_ = -1;
    int slave_ = -1;
    int pid_ = 0;
    int status_ = -1;  // once it has ended
    std::string output_;
};

// True when both sets of modes are the same in every flag and control character.
bool SameModes(const termios& a, const termios& b);

}  // namespace e2e

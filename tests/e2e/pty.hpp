// A pseudo-terminal of the test's own, for what tmux cannot show: output nobody reads (tmux always
// reads), a hang-up with or without SIGHUP, and the exact modes and bytes a crash leaves. The
// program runs in a session of its own with the pty as its controlling terminal; the test holds
// both ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace e2e {

// How long the program may take to start and draw: valgrind takes its time to start.
inline constexpr int START_MS = 20000;

// Who leads the program's session, and so gets the SIGHUP of a hang-up.
enum class Leader {
    Program,         // the program itself
    IgnoresHangUp,   // a process that ignores it: the program sees only the end of its input
    PassesHangUpOn,  // a process that passes it on a moment later, as a shell does
    // A shell with job control: the program is a job in a process group of its own, in the
    // foreground or started in the background; Command moves the foreground.
    ShellForeground,
    ShellBackground,
    // The program's group is orphaned: its parent (a process of the test's) leaves it at once,
    // after giving it the foreground. Needs the test to be a subreaper (BecomeSubreaper), so that
    // the program becomes the test's own child to wait for.
    OrphanedJob,
};

class Pty {
  public:
    Pty(int cols, int rows);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Runs argv (under TARVOLE_E2E_PREFIX, valgrind say, if it is set) in a session of its own.
    // A leader other than the program ends as the program did (by the same signal, or with the
    // same exit status); OrphanedJob's leader only runs Command. shellSetup runs in a shell just
    // before the program (a trap, say).
    void Spawn(const std::vector<std::string>& argv, Leader leader = Leader::Program,
               const std::string& shellSetup = "");

    termios Modes() const;  // the terminal's modes as they are now
    bool Raw() const;       // echo is off: the program has taken the terminal
    // Writes to the terminal until the kernel takes no more, so the program's next write blocks;
    // how many bytes it took. A moment later the kernel moves some of them on to the test's end
    // (Unread), which makes room again.
    std::size_t FillOutput() const;
    // Suspends the terminal's output (as tcflow does), so that the program's writes take nothing
    // until it is resumed; false to resume it.
    void SuspendOutput(bool suspend) const;
    void Type(const std::string& bytes) const;  // as if typed on the keyboard
    // Reads what the program wrote so far (never blocks); returns all of it since the start, or
    // since ForgetOutput.
    const std::string& Output();
    // Reads what was written and forgets it, so that a program spawned next starts with none.
    void ForgetOutput();
    // How many bytes the program wrote that the terminal's end holds ready for the test to read.
    int Unread() const;
    // Reads at most `most` more bytes of what the program wrote (never blocks); how many came.
    std::size_t ReadSome(std::size_t most);
    // What was typed and nobody has read: what a shell would read next, whole lines or not.
    // Only once the program has ended: it is read here.
    std::string UnreadInput() const;
    // How many typed bytes wait to be read, in raw mode (left as they are).
    int InputQueued() const;
    void HangUp();  // closes the test's end, as a terminal window that is closed
    int Pid() const { return pid_; }
    // The program's own process: Pid() itself when it leads its session, else as its leader
    // reports it.
    pid_t ProgramPid();
    char State() const;  // the process's state letter in /proc (S sleeping, T stopped), 0 if none
    static char StateOf(pid_t pid);
    // Waits for the spawned process to end: its status as a shell shows it (128 + signal), or -1
    // if it is still running after timeoutMs.
    int WaitExit(int timeoutMs);
    // Once WaitExit saw the end: it was by the signal sig (WIFSIGNALED), not an exit status.
    bool EndedBySignal(int sig) const;
    // Asks a job leader, and waits until it is done: 'f' takes the foreground for the leader's
    // own group, 'g' gives it to the program's group and continues that group, as fg does; 'h'
    // only gives it, as bash's fg of a job that is running does (no SIGCONT).
    bool Command(char what);
    void SetModes(const termios& modes) const;  // as a shell sets them
    // Waits up to timeoutMs for a child of the test's to end; its wait status and CPU time.
    static bool WaitChild(pid_t pid, int timeoutMs, int* status, rusage* usage);
    // Orphans of the test's processes become its children: true where the system can do that.
    static bool BecomeSubreaper();

  private:
    int master_ = -1;
    int slave_ = -1;
    int pid_ = 0;
    int status_ = -1;  // once it has ended
    int rawStatus_ = 0;
    int control_ = -1;  // commands to a job leader
    int report_ = -1;   // from it: the program's pid, then one byte per command done
    pid_t program_ = 0;
    std::string output_;
};

// True when both sets of modes are the same in every flag and control character.
bool SameModes(const termios& a, const termios& b);

// The modes of the load's quiet: echo and canonical input off with NOFLSH, which a shell's own
// line editor does not set (nor the viewer's raw modes).
bool LoadQuiet(const termios& m);

// Modes a shell might set while the program is in the background: its own line editor's.
termios ShellsOwnModes(termios modes);

// The program runs under a checker (TARVOLE_E2E_PREFIX: valgrind, say).
bool UnderAChecker();

// Whether sig is still waiting to be delivered to the process (its handler has not run), from
// /proc.
bool Pending(pid_t pid, int sig);

}  // namespace e2e

// Records, byte for byte, what the program writes on a pseudo-terminal of the test's own, with
// the window's size changes and the moments to look at the screen in between, for a terminal
// engine to replay (tests/e2e/xterm/judge.mjs reads the recording's form).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace support {
class Replay;
}

namespace e2e {

class Recorder {
  public:
    Recorder(int cols, int rows);
    ~Recorder();  // out of line: Replay is complete only there
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Bytes the terminal had been left with before the program starts (by another program).
    void Before(std::string_view bytes);
    // From now on every cursor position report the program asks for (CSI 6 n) is answered as a
    // terminal that draws each character in widths(c) cells would: from where the bytes written
    // so far leave its cursor.
    void AnswerPositions(std::function<int(char32_t)> widths);
    // Runs argv in a session of its own on the pty, in a UTF-8 locale, in the folder directory.
    void Spawn(const std::vector<std::string>& argv, const std::string& directory);
    // Reads what the program writes until `count` frames have ended in all, or timeoutMs passes
    // (false).
    bool WaitFrames(int count, int timeoutMs = 20000);
    int Frames() const;  // frames ended so far
    // Reads what the program writes until done(all it wrote) holds, or timeoutMs passes (false).
    bool WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs = 20000);
    int Pid() const { return pid_; }
    void Type(std::string_view bytes) const;
    // Changes the window's size, as a terminal does when its window is resized: the terminal first,
    // then the kernel tells the program.
    void Resize(int cols, int rows);
    void Look(const std::string& label);  // the engine shows its screen here
    // Waits for the program to end and reads all it wrote; its status as a shell shows it, or -1
    // if it is still running after timeoutMs.
    int WaitExit(int timeoutMs = 20000);
    const std::string& Output() const { return output_; }  // all the program wrote
    // The recording: "size", then "data", "resize" and "dump" records.
    std::string Recording();

  private:
    bool Read();    // what is there, without waiting; false once the other end is gone
    void Record();  // what was read since the last record, as a data record
    void Answer();  // the position reports asked for in what was read

    std::unique_ptr<support::Replay> answering_;  // the terminal the answers come from
    std::size_t answered_ = 0;                    // of output_, fed to it
    int cols_;
    int rows_;
    int master_ = -1;
    int pid_ = 0;
    int status_ = -1;
    std::string output_;
    std::size_t recorded_ = 0;  // of output_, already in records_
    std::string records_;
};

}  // namespace e2e

// An in-memory terminal for the system layer: scripted reads (key bytes, timeouts, the end of
// the keyboard) and the bytes written, captured for inspection and replay.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "system/dos.hpp"

namespace support {

// One scripted read: bytes that arrive some time after the read begins.
struct ScriptedRead {
    std::vector<std::uint8_t> Bytes;  // empty: nothing comes, the read times out
    int AfterMs = 0;                  // how long after the read begins the bytes arrive
};

struct FakeTerminal {
    std::deque<ScriptedRead> Reads;  // in turn, one ReadKeys each (or more, while a wait runs out
                                     // before the bytes come); past them every wait runs out,
                                     // and waiting without end finds the keyboard's end
    sys::ULONG Now = 0;              // the clock of the key wait, moved on by the reads alone
    std::vector<int> Timeouts;       // the timeout of every ReadKeys call
    std::vector<std::size_t> WrittenAtRead;  // Output's size as each ReadKeys call began
    std::string Output;                      // everything written
    int WriteCalls = 0;                      // write calls, to check a frame is one write
    std::size_t LargestWrite = 0;            // bytes of the largest write call
    bool Released = false;                   // the terminal was given back
    std::string ExitBytes;                   // the exit bytes last kept for a crash
    int ReadCalls = 0;                       // ReadKeys calls so far
    int PoisonAtRead = 0;  // at this ReadKeys call, mark a page cell (see PoisonSurvived)
};

extern FakeTerminal Fake;

// Resets every record of the program and attaches a fresh fake terminal of the given size.
void AttachFake(sys::USHORT rows = 25, sys::USHORT cols = 80, bool utf8 = true,
                bool linuxConsole = false);

// Queues bytes to arrive in one read, afterMs into it; an empty string queues a timeout.
void QueueRead(std::string_view bytes, int afterMs = 0);

// Makes bytes the loaded file image (with its 16 bytes of zero slack) and name the file name.
void UseImage(std::string_view bytes, std::string_view name = "test.bin");

// The characters of a row of the in-memory screen, as bytes.
std::string ScreenRow(int row);

// True when the cell marked at read PoisonAtRead was not written since: nothing was drawn after
// that key wait.
bool PoisonSurvived();

// Resets all of the program's records (startup, image, view, screen, terminal).
void ResetProgramState();

}  // namespace support

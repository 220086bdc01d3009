// The in-memory terminal.
#include "support/fake_terminal.hpp"

#include <algorithm>
#include <cstring>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "view/format.hpp"
#include "view/viewer.hpp"

namespace support {

// Scripted input, a simulated clock and captured output stand in for a real terminal, all held in
// this one object. AttachFake resets the program's records and this object, then hands the
// callbacks below to the system layer. From then on reads consume the queue and move the clock,
// while writes append to Output. Queue reads and load an image after AttachFake, since it starts
// everything afresh.
FakeTerminal Fake;

namespace {

// Owns the bytes that Image.FileImage points to, so they must outlive the viewer's use of them;
// each UseImage replaces them.
std::vector<std::uint8_t> ImageBytes;

// A cell of the page's first line, in a colour the viewer never uses.
constexpr std::size_t POISON_AT = sys::CellIndex(1, 5);
constexpr sys::Cell POISON{'#', 0x00};

long FakeRead(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    Fake.Timeouts.push_back(timeoutMs);
    Fake.WrittenAtRead.push_back(Fake.Output.size());
    // The count is raised before the comparison, so the first read is number 1 and the default
    // PoisonAtRead of 0 never matches.
    if (++Fake.ReadCalls == Fake.PoisonAtRead) sys::Screen.Cells[POISON_AT] = POISON;
    const auto timeout = static_cast<sys::ULONG>(timeoutMs);
    if (Fake.Reads.empty()) {
        if (timeoutMs < 0) return sys::READ_ENDED;
        Fake.Now += timeout;
        return 0;
    }
    ScriptedRead& next = Fake.Reads.front();
    if (next.Bytes.empty() || (timeoutMs >= 0 && next.AfterMs > timeoutMs)) {
        // The wait runs out first; what is coming comes that much sooner to the next read.
        if (timeoutMs >= 0) Fake.Now += timeout;
        if (next.Bytes.empty()) {
            Fake.Reads.pop_front();
        } else {
            // Bytes due after 50 ms and read with 20 ms timeouts give two empty reads, leaving 30
            // and then 10; the third read returns them and moves the clock by 10.
            next.AfterMs -= timeoutMs;
        }
        return 0;
    }
    Fake.Now += static_cast<sys::ULONG>(next.AfterMs);
    // Bytes beyond the capacity stay queued and are ready at once for the next read, without a
    // second delay.
    next.AfterMs = 0;
    const std::size_t n = std::min(capacity, next.Bytes.size());
    std::memcpy(buffer, next.Bytes.data(), n);
    next.Bytes.erase(next.Bytes.begin(), next.Bytes.begin() + static_cast<long>(n));
    if (next.Bytes.empty()) Fake.Reads.pop_front();
    return static_cast<long>(n);
}

sys::ULONG FakeClock() {
    return Fake.Now;
}

std::size_t FakeWrite(const char* bytes, std::size_t length) {
    Fake.Output.append(bytes, length);
    ++Fake.WriteCalls;
    Fake.LargestWrite = std::max(Fake.LargestWrite, length);
    return length;
}

void FakeClosing() {}  // its writes never wait for room

void FakeRelease() {
    Fake.Released = true;
}

void FakeKeepExitBytes(const char* bytes, std::size_t length) {
    Fake.ExitBytes.assign(bytes, length);
}

}  // namespace

void ResetProgramState() {
    sys::Tty = sys::TtyState{};
    startup::ResetStartup();
    image::ResetImage();
    view::ResetFormat();
    view::ResetViewer();
    sys::ResetScreen();
}

void AttachFake(sys::USHORT rows, sys::USHORT cols, bool utf8, bool linuxConsole) {
    ResetProgramState();
    Fake = FakeTerminal{};
    sys::TtyAttach(
        sys::TerminalPort{FakeRead, FakeWrite, FakeClosing, FakeRelease, FakeKeepExitBytes}, rows,
        cols, utf8, linuxConsole);
    // Set after the reset, which replaces the whole Tty record and would drop the clock.
    sys::Tty.Clock = FakeClock;
}

void UseImage(std::string_view bytes, std::string_view name) {
    ImageBytes.assign(bytes.begin(), bytes.end());
    // The slack is allocated behind the image but left out of FileSize, which counts only the
    // caller's bytes.
    ImageBytes.resize(bytes.size() + image::SLACK_BYTES, 0);
    image::Image.FileImage = ImageBytes.data();
    image::Image.FileSize = static_cast<sys::ULONG>(bytes.size());
    const std::size_t n = std::min<std::size_t>(name.size(), startup::FILE_NAME_LIMIT);
    // Clearing the whole buffer first removes a longer earlier name and leaves a zero after the
    // new one.
    startup::Startup.FileNameBuffer.fill('\0');
    std::memcpy(startup::Startup.FileNameBuffer.data(), name.data(), n);
    startup::Startup.FileNameLength = static_cast<std::uint16_t>(n);
}

std::string ScreenRow(int row) {
    std::string s;
    for (int c = 0; c < sys::SCREEN_COLS; ++c) {
        s.push_back(static_cast<char>(sys::Screen.Cells[sys::CellIndex(row, c)].Char));
    }
    return s;
}

bool PoisonSurvived() {
    // Also false when the marking read was never reached, as the cell then holds no mark.
    return sys::Screen.Cells[POISON_AT] == POISON;
}

void QueueRead(std::string_view bytes, int afterMs) {
    Fake.Reads.push_back(ScriptedRead{{bytes.begin(), bytes.end()}, afterMs});
}

}  // namespace support

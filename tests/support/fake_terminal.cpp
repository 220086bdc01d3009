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

FakeTerminal Fake;

namespace {

std::vector<std::uint8_t> ImageBytes;

// A cell of the page's first line, in a colour the viewer never uses.
constexpr std::size_t POISON_AT = sys::CellIndex(1, 5);
constexpr sys::Cell POISON{'#', 0x00};

long FakeRead(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    Fake.Timeouts.push_back(timeoutMs);
    Fake.WrittenAtRead.push_back(Fake.Output.size());
    if (++Fake.ReadCalls == Fake.PoisonAtRead) sys::Screen.Cells[POISON_AT] = POISON;
    if (Fake.Reads.empty()) return sys::READ_ENDED;
    std::vector<std::uint8_t>& next = Fake.Reads.front();
    if (next.empty()) {
        Fake.Reads.pop_front();
        return 0;
    }
    const std::size_t n = std::min(capacity, next.size());
    std::memcpy(buffer, next.data(), n);
    next.erase(next.begin(), next.begin() + static_cast<long>(n));
    if (next.empty()) Fake.Reads.pop_front();
    return static_cast<long>(n);
}

void FakeWrite(const char* bytes, std::size_t length) {
    Fake.Output.append(bytes, length);
    ++Fake.WriteCalls;
}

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
    sys::TtyAttach(sys::TerminalPort{FakeRead, FakeWrite, FakeRelease, FakeKeepExitBytes}, rows,
                   cols, utf8, linuxConsole);
}

void UseImage(std::string_view bytes, std::string_view name) {
    ImageBytes.assign(bytes.begin(), bytes.end());
    ImageBytes.resize(bytes.size() + image::SLACK_BYTES, 0);
    image::Image.FileImage = ImageBytes.data();
    image::Image.FileSize = static_cast<sys::ULONG>(bytes.size());
    const std::size_t n = std::min<std::size_t>(name.size(), startup::FILE_NAME_LIMIT);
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
    return sys::Screen.Cells[POISON_AT] == POISON;
}

void QueueRead(std::string_view bytes) {
    Fake.Reads.emplace_back(bytes.begin(), bytes.end());
}

}  // namespace support

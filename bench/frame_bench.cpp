// A page change from key to frame: decode PgDn, draw the page (format 24 lines), diff against
// the terminal's known state and write, into an in-memory terminal. Counters give the bytes
// written per frame against the UTF-8 bytes of the cells that changed.
//
//   build/ci/bench/frame_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/keys.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"
#include "view/viewer.hpp"

namespace {

std::size_t Written = 0;
std::size_t Writes = 0;

long NoKeys(std::uint8_t*, std::size_t, int) {
    return sys::READ_ENDED;
}
std::size_t CountWrite(const char*, std::size_t n) {
    Written += n;
    ++Writes;
    return n;
}
void NoRelease() {}  // also the close: nothing here waits for room
void NoKeep(const char*, std::size_t) {}

std::vector<std::uint8_t> File;

// name: the file's name; "" leaves the header's name field blank, as the first figures had it.
void Setup(bool random, bool utf8, std::string_view name) {
    File.assign(64 * view::PAGE_BYTES + image::SLACK_BYTES, 0);
    std::mt19937 rng(42);
    if (random) {
        for (std::size_t i = 0; i < File.size() - image::SLACK_BYTES; ++i) {
            File[i] = static_cast<std::uint8_t>(rng());
        }
    }
    image::Image.FileImage = File.data();
    image::Image.FileSize = static_cast<sys::ULONG>(File.size() - image::SLACK_BYTES);
    startup::ResetStartup();
    view::ResetViewer();
    sys::TtyAttach(sys::TerminalPort{NoKeys, CountWrite, NoRelease, NoRelease, NoKeep}, 25, 80,
                   utf8, false);
    if (name.empty()) {
        sys::VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, view::ClearCell, 0);
        view::DrawPage();
    } else {
        std::memcpy(startup::Startup.FileNameBuffer.data(), name.data(), name.size());
        startup::Startup.FileNameLength = static_cast<std::uint16_t>(name.size());
        view::RunViewer();  // sets the header up and draws page 0; the keyboard ends at once
    }
    sys::TtyPresent();
}

// The UTF-8 bytes of the cells that differ between the screen and the terminal.
std::size_t ChangedGlyphBytes() {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < sys::SCREEN_CELLS; ++i) {
        if (!(sys::Screen.Cells[i] == sys::Terminal.Front[i])) {
            bytes += sys::GlyphOf(sys::Screen.Cells[i].Char, sys::Terminal.Utf8).size();
        }
    }
    return bytes;
}

void PageChange(benchmark::State& state, bool random, bool utf8, std::string_view name = "") {
    Setup(random, utf8, name);
    const std::uint8_t pgdn[] = {0x1B, '[', '6', '~'};
    std::size_t changed = 0;
    std::size_t frames = 0;
    Written = 0;
    Writes = 0;
    for (auto _ : state) {
        sys::KBDKEYINFO key{};
        benchmark::DoNotOptimize(sys::DecodeKey(pgdn, sizeof pgdn, true, &key));
        view::Viewer.PageStart =
            (view::Viewer.PageStart + view::PAGE_BYTES) % (63 * view::PAGE_BYTES);
        view::DrawPage();
        state.PauseTiming();
        changed += ChangedGlyphBytes();
        state.ResumeTiming();
        sys::TtyPresent();
        ++frames;
    }
    const auto perFrame = [frames](std::size_t n) {
        return static_cast<double>(n) / static_cast<double>(frames);
    };
    state.counters["bytes_per_frame"] = perFrame(Written);
    state.counters["changed_glyph_bytes"] = perFrame(changed);
    state.counters["overhead_pct"] = 100.0 *
                                     (static_cast<double>(Written) - static_cast<double>(changed)) /
                                     static_cast<double>(changed);
    state.counters["writes_per_frame"] = perFrame(Writes);
}

void BM_PageChangeRandomUtf8(benchmark::State& s) {
    PageChange(s, true, true);
}
void BM_PageChangeRandomAscii(benchmark::State& s) {
    PageChange(s, true, false);
}
void BM_PageChangeFewCells(benchmark::State& s) {
    PageChange(s, false, true);
}
// A header name of accented letters and CJK, shown as text.
void BM_PageChangeRandomUtf8Name(benchmark::State& s) {
    PageChange(s, true, true,
               "r\xC3\xA9sum\xC3\xA9 "
               "\xE4\xB8\xAD\xE6\x96\x87\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin");
}

BENCHMARK(BM_PageChangeRandomUtf8);
BENCHMARK(BM_PageChangeRandomAscii);
BENCHMARK(BM_PageChangeFewCells);
BENCHMARK(BM_PageChangeRandomUtf8Name);

}  // namespace

BENCHMARK_MAIN();

// Loading a large file: the loader against `cat FILE > /dev/null` on the same file, side by side
// in one run on a warm page cache, and the real binary's peak resident memory for the load.
//
//   build/ci/bench/load_bench [--file=PATH] [--size_mib=1024]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "startup/startup.hpp"

extern char** environ;

namespace {

std::string BenchFile = "/tmp/tarvole-bench-1g.bin";
std::size_t BenchMiB = 1024;

// Makes the file (once) with bytes that are not all zero, then reads it so it is in the cache.
void PrepareFile() {
    struct stat st {};
    const std::size_t bytes = BenchMiB << 20;
    if (::stat(BenchFile.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != bytes) {
        const int fd = ::open(BenchFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        for (std::size_t m = 0; m < BenchMiB; ++m) {
            chunk[0] = static_cast<char>(m);
            if (::write(fd, chunk.data(), chunk.size()) < 0) std::perror("write");
        }
        ::close(fd);
    }
    const int fd = ::open(BenchFile.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

int Spawn(const std::vector<std::string>& args, bool newSession, rusage* usage) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (newSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    int status = 0;
    ::wait4(pid, &status, 0, usage);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return status;
}

// The floor: cat reading the file into /dev/null.
void BM_CatToDevNull(benchmark::State& state) {
    for (auto _ : state) {
        rusage usage{};
        Spawn({"cat", BenchFile}, false, &usage);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BenchMiB << 20));
}

// The loader in this process: open, measure, allocate, read whole, close.
void BM_LoadFileImage(benchmark::State& state) {
    for (auto _ : state) {
        startup::ResetStartup();
        image::ResetImage();
        sys::USHORT action = 0;
        if (sys::DosOpen(BenchFile.c_str(), &startup::Startup.FileHandle, &action, 0, 0,
                         sys::FILE_OPEN, sys::OPEN_ACCESS_READONLY, 0) != 0 ||
            image::LoadFileImage() != startup::STAGE_OK) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(image::Image.FileImage[image::Image.FileSize - 1]);
        state.PauseTiming();
        ::munmap(image::Image.FileImage, std::size_t{image::Image.FileSize} + 16);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BenchMiB << 20));
}

// The whole binary without a terminal: it loads, finds no terminal, and ends. Its peak resident
// memory is the load's.
void BM_BinaryLoadPeakMemory(benchmark::State& state) {
    long peakKiB = 0;
    for (auto _ : state) {
        rusage usage{};
        Spawn({TARVOLE_BINARY, BenchFile}, true, &usage);
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    const double fileKiB = static_cast<double>(BenchMiB << 10);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["over_file_MiB"] = (static_cast<double>(peakKiB) - fileKiB) / 1024.0;
}

// The child's peak counts the memory it shared with this process before its exec, so the binary
// runs first, while this process is still small.
BENCHMARK(BM_BinaryLoadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadFileImage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file=", 7) == 0) {
            BenchFile = argv[i] + 7;
        } else if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
            BenchMiB = std::stoul(argv[i] + 11);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    PrepareFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

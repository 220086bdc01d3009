// The file services where they do more than pass a call on: the large read shared among threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "system/dos.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i >> 12) ^ (i * 13));
    return s;
}

struct ReadCase {
    std::size_t FileBytes;
    std::size_t Skip;    // bytes read before the large read
    sys::ULONG Request;  // the large read's count
};

TEST(DosRead, ALargeReadIsOneSequentialReadWhateverItsStripes) {
    const ReadCase cases[] = {
        {(130u << 20) + 777, 0, (130u << 20) + 777},  // exactly the file
        {(90u << 20) + 3, 5, 128u << 20},             // the file ends inside a later stripe
        {(64u << 20), 0, 200u << 20},                 // the file ends at a stripe boundary
    };
    for (const ReadCase& c : cases) {
        const support::TempDir dir;
        const std::string bytes = Pattern(c.FileBytes);
        const std::string path = dir.Write("f", bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char skipped[16];
        ASSERT_EQ(::read(fd, skipped, c.Skip), static_cast<ssize_t>(c.Skip));
        void* block =
            ::mmap(nullptr, c.Request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        auto* dest = static_cast<unsigned char*>(block);
        sys::ULONG got = 0;
        EXPECT_EQ(sys::DosRead(fd, dest, c.Request, &got), sys::NO_ERROR);
        const std::size_t expected = std::min<std::size_t>(c.Request, c.FileBytes - c.Skip);
        ASSERT_EQ(got, expected) << c.FileBytes;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest), got), bytes.substr(c.Skip, got));
        for (std::size_t i = got; i < c.Request; i += 4093)
            ASSERT_EQ(dest[i], 0) << i;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.Skip + got))
            << "the file pointer is behind what was read";
        ::munmap(block, c.Request);
        ::close(fd);
    }
}

// True when no page of [from, to) is resident.
bool Untouched(const unsigned char* from, const unsigned char* to) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((static_cast<std::size_t>(to - from) + page - 1) / page);
    if (::mincore(const_cast<unsigned char*>(from), static_cast<std::size_t>(to - from),
                  resident.data()) != 0) {
        return false;
    }
    return std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
}

TEST(DosRead, ALargeReadOfAShortFileLeavesTheRestUntouched) {
    // The file is 1 MiB; the read asks for 128 MiB, so most stripes find nothing to read. The
    // memory past what arrived must not be touched: it would be held for nothing.
    const support::TempDir dir;
    const std::string bytes = Pattern(1u << 20);
    const int fd = ::open(dir.Write("f", bytes).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::size_t request = 128u << 20;
    std::uint8_t* block = nullptr;
    ASSERT_EQ(sys::DosAllocHuge(request, &block), sys::NO_ERROR);
    sys::ULONG got = 0;
    EXPECT_EQ(sys::DosRead(fd, block, static_cast<sys::ULONG>(request), &got), sys::NO_ERROR);
    EXPECT_EQ(got, bytes.size());
    // The first huge page may hold what arrived; from the third on nothing was written.
    EXPECT_TRUE(Untouched(block + (4u << 20), block + request));
    ::munmap(block, request);
    ::close(fd);
}

TEST(DosRead, WithNoThreadToBeHadTheReadIsDoneAlone) {
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "the sanitizer's own mappings do not fit a limit on the address space";
    }
    if (!support::AddressSpaceLimitHolds() || !support::HaveProc()) {
        GTEST_SKIP() << "needs Linux's RLIMIT_AS and /proc/self/statm";
    }
    if (support::Emulator() != nullptr) {
        GTEST_SKIP() << support::Emulator() << " does not hold its guest to RLIMIT_AS";
    }
    const support::TempDir dir;
    const std::size_t size = (96u << 20) + 5;
    const std::string bytes = Pattern(size);
    const std::string path = dir.Write("f", bytes);
    // In a child whose address space has room for the block but not for a thread's stack.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::uint8_t* block = nullptr;
        if (fd < 0 || sys::DosAllocHuge(size, &block) != sys::NO_ERROR) ::_exit(2);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        std::FILE* status = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (status == nullptr || std::fscanf(status, "%lu", &pages) != 1) ::_exit(3);
        std::fclose(status);
        limit.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (64u << 10);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
        pthread_t probe;
        if (::pthread_create(
                &probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
            ::_exit(5);  // the limit did not bite
        }
        sys::ULONG got = 0;
        if (sys::DosRead(fd, block, static_cast<sys::ULONG>(size), &got) != sys::NO_ERROR) {
            ::_exit(6);
        }
        ::_exit(got == size && std::memcmp(block, bytes.data(), size) == 0 ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosReallocHuge, GrowsKeepingTheBytesAndShrinksGivingPagesBack) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* block = nullptr;
    ASSERT_EQ(sys::DosAllocHuge(5000, &block), sys::NO_ERROR);
    for (std::size_t i = 0; i < 5000; ++i)
        block[i] = static_cast<std::uint8_t>(i * 3);
    ASSERT_EQ(sys::DosReallocHuge(std::size_t{10} << 20, &block, 5000), sys::NO_ERROR);
    for (std::size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(block[i], static_cast<std::uint8_t>(i * 3)) << i;
    for (std::size_t i = 5000; i < (std::size_t{10} << 20); i += 4099)
        ASSERT_EQ(block[i], 0) << "bytes gained are zero";
    std::uint8_t* const before = block;
    ASSERT_EQ(sys::DosReallocHuge(3 * page + 1, &block, std::size_t{10} << 20), sys::NO_ERROR);
    EXPECT_EQ(block, before) << "a shrink does not move the block";
    EXPECT_EQ(block[3 * page], static_cast<std::uint8_t>(3 * page * 3));
    unsigned char resident = 0;
    EXPECT_EQ(::mincore(block + 4 * page, page, &resident), -1) << "the page past it is gone";
    EXPECT_EQ(errno, ENOMEM);
    ::munmap(block, 4 * page);
}

// The scheduler state of a process: 'S' while it sleeps in a call, 'R' while it runs.
char StateOf(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return '?';
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

// The system call a process is blocked in, as /proc shows it (its number and arguments), or
// "running" and the like when it is in none.
std::string SyscallOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(DosOpen, AFifoIsNotOpenedSoAWaitingWriterStaysWaiting) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc to see the writer wait";
    const support::TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        (void)::signal(SIGPIPE, SIG_IGN);
        ::close(ready[0]);
        if (::write(ready[1], "o", 1) != 1) ::_exit(2);
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
        ::_exit(fd >= 0 && ::write(fd, "w", 1) == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    struct Reap {
        pid_t Pid;  // until it has been waited for
        ~Reap() {
            if (Pid <= 0) return;
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    } reap{writer};
    // Once it has said so the writer goes straight into its open, and sleeps there.
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = StateOf(writer) == 'S';
        if (!waiting) ::usleep(10000);
    }
    ASSERT_TRUE(waiting) << "the writer never came to wait on the FIFO";
    const std::string inOpen = SyscallOf(writer);
    sys::HFILE handle = sys::NO_HANDLE;
    sys::USHORT action = 0;
    EXPECT_EQ(sys::DosOpen(fifo.c_str(), &handle, &action, 0, 0, sys::FILE_OPEN,
                           sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
              sys::ERROR_ACCESS_DENIED);
    // An open for reading wakes the writer at once, and a writer once woken never waits in its
    // open again: still blocked in the same call, it was not released.
    EXPECT_EQ(StateOf(writer), 'S');
    EXPECT_EQ(SyscallOf(writer), inOpen) << "the writer was released";
    // Release it as its reader: it writes its byte to us and ends well. Had the open counted as
    // a reader, the writer would have been released then, and either found no reader for its
    // byte (EPIPE, status 1) or left it in a FIFO that lost it when the open closed again.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    reap.Pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was released early";
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 1) << "the writer's byte was lost";
    EXPECT_EQ(byte, 'w');
    ::close(reader);
}

// Opens path as the program does.
sys::HFILE OpenForViewing(const std::string& path) {
    sys::HFILE handle = sys::NO_HANDLE;
    sys::USHORT action = 0;
    EXPECT_EQ(sys::DosOpen(path.c_str(), &handle, &action, 0, 0, sys::FILE_OPEN,
                           sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
              sys::NO_ERROR);
    return handle;
}

TEST(DosOpen, OnlyAFileOfNoSizeStaysNonBlocking) {
    const support::TempDir dir;
    const sys::HFILE empty = OpenForViewing(dir.Write("empty", ""));
    EXPECT_NE(::fcntl(empty, F_GETFL) & O_NONBLOCK, 0) << "its reads may wait for data";
    sys::DosClose(empty);
    const sys::HFILE sized = OpenForViewing(dir.Write("sized", "abc"));
    EXPECT_EQ(::fcntl(sized, F_GETFL) & O_NONBLOCK, 0);
    sys::DosClose(sized);
}

TEST(DosRead, ANonBlockingReadWithNothingMoreSaysSoWithWhatCame) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    char buffer[64] = {};
    sys::ULONG got = 99;
    EXPECT_EQ(sys::DosRead(fds[0], buffer, sizeof buffer, &got), sys::ERROR_NO_DATA_NOW);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, got), "hello");
    ::close(fds[1]);
    EXPECT_EQ(sys::DosRead(fds[0], buffer, sizeof buffer, &got), sys::NO_ERROR) << "the end";
    EXPECT_EQ(got, 0u);
    ::close(fds[0]);
}

TEST(DosChgFilePtr, APositionPast32BitsFails) {
    const support::TempDir dir;
    const std::string path = dir.Write("sparse", "");
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 32), 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    sys::ULONG pos = 7;
    EXPECT_EQ(sys::DosChgFilePtr(fd, 0, sys::FILE_END, &pos), sys::ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(pos, 7u);
    ASSERT_EQ(::ftruncate(::open(path.c_str(), O_WRONLY), (off_t{1} << 32) - 1), 0);
    EXPECT_EQ(sys::DosChgFilePtr(fd, 0, sys::FILE_END, &pos), sys::NO_ERROR);
    EXPECT_EQ(pos, 0xFFFFFFFFu);
    ::close(fd);
}

// A core of the viewer is for its own state: the file's bytes stay out of it ("dd" in the
// mapping's VmFlags: MADV_DONTDUMP).
TEST(DosAllocHuge, TheImageIsLeftOutOfCoreDumps) {
    if (::access("/proc/self/smaps", R_OK) != 0) {
        GTEST_SKIP() << "needs Linux's /proc/self/smaps to see the mapping's advice";
    }
    if (support::Emulator() != nullptr) {
        GTEST_SKIP() << support::Emulator() << " takes MADV_DONTDUMP without passing it on";
    }
    std::uint8_t* block = nullptr;
    const std::uint64_t size = (std::uint64_t{3} << 20) + 16;
    ASSERT_EQ(sys::DosAllocHuge(size, &block), sys::NO_ERROR);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    std::string flags;
    while (std::getline(smaps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            flags = line;
        }
    }
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
    ::munmap(block, size);
}

}  // namespace

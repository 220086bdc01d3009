// The file services where they do more than pass a call on: the large read shared among threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "system/dos.hpp"

namespace {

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

// The loader on Windows' file and memory services: every byte at its offset, the 32-bit limit,
// a file read to its end through a growing block, and the file free for writers once loaded.
#include <gtest/gtest.h>

#include <string>

#include "child_win32.hpp"
#include "image/image.hpp"
#include "startup/startup.hpp"
#include "support/temp_dir.hpp"
#include "system/win32/dos_win32.hpp"

namespace {

class WindowsLoader : public testing::Test {
  protected:
    void SetUp() override {
        startup::ResetStartup();
        image::ResetImage();
        sys::ResetWindowsFiles();
    }
    void TearDown() override { sys::ResetWindowsFiles(); }
    // Opens path as the program does.
    static void Open(const std::string& path) {
        sys::USHORT action = 0;
        ASSERT_EQ(
            sys::DosOpen(path.c_str(), &startup::Startup.FileHandle, &action, 0, 0, sys::FILE_OPEN,
                         sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
            sys::NO_ERROR);
    }
    // Checks that the image holds bytes and 16 zero bytes behind them.
    static void ExpectImage(const std::string& bytes) {
        ASSERT_EQ(image::Image.FileSize, bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image::Image.FileImage), bytes.size()),
                  bytes);
        for (std::size_t i = 0; i < image::SLACK_BYTES; ++i)
            EXPECT_EQ(image::Image.FileImage[bytes.size() + i], 0) << "slack byte " << i;
    }
    support::TempDir dir_;
};

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(WindowsLoader, EveryByteAtItsOffsetAndTheFileClosedAndFreeForWriters) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                   std::size_t{70000}, (std::size_t{64} << 20) + 5}) {
        SetUp();
        const std::string bytes = Pattern(size);
        const std::string path = dir_.Write("f.bin", bytes);
        Open(path);
        ASSERT_EQ(image::LoadFileImage(), startup::STAGE_OK) << size;
        ExpectImage(bytes);
        EXPECT_EQ(startup::Startup.FileHandle, sys::NO_HANDLE);
        const support::ChildResult r = support::RunChild(L"\"" + support::Wide(TRY_WRITE) +
                                                         L"\" \"" + support::Wide(path) + L"\"");
        EXPECT_EQ(r.Code, 0u) << "writable once loaded";
    }
}

TEST_F(WindowsLoader, AFileOf4GiBIsTheLoadError) {
    const std::string path = support::SparseFile(dir_, "big.bin", 1ll << 32);
    Open(path);
    EXPECT_EQ(image::LoadFileImage(), startup::STAGE_FAILED);
    EXPECT_EQ(startup::Startup.FileHandle, sys::NO_HANDLE) << "closed on the way out";
}

// Says from the end that the file has no size, as some files do: the loader reads to the end.
sys::USHORT NoSize(sys::HFILE handle, sys::LONG distance, sys::USHORT method,
                   sys::ULONG* newPosition) {
    if (method == sys::FILE_END) {
        *newPosition = 0;
        return sys::NO_ERROR;
    }
    return sys::DosChgFilePtr(handle, distance, method, newPosition);
}

TEST_F(WindowsLoader, AFileWithoutASizeIsReadToItsEndInAGrowingBlock) {
    const std::string bytes = Pattern(300000);  // more than two doublings of the first block
    Open(dir_.Write("unsized.bin", bytes));
    image::Image.Port.Seek = NoSize;
    ASSERT_EQ(image::LoadFileImage(), startup::STAGE_OK);
    ExpectImage(bytes);
}

TEST(WindowsMemory, ResizingKeepsTheBytesAndGrowsWithZeros) {
    std::uint8_t* block = nullptr;
    ASSERT_EQ(sys::DosAllocHuge(10000, &block), sys::NO_ERROR);
    for (int i = 0; i < 10000; ++i)
        block[i] = static_cast<std::uint8_t>(i % 251 + 1);
    ASSERT_EQ(sys::DosReallocHuge(1u << 20, &block, 10000), sys::NO_ERROR);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(block[i], i % 251 + 1) << i;
    for (int i = 10000; i < (1 << 20); ++i)
        ASSERT_EQ(block[i], 0) << i;
    std::uint8_t* const before = block;
    ASSERT_EQ(sys::DosReallocHuge(5000, &block, 1u << 20), sys::NO_ERROR);
    EXPECT_EQ(block, before) << "shrinking does not move it";
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(block[i], i % 251 + 1) << i;
    EXPECT_EQ(sys::DosReallocHuge(0, &block, 5000), sys::ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace

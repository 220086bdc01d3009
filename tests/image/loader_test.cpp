// Loading files into the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "support/fake_terminal.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

// Resets the program and opens path as the program would.
void Open(const std::string& path) {
    support::ResetProgramState();
    sys::USHORT action = 0;
    EXPECT_EQ(
        sys::DosOpen(path.c_str(), &startup::Startup.FileHandle, &action, 0, 0, sys::FILE_OPEN,
                     sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
        sys::NO_ERROR);
}

// Opens path as the program would and loads it.
std::uint8_t Load(const std::string& path) {
    Open(path);
    return image::LoadFileImage();
}

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

class LoadSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(LoadSizes, EveryByteAtItsOffsetAndZeroSlack) {
    const std::size_t size = GetParam();
    const support::TempDir dir;
    const std::string bytes = Pattern(size);
    ASSERT_EQ(Load(dir.Write("f", bytes)), startup::STAGE_OK);
    const image::ImageState& img = image::Image;
    ASSERT_EQ(img.FileSize, size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.FileImage), size), bytes);
    for (std::size_t i = 0; i < image::SLACK_BYTES; ++i)
        EXPECT_EQ(img.FileImage[size + i], 0);
    EXPECT_EQ(startup::Startup.FileHandle, sys::NO_HANDLE) << "the file is closed";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadSizes,
                         testing::Values(0, 1, 65535, 65536, 65537, 65520, 70000,
                                         (100u << 20) + 12345),
                         [](const testing::TestParamInfo<std::size_t>& size) {
                             return std::to_string(size.param) + "_bytes";
                         });

TEST(Loader, Byte65536IsAtItsOwnOffset) {
    const support::TempDir dir;
    std::string bytes(70000, 'a');
    bytes[65535] = 'y';
    bytes[65536] = 'z';
    ASSERT_EQ(Load(dir.Write("f", bytes)), startup::STAGE_OK);
    EXPECT_EQ(image::Image.FileImage[65536], 'z');
    EXPECT_EQ(image::Image.FileImage[65535], 'y');
}

// Reads through the system's service but stops short after ShortAfter bytes, or fails there.
sys::ULONG ShortAfter = 0;
bool FailThere = false;

sys::USHORT ReadUpTo(sys::HFILE handle, void* buffer, sys::ULONG count, sys::ULONG* bytesRead) {
    const sys::USHORT rc = sys::DosRead(handle, buffer, std::min(count, ShortAfter), bytesRead);
    return FailThere ? sys::ERROR_READ_FAULT : rc;
}

struct ReadCase {
    const char* Label;
    bool Fails;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Label;
}

class BrokenReads : public testing::TestWithParam<ReadCase> {};

TEST_P(BrokenReads, AShortReadKeepsWhatArrivedAndAFailedOneIsTheLoadError) {
    const support::TempDir dir;
    const std::string bytes = Pattern(5000);
    Open(dir.Write("f", bytes));
    ShortAfter = 1000;
    FailThere = GetParam().Fails;
    image::Image.Port.Read = ReadUpTo;
    const std::uint8_t stage = image::LoadFileImage();
    EXPECT_EQ(startup::Startup.FileHandle, sys::NO_HANDLE) << "the file is closed either way";
    if (GetParam().Fails) {
        EXPECT_EQ(stage, startup::STAGE_FAILED);
        return;
    }
    ASSERT_EQ(stage, startup::STAGE_OK);
    ASSERT_EQ(image::Image.FileSize, 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image::Image.FileImage), 1000),
              bytes.substr(0, 1000));
    for (std::size_t i = 1000; i < 1000 + image::SLACK_BYTES; ++i)
        EXPECT_EQ(image::Image.FileImage[i], 0) << "nothing of the file past what arrived";
}

const ReadCase READ_CASES[] = {{"Short", false}, {"Failed", true}};

INSTANTIATE_TEST_SUITE_P(Reads, BrokenReads, testing::ValuesIn(READ_CASES),
                         [](const testing::TestParamInfo<ReadCase>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Loader, AFileShorterThanMeasuredKeepsWhatWasRead) {
    // sysfs attributes say 4096 bytes and read much fewer: the size becomes what arrived.
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::ifstream probe(path);
    if (!probe) GTEST_SKIP() << path << " is not on this machine";
    const std::string content((std::istreambuf_iterator<char>(probe)),
                              std::istreambuf_iterator<char>());
    ASSERT_EQ(Load(path), startup::STAGE_OK);
    EXPECT_EQ(image::Image.FileSize, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image::Image.FileImage), content.size()),
              content);
    for (std::size_t i = content.size(); i < content.size() + 16; ++i) {
        EXPECT_EQ(image::Image.FileImage[i], 0) << "no uninitialised byte shows";
    }
}

// The text without its "cpu MHz" lines, which change from one read to the next.
std::string WithoutClockLines(const std::string& text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 7, "cpu MHz") != 0) kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

// Files that say they have no size, or cannot say, but have content: read to their end.
TEST(Loader, ProcFilesAreReadToTheirEnd) {
    if (!support::HaveProc()) GTEST_SKIP() << "needs /proc";
    for (const char* path : {"/proc/self/cmdline", "/proc/cpuinfo", "/proc/self/maps"}) {
        std::ifstream probe(path);
        if (!probe) continue;
        const std::string content((std::istreambuf_iterator<char>(probe)),
                                  std::istreambuf_iterator<char>());
        ASSERT_EQ(Load(path), startup::STAGE_OK) << path;
        const image::ImageState& img = image::Image;
        ASSERT_GT(img.FileSize, 0u) << path;
        const std::string loaded(reinterpret_cast<const char*>(img.FileImage), img.FileSize);
        // maps's own lines change between reads; the start does not.
        EXPECT_EQ(loaded.substr(0, 20), content.substr(0, 20)) << path;
        // The kernel hands these out a page or so a read: the whole of them must have come.
        // cpuinfo's clock figures change between reads; nothing else does.
        if (std::string_view(path) != "/proc/self/maps") {
            EXPECT_EQ(WithoutClockLines(loaded), WithoutClockLines(content)) << path;
        }
        for (std::size_t i = 0; i < image::SLACK_BYTES; ++i)
            EXPECT_EQ(img.FileImage[img.FileSize + i], 0) << path;
    }
}

// A file the port shows as it likes: its measured size (or none), and how much it really holds.
sys::ULONG MeasuredSize = 0;
bool Unmeasurable = false;
std::uint64_t Content = 0;    // bytes of content; each is the low byte of its offset
std::uint64_t ReadSoFar = 0;  // where the next read starts
bool WriteContent = true;     // false: reads report their bytes without writing them (zeros)
bool WouldWait = false;       // past the content a read answers as a non-blocking one with
                              // nothing more now (EAGAIN), not as the end of the file
int ReadsPastContent = 0;     // reads that began with nothing left to give

sys::USHORT ScriptedSeek(sys::HFILE, sys::LONG, sys::USHORT method, sys::ULONG* position) {
    if (Unmeasurable) return sys::ERROR_SEEK;
    *position = method == sys::FILE_END ? MeasuredSize : 0;
    ReadSoFar = 0;
    return sys::NO_ERROR;
}

sys::USHORT ScriptedRead(sys::HFILE, void* buffer, sys::ULONG count, sys::ULONG* bytesRead) {
    if (ReadSoFar == Content) ++ReadsPastContent;
    const std::uint64_t n = std::min<std::uint64_t>(count, Content - ReadSoFar);
    if (WriteContent) {
        auto* dest = static_cast<std::uint8_t*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i)
            dest[i] = static_cast<std::uint8_t>(ReadSoFar + i);
    }
    ReadSoFar += n;
    *bytesRead = static_cast<sys::ULONG>(n);
    return WouldWait && n < count ? sys::ERROR_NO_DATA_NOW : sys::NO_ERROR;
}

sys::USHORT NoClose(sys::HFILE) {
    return sys::NO_ERROR;
}

std::uint8_t LoadScripted(sys::ULONG measured, bool unmeasurable, std::uint64_t content,
                          bool writeContent = true, bool wouldWait = false) {
    support::ResetProgramState();
    MeasuredSize = measured;
    Unmeasurable = unmeasurable;
    Content = content;
    ReadSoFar = 0;
    WriteContent = writeContent;
    WouldWait = wouldWait;
    ReadsPastContent = 0;
    image::Image.Port = image::FilePort{ScriptedSeek, ScriptedRead, NoClose};
    return image::LoadFileImage();
}

struct UnmeasuredCase {
    const char* Label;
    bool Unmeasurable;  // the seek to the end fails; else it says 0
    std::uint64_t Content;
};

void PrintTo(const UnmeasuredCase& c, std::ostream* os) {
    *os << c.Label;
}

class Unmeasured : public testing::TestWithParam<UnmeasuredCase> {};

TEST_P(Unmeasured, IsReadToItsEndGrowingTheImage) {
    const UnmeasuredCase& c = GetParam();
    ASSERT_EQ(LoadScripted(0, c.Unmeasurable, c.Content), startup::STAGE_OK);
    const image::ImageState& img = image::Image;
    ASSERT_EQ(img.FileSize, c.Content);
    for (std::uint64_t i = 0; i < c.Content; ++i)
        ASSERT_EQ(img.FileImage[i], static_cast<std::uint8_t>(i)) << i;
    for (std::size_t i = 0; i < image::SLACK_BYTES; ++i)
        EXPECT_EQ(img.FileImage[c.Content + i], 0);
}

const UnmeasuredCase UNMEASURED_CASES[] = {
    {"Empty", false, 0},
    {"SizeZeroOneByte", false, 1},
    {"SizeZeroFillsTheFirstBlock", false, 65536},
    {"SizeZeroOneMore", false, 65537},
    {"NoSizeSmall", true, 4000},
    {"NoSizeManyBlocks", true, (5u << 20) + 3},
};

INSTANTIATE_TEST_SUITE_P(Files, Unmeasured, testing::ValuesIn(UNMEASURED_CASES),
                         [](const testing::TestParamInfo<UnmeasuredCase>& p) {
                             return std::string(p.param.Label);
                         });

TEST(Loader, AFileOfNoSizeWhoseReadWouldWaitEndsThere) {
    // As /proc/kmsg: size 0, and a read waits for the next record. Non-blocking, the read
    // answers EAGAIN with what there is, and that is the file.
    for (const std::uint64_t content :
         {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{65536}, std::uint64_t{200000}}) {
        ASSERT_EQ(LoadScripted(0, false, content, true, true), startup::STAGE_OK) << content;
        EXPECT_EQ(image::Image.FileSize, content);
        EXPECT_LE(ReadsPastContent, 1) << "no read after the one that would wait";
        if (content > 0) {
            EXPECT_EQ(image::Image.FileImage[content - 1], (content - 1) & 0xFF);
        }
    }
    // A file that was measured is not read non-blocking: there the same answer is a failed read.
    EXPECT_EQ(LoadScripted(1000, false, 500, true, true), startup::STAGE_FAILED);
}

bool RoomFor4GiB() {
    return ::sysconf(_SC_PHYS_PAGES) * ::sysconf(_SC_PAGESIZE) >= (8LL << 30);
}

TEST(Loader, AnUnmeasuredFileReadToItsEndStopsAtTheLimit) {
    if (!RoomFor4GiB()) GTEST_SKIP() << "needs room for a 4 GiB mapping";
    // The reads report their bytes without writing them, so the test costs address space only.
    ASSERT_EQ(LoadScripted(0, true, 0xFFFFFFFFu, false), startup::STAGE_OK);
    EXPECT_EQ(image::Image.FileSize, 0xFFFFFFFFu);
    ::munmap(image::Image.FileImage, std::size_t{0xFFFFFFFFu} + image::SLACK_BYTES);
    EXPECT_EQ(LoadScripted(0, true, std::uint64_t{1} << 32, false), startup::STAGE_FAILED)
        << "one byte past the limit is the load error";
}

// True when no page of [from, to) of the image is mapped any more.
bool Unmapped(const std::uint8_t* from, const std::uint8_t* to) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (auto p = reinterpret_cast<std::uintptr_t>(from) / page * page;
         p < reinterpret_cast<std::uintptr_t>(to); p += page) {
        unsigned char resident = 0;
        if (::mincore(reinterpret_cast<void*>(p), page, &resident) == 0) return false;
    }
    return true;
}

TEST(Loader, AFileThatShrankGivesBackTheImagesTail) {
    // Measured at 100 MiB, 1 MiB arrives: the pages past what arrived are no longer held.
    const std::uint64_t arrived = (1u << 20) + 100;
    ASSERT_EQ(LoadScripted(100u << 20, false, arrived), startup::STAGE_OK);
    const image::ImageState& img = image::Image;
    ASSERT_EQ(img.FileSize, arrived);
    EXPECT_EQ(img.FileImage[arrived - 1], static_cast<std::uint8_t>(arrived - 1));
    for (std::size_t i = 0; i < image::SLACK_BYTES; ++i)
        EXPECT_EQ(img.FileImage[arrived + i], 0);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t kept = (arrived + image::SLACK_BYTES + page - 1) / page * page;
    EXPECT_TRUE(Unmapped(img.FileImage + kept, img.FileImage + (100u << 20)));
}

TEST(Loader, TheMeasuredSizeMustFit32Bits) {
    const support::TempDir dir;
    const std::string path = dir.Write("big", "");
    ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 32) + 100), 0);
    EXPECT_EQ(Load(path), startup::STAGE_FAILED);
}

}  // namespace

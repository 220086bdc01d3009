// Loading files into the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "support/fake_terminal.hpp"
#include "support/temp_dir.hpp"

namespace {

// Opens path as the program would and loads it.
std::uint8_t Load(const std::string& path) {
    support::ResetProgramState();
    sys::USHORT action = 0;
    EXPECT_EQ(
        sys::DosOpen(path.c_str(), &startup::Startup.FileHandle, &action, 0, 0, sys::FILE_OPEN,
                     sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
        sys::NO_ERROR);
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

class BrokenReads : public testing::TestWithParam<ReadCase> {};

TEST_P(BrokenReads, AShortReadKeepsWhatArrivedAndAFailedOneIsTheLoadError) {
    const support::TempDir dir;
    const std::string bytes = Pattern(5000);
    const std::string path = dir.Write("f", bytes);
    support::ResetProgramState();
    sys::USHORT action = 0;
    ASSERT_EQ(
        sys::DosOpen(path.c_str(), &startup::Startup.FileHandle, &action, 0, 0, sys::FILE_OPEN,
                     sys::OPEN_ACCESS_READONLY | sys::OPEN_SHARE_DENYWRITE, 0),
        sys::NO_ERROR);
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

TEST(Loader, TheMeasuredSizeMustFit32Bits) {
    const support::TempDir dir;
    const std::string path = dir.Write("big", "");
    ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 32) + 100), 0);
    EXPECT_EQ(Load(path), startup::STAGE_FAILED);
}

}  // namespace
